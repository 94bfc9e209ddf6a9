// The engine's whole road on real files: scan, plan, execute with a journal,
// run record, a second scan, undo. Each piece is tested on its own elsewhere;
// this checks that they fit together and that no photo is lost on the way.
#include "kit/DestinationPlan.hpp"
#include "kit/FileOps.hpp"
#include "kit/Paths.hpp"
#include "kit/RunLog.hpp"
#include "kit/ScanPipeline.hpp"
#include "kit/platform/FileAccess.hpp"
#include "kit/platform/ImageAccess.hpp"
#include "support/ImageFixtures.hpp"
#include "support/TempDir.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, std::string>;

// Every regular file below `root` with its bytes, the duplicates folder included.
Tree snapshot(const std::string& root) {
    Tree tree;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            tree[fs::relative(e.path(), root).string()] = test::readFile(e.path().string());
    return tree;
}

ScanResult scanFolder(const std::string& folder) {
    ScanRequest request;
    request.sources = {ScanSource(folder, true)};
    request.options.useVision = false;
    return ScanPipeline::scan(request);
}

} // namespace

TEST(EngineFlow, ScanPlanExecuteUndo) {
    test::TempDir dir;
    const std::string photos = dir / "Fotos";
    const Picture a = test::blockPicture(480, 360, 11);
    test::writeJpeg(photos + "/IMG_0001.JPG", a, 92);
    test::writeJpeg(photos + "/Kopie/IMG_0001.JPG", a, 92); // byte-identical, same name
    test::writeFile(photos + "/Kopie/IMG_0001.JPG.xmp", "sidecar of the copy");
    test::writeJpeg(photos + "/klein.jpg", test::blockPicture(240, 180, 11), 80); // smaller, similar
    test::writeFile(photos + "/klein.xmp", "sidecar of the small one");
    test::writeJpeg(photos + "/anders.jpg", test::blockPicture(480, 360, 5), 92);
    test::writeFile(photos + "/anders.xmp", "sidecar of a single photo");
    const Tree before = snapshot(photos);

    ScanResult result = scanFolder(photos);
    ASSERT_EQ(result.images.size(), 4u);
    ASSERT_EQ(result.clusters.size(), 1u);
    ASSERT_EQ(result.clusters[0].size(), 3);

    // The application creates the duplicates folder in the base folder before planning.
    const std::string duplicates = Paths::join(photos, Planner::quarantineFolder);
    ASSERT_TRUE(FileAccess::real().createDirectories(duplicates).ok());
    PlanRequest request;
    request.images = result.images;
    request.clusters = result.clusters;
    request.destination = duplicates;
    request.options.useVision = false;
    request.runID = "run-1";
    request.availableBytes = std::int64_t{1} << 40;
    request.destinationIsWritable = true;
    const SortPlan plan = Planner::makePlan(request);
    ASSERT_TRUE(plan.canExecute());

    const RunStore store(dir / "runs");
    RunRecord record;
    record.id = Uuid::random();
    record.date = std::chrono::system_clock::now();
    record.mode = plan.mode;
    record.destinationRoot = *plan.destinationRoot;
    record.sourceRoots = plan.sourceRoots;
    auto journal = store.beginJournal(record);
    ASSERT_TRUE(journal.ok());
    const ExecutionOutcome outcome = FileExecutor::execute(plan, {}, journal->get());
    ASSERT_TRUE(outcome.failures.empty());
    record.entries = outcome.entries;
    ASSERT_TRUE((*journal)->finish(record).ok());

    // The keeper and the single photo stay with their sidecars; the two others
    // moved, the same-named copy under a free name, each with its own sidecar.
    const Tree after = snapshot(photos);
    const auto keeper = result.image(result.clusters[0].keeperID);
    ASSERT_NE(keeper, nullptr);
    EXPECT_TRUE(after.count(keeper->relativePath));
    EXPECT_TRUE(after.count("anders.jpg") && after.count("anders.xmp"));
    std::size_t moved = 0, movedSidecars = 0;
    for (const auto& [path, bytes] : after) {
        if (!path.starts_with("Doppelte Bilder/"))
            continue;
        ++(path.ends_with(".xmp") ? movedSidecars : moved);
    }
    EXPECT_EQ(moved, 2u);
    EXPECT_EQ(movedSidecars, keeper->sidecarAttachments.empty() ? 2u : 1u);
    EXPECT_EQ(after.size(), before.size()); // nothing lost, nothing left behind
    for (const RunEntry& e : record.entries)
        EXPECT_EQ(test::readFile(e.destinationPath), before.at(fs::relative(e.sourcePath, photos).string()));

    // A second scan never looks into the duplicates folder.
    const ScanResult again = scanFolder(photos);
    EXPECT_EQ(again.images.size(), 2u);
    EXPECT_TRUE(again.clusters.empty());

    // The run log holds the record, and undo puts every file back byte for byte.
    const std::vector<RunRecord> runs = store.loadAll();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].entries, record.entries);
    const UndoOutcome undone = store.undo(runs[0]);
    EXPECT_TRUE(undone.isClean());
    EXPECT_EQ(snapshot(photos), before);
    EXPECT_TRUE(store.loadAll().at(0).undone);
}
