// Undo moves back, keeps or removes a file only when it is the file the run
// placed, and reaches the duplicates folder only as the folder the run wrote
// into, never through a link. Anything else stays where it is and is told.
#include "kit/analysis/Hashing.hpp"
#include "kit/base/Paths.hpp"
#include "kit/sorting/JournaledExecution.hpp"
#include "kit/sorting/RunLog.hpp"
#include "kit/sorting/RunLogParts.hpp"

#include "support/FakeVolumes.hpp"
#include "support/NamedDisk.hpp"
#include "support/Records.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/stat.h>

using namespace kestrava;
using kestrava::test::readFile;
using kestrava::test::TempDir;
using kestrava::test::tree;
using kestrava::test::writeFile;
namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

namespace {

constexpr const char* kNotPlaced = "Nicht von diesem Lauf abgelegt, nicht angefasst: ";
constexpr const char* kNotTheRunsFile = "Nicht mehr die Datei dieses Laufs, nicht angefasst: ";
constexpr const char* kNotTheRunsFolder = ": Der Ordner „Doppelte Bilder“ ist nicht mehr der des Laufs: ";

void setModified(const std::string& path, std::chrono::seconds shift) {
    fs::last_write_time(path, fs::last_write_time(path) + shift);
}

struct Library {
    TempDir dir;
    std::string photos = dir / "Bilder";
    std::string db = dir / "Bilder/Doppelte Bilder";
    // The drive the photos lie on is named, as udev names a card.
    test::NamedDisk disk{dir.str()};
    RunStore store{dir / "runs", disk};

    Library() { fs::create_directories(db); }

    // A run as the application makes it: its plan notes the duplicates
    // folder's identity, and the executor moves each photo into it.
    RunRecord run(const std::vector<std::pair<std::string, std::string>>& files, bool digests = true,
                  std::chrono::seconds age = {}, FileAccess::FileSystem* drive = nullptr) {
        SortPlan plan;
        plan.destinationRoot = db;
        plan.sourceRoots = {photos};
        struct stat folder {};
        EXPECT_EQ(::stat(db.c_str(), &folder), 0);
        plan.destinationIdentity = FileAccess::FileID{folder.st_dev, folder.st_ino};
        for (const auto& [name, bytes] : files) {
            writeFile(photos + "/" + name, bytes);
            setModified(photos + "/" + name, -age);
            test::addQuarantineItem(plan, name);
            if (!digests)
                plan.items.back().sha256.reset();
        }
        const FileExecutor::JournaledRun run =
            FileExecutor::executeJournaled(plan, RunStore(store.directory(), drive ? *drive : disk));
        EXPECT_TRUE(run.saved.ok());
        EXPECT_TRUE(run.outcome.failures.empty());
        EXPECT_EQ(run.record.entries.size(), files.size());
        return run.record;
    }

    RunRecord saved(const Uuid& id) const {
        for (const RunRecord& record : store.loadAll())
            if (record.id == id)
                return record;
        ADD_FAILURE() << "no record " << id.uuidString();
        return {};
    }
};

} // namespace

// After a run, "Doppelte Bilder" is moved away and a link to a backup
// folder takes its place, with an unrelated file under a moved photo's name
// and an identical backup of a photo that is back in place already.
TEST(UndoPlacedFiles, ADuplicatesFolderSwappedForALinkIsNotEntered) {
    Library library;
    const RunRecord record =
        library.run({{"a.jpg", "photo a"}, {"b.jpg", "photo b"}, {"c.jpg", "photo c"}, {"d.xmp", "side d"}});
    writeFile(library.photos + "/c.jpg", "photo c"); // put back by hand
    const std::string away = library.dir / "Weggeräumt";
    const std::string backup = library.dir / "Sicherung";
    fs::rename(library.db, away);
    writeFile(backup + "/a.jpg", "unrelated");
    writeFile(backup + "/c.jpg", "photo c");
    writeFile(backup + "/d.xmp", "side d");
    fs::create_directory_symlink(backup, library.db);
    const Tree backupBefore = tree(backup);
    const Tree awayBefore = tree(away);

    const UndoOutcome first = library.store.undo(record);
    EXPECT_EQ(first.restored, 0);
    EXPECT_EQ(first.removed, 0);
    std::vector<std::string> expected;
    for (const char* name : {"d.xmp", "c.jpg", "b.jpg", "a.jpg"})
        expected.push_back(library.db + "/" + name + kNotTheRunsFolder + library.db);
    EXPECT_EQ(first.failed, expected);
    EXPECT_EQ(tree(backup), backupBefore);
    EXPECT_EQ(tree(away), awayBefore);
    EXPECT_EQ(readFile(library.photos + "/c.jpg"), "photo c");
    EXPECT_FALSE(fs::exists(library.photos + "/a.jpg"));
    const RunRecord offered = library.saved(record.id);
    EXPECT_FALSE(offered.undone);
    EXPECT_FALSE(offered.left);
    EXPECT_TRUE(offered.undoIncomplete);

    // The folder back in its place: every photo goes home.
    fs::remove(library.db);
    fs::rename(away, library.db);
    const UndoOutcome second = library.store.undo(offered);
    EXPECT_TRUE(second.isClean()) << (second.failed.empty() ? "" : second.failed.front());
    EXPECT_EQ(second.restored, 3);
    EXPECT_EQ(second.removed, 1); // c.jpg, back already
    EXPECT_EQ(tree(library.photos),
              (Tree{{"a.jpg", "photo a"}, {"b.jpg", "photo b"}, {"c.jpg", "photo c"}, {"d.xmp", "side d"}}));
    EXPECT_TRUE(library.saved(record.id).undone);
    EXPECT_FALSE(library.saved(record.id).undoIncomplete);
}

// Run 1 moves a photo into the folder, the user empties it, run 2 puts
// another photo there under the same name: run 1's undo leaves it alone, and
// run 2's undo puts it back.
TEST(UndoPlacedFiles, AnotherRunsFileUnderTheSameNameStays) {
    for (const bool digests : {true, false}) {
        SCOPED_TRACE(digests ? "with digests" : "without digests");
        Library library;
        const RunRecord first = library.run({{"a.jpg", "first photo"}}, digests);
        fs::remove(library.db + "/a.jpg");
        // The same size, other bytes, another time.
        const RunRecord second = library.run({{"a.jpg", "other photo"}}, digests, std::chrono::hours(3));
        ASSERT_EQ(second.entries.at(0).destinationPath, library.db + "/a.jpg");

        const UndoOutcome wrong = library.store.undo(first);
        EXPECT_EQ(wrong.restored + wrong.removed, 0);
        EXPECT_EQ(wrong.failed, std::vector<std::string>{kNotTheRunsFile + library.db + "/a.jpg"});
        EXPECT_EQ(readFile(library.db + "/a.jpg"), "other photo");
        EXPECT_FALSE(fs::exists(library.photos + "/a.jpg"));
        EXPECT_FALSE(library.saved(first.id).undone);

        const UndoOutcome right = library.store.undo(second);
        EXPECT_TRUE(right.isClean()) << (right.failed.empty() ? "" : right.failed.front());
        EXPECT_EQ(right.restored, 1);
        EXPECT_EQ(readFile(library.photos + "/a.jpg"), "other photo");
    }
}

// A photo back in place already: the file in the duplicates folder is
// removed as surplus only when it is the one the run placed.
TEST(UndoPlacedFiles, ASurplusCopyIsRemovedOnlyWhenTheRunPlacedIt) {
    struct Case {
        const char* name;
        bool digests;
        bool older;    // a record from before runs kept the placed bytes' digest
        bool replaced; // the file in the folder swapped for a twin of the same bytes
        std::int64_t removed;
        bool failed;
    };
    const Case cases[] = {
        {"the run's own file", false, false, false, 1, false},
        {"a twin of the bytes the run wrote", false, false, true, 1, false},
        {"an older record's twin without a digest to tell it", false, true, true, 0, true},
        {"an older record's twin carrying the scan's digest", true, true, true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Library library;
        RunRecord record = library.run({{"a.jpg", "photo a"}}, c.digests);
        if (c.older)
            record.entries.at(0).placed->sha256.reset();
        const std::string placed = library.db + "/a.jpg";
        writeFile(library.photos + "/a.jpg", "photo a");
        if (c.replaced) {
            fs::remove(placed);
            writeFile(placed, "photo a");
            setModified(placed, std::chrono::hours(1));
        }
        const UndoOutcome out = library.store.undo(record);
        EXPECT_EQ(out.removed, c.removed);
        EXPECT_EQ(out.restored, 0);
        EXPECT_EQ(out.failed,
                  c.failed ? std::vector<std::string>{kNotPlaced + placed} : std::vector<std::string>{});
        EXPECT_EQ(fs::exists(placed), c.removed == 0);
        EXPECT_EQ(readFile(library.photos + "/a.jpg"), "photo a");
    }
}

TEST(UndoPlacedFiles, WhatTellsThePlacedFile) {
    using namespace std::chrono;
    const std::int64_t at = 1'700'000'000'123'456'789;
    const RunEntry withFacts{"/s/a.jpg",   "/d/a.jpg", PlanAction::quarantine,
                             std::nullopt, 10,         PlacedFile{5, 7, 10, at}};
    RunEntry withDigest = withFacts;
    withDigest.sha256 = std::string(64, 'a');
    RunEntry older = withFacts;
    older.placed.reset();
    RunEntry withBytes = withDigest; // the scan's digest and the placed bytes' differ (edited before the run)
    withBytes.placed->sha256 = std::string(64, 'c');
    const auto file = [&](std::uint64_t inode, std::int64_t size, std::int64_t modified) {
        FileAccess::ResourceValues values;
        values.isRegularFile = true;
        values.device = 5;
        values.inode = inode;
        values.fileSize = size;
        values.modificationDate = Date(duration_cast<Date::duration>(nanoseconds(modified)));
        return values;
    };
    FileAccess::ResourceValues folder = file(7, 10, at);
    folder.isRegularFile = false;
    folder.isDirectory = true;
    const std::string same(64, 'a'), other(64, 'b'), placed(64, 'c');
    struct Case {
        const char* name;
        const RunEntry& entry;
        FileAccess::ResourceValues values;
        std::optional<std::string> digest;
        bool placed;
    };
    const Case cases[] = {
        {"the same file", withFacts, file(7, 10, at), std::nullopt, true},
        {"numbered anew, same size and time", withFacts, file(9, 10, at), std::nullopt, true},
        {"numbered anew, time within FAT's step", withFacts, file(9, 10, at + 1'900'000'000), std::nullopt,
         true},
        {"numbered anew, time beyond it", withFacts, file(9, 10, at + 2'100'000'000), std::nullopt, false},
        {"another size", withFacts, file(9, 11, at), std::nullopt, false},
        {"the same number, edited since", withFacts, file(7, 10, at + 60'000'000'000), std::nullopt, false},
        {"another file with the recorded digest", withDigest, file(9, 10, at + 60'000'000'000), same, true},
        {"another file with other bytes", withDigest, file(9, 10, at), other, false},
        {"another file that cannot be read", withDigest, file(9, 10, at), std::nullopt, false},
        {"numbered anew, with the placed bytes", withBytes, file(9, 10, at + 60'000'000'000), placed, true},
        {"numbered anew, same size and time, other bytes", withBytes, file(9, 10, at), same, false},
        {"numbered anew, placed bytes unreadable", withBytes, file(9, 10, at), std::nullopt, false},
        {"the same file, placed bytes known", withBytes, file(7, 10, at), std::nullopt, true},
        {"a record without the facts", older, file(9, 99, 0), std::nullopt, true},
        {"no regular file", withFacts, folder, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunLogParts::isPlacedFile(c.entry, c.values, [&] { return c.digest; }), c.placed);
    }
}

// The count of the files a run still has to take back follows the same rule.
TEST(UndoPlacedFiles, OnlyTheRunsOwnFilesCountAsRemaining) {
    Library library;
    const RunRecord record = library.run({{"a.jpg", "photo a"}, {"b.jpg", "photo b"}}, false);
    EXPECT_EQ(RunLogParts::placedFilesRemaining(FileAccess::real(), record), 2);
    fs::remove(library.db + "/a.jpg");
    writeFile(library.db + "/a.jpg", "user's own");
    EXPECT_EQ(RunLogParts::placedFilesRemaining(FileAccess::real(), record), 1);
    const std::string away = library.dir / "Weggeräumt";
    fs::rename(library.db, away);
    fs::create_directory_symlink(away, library.db);
    EXPECT_EQ(RunLogParts::placedFilesRemaining(FileAccess::real(), record), 0);
}

// On a drive that keeps its inode numbers, a file at the recorded name under
// another number is another file, however close its size and time: run 2's
// sidecar of the same size, written in the same second, stays with run 2.
TEST(UndoPlacedFiles, AnotherFileOfTheSameSizeAndTimeOnTheSameDriveStays) {
    Library library;
    const RunRecord first = library.run({{"a.xmp", "first side"}}, false);
    const std::string placed = library.db + "/a.xmp";
    const auto modified = fs::last_write_time(placed);
    // Kept elsewhere, so that run 2's file cannot get its inode number.
    fs::rename(placed, library.dir / "weg.xmp");
    const RunRecord second = library.run({{"a.xmp", "other side"}}, false);
    fs::last_write_time(placed, modified);
    ASSERT_EQ(second.entries.at(0).destinationPath, placed);

    const UndoOutcome wrong = library.store.undo(first);
    EXPECT_EQ(wrong.restored + wrong.removed, 0);
    EXPECT_EQ(wrong.failed, std::vector<std::string>{kNotTheRunsFile + placed});
    EXPECT_EQ(readFile(placed), "other side");
    EXPECT_FALSE(fs::exists(library.photos + "/a.xmp"));
    EXPECT_EQ(RunLogParts::placedFilesRemaining(FileAccess::real(), first), 0);
}

// A duplicates folder on a file system the system names no UUID for (a
// network share, a system without /dev/disk/by-uuid) gets another device
// number when it is mounted again, as after a restart: it is still the
// run's folder, holding the run's files.
namespace {

// A system that names no file system at all: no /dev/disk, no udev data, no
// probe, no file-system id (a network share, a sandbox).
struct NothingNamed : test::UuidsOnlyByLink {
    FileAccess::Result<std::vector<std::string>> listDirectory(const std::string& path) override {
        if (Paths::isSameOrInside(path, "/dev/disk"))
            return FileAccess::Status::failure(ENOENT);
        return UuidsOnlyByLink::listDirectory(path);
    }
};

} // namespace

TEST(UndoPlacedFiles, AFolderMountedAgainWithoutAFileSystemNameIsTheRunsFolder) {
    Library library;
    NothingNamed unnamed;
    RunRecord record = library.run({{"a.jpg", "photo a"}, {"b.jpg", "photo b"}}, false, {}, &unnamed);
    ASSERT_TRUE(record.destinationIdentity);
    ASSERT_FALSE(record.destinationFileSystem);
    // As the record reads after the device numbers changed under it.
    record.destinationIdentity->device += 1;
    for (RunEntry& entry : record.entries)
        entry.placed->device += 1;
    EXPECT_EQ(RunLogParts::placedFilesRemaining(unnamed, record), 2);
    const UndoOutcome outcome = RunStore(library.store.directory(), unnamed).undo(record);
    EXPECT_TRUE(outcome.failed.empty()) << outcome.failed.front();
    EXPECT_EQ(outcome.restored, 2);
    EXPECT_EQ(readFile(library.photos + "/a.jpg"), "photo a");
}

namespace {

// A drive that sets a file's modification time to now when it is renamed, as
// fusefat does on a FAT card.
class TimesOnRename : public FileAccess::FileSystemWrapper {
  public:
    explicit TimesOnRename(FileAccess::FileSystem& inner) : FileSystemWrapper(inner) {}

    FileAccess::Status renameNoReplaceIn(const FileAccess::OpenFolder& folder, const std::string& from,
                                         const std::string& to) override {
        FileAccess::Status st = inner().renameNoReplaceIn(folder, from, to);
        if (st)
            EXPECT_EQ(::utimensat(folder.descriptor(), to.c_str(), nullptr, AT_SYMLINK_NOFOLLOW), 0);
        return st;
    }
};

} // namespace

// The record keeps each file as its final name shows it, so a run on such a
// drive is undone whole, near-duplicates (no scan digest) and sidecars too.
TEST(UndoPlacedFiles, ADriveThatSetsTimesOnRenameIsUndoneWhole) {
    Library library;
    TimesOnRename drive{library.disk};
    const RunRecord record =
        library.run({{"a.jpg", "photo a"}, {"a.xmp", "side a"}}, false, std::chrono::hours(24), &drive);
    for (const RunEntry& entry : record.entries) {
        SCOPED_TRACE(entry.destinationPath);
        auto values = FileAccess::real().resourceValues(entry.destinationPath);
        ASSERT_TRUE(values && entry.placed);
        EXPECT_TRUE(entry.placed->isIdentityOf(*values));
        EXPECT_EQ(entry.placed->sha256, FileHasher::sha256(entry.destinationPath));
    }
    EXPECT_EQ(RunLogParts::placedFilesRemaining(FileAccess::real(), record), 2);

    const UndoOutcome out = library.store.undo(library.saved(record.id));
    EXPECT_TRUE(out.isClean()) << (out.failed.empty() ? "" : out.failed.front());
    EXPECT_EQ(out.restored, 2);
    EXPECT_EQ(tree(library.photos), (Tree{{"a.jpg", "photo a"}, {"a.xmp", "side a"}}));
    EXPECT_TRUE(library.saved(record.id).undone);
}

// A near-duplicate (no scan digest) in the duplicates folder replaced by a
// file of its own size: the bytes the run wrote tell whether it is the run's,
// whatever its inode or times.
TEST(UndoPlacedFiles, TheBytesTheRunWroteTellItsFile) {
    struct Case {
        const char* name;
        std::string bytes; // what now lies at the run's name, under a new inode and time
        std::int64_t remaining;
        bool restored;
    };
    const Case cases[] = {
        {"copied out and back", "photo a", 1, true},
        {"edited since", "Photo A", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Library library;
        const RunRecord record = library.run({{"a.jpg", "photo a"}}, false);
        const std::string placed = library.db + "/a.jpg";
        const auto before = FileAccess::real().resourceValues(placed);
        writeFile(library.dir / "Kopie.jpg", c.bytes);
        setModified(library.dir / "Kopie.jpg", std::chrono::hours(1));
        fs::rename(library.dir / "Kopie.jpg", placed);
        const auto after = FileAccess::real().resourceValues(placed);
        ASSERT_TRUE(before && after);
        ASSERT_FALSE(after->isSameFile(*before));

        // What keeps the card offered at start.
        EXPECT_EQ(RunLogParts::placedFilesRemaining(FileAccess::real(), record), c.remaining);
        const UndoOutcome out = library.store.undo(record);
        EXPECT_EQ(out.restored, c.restored ? 1 : 0);
        EXPECT_EQ(out.failed, c.restored ? std::vector<std::string>{}
                                         : std::vector<std::string>{kNotTheRunsFile + placed});
        EXPECT_EQ(fs::exists(placed), !c.restored);
        if (c.restored)
            EXPECT_EQ(readFile(library.photos + "/a.jpg"), "photo a");
        else
            EXPECT_EQ(readFile(placed), c.bytes);
        EXPECT_EQ(library.saved(record.id).undone, c.restored);
    }
}
