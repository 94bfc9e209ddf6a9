// A run cut short: stopped by quitting, its process dead while files moved or
// before its journal was removed, or its undo cut short. Its record carries a
// mark that tells what happened, and that no load and no leaving clears; what
// ends the offer is the user's leaving the run, kept apart from the marks.
#include "kit/sorting/JournaledExecution.hpp"
#include "kit/sorting/RunLog.hpp"

#include "support/DyingChild.hpp"
#include "support/Records.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

using namespace kestrava;
using kestrava::test::readFile;
using kestrava::test::TempDir;
using kestrava::test::tree;
using test::die;
using test::inChildThatDies;
using Tree = std::map<std::string, std::string>;
using kestrava::test::writeFile;
namespace fs = std::filesystem;

namespace {

struct Library {
    TempDir dir;
    std::string src = dir / "Bilder";
    std::string dst = dir / "Bilder/Doppelte Bilder";
    RunStore store{dir / "runs"};
    SortPlan plan;

    Library() {
        fs::create_directories(dst);
        plan.destinationRoot = dst;
        plan.sourceRoots = {src};
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            writeFile(src + "/" + name, std::string("photo ") + name);
            test::addQuarantineItem(plan, name);
        }
    }

    // The plan carried out, asked to stop once `items` items are done.
    FileExecutor::JournaledRun runStoppedAfter(std::int64_t items) const {
        std::stop_source stop;
        const FileExecutor::ProgressCallback progress = [&](const ExecutionProgress& p) {
            if (p.completed == items)
                stop.request_stop();
        };
        return FileExecutor::executeJournaled(plan, store, progress, stop.get_token());
    }

    RunRecord record(bool interrupted, bool undone) const {
        RunRecord r;
        r.id = Uuid::random();
        r.date = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        r.destinationRoot = dst;
        r.sourceRoots = {src};
        r.entries = {{src + "/a.jpg", dst + "/a.jpg", PlanAction::quarantine, std::nullopt, 7}};
        r.interrupted = interrupted;
        r.undone = undone;
        return r;
    }
};

// Whether the record's file on disk carries a mark of a run cut short.
bool markedOnDisk(const RunStore& store, const Uuid& id) {
    const std::string text = readFile(store.recordPath(id));
    return text.find("nterrupted") != std::string::npos;
}

} // namespace

TEST(InterruptedRun, StoppedRunCarriesTheMarkAndAFinishedOneDoesNot) {
    Library library;
    const FileExecutor::JournaledRun stopped = library.runStoppedAfter(1);
    ASSERT_TRUE(stopped.saved.ok());
    EXPECT_TRUE(stopped.outcome.cancelled);
    EXPECT_EQ(stopped.record.entries.size(), 1u);
    EXPECT_TRUE(stopped.record.interrupted);
    EXPECT_NE(readFile(library.store.recordPath(stopped.record.id)).find("\"interrupted\": true"),
              std::string::npos);

    // Asked to stop only once the last item is done: the run is complete.
    Library other;
    const FileExecutor::JournaledRun complete = other.runStoppedAfter(3);
    ASSERT_TRUE(complete.saved.ok());
    EXPECT_EQ(complete.record.entries.size(), 3u);
    EXPECT_FALSE(complete.record.interrupted);
    EXPECT_EQ(readFile(other.store.recordPath(complete.record.id)).find("interrupted"), std::string::npos);
}

TEST(InterruptedRun, LoadsNeverClearTheMarkAndLeavingKeepsIt) {
    Library library;
    const FileExecutor::JournaledRun stopped = library.runStoppedAfter(2);
    ASSERT_TRUE(stopped.record.interrupted);
    const std::string path = library.store.recordPath(stopped.record.id);
    const std::string marked = readFile(path);

    for (int load = 0; load < 3; ++load) {
        const std::vector<RunRecord> all = library.store.loadAll();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_TRUE(all[0].offerable());
        EXPECT_TRUE(all[0].interrupted);
        EXPECT_EQ(all[0].entries, stopped.record.entries);
    }
    EXPECT_EQ(readFile(path), marked);

    // The user leaves the card: the run is offered no more, and the mark
    // still tells what happened to it.
    ASSERT_TRUE(library.store.markLeft(stopped.record.id).ok());
    EXPECT_TRUE(markedOnDisk(library.store, stopped.record.id));
    const RunRecord left = library.store.loadAll().at(0);
    EXPECT_TRUE(left.left);
    EXPECT_TRUE(left.interrupted);
    EXPECT_FALSE(left.offerable());
    EXPECT_TRUE(left.undoable()); // still in the log, just not offered
    EXPECT_EQ(left.entries, stopped.record.entries);
}

TEST(InterruptedRun, WhichRecordsAreOffered) {
    // The marks describe; only what the user did and what an undo finished
    // decide.
    struct Case {
        const char* what;
        bool interrupted, undoInterrupted, undone, left, withEntry, offered;
    };
    const Case cases[] = {
        {"run cut short", true, false, false, false, true, true},
        {"undo cut short", true, true, false, false, true, true},
        {"undo cut short, written by a later version without the first mark", false, true, false, false, true,
         true},
        {"finished, the card not left", false, false, false, false, true, true},
        {"cut short and left", true, true, false, true, true, false},
        {"finished and left", false, false, false, true, true, false},
        {"cut short and undone since", true, true, true, false, true, false},
        {"cut short before its first file", true, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Library library;
        RunRecord r = library.record(c.interrupted, c.undone);
        r.undoInterrupted = c.undoInterrupted;
        r.left = c.left;
        if (!c.withEntry)
            r.entries.clear();
        ASSERT_TRUE(library.store.save(r).ok());
        const std::vector<RunRecord> all = library.store.loadAll();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0], r);
        EXPECT_EQ(all[0].offerable(), c.offered);
    }
}

TEST(InterruptedRun, LeavingTakesTheFileAsItIsNow) {
    Library library;
    RunRecord r = library.record(true, false);
    r.undoInterrupted = true;
    ASSERT_TRUE(library.store.save(r).ok());
    // Undone meanwhile (by an undo that ended after the caller read the record).
    ASSERT_TRUE(library.store.markUndone(r).ok());
    RunRecord undone = library.store.loadAll().at(0);
    ASSERT_TRUE(undone.undone);
    EXPECT_FALSE(undone.interrupted || undone.undoInterrupted);
    r.undone = false;
    ASSERT_TRUE(library.store.save(r).ok());
    RunRecord other = library.record(false, false);
    other.left = true;
    ASSERT_TRUE(library.store.save(other).ok());
    const std::string unmarked = readFile(library.store.recordPath(other.id));

    // A record left already is not written again.
    FileAccess::FaultInjectingFileSystem readOnly(
        FileAccess::real(), [](FileAccess::Operation op, const std::string&, const std::string&) {
            return op == FileAccess::Operation::writeFileAtomically ? EROFS : 0;
        });
    const RunStore stuck(library.store.directory(), readOnly);
    EXPECT_TRUE(stuck.markLeft(other.id).ok());
    EXPECT_EQ(readFile(library.store.recordPath(other.id)), unmarked);
    // Leaving that cannot be saved says so.
    EXPECT_EQ(stuck.markLeft(r.id).code(), EROFS);
    EXPECT_FALSE(RunRecordCoding::decode(readFile(library.store.recordPath(r.id)))->left);
    EXPECT_FALSE(library.store.markLeft(Uuid::random()).ok());

    ASSERT_TRUE(library.store.markLeft(r.id).ok());
    RunRecord expected = r;
    expected.left = true; // and nothing else: the marks stay
    EXPECT_EQ(RunRecordCoding::decode(readFile(library.store.recordPath(r.id))), expected);
}

TEST(InterruptedRun, MarksAreWrittenOnlyWhenSetAndReadStrictly) {
    const std::string head = R"({"date":"2025-01-09T11:20:00Z","destinationRoot":"/d","entries":[],)"
                             R"("failures":[],"id":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9","mode":"move",)"
                             R"("sourceRoots":["/s"],"undone":false)";
    for (const std::string key : {"interrupted", "undoInterrupted"}) {
        SCOPED_TRACE(key);
        auto withMark = [&](const std::string& value) { return head + ",\"" + key + "\":" + value + "}"; };
        auto flag = [&](const RunRecord& r) {
            return key == "interrupted" ? r.interrupted : r.undoInterrupted;
        };
        // Records from before the mark, and a null, read as unmarked.
        const std::vector<std::string> unmarked = {head + "}", withMark("null"), withMark("false")};
        for (const std::string& text : unmarked) {
            auto read = RunRecordCoding::decode(text);
            ASSERT_TRUE(read) << text;
            EXPECT_FALSE(flag(*read));
            EXPECT_EQ(RunRecordCoding::encode(*read)->find("nterrupted"), std::string::npos);
        }
        auto marked = RunRecordCoding::decode(withMark("true"));
        ASSERT_TRUE(marked);
        EXPECT_TRUE(flag(*marked));
        EXPECT_NE(RunRecordCoding::encode(*marked)->find("\"" + key + "\": true"), std::string::npos);
        EXPECT_EQ(RunRecordCoding::decode(*RunRecordCoding::encode(*marked)), marked);
        for (const std::string bad : {R"("true")", "1", "[]"})
            EXPECT_FALSE(RunRecordCoding::decode(withMark(bad))) << bad;
    }
}

TEST(InterruptedRun, JournalOfADeadRunBecomesAMarkedRecordWhateverItsHeaderClaims) {
    struct Case {
        const char* what;
        const char* from; // replaced in the journal's first line
        const char* to;
    };
    const Case cases[] = {
        {"plain header", "\"mode\"", "\"mode\""},
        {"header claims the mark", "\"mode\"", "\"interrupted\":true,\"mode\""},
        {"header claims an undo", "\"mode\"", "\"undoInterrupted\":true,\"mode\""},
        {"header claims the card was left", "\"left\":false", "\"left\":true"},
        {"header written before leaving was kept", "\"left\":false,", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Library library;
        RunRecord header = library.record(false, false);
        header.entries.clear();
        writeFile(library.dst + "/a.jpg", "photo a.jpg");
        fs::remove(library.src + "/a.jpg");
        {
            auto journal = library.store.beginJournal(header);
            ASSERT_TRUE(journal);
            ASSERT_TRUE((*journal)->placed(library.record(false, false).entries[0], {}).ok());
        } // the process dies
        // A journal is outside input: its first line may say anything.
        const std::string path = library.dir / ("runs/" + header.id.uuidString() + ".journal");
        std::string text = readFile(path);
        const std::size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::string_view(c.from).size(), c.to);
        writeFile(path, text);

        for (int load = 0; load < 2; ++load) {
            const std::vector<RunRecord> all = library.store.loadAll();
            ASSERT_EQ(all.size(), 1u);
            EXPECT_TRUE(all[0].interrupted);
            EXPECT_FALSE(all[0].undoInterrupted); // a run's journal, not an undo's
            EXPECT_FALSE(all[0].left);            // nobody saw the run end
            EXPECT_TRUE(all[0].offerable());
        }
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST(InterruptedRun, JournalBesideItsRecordMarksTheRunWhoseEndNobodySaw) {
    struct Case {
        const char* what;
        bool undoJournal; // the journal an undo holds while it runs
        bool undone;      // the record as saved
        bool withEntry;
        bool interrupted, undoInterrupted; // the marks afterwards
    };
    const Case cases[] = {
        {"died after saving the record, before removing the journal", false, false, true, true, false},
        {"undo died", true, false, true, true, true},
        {"undo died after saving the record as undone", true, true, true, false, false},
        {"run that moved nothing", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Library library;
        RunRecord r = library.record(false, c.undone);
        if (!c.withEntry)
            r.entries.clear();
        RunRecord header = r;
        header.undoInterrupted = c.undoJournal;
        std::string journalPath;
        {
            auto journal = library.store.beginJournal(header);
            ASSERT_TRUE(journal);
            journalPath = (*journal)->path();
            ASSERT_TRUE(library.store.save(r).ok());
        } // the process dies
        for (int load = 0; load < 2; ++load) {
            const std::vector<RunRecord> all = library.store.loadAll();
            ASSERT_EQ(all.size(), 1u);
            RunRecord expected = r;
            expected.interrupted = c.interrupted;
            expected.undoInterrupted = c.undoInterrupted;
            EXPECT_EQ(all[0], expected);
        }
        EXPECT_FALSE(fs::exists(journalPath));
    }
}

TEST(InterruptedRun, UndoKilledHalfwayIsMarkedAndTheNextUndoFinishesIt) {
    Library library;
    writeFile(library.src + "/d.jpg", "photo d.jpg");
    test::addQuarantineItem(library.plan, "d.jpg");
    const Tree before = tree(library.src);
    const FileExecutor::JournaledRun run = FileExecutor::executeJournaled(library.plan, library.store);
    ASSERT_EQ(run.record.entries.size(), 4u);
    ASSERT_FALSE(run.record.interrupted);

    // The undo is killed after putting two files back (last entry first).
    ASSERT_NO_FATAL_FAILURE(inChildThatDies([&] {
        int moves = 0;
        FileAccess::FaultInjectingFileSystem dying(
            FileAccess::real(), [&](FileAccess::Operation op, const std::string&, const std::string&) {
                if (op == FileAccess::Operation::moveItem && ++moves == 3)
                    die();
                return 0;
            });
        (void)RunStore(library.store.directory(), dying).undo(run.record);
    }));
    ASSERT_TRUE(fs::exists(library.src + "/d.jpg"));
    ASSERT_FALSE(fs::exists(library.src + "/b.jpg"));

    for (int load = 0; load < 2; ++load) {
        const std::vector<RunRecord> all = library.store.loadAll();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_TRUE(all[0].interrupted);
        EXPECT_TRUE(all[0].undoInterrupted);
        EXPECT_TRUE(all[0].offerable());
        EXPECT_EQ(library.store.filesAtDestination(all[0]), 2);
    }
    for (const auto& e : fs::directory_iterator(library.store.directory()))
        EXPECT_NE(e.path().extension(), ".journal") << e.path();

    const RunRecord offered = library.store.loadAll().at(0);
    const UndoOutcome rest = library.store.undo(offered);
    EXPECT_TRUE(rest.isClean()) << (rest.failed.empty() ? "" : rest.failed.front());
    EXPECT_EQ(rest.restored, 2);
    EXPECT_EQ(rest.skipped.size(), 2u); // the two already back
    EXPECT_EQ(tree(library.src), before);
    const RunRecord done = library.store.loadAll().at(0);
    EXPECT_TRUE(done.undone);
    EXPECT_FALSE(done.offerable());
    EXPECT_FALSE(markedOnDisk(library.store, done.id));
}

// ---------------------------------------------------------------- a record write cut short

TEST(InterruptedRun, LoadRemovesTheTemporaryFilesOfRecordWritesThatDied) {
    Library library;
    const RunRecord r = library.record(false, false);
    ASSERT_TRUE(library.store.save(r).ok());
    // The process dies halfway through writing the record again.
    ASSERT_NO_FATAL_FAILURE(inChildThatDies([&] {
        FileAccess::RealFileSystem dying([](FileAccess::RealFileSystem::Step step, const std::string&) {
            if (step == FileAccess::RealFileSystem::Step::atomicWrite)
                die();
            return 0;
        });
        RunRecord again = r;
        again.undone = true;
        (void)RunStore(library.store.directory(), dying).save(again);
    }));
    const std::string runs = library.store.directory();
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(runs))
        if (e.path().filename().string().starts_with("." + r.id.uuidString() + ".json."))
            left.push_back(e.path().filename().string());
    ASSERT_EQ(left.size(), 1u) << "the write left no temporary file";
    // Names of the same look that a record write never gives stay: a
    // user's backup of the record among them.
    const std::string id = r.id.uuidString();
    const std::string marker = ".json.kestrava-save-";
    const std::vector<std::string> foreign = {"." + id + ".json.backup",
                                              "." + id + ".json.abcdef",
                                              "." + id + marker + "abc",
                                              "." + id + marker + "abcdefg",
                                              "." + id + marker + "abc-ef",
                                              id + marker + "abcdef",
                                              ".notes" + marker + "abcdef",
                                              "." + id + ".JSON.kestrava-save-abcdef",
                                              ".x" + id.substr(1) + marker + "abcdef"};
    for (const std::string& name : foreign)
        writeFile(runs + "/" + name, "mine");

    const std::vector<RunRecord> all = library.store.loadAll();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], r); // the record as it was before the write
    EXPECT_FALSE(fs::exists(runs + "/" + left[0]));
    for (const std::string& name : foreign)
        EXPECT_EQ(readFile(runs + "/" + name), "mine") << name;
}

TEST(InterruptedRun, LoadLeavesTheTemporaryFileOfALiveWriteAlone) {
    Library library;
    RunRecord r = library.record(false, false);
    // Another process (or thread) loads the run log while the record is
    // half written.
    bool loaded = false;
    FileAccess::RealFileSystem slow([&](FileAccess::RealFileSystem::Step step, const std::string&) {
        if (step == FileAccess::RealFileSystem::Step::atomicWrite && !loaded) {
            loaded = true;
            EXPECT_TRUE(RunStore(library.store.directory()).loadAll().empty());
        }
        return 0;
    });
    ASSERT_TRUE(RunStore(library.store.directory(), slow).save(r).ok());
    EXPECT_TRUE(loaded);
    EXPECT_EQ(library.store.loadAll(), std::vector<RunRecord>{r});
}

// Each run id is one journal as it is one record: a copy of a dead run's
// journal under another name (a file manager's or a sync tool's) is passed
// over, also while no record can be written, and left as it is.
TEST(InterruptedRun, ACopyOfAJournalIsPassedOver) {
    Library library;
    RunRecord header = library.record(false, false);
    header.entries.clear();
    writeFile(library.dst + "/a.jpg", "photo a.jpg");
    fs::remove(library.src + "/a.jpg");
    {
        auto journal = library.store.beginJournal(header);
        ASSERT_TRUE(journal);
        ASSERT_TRUE((*journal)->placed(library.record(false, false).entries[0], {}).ok());
    } // the process dies
    const std::string runs = library.dir / "runs";
    const std::string copy = runs + "/" + header.id.uuidString() + " (Kopie).journal";
    fs::copy_file(runs + "/" + header.id.uuidString() + ".journal", copy);
    FileAccess::FaultInjectingFileSystem fullDisk(
        FileAccess::real(), [](FileAccess::Operation op, const std::string&, const std::string&) {
            return op == FileAccess::Operation::writeFileAtomically ? ENOSPC : 0;
        });
    for (const RunStore& store : {RunStore(runs, fullDisk), RunStore(runs)}) {
        const std::vector<RunRecord> all = store.loadAll();
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].id, header.id);
        EXPECT_EQ(all[0].entries.size(), 1u);
    }
    EXPECT_TRUE(fs::exists(copy));
}
