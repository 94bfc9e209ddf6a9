// A plan carried out as a logged run: the journal comes first, a run whose
// journal cannot start moves nothing, and a record that cannot be saved
// leaves a journal that the next load of the run log recovers.
#include "kit/sorting/JournaledExecution.hpp"

#include "kit/base/Paths.hpp"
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

// Two photos below `src`, a destination folder nested in that same source, and a plan that
// quarantines both. `dir` is declared first because the default values of the three paths are
// built from it. The run log lies beside the photos, so its files stay out of the source folder.
struct Scene {
    TempDir dir;
    std::string src = dir / "Bilder";
    std::string dst = dir / "Bilder/Doppelte Bilder";
    std::string runs = dir / "runs";
    SortPlan plan;

    Scene() {
        writeFile(src + "/a.jpg", "photo a");
        writeFile(src + "/b.jpg", "photo b");
        fs::create_directories(dst);
        plan.destinationRoot = dst;
        plan.sourceRoots = {src};
        add("a.jpg");
        add("b.jpg");
    }

    void add(const std::string& name) { test::addQuarantineItem(plan, name); }
};

// Fails every operation of `op` on a path that ends in `suffix`.
FileAccess::FaultInjectingFileSystem failing(FileAccess::Operation op, std::string suffix) {
    // The lambda copies `op` and `suffix`, since the returned file system calls it after this
    // function has ended. What does not match goes through to the real disk.
    return FileAccess::FaultInjectingFileSystem(
        FileAccess::real(),
        [op, suffix](FileAccess::Operation seen, const std::string& path, const std::string&) {
            // An errno value makes the operation fail with it, 0 lets it through.
            return seen == op && path.ends_with(suffix) ? EIO : 0;
        });
}

std::vector<std::string> journalsIn(const std::string& folder) {
    std::vector<std::string> names;
    // The iterator throws when the folder is missing, so this is for use once the run log's folder
    // exists.
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".journal")
            names.push_back(e.path().filename().string());
    return names;
}

} // namespace

TEST(JournaledExecution, FinishesTheJournalIntoTheRecord) {
    Scene scene;
    scene.add("fehlt.jpg"); // the executor reports this one as failed
    const RunStore store(scene.runs);
    const FileExecutor::JournaledRun run = FileExecutor::executeJournaled(scene.plan, store);

    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.saved.ok()) << run.saved.message();
    // The missing third file costs no more than its own item: two entries, one failure, and the
    // record is still saved.
    EXPECT_EQ(run.record.entries.size(), 2u);
    EXPECT_EQ(run.record.entries, run.outcome.entries);
    EXPECT_EQ(run.record.destinationRoot, scene.dst);
    EXPECT_EQ(run.record.sourceRoots, scene.plan.sourceRoots);
    EXPECT_EQ(run.record.mode, scene.plan.mode);
    ASSERT_EQ(run.record.failures.size(), 1u);
    EXPECT_EQ(run.record.failures[0], "fehlt.jpg: " + run.outcome.failures[0].message);
    EXPECT_TRUE(fs::exists(scene.dst + "/a.jpg"));
    EXPECT_FALSE(fs::exists(scene.src + "/a.jpg"));

    // The journal has to be gone by now, or the load below could not show that the record alone
    // carries the run.
    EXPECT_TRUE(journalsIn(scene.runs).empty());
    const std::vector<RunRecord> history = store.loadAll();
    ASSERT_EQ(history.size(), 1u);
    // The stored date keeps whole seconds.
    EXPECT_EQ(history[0].id, run.record.id);
    EXPECT_EQ(history[0].entries, run.record.entries);
    EXPECT_EQ(history[0].failures, run.record.failures);
}

TEST(JournaledExecution, JournalThatCannotStartMovesNothing) {
    Scene scene;
    // Beginning a journal takes a lock on it; with that refused there is no journal, so the run
    // has to end before the executor is called.
    auto fileSystem = failing(FileAccess::Operation::lockFile, ".journal");
    const RunStore store(scene.runs, fileSystem);
    bool executed = false;
    const FileExecutor::Executor executor = [&](const SortPlan&, const FileExecutor::ProgressCallback&,
                                                RunEntrySink*, std::stop_token) {
        executed = true;
        return ExecutionOutcome{};
    };
    const FileExecutor::JournaledRun run =
        FileExecutor::executeJournaled(scene.plan, store, {}, {}, executor);

    EXPECT_FALSE(run.started());
    EXPECT_EQ(run.journal.code(), EIO);
    EXPECT_FALSE(executed);
    // The fake executor would leave the photos alone in any case. This second run uses the default
    // executor, so that the untouched files below prove something.
    const FileExecutor::JournaledRun real = FileExecutor::executeJournaled(scene.plan, store);
    EXPECT_FALSE(real.started());
    EXPECT_TRUE(fs::exists(scene.src + "/a.jpg"));
    EXPECT_TRUE(fs::exists(scene.src + "/b.jpg"));
    EXPECT_TRUE(store.loadAll().empty());
}

TEST(JournaledExecution, UnsavedRecordLeavesAJournalThatIsRecovered) {
    Scene scene;
    // Just the writing of the `.json` record fails; the journal's name ends in `.journal`, so it
    // starts and takes both entries as usual.
    auto fileSystem = failing(FileAccess::Operation::writeFileAtomically, ".json");
    const RunStore broken(scene.runs, fileSystem);
    const FileExecutor::JournaledRun run = FileExecutor::executeJournaled(scene.plan, broken);

    ASSERT_TRUE(run.started());
    EXPECT_FALSE(run.saved.ok());
    EXPECT_EQ(run.record.entries.size(), 2u);
    EXPECT_EQ(journalsIn(scene.runs).size(), 1u);

    // The next start reads the run log with a working disk.
    const RunStore store(scene.runs);
    // This load builds the record from the journal, saves it and removes the journal, which is why
    // the folder is checked after it and not before.
    const std::vector<RunRecord> history = store.loadAll();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].id, run.record.id);
    EXPECT_EQ(history[0].entries, run.record.entries);
    EXPECT_TRUE(journalsIn(scene.runs).empty());

    // The recovered entries must be complete enough to undo the run, so the contents are compared
    // as well.
    const UndoOutcome undone = store.undo(history[0]);
    EXPECT_TRUE(undone.isClean());
    EXPECT_EQ(readFile(scene.src + "/a.jpg"), "photo a");
    EXPECT_EQ(readFile(scene.src + "/b.jpg"), "photo b");
}

TEST(JournaledExecution, StopEndsAfterTheFileInHandAndStillFinishesTheRecord) {
    Scene scene;
    const RunStore store(scene.runs);
    std::stop_source stop;
    // Stops as soon as the first file has been placed.
    const FileExecutor::ProgressCallback progress = [&](const ExecutionProgress& p) {
        // Reached after a.jpg and before b.jpg, so one entry is expected and b.jpg stays at its
        // source.
        if (p.completed == 1)
            stop.request_stop();
    };
    const FileExecutor::JournaledRun run =
        FileExecutor::executeJournaled(scene.plan, store, progress, stop.get_token());

    ASSERT_TRUE(run.saved.ok());
    EXPECT_TRUE(run.outcome.cancelled);
    ASSERT_EQ(run.record.entries.size(), 1u);
    EXPECT_TRUE(fs::exists(run.record.entries[0].destinationPath));
    EXPECT_TRUE(fs::exists(scene.src + "/b.jpg"));
    EXPECT_EQ(store.loadAll().at(0).entries, run.record.entries);
}
