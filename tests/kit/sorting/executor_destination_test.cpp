// The executor and the duplicates folder of its run: names that fit it, on a
// temporary folder.
#include "kit/sorting/FileOps.hpp"

#include "kit/base/NumberedName.hpp"
#include "kit/base/Paths.hpp"
#include "kit/base/Text.hpp"
#include "support/Records.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kestrava;
using kestrava::test::readFile;
using kestrava::test::TempDir;
using kestrava::test::writeFile;
namespace fs = std::filesystem;

namespace {

// Scans as the planner sees them: every image with its size and time on disk.
PlanRequest requestFor(const std::vector<std::string>& paths, const std::string& root,
                       const std::string& destination) {
    PlanRequest request;
    std::vector<std::int64_t> members;
    for (const std::string& path : paths) {
        const auto values = FileAccess::real().resourceValues(path);
        const auto id = static_cast<std::int64_t>(request.images.size());
        request.images.push_back(test::scannedImage(
            {.id = id,
             .url = path,
             .sourceRoot = root,
             .metadata = {.fileSize = values->fileSize, .modificationDate = values->modificationDate}}));
        members.push_back(id);
    }
    request.clusters = {DuplicateCluster(0, members, 0, 1.0, true, true, false)};
    request.destination = destination;
    request.runID = "run-1";
    request.destinationIsWritable = true;
    return request;
}

} // namespace

TEST(ExecutorDestination, DuplicatesWithNamesAtTheLimitAreNumbered) {
    TempDir home;
    const std::string fotos = home / "Fotos";
    const std::string duplicates = fotos + "/Doppelte Bilder";
    fs::create_directories(duplicates);
    // 255 bytes, its umlauts decomposed as some file systems and cameras write them.
    std::string stem = "Sommerfest_";
    for (int i = 0; i < 80; ++i)
        stem += "a\xCC\x88";
    const std::string name = stem + ".jpg";
    ASSERT_EQ(name.size(), NumberedName::kMaxNameBytes);
    std::vector<std::string> copies;
    for (const char* folder : {"/Kamera/", "/Handy/", "/Backup/"}) {
        copies.push_back(fotos + folder + name);
        writeFile(copies.back(), "PHOTO");
    }

    const SortPlan plan = Planner::makePlan(requestFor(copies, fotos, duplicates));
    ASSERT_TRUE(plan.canExecute());
    const ExecutionOutcome out = FileExecutor::execute(plan);

    EXPECT_TRUE(out.failures.empty()) << out.failures.front().message;
    ASSERT_EQ(out.entries.size(), 2u);
    EXPECT_EQ(out.entries[0].destinationPath, duplicates + "/" + name);
    const std::string numbered = Paths::lastComponent(out.entries[1].destinationPath);
    EXPECT_TRUE(numbered.ends_with(" (2).jpg")) << numbered;
    EXPECT_LE(numbered.size(), NumberedName::kMaxNameBytes);
    // Cut between whole letters: the stem kept is the name's own start, and
    // no accent stands without its letter.
    const std::string kept = numbered.substr(0, numbered.size() - std::string(" (2).jpg").size());
    EXPECT_TRUE(stem.starts_with(kept));
    EXPECT_TRUE(kept.ends_with("a\xCC\x88")) << kept;
    EXPECT_TRUE(Text::isValidUTF8(numbered));
    for (const RunEntry& entry : out.entries)
        EXPECT_EQ(readFile(entry.destinationPath), "PHOTO");
    EXPECT_EQ(readFile(copies[0]), "PHOTO");
}
