// A file the run placed whose bytes were changed where it lies, its inode,
// size and modification time kept (an editor that writes in place and sets
// the time back, a bit gone bad): it is no longer the run's file, and undo
// neither moves it back nor counts the run as undone.
#include "kit/base/Paths.hpp"
#include "kit/sorting/JournaledExecution.hpp"
#include "kit/sorting/RunLog.hpp"

#include "support/NamedDisk.hpp"
#include "support/Records.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrava;
using kestrava::test::readFile;
using kestrava::test::TempDir;
using kestrava::test::writeFile;
namespace fs = std::filesystem;

namespace {

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// Overwrites the file's bytes in place, keeping its size and times.
void changeInPlace(const std::string& path, const std::string& bytes) {
    const struct stat before = statOf(path);
    ASSERT_EQ(static_cast<std::size_t>(before.st_size), bytes.size());
    {
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const struct stat after = statOf(path);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

} // namespace

TEST(UndoChangedBytes, AFileChangedInPlaceStaysWhereItIs) {
    TempDir dir;
    test::NamedDisk disk(dir.str());
    const std::string photos = dir / "Bilder";
    const std::string duplicates = dir / "Doppelte Bilder";
    writeFile(photos + "/a.jpg", "photo a");
    writeFile(photos + "/b.jpg", "photo b");
    fs::create_directories(duplicates);
    const RunStore store(dir / "runs", disk);
    SortPlan plan;
    plan.destinationRoot = duplicates;
    plan.sourceRoots = {photos};
    plan.destinationIdentity = FileAccess::FileID{statOf(duplicates).st_dev, statOf(duplicates).st_ino};
    test::addQuarantineItem(plan, "a.jpg");
    test::addQuarantineItem(plan, "b.jpg");
    const auto run = FileExecutor::executeJournaled(plan, store);
    ASSERT_TRUE(run.saved.ok());
    ASSERT_EQ(run.record.entries.size(), 2u);
    ASSERT_TRUE(run.record.entries[0].placed && run.record.entries[0].placed->sha256);

    changeInPlace(duplicates + "/a.jpg", "edited!");
    const UndoOutcome out = store.undo(run.record);
    EXPECT_EQ(out.failed, (std::vector<std::string>{"Nicht mehr die Datei dieses Laufs, nicht angefasst: " +
                                                    duplicates + "/a.jpg"}));
    EXPECT_EQ(out.restored, 1);
    EXPECT_EQ(readFile(duplicates + "/a.jpg"), "edited!");
    EXPECT_FALSE(fs::exists(photos + "/a.jpg"));
    EXPECT_EQ(readFile(photos + "/b.jpg"), "photo b");
}
