// The run offered at the next start: the newest run not wholly undone, not
// left by the user, with a file of its own still in its duplicates folder.
// Whatever cut the run or its undo short, the next start offers it, and once
// the cause is gone an undo brings every photo back.
#include "kit/sorting/JournaledExecution.hpp"
#include "kit/sorting/RunLog.hpp"

#include "support/DyingChild.hpp"
#include "support/Records.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>

using namespace kestrava;
using kestrava::test::die;
using kestrava::test::inChildThatDies;
using kestrava::test::readFile;
using kestrava::test::TempDir;
using kestrava::test::tree;
using kestrava::test::writeFile;
using Tree = std::map<std::string, std::string>;
namespace fs = std::filesystem;

namespace {

// The application's choice at start.
std::optional<RunRecord> offeredAtStart(const RunStore& store) {
    for (const RunRecord& r : store.loadAll())
        if (r.offerable() && store.filesAtDestination(r) > 0)
            return r;
    return std::nullopt;
}

std::size_t filesIn(const std::string& folder) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder))
        n += e.is_regular_file() ? 1 : 0;
    return n;
}

// A run log on a full disk: no record can be written.
FileAccess::FaultInjectingFileSystem::Hook fullDisk() {
    return [](FileAccess::Operation op, const std::string&, const std::string&) {
        return op == FileAccess::Operation::writeFileAtomically ? ENOSPC : 0;
    };
}

// Dies at the first line of a journal: before any byte, or halfway through.
struct DyingAtFirstLine : FileAccess::FileSystemWrapper {
    DyingAtFirstLine(FileAccess::FileSystem& inner, bool torn) : FileSystemWrapper(inner), m_torn(torn) {}
    FileAccess::Status appendToLockedFile(const FileAccess::FileLock& lock, std::string_view bytes) override {
        if (m_torn)
            (void)inner().appendToLockedFile(lock, bytes.substr(0, bytes.size() / 2));
        die();
    }
    bool m_torn;
};

struct Scene {
    TempDir dir;
    std::string card = dir / "Karte/DCIM";
    std::string dst = dir / "Bilder/Doppelte Bilder";
    std::string runs = dir / "runs";
    RunStore store{runs};
    SortPlan plan;
    Tree cardBefore;

    Scene() {
        fs::create_directories(dst);
        plan.destinationRoot = dst;
        plan.sourceRoots = {card};
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) {
            writeFile(card + "/" + name, std::string("photo ") + name);
            test::addQuarantineItem(plan, name);
        }
        cardBefore = tree(card);
    }

    FileExecutor::JournaledRun run(const RunStore& on, const FileExecutor::ProgressCallback& progress = {}) {
        return FileExecutor::executeJournaled(plan, on, progress);
    }
};

struct Case {
    const char* what;
    // Runs and cuts short; the run log then holds the run, the user quits.
    std::function<void(Scene&)> cutShort;
    // The files of the run in "Doppelte Bilder" at the next start.
    std::int64_t stillThere;
    // What the user puts right before undoing: the drive back, space freed.
    std::function<void(Scene&)> causeGone;
};

} // namespace

TEST(OfferAfterRestart, EveryRunCutShortIsOfferedUntilItsUndoEnds) {
    const std::vector<Case> cases = {
        {"undo refused while the card is out, then a quit",
         [](Scene& s) {
             ASSERT_TRUE(s.run(s.store).saved.ok());
             fs::rename(s.dir / "Karte", s.dir / "Karte-draussen");
             const RunRecord r = s.store.loadAll().at(0);
             const UndoOutcome refused = s.store.undo(r);
             ASSERT_FALSE(refused.failed.empty());
             EXPECT_NE(refused.failed[0].find("Der Quellordner ist nicht erreichbar"), std::string::npos);
             EXPECT_EQ(filesIn(s.dst), 4u);
         },
         4, [](Scene& s) { fs::rename(s.dir / "Karte-draussen", s.dir / "Karte"); }},
        {"run stopped because its drive went away",
         [](Scene& s) {
             const FileExecutor::JournaledRun run = s.run(s.store, [&](const ExecutionProgress& p) {
                 if (p.completed == 1 && p.currentName == "a.jpg")
                     fs::rename(s.dst, s.dst + " (getrennt)");
             });
             ASSERT_TRUE(run.saved.ok());
             ASSERT_EQ(run.record.entries.size(), 1u);
             ASSERT_EQ(run.record.failures.size(), 3u);
             fs::rename(s.dst + " (getrennt)", s.dst); // the drive back before the restart
         },
         1,
         {}},
        {"finished run, then a quit without leaving its card",
         [](Scene& s) { ASSERT_TRUE(s.run(s.store).saved.ok()); },
         4,
         {}},
        {"run log on a full disk, where no undo starts",
         [](Scene& s) {
             FileAccess::FaultInjectingFileSystem full(FileAccess::real(), fullDisk());
             const RunStore onFullDisk(s.runs, full);
             ASSERT_FALSE(s.run(onFullDisk).saved.ok());
             // The next start, the disk still full: the run is offered, and
             // its undo, without room for its journal, does nothing.
             const std::optional<RunRecord> offered = offeredAtStart(onFullDisk);
             ASSERT_TRUE(offered);
             EXPECT_EQ(onFullDisk.filesAtDestination(*offered), 4);
             const UndoOutcome refused = onFullDisk.undo(*offered);
             EXPECT_TRUE(refused.journalFailure);
             EXPECT_EQ(refused.restored, 0);
             const std::optional<RunRecord> again = offeredAtStart(onFullDisk);
             ASSERT_TRUE(again);
             EXPECT_EQ(onFullDisk.filesAtDestination(*again), 4);
         },
         4,
         {}},
        {"undo killed before the first line of its journal",
         [](Scene& s) {
             ASSERT_TRUE(s.run(s.store).saved.ok());
             const RunRecord r = s.store.loadAll().at(0);
             ASSERT_NO_FATAL_FAILURE(inChildThatDies([&] {
                 DyingAtFirstLine dying(FileAccess::real(), false);
                 (void)RunStore(s.runs, dying).undo(r);
             }));
         },
         4,
         {}},
        {"undo killed at the write of its journal's first line",
         [](Scene& s) {
             ASSERT_TRUE(s.run(s.store).saved.ok());
             const RunRecord r = s.store.loadAll().at(0);
             ASSERT_NO_FATAL_FAILURE(inChildThatDies([&] {
                 DyingAtFirstLine dying(FileAccess::real(), true);
                 (void)RunStore(s.runs, dying).undo(r);
             }));
         },
         4,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        ASSERT_NO_FATAL_FAILURE(c.cutShort(scene));
        // Each start offers it again, however often the window was closed.
        for (int start = 0; start < 2; ++start) {
            const std::optional<RunRecord> offered = offeredAtStart(scene.store);
            ASSERT_TRUE(offered);
            EXPECT_FALSE(offered->undone);
            EXPECT_FALSE(offered->left);
            EXPECT_EQ(scene.store.filesAtDestination(*offered), c.stillThere);
        }
        for (const auto& e : fs::directory_iterator(scene.runs))
            EXPECT_NE(e.path().extension(), ".journal") << "left over: " << e.path();

        if (c.causeGone)
            c.causeGone(scene);
        const UndoOutcome outcome = scene.store.undo(*offeredAtStart(scene.store));
        EXPECT_TRUE(outcome.isClean()) << (outcome.failed.empty() ? "" : outcome.failed.front());
        EXPECT_EQ(tree(scene.card), scene.cardBefore);
        EXPECT_TRUE(tree(scene.dst).empty());
        EXPECT_FALSE(offeredAtStart(scene.store));
    }
}

TEST(OfferAfterRestart, OnlyTheFilesTheRunPlacedCount) {
    struct Remounted : FileAccess::FileSystemWrapper {
        using FileSystemWrapper::FileSystemWrapper;
        std::optional<FileAccess::ResourceValues> resourceValues(const std::string& path) override {
            auto values = inner().resourceValues(path);
            if (values)
                values->device += 1; // a drive plugged in again gets another number
            return values;
        }
    };
    struct Case {
        const char* what;
        std::function<void(const std::string& photo)> change;
        bool remounted;
        bool withoutIdentity; // an entry of a record written before runs kept it
        std::int64_t counted;
    };
    const std::vector<Case> cases = {
        {"as the run left it", [](const std::string&) {}, false, false, 1},
        {"deleted by the user", [](const std::string& p) { fs::remove(p); }, false, false, 0},
        {"deleted, and a later run put another photo under its name",
         [](const std::string& p) {
             fs::remove(p);
             writeFile(p, "another photo");
         },
         false, false, 0},
        // The recorded digest vouches for the bytes, as it does for undo.
        {"replaced by a file of the same bytes and time",
         [](const std::string& p) {
             // Made before the photo goes, so that it cannot get its inode.
             writeFile(p + ".neu", readFile(p));
             fs::last_write_time(p + ".neu", fs::last_write_time(p));
             fs::rename(p + ".neu", p);
         },
         false, false, 1},
        {"a link in its place, to the photo moved elsewhere",
         [](const std::string& p) {
             fs::rename(p, p + ".woanders");
             fs::create_symlink(p + ".woanders", p);
         },
         false, false, 0},
        {"edited since", [](const std::string& p) { writeFile(p, "photo a.jpg, edited"); }, false, false, 0},
        {"on its drive mounted again", [](const std::string&) {}, true, false, 1},
        {"on its drive mounted again, edited since",
         [](const std::string& p) { writeFile(p, "photo a.jpg, edited"); }, true, false, 0},
        {"an older record: any regular file at the name",
         [](const std::string& p) {
             fs::remove(p);
             writeFile(p, "another photo");
         },
         false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        scene.plan.items.resize(1);
        FileExecutor::JournaledRun run = scene.run(scene.store);
        ASSERT_TRUE(run.saved.ok());
        ASSERT_EQ(run.record.entries.size(), 1u);
        ASSERT_TRUE(run.record.entries[0].placed);
        c.change(run.record.entries[0].destinationPath);
        if (c.withoutIdentity)
            run.record.entries[0].placed.reset();
        Remounted remounted(FileAccess::real());
        const RunStore store(scene.runs, c.remounted ? static_cast<FileAccess::FileSystem&>(remounted)
                                                     : FileAccess::real());
        EXPECT_EQ(store.filesAtDestination(run.record), c.counted);
    }
}
