// The newest run is offered on the result card at every start until the user
// is done with it: a clean undo, or leaving the card. A run that ended, one
// cut short (its process killed while files moved, before its journal was
// removed, or while it was being undone) and one whose undo ended with
// failures each have a card of their own. A quit, loading the run log, or a
// start that ends before its window showed the card uses up nothing; a run
// whose files are all gone from its folder is not offered. An undo that
// another window holds, or whose journal cannot be begun, does not start.
#include "app/App.hpp"
#include "app/model/AppModel.hpp"
#include "app/model/QtPaths.hpp"
#include "app/views/AssistantView.hpp"
#include "kit/base/Format.hpp"
#include "support/DyingChild.hpp"
#include "support/FakeServices.hpp"
#include "support/RunFixture.hpp"
#include "support/TempDir.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

using namespace kestrava;
using test::die;
using test::inChildThatDies;
using namespace kestrava::app;
namespace fs = std::filesystem;

namespace {

// The texts that tell one kind of card from another. Tests keep a CardText from before an action
// and compare its members with a later one to show that the card stayed the same.
struct CardText {
    QString title;
    QString message;
    QString notes; // empty while hidden
};

// The result card as the window shows it; empty when the window shows none.
std::optional<CardText> cardOf(AppModel& model) {
    // findChild finds hidden widgets too, so the page has to be asked first; otherwise the texts
    // of a card that is not on display would be read as if it were.
    if (Assistant::page(Assistant::RunState::of(model)) != Assistant::Page::success)
        return std::nullopt;
    AssistantView view(model, {});
    auto* card = view.findChild<QWidget*>(QStringLiteral("successCard"));
    // The recovery notes are optional: a label that is missing or hidden gives an empty string,
    // while the title and the message are expected to exist whenever the card is the current page.
    const QLabel* notes = card->findChild<QLabel*>(QStringLiteral("recoveryNotes"));
    return CardText{card->findChild<QLabel*>(QStringLiteral("cardTitle"))->text(),
                    card->findChild<QLabel*>(QStringLiteral("successMessage"))->text(),
                    notes && notes->isVisibleTo(card) ? notes->text() : QString()};
}

// The run on the card of a model that has just started.
std::optional<Uuid> offeredAtStart(const test::RunFixture& fixture) {
    // A model made from the fixture's services and thrown away again stands for one start of the
    // program. The run log is read in the background, so the card is meaningful only after
    // waitForJobs. The tests call this repeatedly and rely on the look itself leaving the offer as
    // it was.
    AppModel model(fixture.services);
    model.waitForJobs();
    if (!cardOf(model))
        return std::nullopt;
    // A card on display implies a last run, which is why the value is taken without a further
    // check.
    return model.lastRun()->id;
}

// Passes every file on to the journal and dies once file number `dieAt` is
// journaled and copied, before it has its name.
class DieAtFile : public RunEntrySink {
  public:
    // Counts from 1: with dieAt 2 the first file passes through untouched and the process ends at
    // the second. The journal is held by reference and has to outlive this object.
    DieAtFile(RunEntrySink& journal, int dieAt) : m_journal(journal), m_dieAt(dieAt) {}
    FileAccess::Status placed(const RunEntry& entry, const std::string& partPath) override {
        // The entry goes to the real journal before the count is looked at. Dying first would
        // leave the last file unknown to the journal, which is a different situation from the one
        // the tests need.
        FileAccess::Status status = m_journal.placed(entry, partPath);
        if (++m_count == m_dieAt)
            die();
        return status;
    }
    // Passed on without counting, so withdrawn entries do not shift the file at which the process
    // dies.
    FileAccess::Status withdrawn(const RunEntry& entry) override { return m_journal.withdrawn(entry); }

  private:
    RunEntrySink& m_journal;
    int m_dieAt;
    int m_count = 0;
};

// The fixture's plan executed in a process killed while it places file
// number `dieAt`.
void killedWhileFilesMove(const test::RunFixture& fixture, int dieAt) {
    // The plan is made in the test's own process; just its execution happens in the one that dies,
    // so a failure to plan is not mistaken for the intended death.
    const SortPlan plan = fixture.plan();
    inChildThatDies([&] {
        (void)FileExecutor::executeJournaled(plan, RunStore(fixture.runs), {}, {},
                                             [&](const SortPlan& p,
                                                 const FileExecutor::ProgressCallback& progress,
                                                 RunEntrySink* journal, std::stop_token stop) {
                                                 // The wrapper sits between the executor and the
                                                 // journal that executeJournaled hands over, and
                                                 // lives for this one call, so its count starts at
                                                 // zero with each execution.
                                                 DieAtFile dying(*journal, dieAt);
                                                 return FileExecutor::execute(p, progress, &dying, stop);
                                             });
    });
}

// The fixture's plan executed in a process killed once the record is saved,
// before its journal is removed.
void killedBeforeTheJournalWasRemoved(const test::RunFixture& fixture) {
    // Compared with killedWhileFilesMove, the moves are all complete here. What the next start
    // finds is a saved record together with a journal that is still there.
    const SortPlan plan = fixture.plan();
    inChildThatDies([&] {
        FileAccess::FaultInjectingFileSystem dying(
            FileAccess::real(), [](FileAccess::Operation op, const std::string& path, const std::string&) {
                // The name is checked because files other than journals may be removed during a
                // run as well. The process ends when the removal is asked for, before it is
                // carried out, so the journal stays on disk.
                if (op == FileAccess::Operation::removeFile && path.ends_with(".journal"))
                    die();
                return 0;
            });
        (void)FileExecutor::executeJournaled(plan, RunStore(fixture.runs, dying));
    });
}

// An undo of `run` in a process killed once `back` files are back.
void undoKilledAfter(const test::RunFixture& fixture, const RunRecord& run, int back) {
    // The record is handed in by the caller, who took it from a finished run. The store inside the
    // child works on the same run log as the fixture, so what the broken undo leaves there is what
    // a later start reads.
    inChildThatDies([&] {
        int moves = 0;
        FileAccess::FaultInjectingFileSystem dying(
            FileAccess::real(), [&](FileAccess::Operation op, const std::string&, const std::string&) {
                // Only moves are counted, since the second condition is not evaluated for other
                // operations. With back = 2 the first two moves are let through and the third ends
                // the process before it happens.
                if (op == FileAccess::Operation::moveItem && ++moves > back)
                    die();
                return 0;
            });
        (void)RunStore(fixture.runs, dying).undo(run);
    });
}

// The fixture's plan executed to its end, its record saved, in this process.
void finishedRun(const test::RunFixture& fixture) {
    // An ASSERT leaves just this helper and not the test that called it, so callers wrap the call
    // in ASSERT_NO_FATAL_FAILURE. Both checks are needed: a run can start and still fail to save
    // its record, and then there would be nothing to offer.
    const FileExecutor::JournaledRun run =
        FileExecutor::executeJournaled(fixture.plan(), RunStore(fixture.runs));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.saved);
}

} // namespace

// Writes a record by hand for each state a run can be left in, puts some of its files into the
// folder and starts a model on it. This reaches states such as a half-done undo without having to
// kill a process.
TEST(RunOffer, AtEveryStartTheNewestRunTheUserHasNotLeftIsShownOnTheCardThatFitsIt) {
    // Each of the two entries below is recorded with 5 bytes, and 5 + 5 = 10.
    const QString tenBytes = QString::fromStdString(Format::bytes(10));
    const QString fiveBytes = QString::fromStdString(Format::bytes(5));
    const std::string note =
        "c.jpg: Lauf abgebrochen – die Datei im Zielordner stammt nicht nachweislich von "
        "diesem Lauf und bleibt wie das Original erhalten: /Fotos/Doppelte Bilder/c.jpg";
    struct Case {
        const char* what;
        // Changes a record that otherwise describes a plain finished run with two moved photos.
        std::function<void(RunRecord&)> make;
        // What is really on disk, independent of the entries in the record. The gap between the
        // two stands for files put back or deleted since.
        std::vector<std::string> inFolder; // of "a.jpg" and "b.jpg", which the run moved
        // Rows that expect no card leave the texts after this member empty; they are not compared.
        bool offered;
        QString title;
        QString message;
        QString notes;
    };
    // The files on disk matter as much as the marks in the record. After an undo that did not
    // finish, the message counts what still lies in the folder: the record has two entries, but
    // with b.jpg alone on disk it says 1. With none of the files there, the run is not offered at
    // all, whether it ended or was cut short.
    const Case cases[] = {
        {"a run that ended",
         [](RunRecord&) {},
         {"a.jpg", "b.jpg"},
         true,
         QStringLiteral("Fertig!"),
         QStringLiteral("Fertig! 2 doppelte Bilder (") + tenBytes +
             QStringLiteral(") wurden in den Ordner „Doppelte Bilder“ verschoben."),
         {}},
        {"a run with failures",
         [](RunRecord& r) { r.failures = {"c.jpg: Eingabe-/Ausgabefehler"}; },
         {"a.jpg", "b.jpg"},
         true,
         QStringLiteral("Teilweise erledigt"),
         QStringLiteral("2 doppelte Bilder (") + tenBytes +
             QStringLiteral(") wurden in den Ordner „Doppelte Bilder“ verschoben."),
         {}},
        {"a run cut short, its recovery leaving a file behind",
         [&](RunRecord& r) {
             // In a run that was cut short the text of the failure itself appears in the notes.
             // The finished run with a failure above changes its title instead and keeps the notes
             // hidden.
             r.interrupted = true;
             r.failures = {note};
         },
         {"a.jpg", "b.jpg"},
         true,
         QStringLiteral("Unterbrochener Lauf"),
         QStringLiteral(
             "2 Datei(en) wurden vor der Unterbrechung in den Ordner „Doppelte Bilder“ verschoben."),
         QString::fromStdString(note)},
        {"an undo cut short",
         [](RunRecord& r) { r.interrupted = r.undoInterrupted = true; },
         {"b.jpg"},
         true,
         QStringLiteral("Unterbrochener Lauf"),
         QStringLiteral("1 Datei(en) liegen noch im Ordner „Doppelte Bilder“."),
         {}},
        {"an undo that ended with failures",
         [](RunRecord& r) { r.undoIncomplete = true; },
         {"a.jpg"},
         true,
         QStringLiteral("Rückgängig machen nicht abgeschlossen"),
         QStringLiteral("1 Datei(en) liegen noch im Ordner „Doppelte Bilder“."),
         {}},
        {"a run whose card the user left", [](RunRecord& r) { r.left = true; }, {"a.jpg", "b.jpg"}, false},
        {"a run undone", [](RunRecord& r) { r.undone = true; }, {}, false},
        {"a run whose files the user deleted from the folder", [](RunRecord&) {}, {}, false},
        {"a run cut short whose files the user deleted",
         [](RunRecord& r) { r.interrupted = true; },
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each row, so its run log holds this one record and no newer run from
        // another row can take the card.
        test::RunFixture fixture;
        fs::create_directories(fixture.duplicates);
        RunRecord run;
        run.id = Uuid::random();
        run.date = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        run.destinationRoot = fixture.duplicates;
        run.sourceRoots = {fixture.photos};
        // The size of 5 matches the five letters of "photo", the content written below.
        for (const char* name : {"a.jpg", "b.jpg"})
            run.entries.push_back({fixture.photos + "/" + name, fixture.duplicates + "/" + name,
                                   PlanAction::quarantine, std::nullopt, 5});
        // Runs after the entries are in place, so a row can change them, and before the record is
        // saved, so its marks reach the disk.
        c.make(run);
        for (const std::string& name : c.inFolder)
            test::writeFile(fixture.duplicates + "/" + name, "photo");
        // Has to come before the model is made, because the model reads the run log when it
        // starts.
        ASSERT_TRUE(RunStore(fixture.runs).save(run).ok());

        AppModel model(fixture.services);
        model.waitForJobs();
        const std::optional<CardText> card = cardOf(model);
        // Fatal on a mismatch: a card that is missing or unexpected leaves nothing sensible to
        // compare below.
        ASSERT_EQ(card.has_value(), c.offered);
        if (!card)
            continue;
        EXPECT_EQ(model.lastRun()->id, run.id);
        EXPECT_TRUE(Assistant::canUndo(model));
        EXPECT_EQ(card->title, c.title);
        EXPECT_EQ(card->message, c.message);
        EXPECT_EQ(card->notes, c.notes);
    }
}

// A run that ended and a plain quit: the next start shows its card, and its
// undo brings every photo back.
TEST(RunOffer, ARunThatEndedIsOfferedAfterAQuit) {
    test::RunFixture fixture;
    fixture.addCopy("b kopie.jpg", "b kopie.xmp");
    // Taken before the run, so the undo is measured against the complete folder, names and sidecar
    // included.
    const auto before = test::tree(fixture.photos);
    {
        auto model = fixture.makeModel();
        model->startScan();
        model->waitForJobs();
        // Makes sure that the card was on display before the quit, since that is the case where
        // showing it might count as being done with it.
        ASSERT_TRUE(cardOf(*model));
        model->prepareToQuit();
    }
    // Shows that the sidecar really moved. Without this the final comparison of the trees would
    // also pass if the run had done nothing.
    ASSERT_FALSE(fs::exists(fixture.photos + "/b kopie.xmp"));
    // Two starts in a row that merely show the card; the second proves that the first did not use
    // up the offer.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        AppModel model(fixture.services);
        model.waitForJobs();
        const std::optional<CardText> card = cardOf(model);
        ASSERT_TRUE(card);
        EXPECT_EQ(card->title, QStringLiteral("Fertig!"));
        EXPECT_TRUE(Assistant::canUndo(model));
    }
    AppModel model(fixture.services);
    model.waitForJobs();
    ASSERT_TRUE(cardOf(model));
    model.undo(*model.lastRun());
    model.waitForJobs();
    EXPECT_FALSE(model.alert());
    // The fixture's "a kopie.jpg", the added "b kopie.jpg" and its sidecar make three files.
    EXPECT_EQ(model.statusMessage(), QStringLiteral("Rückgängig gemacht: 3 zurückbewegt"));
    EXPECT_EQ(test::tree(fixture.photos), before);
    EXPECT_EQ(offeredAtStart(fixture), std::nullopt);
}

// Two windows on one run log: while one undoes the run, the other's undo
// does not start, says why, and keeps its card.
TEST(RunOffer, AnUndoThatAnotherWindowHoldsDoesNotStart) {
    test::RunFixture fixture;
    fixture.addCopy("b kopie.jpg");
    fs::create_directories(fixture.duplicates);
    ASSERT_NO_FATAL_FAILURE(finishedRun(fixture));
    const auto inFolder = test::tree(fixture.duplicates);
    test::Gate gate;
    // Atomic because it is set from the thread that performs the undo while the test's thread
    // waits for it.
    std::atomic<bool> holding = false;
    FileAccess::FaultInjectingFileSystem held(
        FileAccess::real(), [&](FileAccess::Operation op, const std::string&, const std::string&) {
            // exchange returns the old value, so the first move alone stops at the gate and later
            // ones pass. The flag is set before the wait, which lets the test know that the undo
            // is under way and holding the run.
            if (op == FileAccess::Operation::moveItem && !holding.exchange(true))
                gate.waitOpen();
            return 0;
        });
    // Just the first window works through the file system that stops; the second uses the
    // fixture's usual store on the same run log.
    AppModel first(fixture.services, RunStore(fixture.runs, held));
    first.waitForJobs();
    AppModel second(fixture.services);
    second.waitForJobs();
    ASSERT_TRUE(cardOf(first));
    const std::optional<CardText> card = cardOf(second);
    ASSERT_TRUE(card);

    first.undo(*first.lastRun());
    // The first undo must have reached its first move before the second one is asked for, or it
    // would be open which of the two gets the run.
    ASSERT_TRUE(test::waitUntil([&] { return holding.load(); }));
    second.undo(*second.lastRun());
    // Waits for the second window alone; the first is still standing at the gate and its undo is
    // unfinished.
    ASSERT_TRUE(test::waitUntil([&] { return !second.isUndoing(); }));
    ASSERT_TRUE(second.alert());
    EXPECT_EQ(second.alert()->title, QStringLiteral("Rückgängig machen nicht möglich"));
    EXPECT_EQ(
        second.alert()->message,
        QStringLiteral("Dieser Lauf wird gerade in einem anderen Kestrava-Fenster rückgängig gemacht."));
    // No status message, because nothing was undone; the alert is the whole answer.
    EXPECT_FALSE(second.statusMessage());
    const std::optional<CardText> after = cardOf(second);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->title, card->title);
    EXPECT_EQ(after->message, card->message);
    EXPECT_EQ(test::tree(fixture.duplicates), inFolder); // nothing touched by the second window

    // The gate has to open before waiting for the first window, whose undo could not end
    // otherwise.
    gate.open();
    first.waitForJobs();
    // The refused attempt did not disturb the undo in progress: it ends without an alert and both
    // files leave the folder.
    EXPECT_FALSE(first.alert());
    EXPECT_FALSE(fs::exists(fixture.duplicates + "/a kopie.jpg"));
    EXPECT_FALSE(fs::exists(fixture.duplicates + "/b kopie.jpg"));
}

// The undo's journal cannot be begun (a full disk): nothing is done, the
// alert says why, and the run stays on the card and on offer.
TEST(RunOffer, AnUndoWhoseJournalCannotBeBegunDoesNotStart) {
    test::RunFixture fixture;
    fixture.addCopy("b kopie.jpg");
    fs::create_directories(fixture.duplicates);
    ASSERT_NO_FATAL_FAILURE(finishedRun(fixture));
    const auto inFolder = test::tree(fixture.duplicates);
    FileAccess::FaultInjectingFileSystem full(
        FileAccess::real(), [](FileAccess::Operation op, const std::string& path, const std::string&) {
            // Taking the lock on the journal is the step that fails here, with the error of a full
            // disk. Other locks and all other operations reach the real file system, so the start
            // before it works as usual.
            return op == FileAccess::Operation::lockFile && path.ends_with(".journal") ? ENOSPC : 0;
        });
    AppModel model(fixture.services, RunStore(fixture.runs, full));
    model.waitForJobs();
    const std::optional<CardText> card = cardOf(model);
    ASSERT_TRUE(card);
    // Kept by value, to compare with the last run after the undo was refused.
    const Uuid run = model.lastRun()->id;

    model.undo(*model.lastRun());
    model.waitForJobs();
    ASSERT_TRUE(model.alert());
    EXPECT_EQ(model.alert()->title, QStringLiteral("Rückgängig machen nicht möglich"));
    // The reason is built with describeError, so the expected text follows its wording for this
    // error.
    EXPECT_EQ(model.alert()->message,
              QStringLiteral("Das Protokoll des Rückgängigmachens lässt sich nicht anlegen: ") +
                  QString::fromStdString(describeError(ENOSPC)));
    EXPECT_FALSE(model.statusMessage());
    const std::optional<CardText> after = cardOf(model);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->title, card->title);
    EXPECT_EQ(after->message, card->message);
    ASSERT_TRUE(model.lastRun());
    EXPECT_EQ(model.lastRun()->id, run);
    EXPECT_EQ(test::tree(fixture.duplicates), inFolder);
    // A later start with a working file system offers the same run, so the failed attempt left no
    // mark in the log that would end the offer.
    EXPECT_EQ(offeredAtStart(fixture), run);
}

// Follows one run of five files through three attempts at undoing it. The killed undo brings back
// 2 and leaves 3, the next one is stuck on a single file and leaves 1, and the last one finishes.
// The count on the card has to follow the folder at each stage.
TEST(RunOffer, UndoKilledHalfwayIsOfferedWithTheFilesStillInTheFolderAndFinished) {
    test::RunFixture fixture;
    fixture.addCopy("b kopie.jpg", "b kopie.xmp");
    fixture.addCopy("c kopie.jpg");
    fixture.addCopy("d kopie.jpg");
    const auto before = test::tree(fixture.photos);
    std::optional<RunRecord> run;
    {
        auto model = fixture.makeModel();
        model->startScan();
        model->waitForJobs();
        ASSERT_TRUE(model->lastRun());
        // Copied out of the model, which is gone at the end of this block, since the child process
        // needs the record afterwards.
        run = model->lastRun();
    }
    // Five entries: "a kopie.jpg" from the fixture, the three added copies and the one sidecar.
    ASSERT_EQ(run->entries.size(), 5u);
    ASSERT_NO_FATAL_FAILURE(undoKilledAfter(fixture, *run, 2));
    // These two lines pin down the order: the undo works from the end of the run backwards, so "d
    // kopie.jpg" is back while the sidecar of b is still away.
    ASSERT_TRUE(fs::exists(fixture.photos + "/d kopie.jpg"));
    ASSERT_FALSE(fs::exists(fixture.photos + "/b kopie.xmp"));

    // Every start offers the rest, whatever loads came before.
    for (int start = 0; start < 3; ++start) {
        AppModel model(fixture.services);
        model.waitForJobs();
        // Loads the run log once more in the running program, which must neither drop the offer
        // nor change its count.
        model.reloadHistory();
        model.waitForJobs();
        const std::optional<CardText> card = cardOf(model);
        ASSERT_TRUE(card) << "start " << start;
        EXPECT_EQ(model.lastRun()->id, run->id);
        EXPECT_EQ(card->title, QStringLiteral("Unterbrochener Lauf"));
        EXPECT_EQ(card->message, QStringLiteral("3 Datei(en) liegen noch im Ordner „Doppelte Bilder“."));
    }

    // An undo that leaves a file behind tells the new count.
    {
        FileAccess::FaultInjectingFileSystem stuck(
            FileAccess::real(), [](FileAccess::Operation op, const std::string& path, const std::string&) {
                // Refuses the move of one file with a read or write error. The sidecar and the
                // photo of b go back normally, which takes the count from 3 to 1.
                return op == FileAccess::Operation::moveItem && path.ends_with("/a kopie.jpg") ? EIO : 0;
            });
        AppModel model(fixture.services, RunStore(fixture.runs, stuck));
        model.waitForJobs();
        ASSERT_TRUE(model.lastRun());
        model.undo(*model.lastRun());
        model.waitForJobs();
        // The alert tells of the failure, and the card remains so that the user can try again.
        EXPECT_TRUE(model.alert());
        const std::optional<CardText> card = cardOf(model);
        ASSERT_TRUE(card);
        EXPECT_EQ(card->message, QStringLiteral("1 Datei(en) liegen noch im Ordner „Doppelte Bilder“."));
    }

    AppModel model(fixture.services);
    model.waitForJobs();
    ASSERT_TRUE(cardOf(model));
    // Read by a new start, so the count of 1 holds beyond the model in which the undo failed.
    EXPECT_EQ(cardOf(model)->message, QStringLiteral("1 Datei(en) liegen noch im Ordner „Doppelte Bilder“."));
    model.undo(*model.lastRun());
    model.waitForJobs();
    EXPECT_FALSE(model.alert());
    // The one file left is moved, and the four that the earlier attempts had put back are skipped:
    // 1 + 4 = 5 entries.
    EXPECT_EQ(model.statusMessage(), QStringLiteral("Rückgängig gemacht: 1 zurückbewegt, 4 übersprungen"));
    // After an undo without failures the card goes away in the running window already, not just at
    // the next start.
    EXPECT_FALSE(cardOf(model));
    EXPECT_EQ(test::tree(fixture.photos), before);
    EXPECT_EQ(offeredAtStart(fixture), std::nullopt);
}

// All files had moved and the record was saved, yet the run counts as cut short because its
// journal was still there. Its card speaks of files, so the sidecar is included in the 3.
TEST(RunOffer, RunKilledBeforeItsJournalWasRemovedIsOffered) {
    test::RunFixture fixture;
    fixture.addCopy("b kopie.jpg", "b kopie.xmp");
    fs::create_directories(fixture.duplicates);
    const auto before = test::tree(fixture.photos);
    ASSERT_NO_FATAL_FAILURE(killedBeforeTheJournalWasRemoved(fixture));
    // Guards the final comparison: the sidecar has to be away from the photos before the undo can
    // prove that it brings it back.
    ASSERT_FALSE(fs::exists(fixture.photos + "/b kopie.xmp"));

    AppModel model(fixture.services);
    model.waitForJobs();
    const std::optional<CardText> card = cardOf(model);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->title, QStringLiteral("Unterbrochener Lauf"));
    EXPECT_EQ(card->message,
              QStringLiteral("3 Datei(en) wurden vor der Unterbrechung in den Ordner „Doppelte "
                             "Bilder“ verschoben."));
    model.undo(*model.lastRun());
    model.waitForJobs();
    EXPECT_EQ(model.statusMessage(), QStringLiteral("Rückgängig gemacht: 3 zurückbewegt"));
    EXPECT_EQ(test::tree(fixture.photos), before);
}

// The process dies at the second of two files, so the first has moved and the second is journaled
// without having its final name. The run needs recovery at the next start, which is where an offer
// could get lost.
TEST(RunOffer, AStartThatEndsBeforeItsWindowShowedTheCardUsesUpNothing) {
    test::RunFixture fixture;
    fixture.addCopy("b kopie.jpg");
    fs::create_directories(fixture.duplicates);
    ASSERT_NO_FATAL_FAILURE(killedWhileFilesMove(fixture, 2));
    // The offer before the two short starts, kept to compare with the one after them.
    const std::optional<Uuid> offered = offeredAtStart(fixture);
    ASSERT_TRUE(offered);

    // Ended once its history was read and the run was on offer, and once at
    // once; no window was shown either time.
    {
        AppModel model(fixture.services);
        model.waitForJobs();
        EXPECT_TRUE(model.lastRun());
    }
    { AppModel model(fixture.services); }
    EXPECT_EQ(offeredAtStart(fixture), offered);
}

// Each action is tried on a run cut short and on one that ended, six actions on two kinds of run.
// A second start then tells whether the choice was kept on disk and not just in the window.
TEST(RunOffer, TheOfferEndsOnlyWhenTheUserIsDoneWithTheRun) {
    struct Case {
        const char* what;
        // The model has its card on display when this is called. Work it leaves running is waited
        // for afterwards.
        std::function<void(AppModel&, test::RunFixture&)> act;
        // Speaks of this very run; another run may well be on offer afterwards.
        bool offeredAfter;
    };
    const Case cases[] = {
        {"„Weitere Fotos sortieren“", [](AppModel& m, test::RunFixture&) { m.resetOutcome(); }, false},
        {"a new start",
         [](AppModel& m, test::RunFixture& f) {
             // The model was just started and is given its folder first. PreviousOutcome::keep
             // stops that from leaving the card, so the start of the scan is what ends the offer,
             // as the check after it confirms.
             m.addSources({QUrl::fromLocalFile(QString::fromStdString(f.photos))},
                          AppModel::PreviousOutcome::keep);
             ASSERT_TRUE(m.lastRun());
             m.startScan();
             m.waitForJobs();
         },
         false},
        {"a change of folders",
         [](AppModel& m, test::RunFixture& f) {
             fs::create_directories(f.dir / "Neu");
             // Without PreviousOutcome::keep, adding a folder that was not there before leaves the
             // card.
             m.addSources({QUrl::fromLocalFile(QString::fromStdString(f.dir / "Neu"))});
         },
         false},
        {"an undo without failures",
         [](AppModel& m, test::RunFixture&) {
             m.undo(*m.lastRun());
             m.waitForJobs();
         },
         false},
        {"an undo with failures",
         [](AppModel& m, test::RunFixture& f) {
             // With the file out of the way the undo cannot find it and ends with a failure. It is
             // put back afterwards because a run with none of its files in the folder would not be
             // offered, which would hide what this row is about.
             fs::rename(f.duplicates + "/a kopie.jpg", f.dir / "beiseite.jpg");
             m.undo(*m.lastRun());
             m.waitForJobs();
             EXPECT_TRUE(m.alert());
             fs::rename(f.dir / "beiseite.jpg", f.duplicates + "/a kopie.jpg");
         },
         true},
        {"quitting with the card shown", [](AppModel& m, test::RunFixture&) { m.prepareToQuit(); }, true},
    };
    for (const bool cutShort : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(cutShort ? "a run cut short, " : "a run that ended, ") + c.what);
            test::RunFixture fixture;
            fixture.addCopy("b kopie.jpg");
            fs::create_directories(fixture.duplicates);
            if (cutShort) {
                ASSERT_NO_FATAL_FAILURE(killedWhileFilesMove(fixture, 2));
            } else {
                ASSERT_NO_FATAL_FAILURE(finishedRun(fixture));
            }
            std::optional<Uuid> run;
            {
                AppModel model(fixture.services);
                model.waitForJobs();
                ASSERT_TRUE(cardOf(model));
                run = model.lastRun()->id;
                c.act(model, fixture);
                // Leaving the card writes to the record in the background, so the jobs have to end
                // before the model goes away and the next start reads the log.
                model.waitForJobs();
                if (!c.offeredAfter) {
                    // Compares ids and does not just ask for an empty last run, because a new scan
                    // puts its own run there.
                    EXPECT_TRUE(!model.lastRun() || model.lastRun()->id != run);
                }
            }
            // A new start may leave a run of its own on offer.
            EXPECT_EQ(offeredAtStart(fixture) == run, c.offeredAfter);
        }
    }
}

// After a run, the window handed folders it has already (a second start, a
// drop, picking them again) or its destination again keeps the card, its
// undo and the run's offer; only a real change of the folders or the
// destination leaves the card.
TEST(RunOffer, HandingTheWindowWhatItHasKeepsTheCardAndOnlyAChangeLeavesIt) {
    // What an action may need to reach the window the way a user or a second start would: through
    // the model, the application delegate or the widget itself.
    struct Hands {
        AppModel& model;
        test::RunFixture& fixture;
        AppDelegate& delegate;
        AssistantView& view;
    };
    const auto url = [](const std::string& path) { return QtPaths::toUrl(path); };
    // Sends the enter event before the drop, as Qt does for a real drag, and expects both to be
    // accepted. sendEvent returns after the event has been handled, so the data on the stack lives
    // long enough.
    const auto drop = [](QWidget& target, const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &enter);
        QDropEvent event(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &event);
        EXPECT_TRUE(enter.isAccepted() && event.isAccepted());
    };
    struct Case {
        const char* what;
        bool chosenDestination; ///< the run went to "Fotos" as a chosen destination
        std::function<void(Hands&)> act;
        // Also says whether the sources or the destination are expected to differ afterwards.
        bool leaves;
    };
    // The first five rows hand over what the window already has, in another spelling or by another
    // way; the last four change something. The same button appears on both sides: going to the
    // automatic destination changes nothing when it is in use, but leaves the card when a folder
    // had been chosen.
    const Case cases[] = {
        {"a second start with the folder", false,
         [&](Hands& h) { h.delegate.openFolders({url(h.fixture.photos)}); }, false},
        {"a drop of the folder, spelled as a folder", false,
         [&](Hands& h) { drop(h.view, {QUrl::fromLocalFile(QtPaths::toQt(h.fixture.photos) + "/")}); },
         false},
        {"picking the folder again", false,
         [&](Hands& h) {
             // The answer the fixture's desktop gives when the model asks for a folder, set before
             // the question is asked.
             h.fixture.desktop->answer = {url(h.fixture.photos)};
             h.model.chooseSources();
         },
         false},
        {"picking the automatic destination again", false,
         [&](Hands& h) {
             h.view.findChild<QAbstractButton*>(QStringLiteral("automaticDestination"))->click();
         },
         false},
        {"picking the chosen destination again", true,
         [&](Hands& h) {
             h.fixture.desktop->answer = {url(h.fixture.photos)};
             h.model.chooseDestination();
         },
         false},
        {"a second start with another folder too", false,
         [&](Hands& h) {
             // One folder is known and one is new. A single new one is enough to make it a change.
             h.delegate.openFolders({url(h.fixture.photos), url(h.fixture.dir / "Neu")});
         },
         true},
        {"a drop of another folder", false, [&](Hands& h) { drop(h.view, {url(h.fixture.dir / "Neu")}); },
         true},
        {"picking another destination", false,
         [&](Hands& h) {
             h.fixture.desktop->answer = {url(h.fixture.dir / "Neu")};
             h.model.chooseDestination();
         },
         true},
        {"going back to the automatic destination", true,
         [&](Hands& h) {
             h.view.findChild<QAbstractButton*>(QStringLiteral("automaticDestination"))->click();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::RunFixture fixture;
        fs::create_directories(fixture.dir / "Neu");
        std::optional<Uuid> run;
        {
            auto model = fixture.makeModel();
            if (c.chosenDestination)
                model->setDestination(fixture.photos);
            AppDelegate delegate;
            delegate.setCurrentModel(model.get());
            // This view stays alive through the action, since it takes the drops and clicks.
            // cardOf makes a separate one for each reading.
            AssistantView view(*model, {});
            model->startScan();
            model->waitForJobs();
            ASSERT_TRUE(model->lastRun());
            run = model->lastRun()->id;
            const std::optional<CardText> card = cardOf(*model);
            ASSERT_TRUE(card);
            // Copies, not references, because the action may change the model's own lists.
            const std::vector<ScanSource> sources = model->sources();
            const std::optional<std::string> destination = model->destination();

            Hands hands{*model, fixture, delegate, view};
            c.act(hands);
            // The condition is never true, so this waits out the 30 milliseconds and gives
            // anything the action has set off later a chance to show before the checks.
            test::waitUntil([] { return false; }, std::chrono::milliseconds(30));
            model->waitForJobs();
            if (c.leaves) {
                EXPECT_FALSE(model->lastRun());
                EXPECT_FALSE(cardOf(*model));
                // The card may go only for a real change, so a row that leaves it also has to show
                // one in the sources or in the destination.
                EXPECT_TRUE(model->sources() != sources || model->destination() != destination);
            } else {
                EXPECT_TRUE(model->lastRun() && model->lastRun()->id == *run);
                const std::optional<CardText> after = cardOf(*model);
                EXPECT_TRUE(after && after->title == card->title && after->message == card->message);
                EXPECT_EQ(model->sources(), sources);
                EXPECT_EQ(model->destination(), destination);
            }
        }
        // The run was saved as left only where the card was left; else the
        // next start offers it and its undo puts the copy back.
        AppModel restarted(fixture.services);
        restarted.waitForJobs();
        // Once left, the run must not come back at a start, and there is nothing to undo for this
        // row.
        if (c.leaves) {
            EXPECT_TRUE(!restarted.lastRun() || restarted.lastRun()->id != *run);
            continue;
        }
        const bool offered = restarted.lastRun() && restarted.lastRun()->id == *run;
        EXPECT_TRUE(offered);
        // Skips the undo instead of reading a last run that is not there; the expectation above
        // has reported the failure already.
        if (!offered)
            continue;
        restarted.undo(*restarted.lastRun());
        restarted.waitForJobs();
        // Compares the content, so the undo is shown to have put back the right photo and not
        // merely a file of that name.
        EXPECT_EQ(test::readFile(fixture.photos + "/a kopie.jpg"), "photo a");
    }
}

// Two interrupted runs wait in the log. Leaving the newer one brings up the older, and once that
// is undone the one that was left does not return.
TEST(RunOffer, WithSeveralRunsCutShortTheNewestIsOfferedThenTheNext) {
    test::RunFixture fixture;
    const RunStore store(fixture.runs);
    std::vector<Uuid> ids;
    for (int n = 0; n < 2; ++n) {
        RunRecord run;
        run.id = Uuid::random();
        // The second run is dated an hour after the first. Both records are made within moments,
        // so without the offset it could be open which of them is the newest.
        run.date = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                   std::chrono::hours(n);
        run.destinationRoot = fixture.duplicates;
        run.sourceRoots = {fixture.photos};
        const std::string name = "lauf " + std::to_string(n) + ".jpg";
        test::writeFile(fixture.duplicates + "/" + name, "photo");
        run.entries = {{fixture.photos + "/" + name, fixture.duplicates + "/" + name, PlanAction::quarantine,
                        std::nullopt, 5}};
        // Saved with the mark already set, so no process has to be killed to get two such runs.
        run.interrupted = true;
        ASSERT_TRUE(store.save(run).ok());
        ids.push_back(run.id);
    }

    AppModel model(fixture.services);
    model.waitForJobs();
    ASSERT_TRUE(cardOf(model));
    // ids is filled in the order of the dates, so its last element is the newest run.
    EXPECT_EQ(model.lastRun()->id, ids[1]);
    // The next run appears in the same window, after the jobs have ended, without a new start.
    model.resetOutcome();
    model.waitForJobs();
    ASSERT_TRUE(cardOf(model));
    EXPECT_EQ(model.lastRun()->id, ids[0]);
    model.undo(*model.lastRun());
    model.waitForJobs();
    EXPECT_FALSE(cardOf(model));
    EXPECT_TRUE(fs::exists(fixture.photos + "/lauf 0.jpg"));
    // Leaving a run does not undo it: its file stays in the folder, while the undone run's file is
    // back among the photos.
    EXPECT_TRUE(fs::exists(fixture.duplicates + "/lauf 1.jpg"));
    EXPECT_EQ(offeredAtStart(fixture), std::nullopt);
}

// A record of a large run is megabytes of text, and the run log may lie on a
// slow disk: the window never waits while the mark is cleared.
TEST(RunOffer, LeavingTheCardTouchesNoRecordOnTheMainThread) {
    struct Case {
        const char* what;
        // May return while jobs are still running; the loop below waits for them.
        std::function<void(AppModel&, test::RunFixture&)> leave;
    };
    const Case cases[] = {
        {"„Weitere Fotos sortieren“", [](AppModel& m, test::RunFixture&) { m.resetOutcome(); }},
        {"a new start",
         [](AppModel& m, test::RunFixture& f) {
             m.addSources({QUrl::fromLocalFile(QString::fromStdString(f.photos))},
                          AppModel::PreviousOutcome::keep);
             m.startScan();
         }},
        {"left while its undo runs",
         [](AppModel& m, test::RunFixture& f) {
             // Nothing to put back: the files are held away from the folder.
             fs::rename(f.duplicates, f.dir / "beiseite");
             // The undo is started and the card left before waiting for it, so the mark for
             // leaving meets an undo still at work on the same run. The folder returns only after
             // the jobs have ended, so the undo finds none of its files.
             m.undo(*m.lastRun());
             m.resetOutcome();
             m.waitForJobs();
             fs::rename(f.dir / "beiseite", f.duplicates);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::RunFixture fixture;
        fixture.addCopy("b kopie.jpg");
        fs::create_directories(fixture.duplicates);
        ASSERT_NO_FATAL_FAILURE(killedWhileFilesMove(fixture, 2));
        // Atomic because the file system is used from the main thread and from the threads of the
        // jobs.
        std::atomic<int> onMainThread{0};
        FileAccess::FaultInjectingFileSystem watched(
            FileAccess::real(), [&](FileAccess::Operation op, const std::string& path, const std::string&) {
                // Counts reading and writing of .json files, where the records are. Journals and
                // photos are left out.
                const bool record = (op == FileAccess::Operation::readFile ||
                                     op == FileAccess::Operation::writeFileAtomically) &&
                                    path.ends_with(".json");
                // The application object lives on the main thread, so its thread is the one to
                // compare with. The hook always returns 0: it watches and does not interfere.
                if (record && QThread::currentThread() == QCoreApplication::instance()->thread())
                    ++onMainThread;
                return 0;
            });
        std::optional<Uuid> run;
        {
            AppModel model(fixture.services, RunStore(fixture.runs, watched));
            model.waitForJobs();
            ASSERT_TRUE(cardOf(model));
            run = model.lastRun()->id;
            c.leave(model, fixture);
            model.waitForJobs();
        }
        // Checked after the model is gone, so anything its destructor might do on the main thread
        // is counted as well.
        EXPECT_EQ(onMainThread.load(), 0);
        // The user's choice reached the record all the same (a new start
        // may leave a run of its own on offer).
        EXPECT_NE(offeredAtStart(fixture), run);
    }
}

// The card with "Doppelte Bilder" on it is out: the undo reaches none of the
// run's files, and the card still counts them, not "0".
TEST(RunOffer, AnUndoWhileTheDuplicatesFolderIsAwayStillCountsItsFiles) {
    test::RunFixture fixture;
    fixture.addCopy("b kopie.jpg", "b kopie.xmp");
    fixture.addCopy("c kopie.jpg");
    const auto before = test::tree(fixture.photos);
    auto model = fixture.makeModel();
    model->startScan();
    model->waitForJobs();
    ASSERT_TRUE(model->lastRun());
    // Taken before the undo, so the expected count does not come from the code under test. The
    // check that it is above zero matters because a count of 0 is the very mistake to be noticed.
    const std::size_t placed = model->lastRun()->entries.size();
    ASSERT_GT(placed, 0u);
    const std::string away = fixture.dir / "weg";
    // Moves the whole folder with its content, so each file of the run becomes unreachable at
    // once.
    fs::rename(fixture.duplicates, away);

    model->undo(*model->lastRun());
    model->waitForJobs();
    EXPECT_TRUE(model->alert());
    const std::optional<CardText> card = cardOf(*model);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->title, QStringLiteral("Rückgängig machen nicht abgeschlossen"));
    // None of the files can be found now, yet all of them are still counted. With the fixture's
    // copy, the two added copies and the sidecar that makes 4.
    EXPECT_EQ(card->message, QString::number(placed) +
                                 QStringLiteral(" Datei(en) liegen noch im Ordner „Doppelte Bilder“."));

    fs::rename(away, fixture.duplicates);
    // The same model tries again once the folder is back; the failed attempt has kept the run and
    // its entries, so nothing has to be reloaded.
    model->undo(*model->lastRun());
    model->waitForJobs();
    EXPECT_EQ(test::tree(fixture.photos), before);
    EXPECT_FALSE(cardOf(*model));
}
