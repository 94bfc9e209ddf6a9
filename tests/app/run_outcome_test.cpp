// The result card tells what happened on disk: the photos that moved and the
// files that failed, a run recovered after its process was killed or its
// execution job died (with its undo), and folders handed over during a run
// or at start-up that join without wiping the result.
#include "app/App.hpp"
#include "app/model/AppModel.hpp"
#include "app/model/QtPaths.hpp"
#include "app/views/AssistantView.hpp"
#include "kit/analysis/Hashing.hpp"
#include "kit/base/Format.hpp"
#include "support/FakeServices.hpp"
#include "support/RunFixture.hpp"

#include <QLabel>
#include <QStringList>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

using namespace kestrava;
using namespace kestrava::app;
namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, std::string>;

// Every regular file below `root` with the digest of its bytes.
Tree manifest(const std::string& root) {
    // Keys are paths relative to `root`, so two manifests of the same folder taken at different
    // times compare equal exactly when names and digests match. Directories are not entered, so an
    // empty folder makes no difference. A file that cannot be hashed stays in the map with an
    // empty digest instead of dropping out.
    Tree tree;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            tree[fs::relative(e.path(), root).string()] = FileHasher::sha256(e.path()).value_or("");
    return tree;
}

// The result card's texts as the window shows them.
struct CardTexts {
    QString title;
    QString message;
    QString failures; // empty while hidden
};

// Builds a throwaway view on the model, finds the labels by object name and copies their texts out
// before the view is destroyed on return. Renaming one of these objects in the view makes
// findChild return null, and the dereference here would crash the test.
CardTexts cardOf(AppModel& model) {
    AssistantView view(model, {});
    auto* card = view.findChild<QWidget*>(QStringLiteral("successCard"));
    auto* failures = card->findChild<QLabel*>(QStringLiteral("failureLine"));
    // The view is never shown, so isVisible() would be false for every label. isVisibleTo(card)
    // tells instead whether the line would appear once its card does, which is what "hidden" means
    // in CardTexts.
    return {card->findChild<QLabel*>(QStringLiteral("cardTitle"))->text(),
            card->findChild<QLabel*>(QStringLiteral("successMessage"))->text(),
            failures->isVisibleTo(card) ? failures->text() : QString()};
}

// Asks the page selection itself which page the model's state leads to, so no widget is built for
// this check.
bool showsResult(const AppModel& model) {
    return Assistant::page(Assistant::RunState::of(model)) == Assistant::Page::success;
}

// The real executor on a file system that cannot read or place any file
// whose name holds "kaputt".
AppServices::ExecuteFunction failingOnKaputt() {
    return [](const SortPlan& plan, const FileExecutor::ProgressCallback& progress, RunEntrySink* journal,
              std::stop_token stop) {
        // The wrapper lives on the stack of this call, which is long enough because execute()
        // returns only when the run is over. The callback's result is an errno: 0 lets the
        // operation through to the real file system, EIO makes it fail.
        FileAccess::FaultInjectingFileSystem failing(
            FileAccess::real(),
            [](FileAccess::Operation op, const std::string& path, const std::string& second) {
                using Op = FileAccess::Operation;
                // Operations outside this list still succeed for a "kaputt" file. The file can
                // therefore be scanned and planned like any other and fails only when the run
                // tries to move it.
                const bool placing = op == Op::copyFile || op == Op::openFile || op == Op::openFileBelow ||
                                     op == Op::renameNoReplace || op == Op::moveItem;
                // Both path arguments are searched because an operation may name the file as
                // either its first or its second path. The whole path is matched, so a fixture
                // folder with "kaputt" in its name would make every file fail.
                const bool kaputt =
                    path.find("kaputt") != std::string::npos || second.find("kaputt") != std::string::npos;
                return placing && kaputt ? EIO : 0;
            });
        return FileExecutor::execute(plan, progress, journal, stop, failing);
    };
}

} // namespace

// --- What moved, what failed -------------------------------------------------------------------

TEST(RunOutcome, CardCountsThePhotosThatMovedAndTheFilesThatFailed) {
    test::RunFixture fixture;
    // The fixture already brings "a kopie.jpg". With the three copies added here the plan holds
    // four photos: two that can move, one of them with a sidecar, and two that fail.
    fixture.addCopy("b kopie.jpg", "b kopie.xmp");
    fixture.addCopy("a kaputt.jpg");
    fixture.addCopy("b kaputt.jpg");
    fixture.services.execute = failingOnKaputt();
    auto model = fixture.makeModel();
    model->startScan();
    // No separate call starts the move: once the jobs are through, the scan has led on to the run
    // and its result is set.
    model->waitForJobs();

    // The plan meant four photos; two moved, with one sidecar.
    ASSERT_TRUE(model->lastRun());
    EXPECT_EQ(model->lastRun()->entries.size(), 3u);
    RunSummary moved;
    // Photos and files are counted apart: "a kopie.jpg" and "b kopie.jpg" make 2 photos, and "b
    // kopie.xmp" brings the moved files to 3. The failed files enter neither number. The
    // comparison below covers the whole struct, so fields not set here must keep their defaults.
    moved.quarantineCount = 2;
    moved.duplicateBytes = 14;
    moved.failedCount = 2;
    moved.movedFiles = 3;
    EXPECT_EQ(model->completedSummary(), moved);
    EXPECT_TRUE(showsResult(*model));
    EXPECT_EQ(model->statusMessage(), QStringLiteral("3 Datei(en) bearbeitet."));
    ASSERT_TRUE(model->alert());
    EXPECT_EQ(model->alert()->title, QStringLiteral("2 Datei(en) nicht bearbeitet"));
    // Only the file name at the start is fixed; the reason after the colon is left open.
    EXPECT_TRUE(model->alert()->message.startsWith(QStringLiteral("a kaputt.jpg: ")));

    const CardTexts card = cardOf(*model);
    EXPECT_EQ(card.title, QStringLiteral("Teilweise erledigt"));
    EXPECT_EQ(card.message, QStringLiteral("2 doppelte Bilder (") +
                                QString::fromStdString(Format::bytes(14)) +
                                QStringLiteral(") wurden in den Ordner „Doppelte Bilder“ verschoben."));
    EXPECT_EQ(card.failures, QStringLiteral("2 Datei(en) konnten nicht verschoben werden."));

    // Undo takes back what moved.
    model->undo(*model->lastRun());
    model->waitForJobs();
    // The undo counts files, so the sidecar makes it 3 although the card spoke of 2 pictures. The
    // two files that failed never left their place and do not appear in the count.
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Rückgängig gemacht: 3 zurückbewegt"));
    EXPECT_TRUE(fs::exists(fixture.photos + "/b kopie.xmp"));
}

TEST(RunOutcome, CardTextsForEachKindOfRun) {
    // One row of the table: a summary and the four things the card derives from it. The functions
    // under test are static and need neither a model nor a window.
    struct Case {
        const char* what;
        std::optional<RunSummary> summary;
        const char* title;
        bool warns;
        const char* message;
        const char* failures; // null: no line
    };
    // The values are passed by position, in the order photos moved, bytes, failed, interrupted,
    // files moved. Reordering the fields of RunSummary would shift them here, possibly without a
    // compile error, since several are plain integers.
    auto summary = [](std::int64_t moved, std::int64_t bytes, std::int64_t failed, bool interrupted,
                      std::int64_t files = 0) {
        return std::optional(RunSummary{moved, bytes, failed, interrupted, files});
    };
    // The rows show how the title is chosen. Without failures it is "Fertig!", even if nothing
    // moved; failures with 1 photo moved give "Teilweise erledigt", failures with 0 moved "Nicht
    // erledigt", and an interrupted run has its own title. Sizes use decimal units: 1,500 bytes
    // read as 2 KB and 2,400,000 as 2,4 MB. The interrupted row takes the 1204 files, not the 801
    // photos, and gives no size.
    const Case cases[] = {
        {"all moved", summary(2, 1'500, 0, false), "Fertig!", false,
         "Fertig! 2 doppelte Bilder (2 KB) wurden in den Ordner „Doppelte Bilder“ verschoben.", nullptr},
        {"nothing to move", summary(0, 0, 0, false), "Fertig!", false,
         "Fertig! Es waren keine doppelten Fotos dabei – alles ist schon aufgeräumt.", nullptr},
        {"some failed", summary(1, 2'400'000, 215, false, 1), "Teilweise erledigt", true,
         "1 doppeltes Bild (2,4 MB) wurde in den Ordner „Doppelte Bilder“ verschoben.",
         "215 Datei(en) konnten nicht verschoben werden."},
        {"all failed", summary(0, 0, 3, false), "Nicht erledigt", true,
         "Kein doppeltes Bild wurde in den Ordner „Doppelte Bilder“ verschoben.",
         "3 Datei(en) konnten nicht verschoben werden."},
        // Files, sidecars included, as its undo counts them.
        {"interrupted", summary(801, 9'000'000, 0, true, 1'204), "Unterbrochener Lauf", true,
         "1204 Datei(en) wurden vor der Unterbrechung in den Ordner „Doppelte Bilder“ verschoben.", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Assistant::successTitle(c.summary), QString::fromUtf8(c.title));
        EXPECT_EQ(Assistant::successWarns(c.summary), c.warns);
        EXPECT_EQ(Assistant::successMessage(c.summary), QString::fromUtf8(c.message));
        // A null in the table becomes nullopt, so the test demands that there is no failure line
        // at all, not merely an empty one.
        EXPECT_EQ(Assistant::failureLine(c.summary),
                  c.failures ? std::optional(QString::fromUtf8(c.failures)) : std::nullopt);
    }
}

TEST(RunOutcome, RecordThatCannotBeSavedStillTellsWhatWasDoneAndWhatFailed) {
    test::RunFixture fixture;
    fixture.addCopy("a kaputt.jpg");
    fixture.services.execute = failingOnKaputt();
    // This store writes through a file system on which saving the record fails, while the executor
    // uses its own "kaputt" one. Two independent faults therefore meet in one run: "a kopie.jpg"
    // moves, "a kaputt.jpg" does not, and the record of both is not saved.
    auto model = fixture.makeModel(RunStore(fixture.runs, fixture.failingRecords));
    model->startScan();
    model->waitForJobs();

    EXPECT_EQ(model->statusMessage(), QStringLiteral("1 Datei(en) bearbeitet."));
    ASSERT_TRUE(model->alert());
    EXPECT_EQ(model->alert()->title, QStringLiteral("Lauf-Protokoll nicht gespeichert"));
    // Both problems have to share a single alert: the record error comes first, then the count of
    // failed files, then one line for the failed file. The size is asserted before indexing, since
    // a shorter list would be read out of bounds.
    const QStringList lines = model->alert()->message.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4) << model->alert()->message.toStdString();
    EXPECT_TRUE(
        lines[0].startsWith(QStringLiteral("Der Lauf konnte nicht vollständig protokolliert werden: ")));
    EXPECT_EQ(lines[2], QStringLiteral("1 Datei(en) nicht bearbeitet:"));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("a kaputt.jpg: ")));
    EXPECT_EQ(cardOf(*model).title, QStringLiteral("Teilweise erledigt"));
}

// --- A run whose process was killed --------------------------------------------------------------

namespace {

// Passes every file on to the journal; at file number `stopAt` (journaled,
// copied, not yet in its place) it tells the parent through `signal` and
// waits to be killed.
class StopAtFile : public RunEntrySink {
  public:
    // `stopAt` counts from 1, and `signal` is the write end of a pipe. The journal is held by
    // reference and must outlive this object.
    StopAtFile(RunEntrySink& journal, int stopAt, int signal)
        : m_journal(journal), m_stopAt(stopAt), m_signal(signal) {}
    FileAccess::Status placed(const RunEntry& entry, const std::string& partPath) override {
        // The journal gets the entry before the count is checked. When the parent hears of file
        // number `stopAt`, that entry has already been handed on, but the executor has not been
        // told to go ahead, so the file is not in its place yet.
        FileAccess::Status status = m_journal.placed(entry, partPath);
        if (++m_count == m_stopAt) {
            const char byte = 1;
            // One byte is enough, as the parent only waits for something to arrive. The loop after
            // it is needed because pause() returns whenever a signal handler has run; only the
            // kill may end this process.
            [[maybe_unused]] const ssize_t n = ::write(m_signal, &byte, 1);
            for (;;)
                ::pause();
        }
        return status;
    }
    FileAccess::Status withdrawn(const RunEntry& entry) override { return m_journal.withdrawn(entry); }

  private:
    RunEntrySink& m_journal;
    int m_stopAt;
    int m_signal;
    int m_count = 0;
};

// Executes the fixture's plan with its journal in a child process and kills
// that process with SIGKILL while it places file number `stopAt`.
void executeAndKill(const test::RunFixture& fixture, int stopAt) {
    // Made before the fork, so the child inherits a finished plan and has nothing left to do but
    // execute it.
    const SortPlan plan = fixture.plan();
    int pipe[2];
    // An ASSERT leaves only the function it stands in, and that function must return void. Callers
    // therefore wrap this helper in ASSERT_NO_FATAL_FAILURE; otherwise their test would carry on
    // after a failure in here.
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must not return from this block, or it would go on running the tests as a second
    // copy of the test program. That is also why it ends with _exit, which skips exit handlers and
    // the flushing of inherited output buffers.
    if (child == 0) {
        ::close(pipe[0]);
        const RunStore store(fixture.runs);
        (void)FileExecutor::executeJournaled(plan, store, {}, {},
                                             [&](const SortPlan& p,
                                                 const FileExecutor::ProgressCallback& progress,
                                                 RunEntrySink* journal, std::stop_token stop) {
                                                 // Sits between the executor and the real journal:
                                                 // entries pass through it to the store, and the
                                                 // executor is held up inside its own call to the
                                                 // journal.
                                                 StopAtFile stopping(*journal, stopAt, pipe[1]);
                                                 return FileExecutor::execute(p, progress, &stopping, stop);
                                             });
        ::_exit(1); // it was to be killed before the end
    }
    ::close(pipe[1]);
    char byte = 0;
    // Blocks until the child writes its byte or ends. The parent has closed its own write end, so
    // a child that ends early gives end of file and a result of 0; with that end still open the
    // read would wait forever.
    const ssize_t got = ::read(pipe[0], &byte, 1);
    ::close(pipe[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    // The child is reaped before `got` is checked, so a failed check leaves no process behind. The
    // kill has to come first, since a child waiting in pause() would never end by itself.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 1) << "the child ended before the file it was to stop at";
    // SIGKILL cannot be caught, so no destructor or clean-up ran in the child. What lies on disk
    // now is what a real crash would leave.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

} // namespace

TEST(RunOutcome, RunKilledWhileFilesMoveIsOfferedForUndoAtTheNextStart) {
    test::RunFixture fixture;
    fixture.addCopy("b kopie.jpg", "b kopie.xmp");
    fixture.addCopy("c kopie.jpg");
    fs::create_directories(fixture.duplicates);
    const Tree before = manifest(fixture.photos);
    // Files in plan order: "a kopie.jpg", "b kopie.jpg", "b kopie.xmp", "c kopie.jpg".
    ASSERT_NO_FATAL_FAILURE(executeAndKill(fixture, 4));
    // Stopping at file 4 means files 1 to 3 are in place and the fourth is still at its source.
    ASSERT_TRUE(fs::exists(fixture.duplicates + "/b kopie.xmp"));
    ASSERT_TRUE(fs::exists(fixture.photos + "/c kopie.jpg"));

    // A new model on the same services stands for the next start of the application. It reads the
    // run log in a job, so the history is complete only after the wait.
    auto model = std::make_unique<AppModel>(fixture.services);
    model->waitForJobs();
    ASSERT_EQ(model->history().size(), 1u);
    ASSERT_TRUE(model->lastRun());
    EXPECT_EQ(model->lastRun()->id, model->history()[0].id);
    // The journal was given four entries, but the last file never reached its place. Recovery must
    // offer only the three that did, or the undo would look for a file that was not moved.
    EXPECT_EQ(model->lastRun()->entries.size(), 3u);
    RunSummary interrupted;
    interrupted.quarantineCount = 2;
    interrupted.duplicateBytes = 14;
    interrupted.interrupted = true;
    interrupted.movedFiles = 3;
    // Sets a run read back from the log apart from one that ended in this session; the summary of
    // the live run in the first test leaves it unset.
    interrupted.fromRunLog = true;
    EXPECT_EQ(model->completedSummary(), interrupted);
    EXPECT_EQ(model->completedDestination(), std::optional(fixture.duplicates));
    EXPECT_TRUE(showsResult(*model));
    const CardTexts card = cardOf(*model);
    EXPECT_EQ(card.title, QStringLiteral("Unterbrochener Lauf"));
    // The files that moved, the sidecar too: as many as the undo brings back.
    EXPECT_EQ(card.message, QStringLiteral("3 Datei(en) wurden vor der Unterbrechung in den Ordner „Doppelte "
                                           "Bilder“ verschoben."));
    EXPECT_TRUE(card.failures.isEmpty());

    model->undo(*model->lastRun());
    model->waitForJobs();
    EXPECT_FALSE(model->alert());
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Rückgängig gemacht: 3 zurückbewegt"));
    EXPECT_FALSE(model->lastRun());
    // Equal manifests mean that every file is back under its old name with its old bytes, and that
    // nothing extra was left among the photos.
    EXPECT_EQ(manifest(fixture.photos), before);
    EXPECT_TRUE(model->history().at(0).undone);

    // Recovered once: neither a later load nor the next start offers it again.
    model->reloadHistory();
    model->waitForJobs();
    EXPECT_FALSE(model->lastRun());
    // The old model is destroyed before the next one is made, as in a real restart.
    model.reset();
    AppModel restarted(fixture.services);
    restarted.waitForJobs();
    EXPECT_FALSE(restarted.lastRun());
    EXPECT_FALSE(restarted.completedSummary());
}

TEST(RunOutcome, RunKilledBeforeItsFirstFileWasInPlaceShowsNoCard) {
    test::RunFixture fixture;
    fs::create_directories(fixture.duplicates);
    const Tree before = manifest(fixture.photos);
    // Stopped at file 1, the run has one journal entry and no file in place. It still appears in
    // the history, but with no entries there is nothing to undo, so no result may be offered.
    ASSERT_NO_FATAL_FAILURE(executeAndKill(fixture, 1));

    AppModel model(fixture.services);
    model.waitForJobs();
    ASSERT_EQ(model.history().size(), 1u);
    EXPECT_TRUE(model.history()[0].entries.empty());
    EXPECT_FALSE(model.lastRun());
    EXPECT_FALSE(showsResult(model));
    EXPECT_EQ(manifest(fixture.photos), before);
}

TEST(RunOutcome, FoldersGivenAtStartUpLeaveTheInterruptedRunOnOffer) {
    test::RunFixture fixture;
    fixture.addCopy("b kopie.jpg");
    fs::create_directories(fixture.duplicates);
    ASSERT_NO_FATAL_FAILURE(executeAndKill(fixture, 2));
    KestravaApp app(fixture.services, test::noHooks());
    app.delegate().openFolders({QtPaths::toUrl(fixture.photos)});
    app.model().waitForJobs(); // the run log is read before the start-up job runs
    ASSERT_TRUE(app.model().lastRun());

    app.mainWindow().show();
    // The folder joins as the only source once the window is up. Unlike a hand-over to an idle
    // model that shows a finished run, this one must leave the recovered run on offer.
    ASSERT_TRUE(test::waitUntil([&] { return app.model().sources().size() == 1u; }));
    EXPECT_TRUE(app.model().lastRun());
    EXPECT_TRUE(showsResult(app.model()));
    app.model().waitForJobs();
}

TEST(RunOutcome, RunWhoseExecutionDiedInTheProcessIsOfferedForUndo) {
    test::RunFixture fixture;
    fixture.addCopy("b kopie.jpg", "b kopie.xmp");
    const Tree before = manifest(fixture.photos);
    // The files move, then the job dies before its record is made.
    fixture.services.execute = [](const SortPlan& plan, const FileExecutor::ProgressCallback& progress,
                                  RunEntrySink* journal, std::stop_token stop) -> ExecutionOutcome {
        (void)FileExecutor::execute(plan, progress, journal, stop);
        // With nothing but a throw at the end, the lambda would be deduced to return void; the
        // return type spelled out above makes it fit ExecuteFunction. All files have moved by now,
        // yet their outcome is lost, so the model has only the journal to rebuild the run from,
        // this time without a restart.
        throw std::runtime_error("Speicher voll");
    };
    auto model = fixture.makeModel();
    model->startScan();
    model->waitForJobs();

    ASSERT_TRUE(model->alert());
    EXPECT_EQ(model->alert()->title, QStringLiteral("Lauf-Protokoll nicht gespeichert"));
    ASSERT_TRUE(model->lastRun());
    EXPECT_EQ(model->lastRun()->entries.size(), 3u);
    EXPECT_TRUE(showsResult(*model));
    EXPECT_EQ(cardOf(*model).title, QStringLiteral("Unterbrochener Lauf"));

    model->undo(*model->lastRun());
    model->waitForJobs();
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Rückgängig gemacht: 3 zurückbewegt"));
    EXPECT_EQ(manifest(fixture.photos), before);
}

// --- A run stopped by quitting ------------------------------------------------------------------

namespace {

// The real executor, held on its worker once `items` items are done until
// `gate` opens; with `dies`, its job then fails before the record is made.
AppServices::ExecuteFunction heldAfter(int items, std::atomic<bool>& holding, test::Gate& gate,
                                       bool dies = false) {
    // `holding` and `gate` are captured by reference and must outlive the run; the two plain
    // values are copied.
    return
        [items, &holding, &gate, dies](const SortPlan& plan, const FileExecutor::ProgressCallback& progress,
                                       RunEntrySink* journal, std::stop_token stop) {
            // Keeps the run from being held twice if the same number of completed items is
            // reported again.
            bool held = false;
            const FileExecutor::ProgressCallback holdingProgress = [&](const ExecutionProgress& report) {
                // The report goes on to the model before the worker is held, so the model already
                // knows of the finished item when the test acts.
                progress(report);
                if (report.completed == items && !held) {
                    held = true;
                    // Set before waiting, because the test opens the gate only after it has seen
                    // this flag. The other way round, both threads would wait for each other.
                    holding = true;
                    gate.waitOpen();
                }
            };
            ExecutionOutcome outcome = FileExecutor::execute(plan, holdingProgress, journal, stop);
            if (dies)
                throw std::runtime_error("Speicher voll");
            return outcome;
        };
}

// Starts the fixture's run, quits once `items` items are done, and lets the
// quit end as the application does.
void runAndQuit(test::RunFixture& fixture, int items, bool dies = false) {
    // The gate and the flag are declared before the model, so they are destroyed after it and stay
    // valid for as long as its worker may use them.
    test::Gate gate;
    std::atomic<bool> holding = false;
    fixture.services.execute = heldAfter(items, holding, gate, dies);
    auto model = fixture.makeModel();
    model->startScan();
    ASSERT_TRUE(test::waitUntil([&] { return holding.load(); }));
    // The order matters: the quit is asked for while the worker is held, and only then does the
    // gate open. The executor thus finds the stop request before its next item. With `items` at 2
    // of 3, the third file stays where it is.
    EXPECT_FALSE(model->beginQuit()); // waits for the run
    gate.open();
    model->waitForJobs();
    EXPECT_FALSE(model->isRunActive());
    // Comes last, when the run has ended and its jobs are through.
    model->prepareToQuit();
}

} // namespace

TEST(RunOutcome, RunStoppedByQuittingIsOfferedForUndoAtTheNextStartOnce) {
    test::RunFixture fixture;
    fixture.addCopy("b kopie.jpg", "b kopie.xmp");
    fixture.addCopy("c kopie.jpg");
    const Tree before = manifest(fixture.photos);
    // Items in plan order: "a kopie.jpg", "b kopie.jpg" with its sidecar, "c kopie.jpg".
    ASSERT_NO_FATAL_FAILURE(runAndQuit(fixture, 2));
    ASSERT_TRUE(fs::exists(fixture.duplicates + "/b kopie.xmp"));
    ASSERT_TRUE(fs::exists(fixture.photos + "/c kopie.jpg"));

    auto model = std::make_unique<AppModel>(fixture.services);
    model->waitForJobs();
    ASSERT_EQ(model->history().size(), 1u);
    ASSERT_TRUE(model->lastRun());
    // Two items were done but three files moved, because a sidecar travels with its photo as part
    // of one item. In the killed runs `stopAt` counts files instead.
    EXPECT_EQ(model->lastRun()->entries.size(), 3u);
    EXPECT_TRUE(showsResult(*model));
    const CardTexts card = cardOf(*model);
    EXPECT_EQ(card.title, QStringLiteral("Unterbrochener Lauf"));
    EXPECT_EQ(card.message, QStringLiteral("3 Datei(en) wurden vor der Unterbrechung in den Ordner „Doppelte "
                                           "Bilder“ verschoben."));

    model->undo(*model->lastRun());
    model->waitForJobs();
    EXPECT_FALSE(model->alert());
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Rückgängig gemacht: 3 zurückbewegt"));
    EXPECT_EQ(manifest(fixture.photos), before);

    // Offered once: the third start offers nothing.
    model.reset();
    AppModel third(fixture.services);
    third.waitForJobs();
    EXPECT_FALSE(third.lastRun());
    EXPECT_FALSE(third.completedSummary());
}

TEST(RunOutcome, RunStoppedByQuittingBeforeItEndedIsOfferedAlthoughItsRecordWasNotSaved) {
    test::RunFixture fixture;
    fixture.addCopy("b kopie.jpg");
    const Tree before = manifest(fixture.photos);
    // The job dies after the stop: its journal is all that is left of it.
    ASSERT_NO_FATAL_FAILURE(runAndQuit(fixture, 1, true));

    AppModel model(fixture.services);
    model.waitForJobs();
    ASSERT_TRUE(model.lastRun());
    // The run was held after its first item, so only "a kopie.jpg" had moved when the stop came.
    EXPECT_EQ(model.lastRun()->entries.size(), 1u);
    EXPECT_EQ(cardOf(model).title, QStringLiteral("Unterbrochener Lauf"));
    model.undo(*model.lastRun());
    model.waitForJobs();
    EXPECT_EQ(manifest(fixture.photos), before);
}

TEST(RunOutcome, RunThatEndsWhileTheAppQuitsIsOfferedAsARunThatEnded) {
    test::RunFixture fixture;
    fixture.addCopy("b kopie.jpg");
    const Tree before = manifest(fixture.photos);
    // The quit comes once the last item is done: the run is complete.
    ASSERT_NO_FATAL_FAILURE(runAndQuit(fixture, 2));
    // Both items were already done when the quit was asked for, so the stop had nothing left to
    // cut short. That is why the next start shows "Fertig!" and not the title of an interrupted
    // run.
    ASSERT_FALSE(fs::exists(fixture.photos + "/b kopie.jpg"));

    AppModel model(fixture.services);
    model.waitForJobs();
    ASSERT_EQ(model.history().size(), 1u);
    ASSERT_TRUE(model.lastRun());
    EXPECT_TRUE(showsResult(model));
    EXPECT_EQ(cardOf(model).title, QStringLiteral("Fertig!"));
    model.undo(*model.lastRun());
    model.waitForJobs();
    EXPECT_EQ(model.statusMessage(), QStringLiteral("Rückgängig gemacht: 2 zurückbewegt"));
    EXPECT_EQ(manifest(fixture.photos), before);
}

// --- Folders handed over during a run ------------------------------------------------------------

TEST(RunOutcome, FoldersHandedOverDuringAnExecutionJoinItsResult) {
    test::RunFixture fixture;
    test::Gate executeGate;
    std::atomic<bool> executing = false;
    fixture.holdExecution(executeGate, executing);
    fs::create_directories(fixture.dir / "Neu");
    auto model = fixture.makeModel();
    AppDelegate delegate;
    delegate.setCurrentModel(model.get());
    model->startScan();
    ASSERT_TRUE(test::waitUntil([&] { return executing.load(); }));
    delegate.openFolders({QtPaths::toUrl(fixture.dir / "Neu")});
    // The condition is never true, so this simply lets 20 ms pass. A folder that wrongly joined
    // during the run would have the chance to show up before the next check.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(model->sources().size(), 1u);

    executeGate.open();
    // The folder was kept back, not dropped: it joins once the run is over, and it goes behind the
    // existing source.
    ASSERT_TRUE(test::waitUntil([&] { return model->sources().size() == 2u; }));
    model->waitForJobs();
    EXPECT_EQ(model->sources().back(), ScanSource(fixture.dir / "Neu", true));
    ASSERT_TRUE(model->lastRun());
    EXPECT_TRUE(model->completedSummary());
    EXPECT_TRUE(showsResult(*model));
    EXPECT_EQ(model->statusMessage(), QStringLiteral("1 Datei(en) bearbeitet."));

    model->undo(*model->lastRun());
    model->waitForJobs();
    EXPECT_EQ(test::readFile(fixture.photos + "/a kopie.jpg"), "photo a");
}

TEST(RunOutcome, FoldersHandedOverDuringAnUndoThatFailedKeepItsResult) {
    test::RunFixture fixture;
    test::Gate undoGate;
    // Atomic because the test thread and the worker both use them. `holdUndo` stays off during the
    // first run, which also touches the moved photo's path and would otherwise block at the closed
    // gate.
    std::atomic<bool> holdUndo = false, undoing = false;
    const std::string moved = fixture.duplicates + "/a kopie.jpg";
    // The undo waits at its first look at the moved photo.
    FileAccess::FaultInjectingFileSystem held(
        FileAccess::real(), [&](FileAccess::Operation, const std::string& path, const std::string&) {
            if (holdUndo && path == moved) {
                undoing = true;
                undoGate.waitOpen();
            }
            // No fault is ever injected here; the wrapper serves only to hold the undo at a known
            // point.
            return 0;
        });
    fs::create_directories(fixture.dir / "Neu");
    // The model is declared after the file system its store works on, so it is destroyed first.
    auto model = fixture.makeModel(RunStore(fixture.runs, held));
    AppDelegate delegate;
    delegate.setCurrentModel(model.get());
    model->startScan();
    model->waitForJobs();
    ASSERT_TRUE(model->lastRun());
    fs::rename(moved, fixture.dir / "beiseite.jpg"); // in neither place now: the undo fails

    holdUndo = true;
    model->undo(*model->lastRun());
    ASSERT_TRUE(test::waitUntil([&] { return undoing.load(); }));
    delegate.openFolders({QtPaths::toUrl(fixture.dir / "Neu")});
    test::waitUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(model->sources().size(), 1u);

    undoGate.open();
    ASSERT_TRUE(test::waitUntil([&] { return model->sources().size() == 2u; }));
    model->waitForJobs();
    ASSERT_TRUE(model->alert());
    EXPECT_EQ(model->alert()->title, QStringLiteral("Rückgängig teilweise fehlgeschlagen"));
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Rückgängig gemacht: 1 fehlgeschlagen"));
    // A failed undo must leave the run in place; otherwise there would be nothing to pass to the
    // second attempt below.
    ASSERT_TRUE(model->lastRun());
    EXPECT_TRUE(showsResult(*model));

    // The undo can be tried again.
    holdUndo = false;
    // With the photo back where the run had put it, the same undo succeeds. The gate is still open
    // from before, so nothing holds it this time.
    fs::rename(fixture.dir / "beiseite.jpg", moved);
    model->undo(*model->lastRun());
    model->waitForJobs();
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Rückgängig gemacht: 1 zurückbewegt"));
    EXPECT_EQ(test::readFile(fixture.photos + "/a kopie.jpg"), "photo a");
}

TEST(RunOutcome, FoldersHandedOverWhileIdleStillClearTheResult) {
    test::RunFixture fixture;
    fs::create_directories(fixture.dir / "Neu");
    auto model = fixture.makeModel();
    AppDelegate delegate;
    delegate.setCurrentModel(model.get());
    model->startScan();
    model->waitForJobs();
    ASSERT_TRUE(model->lastRun());

    delegate.openFolders({QtPaths::toUrl(fixture.dir / "Neu")});
    ASSERT_TRUE(test::waitUntil([&] { return model->sources().size() == 2u; }));
    // The counterpart to the tests above: with no run or undo under way, a new folder starts
    // afresh and the old result goes away. Keeping the result in every case would break this.
    EXPECT_FALSE(model->lastRun());
    EXPECT_FALSE(model->completedSummary());
    model->waitForJobs();
}
