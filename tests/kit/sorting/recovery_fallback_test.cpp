// Recovery of runs killed on drives without a rename that never replaces
// (FUSE: exFAT, NTFS, sshfs), whose fallbacks take two calls, and on drives
// that keep no change times: afterwards the record and the disk agree, and
// no file in "Doppelte Bilder" is one that no undo would take away.
#include "kit/sorting/JournaledExecution.hpp"
#include "kit/sorting/RunLog.hpp"

#include "kit/base/Paths.hpp"

#include "support/DyingChild.hpp"
#include "support/NamedDisk.hpp"
#include "support/Records.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <unistd.h>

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

struct Scene {
    TempDir dir;
    std::string src = dir / "Karte";
    std::string dst = dir / "Bilder/Doppelte Bilder";
    std::string runs = dir / "runs";
    SortPlan plan;
    Tree before;

    Scene() {
        fs::create_directories(dst);
        plan.destinationRoot = dst;
        plan.sourceRoots = {src};
        for (const char* name : {"a.jpg", "b.jpg"}) {
            const std::string path = src + "/" + name;
            writeFile(path, std::string("photo ") + name);
            // Taken years ago: a copy keeps this time.
            fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 3));
            test::addQuarantineItem(plan, name);
        }
        before = tree(src);
    }

    // Runs the plan in a child process over `files`, which kills it at b.jpg.
    void runAndDie(FileAccess::FileSystem& files) const {
        ASSERT_NO_FATAL_FAILURE(
            inChildThatDies([&] { (void)FileExecutor::executeJournaled(plan, RunStore(runs, files)); }));
    }

    // The run recovered: a.jpg is its one file, b.jpg never left the card,
    // and an undo brings the card back as it was.
    void expectRecoveredWithA(const RunStore& store) const {
        const std::vector<RunRecord> all = store.loadAll();
        ASSERT_EQ(all.size(), 1u);
        ASSERT_EQ(all[0].entries.size(), 1u);
        EXPECT_EQ(all[0].entries[0].destinationPath, dst + "/a.jpg");
        EXPECT_EQ(store.filesAtDestination(all[0]), 1);
        EXPECT_EQ(readFile(src + "/b.jpg"), "photo b.jpg");
        const UndoOutcome outcome = RunStore(runs).undo(all[0]);
        EXPECT_TRUE(outcome.isClean()) << (outcome.failed.empty() ? "" : outcome.failed.front());
        EXPECT_EQ(tree(src), before);
    }
};

enum class Fallback { link, placeholder };

// Does what the rename's fallback does first for b.jpg, then dies: a second
// name of the part file, or an empty placeholder under the photo's name.
struct DyingHalfwayThroughTheRename : FileAccess::FileSystemWrapper {
    DyingHalfwayThroughTheRename(FileAccess::FileSystem& inner, Fallback fallback)
        : FileSystemWrapper(inner), m_fallback(fallback) {}
    FileAccess::Status renameNoReplaceIn(const FileAccess::OpenFolder& folder, const std::string& from,
                                         const std::string& to) override {
        if (to != "b.jpg")
            return inner().renameNoReplaceIn(folder, from, to);
        const int at = folder.descriptor();
        if (m_fallback == Fallback::link) {
            if (::linkat(at, from.c_str(), at, to.c_str(), 0) != 0)
                ::_exit(2);
        } else {
            const int fd =
                ::openat(at, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0)
                ::_exit(2);
            ::close(fd);
        }
        die();
    }
    Fallback m_fallback;
};

// A drive that keeps no change time: it reports the modification time
// instead (as exfat-fuse does), and no birth time.
struct NoChangeTimes : FileAccess::FileSystemWrapper {
    using FileSystemWrapper::FileSystemWrapper;
    std::optional<FileAccess::ResourceValues> resourceValues(const std::string& path) override {
        auto values = inner().resourceValues(path);
        if (values) {
            values->statusChangeDate = values->modificationDate;
            values->creationDate.reset();
        }
        return values;
    }
};

std::vector<std::string> partFilesIn(const std::string& folder) {
    std::vector<std::string> parts;
    for (const auto& e : fs::directory_iterator(folder))
        if (FileAccess::isPartFileName(e.path().filename().string()))
            parts.push_back(e.path().string());
    return parts;
}

} // namespace

TEST(RecoveryOfFallbackRenames, AKillBetweenTheTwoCallsLeavesNothingUnaccounted) {
    struct Case {
        const char* what;
        Fallback fallback;
        const char* laterAtTheName; // put at b.jpg's name after the death, if any
    };
    const Case cases[] = {
        {"link made, part not yet unlinked", Fallback::link, nullptr},
        {"placeholder made, not yet renamed over", Fallback::placeholder, nullptr},
        {"placeholder made, then the name taken by another file", Fallback::placeholder, "not ours"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        DyingHalfwayThroughTheRename dying(FileAccess::real(), c.fallback);
        ASSERT_NO_FATAL_FAILURE(scene.runAndDie(dying));
        ASSERT_EQ(partFilesIn(scene.dst).size(), 1u);
        ASSERT_TRUE(fs::exists(scene.dst + "/b.jpg"));
        if (c.laterAtTheName) {
            fs::remove(scene.dst + "/b.jpg");
            writeFile(scene.dst + "/b.jpg", c.laterAtTheName);
        }

        ASSERT_NO_FATAL_FAILURE(scene.expectRecoveredWithA(RunStore(scene.runs)));
        EXPECT_TRUE(partFilesIn(scene.dst).empty());
        if (c.laterAtTheName)
            EXPECT_EQ(tree(scene.dst), (Tree{{"b.jpg", c.laterAtTheName}}));
        else
            EXPECT_TRUE(tree(scene.dst).empty()) << "left over in the duplicates folder";
    }
}

TEST(RecoveryOfFallbackRenames, TheRunsOwnCopyIsKnownWhereChangeTimesAreNotKept) {
    // The move of b.jpg dies after its copy has its name, before the photo
    // leaves the card. The copy carries the photo's old time, and so, on this
    // drive, does its change time.
    struct Case {
        const char* what;
        bool replacedByATwin; // the copy taken away, the user's own twin put there
        bool olderJournal;    // its line without the digest of the bytes the run wrote
    };
    const Case cases[] = {{"the run's own copy", false, false},
                          {"a twin of the bytes the run wrote", true, false},
                          {"the user's twin, told by an older journal", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        const std::string photo = scene.src + "/b.jpg";
        FileAccess::FaultInjectingFileSystem dying(
            FileAccess::real(), [&](FileAccess::Operation op, const std::string& path, const std::string&) {
                if (op == FileAccess::Operation::removeFile && path == photo)
                    die();
                return 0;
            });
        ASSERT_NO_FATAL_FAILURE(scene.runAndDie(dying));
        const std::string copy = scene.dst + "/b.jpg";
        ASSERT_EQ(readFile(copy), "photo b.jpg");
        if (c.replacedByATwin) {
            // Made before the copy goes, so that it cannot get the copy's inode.
            writeFile(copy + ".neu", "photo b.jpg");
            fs::last_write_time(copy + ".neu", fs::last_write_time(copy));
            fs::rename(copy + ".neu", copy);
        }
        if (c.olderJournal) {
            for (const auto& entry : fs::directory_iterator(scene.runs)) {
                const std::string journal = entry.path().string();
                if (journal.ends_with(".journal"))
                    writeFile(journal, std::regex_replace(
                                           readFile(journal),
                                           std::regex(R"re(,"sha256":"[0-9a-f]{64}"(?=,"size"))re"), ""));
            }
        }

        NoChangeTimes noChangeTimes(FileAccess::real());
        const RunStore store(scene.runs, noChangeTimes);
        const RunRecord recovered = store.loadAll().at(0);
        if (!c.olderJournal) {
            // The bytes the run wrote: its copy, whatever its inode; the photo stays.
            EXPECT_FALSE(fs::exists(copy)) << "the run's copy stayed";
            EXPECT_TRUE(recovered.failures.empty());
        } else {
            // Not provably the run's: it stays, and the user hears of it.
            EXPECT_EQ(readFile(copy), "photo b.jpg");
            ASSERT_EQ(recovered.failures.size(), 1u);
            EXPECT_TRUE(RunRecord::isRecoveryNote(recovered.failures[0]));
            EXPECT_EQ(recovered.failures[0].rfind("b.jpg: Lauf abgebrochen – ", 0), 0u);
            // And it stays with the record, however often it is loaded or left.
            ASSERT_TRUE(store.markLeft(recovered.id).ok());
            EXPECT_EQ(store.loadAll().at(0).failures, recovered.failures);
            fs::remove(copy);
        }
        ASSERT_NO_FATAL_FAILURE(scene.expectRecoveredWithA(store));
        EXPECT_TRUE(tree(scene.dst).empty());
    }
}

TEST(RecoveryOfFallbackRenames, NotesAreToldApartFromFailures) {
    EXPECT_TRUE(RunRecord::isRecoveryNote(
        "b.jpg: Lauf abgebrochen – die Datei im Zielordner stammt nicht nachweislich von diesem Lauf und "
        "bleibt wie das Original erhalten: /Bilder/Doppelte Bilder/b.jpg"));
    for (const char* failure : {"b.jpg: Quelldatei fehlt: /Bilder/b.jpg",
                                "b.jpg: Kopie geschrieben, aber Quelle nicht entfernt: /Bilder/b.jpg",
                                "b.jpg: Der Zielordner ist nicht mehr da (etwa ein getrenntes Laufwerk), der "
                                "Lauf wurde angehalten: /Bilder/Doppelte Bilder"})
        EXPECT_FALSE(RunRecord::isRecoveryNote(failure)) << failure;
}

TEST(RecoveryOfFallbackRenames, AnUndoKilledAfterClaimingTheFormerPlace) {
    // Moving b.jpg back from another volume onto such a drive, the undo
    // claimed its former place with an empty file and was killed before
    // renaming its part file over it.
    struct Case {
        const char* what;
        bool claimedByTheUndo; // else the user's own empty file, there before
    };
    const Case cases[] = {{"the undo's placeholder", true}, {"an empty file of the user's", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        const RunStore store(scene.runs);
        ASSERT_TRUE(FileExecutor::executeJournaled(scene.plan, store).saved.ok());
        const RunRecord record = store.loadAll().at(0);
        const std::string formerPlace = scene.src + "/b.jpg";
        if (!c.claimedByTheUndo) {
            writeFile(formerPlace, "");
            fs::last_write_time(formerPlace, fs::file_time_type::clock::now() - std::chrono::hours(48));
        }
        const std::string part = scene.src + "/." + Uuid::random().uuidString() + ".kestrava-part";
        {
            RunRecord header = record;
            header.undoInterrupted = true;
            auto journal = store.beginJournal(header);
            ASSERT_TRUE(journal);
            writeFile(part, "photo b.jpg");
            if (c.claimedByTheUndo)
                writeFile(formerPlace, "");
        } // killed

        const RunRecord recovered = store.loadAll().at(0);
        EXPECT_TRUE(recovered.undoInterrupted);
        EXPECT_FALSE(fs::exists(part));
        EXPECT_EQ(store.filesAtDestination(recovered), 2);
        const UndoOutcome outcome = store.undo(recovered);
        EXPECT_TRUE(outcome.isClean()) << (outcome.failed.empty() ? "" : outcome.failed.front());
        EXPECT_TRUE(tree(scene.dst).empty());
        if (c.claimedByTheUndo) {
            EXPECT_EQ(tree(scene.src), scene.before);
        } else {
            EXPECT_EQ(readFile(formerPlace), "");
            EXPECT_EQ(readFile(scene.src + "/b-wiederhergestellt-1.jpg"), "photo b.jpg");
        }
    }
}

TEST(RecoveryOfFallbackRenames, AnUndoKilledAtAStepOfAMoveBackOnOneDrive) {
    // A drive without renameat2's flag (and, for the placeholder, without
    // hard links): the undo moves b.jpg back first and is killed right
    // after one step of it. Recovery takes away what the step left, and the
    // next undo puts every photo back under its own name.
    using Step = FileAccess::RealFileSystem::Step;
    struct Case {
        const char* what;
        bool hardLinks;          // else the placeholder fallback
        Step killedAt;           // the point right after the step
        const char* formerTaken; // someone else's file at b.jpg's former place
        bool recoveredFirst;     // else the next undo begins on the dead journal
    };
    const Case cases[] = {
        {"killed after the placeholder", false, Step::renameOver, nullptr, true},
        {"killed after the link", true, Step::unlinkLinked, nullptr, true},
        {"killed after the placeholder of a restored name", false, Step::renameOver, "another b", true},
        {"killed after the link, no recovery before the next undo", true, Step::unlinkLinked, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        const RunStore store(scene.runs);
        ASSERT_TRUE(FileExecutor::executeJournaled(scene.plan, store).saved.ok());
        const RunRecord record = store.loadAll().at(0);
        Tree expected = scene.before;
        if (c.formerTaken) {
            writeFile(scene.src + "/b.jpg", c.formerTaken);
            expected["b-wiederhergestellt-1.jpg"] = expected["b.jpg"];
            expected["b.jpg"] = c.formerTaken;
        }
        const std::string moved = scene.dst + "/b.jpg";
        bool dying = false;
        FileAccess::RealFileSystem drive([&](Step step, const std::string& path) {
            if (!Paths::isInside(path, scene.dst))
                return 0;
            if (step == Step::renameat2)
                return EINVAL;
            if (step == Step::link && !c.hardLinks)
                return EPERM;
            if (dying && step == c.killedAt && path == moved)
                die();
            return 0;
        });
        ASSERT_NO_FATAL_FAILURE(inChildThatDies([&] {
            dying = true;
            (void)RunStore(scene.runs, drive).undo(record);
        }));
        ASSERT_TRUE(fs::exists(moved));

        RunRecord again = record;
        if (c.recoveredFirst) {
            again = store.loadAll().at(0);
            EXPECT_TRUE(again.undoInterrupted);
            EXPECT_TRUE(again.failures.empty()) << again.failures.front();
        }
        const UndoOutcome outcome = RunStore(scene.runs, drive).undo(again);
        EXPECT_TRUE(outcome.isClean()) << (outcome.failed.empty() ? "" : outcome.failed.front());
        EXPECT_EQ(outcome.restored, 2);
        EXPECT_EQ(tree(scene.src), expected);
        EXPECT_TRUE(tree(scene.dst).empty()) << "left over in the duplicates folder";
        EXPECT_TRUE(store.loadAll().at(0).undone);
        for (const auto& [name, bytes] : tree(scene.runs))
            EXPECT_FALSE(name.ends_with(".journal")) << "left over: " << name;
    }
}

TEST(RecoveryOfFallbackRenames, AnUndoKilledAtAStepOfAMoveBackFromAnotherDrive) {
    // b.jpg goes back from another drive: a part file beside its former
    // place, then that drive's fallback for the rename. Killed right after
    // one step, recovery (or the next undo, on the dead journal) takes away
    // what the step left, and the next undo puts both photos back.
    using Step = FileAccess::RealFileSystem::Step;
    struct Case {
        const char* what;
        bool hardLinks;      // else the placeholder fallback
        Step killedAt;       // the point right after the step
        bool recoveredFirst; // else the next undo begins on the dead journal
    };
    const Case cases[] = {
        {"part file half written", true, Step::copyWrite, true},
        {"part file written, before its sync", true, Step::copySync, true},
        {"second name of the part file", true, Step::unlinkLinked, true},
        {"part file and placeholder", false, Step::renameOver, true},
        {"part file half written, no recovery before the next undo", true, Step::copyWrite, false},
        {"second name of the part file, no recovery before the next undo", true, Step::unlinkLinked, false},
        {"part file and placeholder, no recovery before the next undo", false, Step::renameOver, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        test::NamedDisk named(scene.dir.str());
        const RunStore store(scene.runs, named);
        ASSERT_TRUE(FileExecutor::executeJournaled(scene.plan, store).saved.ok());
        RunRecord record = store.loadAll().at(0);
        const std::string moved = scene.dst + "/b.jpg";
        bool dying = false;
        FileAccess::RealFileSystem drive([&](Step step, const std::string& path) {
            if (step == Step::renameat2 && Paths::isInside(path, scene.dst))
                return EXDEV;
            if (!Paths::isInside(path, scene.src))
                return 0;
            if (step == Step::renameat2)
                return EINVAL;
            if (step == Step::link && !c.hardLinks)
                return EPERM;
            if (dying && step == c.killedAt && FileAccess::isPartFileName(Paths::lastComponent(path)))
                die();
            return 0;
        });
        test::NamedDisk disk(scene.dir.str(), drive);
        ASSERT_NO_FATAL_FAILURE(inChildThatDies([&] {
            dying = true;
            (void)RunStore(scene.runs, disk).undo(record);
        }));
        ASSERT_TRUE(fs::exists(moved));
        RunRecord again = record;
        if (c.recoveredFirst) {
            again = RunStore(scene.runs, disk).loadAll().at(0);
            EXPECT_TRUE(again.failures.empty()) << again.failures.front();
            // At most the whole copy under the photo's name stays, for the undo to judge.
            const Tree left = tree(scene.src);
            EXPECT_TRUE(left.empty() || left == (Tree{{"b.jpg", "photo b.jpg"}})) << left.size();
        }
        const UndoOutcome outcome = RunStore(scene.runs, disk).undo(again);
        EXPECT_TRUE(outcome.isClean()) << (outcome.failed.empty() ? "" : outcome.failed.front());
        EXPECT_EQ(tree(scene.src), scene.before);
        EXPECT_TRUE(tree(scene.dst).empty());
        EXPECT_TRUE(store.loadAll().at(0).undone);
    }
}
