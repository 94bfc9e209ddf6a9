// What an undo leaves in the record: undone after an undo without failures,
// marked as not finished after one with failures or refusals, and untouched
// by an undo that dies before or at its journal, or that another undo of the
// same run holds off. The run stays offered until its undo has finished.
#include "kit/sorting/JournaledExecution.hpp"
#include "kit/sorting/RunLog.hpp"

#include "support/DyingChild.hpp"
#include "support/Records.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

using namespace kestrava;
using FileAccess::Operation;
using kestrava::test::readFile;
using kestrava::test::TempDir;
using kestrava::test::tree;
using kestrava::test::writeFile;
using test::die;
using test::inChildThatDies;
namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;

namespace {

struct Library {
    TempDir dir;
    std::string photos = dir / "Bilder";
    std::string duplicates = dir / "Bilder/Doppelte Bilder";
    RunStore store{dir / "runs"};
    Tree before;
    RunRecord run;

    Library() {
        fs::create_directories(duplicates);
        SortPlan plan;
        plan.destinationRoot = duplicates;
        plan.sourceRoots = {photos};
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            writeFile(photos + "/" + name, std::string("photo ") + name);
            test::addQuarantineItem(plan, name);
        }
        before = tree(photos);
        run = FileExecutor::executeJournaled(plan, store).record;
        EXPECT_EQ(run.entries.size(), 3u);
    }

    RunRecord saved() const {
        for (const RunRecord& record : store.loadAll())
            if (record.id == run.id)
                return record;
        ADD_FAILURE() << "the run's record is gone";
        return {};
    }
    // What the application offers at its start: a run not wholly undone, not
    // left by the user, with files of its own still in its folder.
    bool offered() const {
        const RunRecord record = saved();
        return !record.undone && !record.left && store.filesAtDestination(record) > 0;
    }
};

using Hook = std::function<int(Operation, const std::string&)>;

UndoOutcome undoWith(const Library& library, const RunRecord& record, const Hook& hook) {
    FileAccess::FaultInjectingFileSystem faulty(
        FileAccess::real(),
        [&](Operation op, const std::string& path, const std::string&) { return hook(op, path); });
    return RunStore(library.store.directory(), faulty).undo(record);
}

} // namespace

TEST(UndoOutcome, AnUndoWithFailuresIsSavedAsNotFinishedAndACleanOneAsUndone) {
    Library library;
    const UndoOutcome stuck = undoWith(library, library.run, [&](Operation op, const std::string& path) {
        return op == Operation::moveItem && path == library.duplicates + "/b.jpg" ? EIO : 0;
    });
    EXPECT_EQ(stuck.restored, 2);
    EXPECT_EQ(stuck.failed.size(), 1u);
    RunRecord record = library.saved();
    EXPECT_TRUE(record.undoIncomplete);
    EXPECT_FALSE(record.undone);
    EXPECT_FALSE(record.left);
    EXPECT_TRUE(library.offered());

    // A mark that cannot be saved is no failure of its own: the offer does
    // not depend on it.
    const std::string file = readFile(library.store.recordPath(record.id));
    record.undoIncomplete = false;
    const UndoOutcome full = undoWith(library, record, [&](Operation op, const std::string& path) {
        if (op == Operation::writeFileAtomically)
            return ENOSPC;
        return op == Operation::moveItem && path == library.duplicates + "/b.jpg" ? EIO : 0;
    });
    EXPECT_EQ(full.failed.size(), 1u);
    EXPECT_EQ(readFile(library.store.recordPath(record.id)), file);

    const UndoOutcome rest = library.store.undo(library.saved());
    EXPECT_TRUE(rest.isClean()) << (rest.failed.empty() ? "" : rest.failed.front());
    EXPECT_EQ(rest.restored, 1);
    record = library.saved();
    EXPECT_TRUE(record.undone);
    EXPECT_FALSE(record.undoIncomplete);
    EXPECT_FALSE(library.offered());
    EXPECT_EQ(tree(library.photos), library.before);
}

// An undo killed before its journal is taken, or at the write of its first
// line: the run stays offered, and the next undo finishes it.
TEST(UndoOutcome, AnUndoKilledBeforeOrAtItsJournalDoesNotLoseTheRun) {
    struct Case {
        const char* name;
        std::function<int(Operation, const std::string&, int& moves)> hook;
    };
    const Case cases[] = {
        {"killed at the journal's lock",
         [](Operation op, const std::string& path, int&) {
             if (op == Operation::lockFile && path.ends_with(".journal"))
                 die();
             return 0;
         }},
        {"killed at the journal's first line",
         [](Operation op, const std::string& path, int&) {
             if (op == Operation::appendToFile && path.ends_with(".journal"))
                 die();
             return 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Library library;
        ASSERT_NO_FATAL_FAILURE(inChildThatDies([&] {
            int moves = 0;
            (void)undoWith(library, library.run,
                           [&](Operation op, const std::string& path) { return c.hook(op, path, moves); });
        }));
        for (int start = 0; start < 2; ++start)
            EXPECT_TRUE(library.offered()) << "start " << start;
        const UndoOutcome rest = library.store.undo(library.saved());
        EXPECT_TRUE(rest.isClean()) << (rest.failed.empty() ? "" : rest.failed.front());
        EXPECT_EQ(tree(library.photos), library.before);
        EXPECT_FALSE(library.offered());
    }
}

// Two windows on one run log: while one undoes the run, the other's undo
// of it does not start and touches nothing.
TEST(UndoOutcome, ASecondUndoOfTheSameRunIsBusyAndTouchesNothing) {
    Library library;
    const RunStore second(library.store.directory());
    const std::string record = library.store.recordPath(library.run.id);
    std::optional<UndoOutcome> refused;
    Tree during, inFolder;
    std::string recordDuring;
    const UndoOutcome first = library.store.undo(library.run, [&](std::int64_t done, std::int64_t) {
        if (done != 1 || refused)
            return;
        during = tree(library.photos);
        recordDuring = readFile(record);
        refused = second.undo(library.run);
        EXPECT_EQ(tree(library.photos), during);
        EXPECT_EQ(readFile(record), recordDuring);
    });
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->busy);
    EXPECT_FALSE(refused->isClean());
    EXPECT_EQ(refused->restored + refused->removed, 0);
    EXPECT_TRUE(refused->failed.empty());
    EXPECT_TRUE(refused->skipped.empty());

    EXPECT_TRUE(first.isClean()) << (first.failed.empty() ? "" : first.failed.front());
    EXPECT_EQ(first.restored, 3);
    EXPECT_EQ(tree(library.photos), library.before);
    EXPECT_TRUE(library.saved().undone);
}
