// The main window's content: which card shows in which state of a run and
// which controls are enabled, the texts of the steps and of the progress,
// the folder drop, the alert, the keyboard path, a large application font,
// and pictures of every card in light and dark in the build folder.
#include "app/App.hpp"
#include "app/ContentView.hpp"
#include "app/model/AppModel.hpp"
#include "app/model/QtPaths.hpp"
#include "app/ui/Components.hpp"
#include "app/ui/Theme.hpp"
#include "app/views/AssistantView.hpp"
#include "app/views/StepCards.hpp"
#include "support/FakeServices.hpp"
#include "support/RunFixture.hpp"
#include "support/TempDir.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

using namespace kestrava;
using namespace kestrava::app;
namespace fs = std::filesystem;
using Assistant::Page;
using Assistant::RunState;

namespace {

ScanProgress progressOf(ScanProgress::Phase phase, std::int64_t processed, std::int64_t total) {
    ScanProgress progress;
    progress.phase = phase;
    progress.processed = processed;
    progress.total = total;
    return progress;
}

ExecutionProgress executionOf(std::int64_t completed, std::int64_t total) {
    ExecutionProgress execution;
    execution.completed = completed;
    execution.total = total;
    return execution;
}

// Builds the state by value, without a model, so the text functions can be tested alone. The
// defaults describe a run in which nothing but the first argument is set.
RunState runOf(bool scanning, std::optional<ScanProgress> progress = std::nullopt, bool planning = false,
               bool executing = false, std::optional<ExecutionProgress> execution = std::nullopt) {
    RunState run;
    run.isScanning = scanning;
    run.progress = std::move(progress);
    run.isPlanning = planning;
    run.isExecuting = executing;
    run.execution = std::move(execution);
    return run;
}

// Works on a copy, so a case can wrap any other state and show that quitting overrules it.
RunState quitting(RunState run) {
    run.isQuitting = true;
    return run;
}

// `moved` fills both `quarantineCount` and `movedFiles`, as for a run whose moved files were all
// duplicates. A test that needs the two to differ has to set one of them afterwards.
RunSummary summaryOf(std::int64_t moved, std::int64_t bytes, std::int64_t failed = 0,
                     bool interrupted = false) {
    RunSummary summary;
    summary.quarantineCount = moved;
    summary.duplicateBytes = bytes;
    summary.failedCount = failed;
    summary.interrupted = interrupted;
    summary.movedFiles = moved;
    return summary;
}

// A run that moved a photo: its card offers the undo.
RunRecord undoableRun() {
    RunRecord run;
    // The entry stands for one photo moved into "Doppelte Bilder". Neither file exists; the card
    // only needs a record that has something to take back.
    run.entries = {{"/Fotos/a.jpg", "/Fotos/Doppelte Bilder/a.jpg", PlanAction::quarantine, std::nullopt, 1}};
    return run;
}

// The states of a sorting run that the window tells apart. Quitting cannot
// be left again, so it comes last wherever states follow one another.
enum class State { idle, scanning, planning, executing, completed, undoing, undoingOnSteps, quitting };

// The names serve as trace labels and as part of picture file names, so they must stay usable in a
// path. The switch has no default, which lets the compiler point out a new state without a name.
const char* nameOf(State state) {
    switch (state) {
    case State::idle:
        return "steps";
    case State::scanning:
        return "scanning";
    case State::planning:
        return "planning";
    case State::executing:
        return "executing";
    case State::completed:
        return "success";
    case State::undoing:
        return "undoing";
    case State::undoingOnSteps:
        return "undoing-steps";
    case State::quitting:
        return "quitting";
    }
    return "";
}

// A model with fake services whose scan waits until the test lets it end,
// and the view on it.
class AssistantFixture : public ::testing::Test {
  protected:
    // Creates the folders first, since tests name them as sources and destination, then the model
    // and last the view, which keeps a reference to the model.
    AssistantFixture() {
        fs::create_directories(dir / "Urlaub 2023");
        fs::create_directories(dir / "Familie");
        fs::create_directories(dir / "Ziel");
        AppServices services = test::fakeServices(dir.str(), desktop);
        // The gate is captured by value, so the job shares ownership and can still wait on it
        // whatever happens to the fixture. The stop token is ignored: cancelling alone does not
        // end this scan, the gate has to open as well.
        services.scan = [gate = scanGate](const ScanRequest&, const ScanPipeline::ProgressHandler&,
                                          std::stop_token) {
            gate->waitOpen();
            return ScanResult{};
        };
        model = std::make_unique<AppModel>(std::move(services));
        view = std::make_unique<AssistantView>(*model, [this] { ++settingsOpened; });
        view->setFixedWidth(MainWindow::kWidth);
    }

    // The view goes first because it refers to the model. The gate must open before the wait, or a
    // scan still held by it would keep waitForJobs() from returning; the model itself is destroyed
    // after that, when no job uses it any more.
    ~AssistantFixture() override {
        view.reset();
        scanGate->open();
        model->scan().cancel();
        model->waitForJobs();
    }

    std::string source(const char* name) const { return dir / name; }

    // Copies the list, appends and assigns it as a whole, so the change runs through the model's
    // setter and reaches the view like any other change of the sources.
    void addSource(const char* name) {
        std::vector<ScanSource> sources = model->sources();
        sources.emplace_back(source(name), true);
        model->setSources(std::move(sources));
    }

    // Brings the model into a state through its setters; only scanning starts a real job. Nothing
    // from an earlier state is cleared, so a test that goes through several states calls
    // resetRun() in between.
    void enter(State state) {
        // The first folder is added only when none is there, so tests can choose their own sources
        // beforehand.
        if (model->sources().empty())
            addSource("Urlaub 2023");
        switch (state) {
        case State::idle:
            break;
        case State::scanning:
            // Stays running until the gate opens. Once resetRun() has opened it, a later call here
            // gives a scan that ends by itself.
            model->scan().start(model->scanRequest(), [](const ScanResult&) {});
            break;
        case State::planning:
            model->setIsPlanning(true);
            break;
        case State::executing:
            model->setIsExecuting(true);
            model->setExecution(executionOf(3, 10));
            break;
        case State::undoing:
            // An undo is shown on the success card, so this state needs the summary and the run as
            // well; the fall-through supplies them and leaves the undo flags set.
            model->setIsUndoing(true);
            model->setUndoStatus(UndoStatus{3, 10});
            [[fallthrough]];
        case State::completed:
            model->setCompletedSummary(summaryOf(2, 2'400'000));
            model->setLastRun(undoableRun());
            break;
        case State::undoingOnSteps:
            // "Weitere Fotos sortieren" while the undo goes on.
            model->setIsUndoing(true);
            break;
        case State::quitting:
            // Quitting is tested on top of an execution, because that is work it must wait for.
            // With nothing running, beginQuit() would have no reason to return false.
            enter(State::executing);
            EXPECT_FALSE(model->beginQuit()); // waits for the execution
            break;
        }
    }

    // Back to the steps, with the sources and the destination kept. A scan
    // started after this ends as soon as it begins.
    void resetRun() {
        // Opening the gate comes before cancelling and waiting, since the scan listens only to the
        // gate. It is not closed again afterwards.
        scanGate->open();
        model->scan().cancel();
        model->setIsPlanning(false);
        model->setIsExecuting(false);
        model->setExecution(std::nullopt);
        model->setIsUndoing(false);
        model->setUndoStatus(std::nullopt);
        // Clears what the finished run left behind, so the page goes back from the success card to
        // the steps.
        model->resetOutcome();
        model->waitForJobs();
    }

    // Looks the widget up by object name and type and gives null when either does not match.
    // Checks that use the result directly depend on the view keeping these names.
    template <class T = QWidget> T* child(const char* name) const {
        return view->findChild<T*>(QString::fromLatin1(name));
    }

    // Shown as the window would: at its width, as tall as its content once
    // the changed texts have been laid out. One pass can change what the
    // next one needs (a wrapped text, a row that went), so until the height
    // stays as it is.
    void layOut() {
        view->show();
        for (int pass = 0; pass < 10; ++pass) {
            // Delivers only the pending layout requests, for all widgets, and leaves other posted
            // events alone. Results of jobs therefore do not slip in while a test is measuring.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const int height = view->heightForWidth(MainWindow::kWidth);
            // A pass that asks for the height the view already has ends the loop. For example, a
            // text that starts to wrap raises the height in the first pass, and the second one
            // confirms it.
            if (height == view->height())
                return;
            view->resize(MainWindow::kWidth, height);
        }
        // Ten passes without a stable height point to a layout whose height keeps depending on
        // itself, so the test fails here and does not measure a random pass.
        ADD_FAILURE() << "the view's height does not settle";
    }

    // Asks whether the widget would show if the view did, so it also works before the view is on
    // screen. A name that does not exist reads as hidden, which matters when a check expects
    // false.
    bool visible(const char* name) const {
        const QWidget* widget = child(name);
        return widget && widget->isVisibleTo(view.get());
    }

    // The folder, the desktop and the gate are declared before the model and the view, so they
    // exist when the constructor builds the services and are still there when the model is
    // destroyed.
    test::TempDir dir;
    // Also handed to the services: a test sets the answer of the next folder panel here and reads
    // which panels and folders the view asked for.
    std::shared_ptr<test::FakeDesktop> desktop = std::make_shared<test::FakeDesktop>();
    std::shared_ptr<test::Gate> scanGate = std::make_shared<test::Gate>();
    std::unique_ptr<AppModel> model;
    std::unique_ptr<AssistantView> view;
    int settingsOpened = 0;
};

// Whether `target` takes a drag of a folder: a drop target is shown.
bool offersDrop(QWidget* target, const QUrl& folder) {
    QMimeData data;
    data.setUrls({folder});
    // Enter and move are both sent, as in a real drag, but no drop follows. The sources stay as
    // they are, so the question can be asked in any state.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDragMoveEvent move(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    return enter.isAccepted() && move.isAccepted();
}

// Drags `urls` onto `target` and drops them there; whether the drop was accepted.
bool drop(QWidget* target, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    // Sent straight to the target and handled before sendEvent() returns, so a caller can check
    // the sources on its next line.
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return enter.isAccepted() && drop.isAccepted();
}

} // namespace

// --- Derived texts ---------------------------------------------------------------------------------

TEST(AssistantText, ProgressBarAndStatusLineFollowTheRun) {
    // Tests the bar and the line on plain states without a window. A case without a fraction
    // stands for a run whose share is unknown.
    struct Case {
        const char* what;
        RunState run;
        std::optional<double> fraction;
        const char* line;
    };
    using P = ScanProgress::Phase;
    // Worked examples: 50 of 100 at metadata gives 0.05 + 0.35 * 0.5 = 0.225, and 1 of 4 at
    // hashing gives 0.40 + 0.15 * 0.25 = 0.4375, where 0.55 begins the next phase. An execution
    // starts its own scale: 3 of 10 is 0.3, 12 of 10 is held at 1.0, and 0 of 0 has no fraction.
    const Case cases[] = {
        {"first report", runOf(true, progressOf(P::indexing, 0, 0)), 0.02, "Suche deine Fotos… (0 von 0)"},
        {"metadata half way", runOf(true, progressOf(P::metadata, 50, 100)), 0.225,
         "Lese deine Fotos… (50 von 100)"},
        {"no grouping", runOf(true, progressOf(P::metadata, 1500, 12000)), 0.05 + 0.35 * 0.125,
         "Lese deine Fotos… (1500 von 12000)"},
        {"hashing", runOf(true, progressOf(P::hashing, 1, 4)), 0.4375, "Suche doppelte Fotos… (1 von 4)"},
        {"perceptual", runOf(true, progressOf(P::perceptual, 0, 10)), 0.55,
         "Vergleiche ähnliche Fotos… (0 von 10)"},
        {"matching at its end", runOf(true, progressOf(P::matching, 7, 7)), 0.86,
         "Gruppiere doppelte Fotos… (7 von 7)"},
        {"categorizing", runOf(true, progressOf(P::categorizing, 1, 60)), 0.86,
         "Ordne Kategorien zu… (1 von 60)"},
        {"planning", runOf(false, progressOf(P::done, 10, 10), true), 0.88, "Bereite die Sortierung vor…"},
        {"executing", runOf(false, progressOf(P::done, 10, 10), false, true, executionOf(3, 10)), 0.3,
         "Verschiebe doppelte Fotos nach „Doppelte Bilder“… (3 von 10)"},
        {"executing past its total", runOf(false, std::nullopt, false, true, executionOf(12, 10)), 1.0,
         "Verschiebe doppelte Fotos nach „Doppelte Bilder“… (12 von 10)"},
        {"executing nothing", runOf(false, progressOf(P::done, 10, 10), false, true, executionOf(0, 0)),
         std::nullopt, "Verschiebe doppelte Fotos nach „Doppelte Bilder“… (0 von 0)"},
        {"execution without progress", runOf(false, progressOf(P::metadata, 50, 100), false, true), 0.225,
         "…"},
        {"scanning without a report", runOf(true), std::nullopt, "…"},
        {"quitting while executing",
         quitting(runOf(false, progressOf(P::done, 10, 10), false, true, executionOf(3, 10))), std::nullopt,
         "Bitte warten – der Lauf wird sicher beendet …"},
        {"quitting while undoing", quitting(runOf(false)), std::nullopt,
         "Bitte warten – der Lauf wird sicher beendet …"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<double> fraction = Assistant::overallFraction(c.run);
        // Must be an assertion: the next lines read both optionals, and the check on one of them
        // only covers the other if they agree here.
        ASSERT_EQ(fraction.has_value(), c.fraction.has_value());
        if (fraction) {
            // The fractions are sums and products of doubles, so the last digits may differ; the
            // tolerance is far below one pixel of a bar.
            EXPECT_NEAR(*fraction, *c.fraction, 1e-9);
        }
        // The line shows the counts as reported, so "12 von 10" stays visible although the bar
        // stops at its end.
        EXPECT_EQ(Assistant::statusLine(c.run), QString::fromUtf8(c.line));
    }
    // No row above shows this label: the rows with the done phase are already planning, executing
    // or quitting, and those bring their own text.
    EXPECT_EQ(Assistant::phaseLabel(P::done), QStringLiteral("Fertig"));
}

TEST(AssistantText, StepTextsOfTheSources) {
    test::TempDir dir;
    const ScanSource a(dir / "Urlaub", true);
    const ScanSource b(dir / "Familie", false);
    // The root folder has no last path component to show, so its name in the list below has to be
    // the path itself.
    const ScanSource root("/", true);

    EXPECT_EQ(Assistant::sourceTitle(1), QStringLiteral("1 Ordner ausgewählt"));
    EXPECT_EQ(Assistant::sourceTitle(3), QStringLiteral("3 Ordner ausgewählt"));
    EXPECT_EQ(Assistant::sourceTitle(1234), QStringLiteral("1234 Ordner ausgewählt"));
    // Counts are grouped the German way also where the process runs in
    // another locale.
    for (const QLocale& process : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                                   QLocale(QLocale::French, QLocale::France)}) {
        SCOPED_TRACE(process.name().toStdString());
        // Changes the locale of the whole process. The loop holds only non-fatal checks, so the
        // reset after it is reached even when one of them fails.
        QLocale::setDefault(process);
        // Counting wins over a known number: 12 is passed in, yet the text says that the count is
        // still going on.
        EXPECT_EQ(Assistant::sourceDetail(true, 12), QStringLiteral("Fotos werden gezählt…"));
        // Neither counting nor a total, for instance when one of the folders has no count: the
        // number stays open and is not shown as 0.
        EXPECT_EQ(Assistant::sourceDetail(false, std::nullopt), QStringLiteral("…"));
        EXPECT_EQ(Assistant::sourceDetail(false, 12345), QStringLiteral("12.345 Fotos gefunden"));
        EXPECT_EQ(Assistant::sourceDetail(false, 1234), QStringLiteral("1.234 Fotos gefunden"));
        EXPECT_EQ(Assistant::sourceDetail(false, 1234567), QStringLiteral("1.234.567 Fotos gefunden"));
        EXPECT_EQ(Assistant::sourceDetail(false, 0), QStringLiteral("0 Fotos gefunden"));
    }
    QLocale::setDefault(QLocale::c());

    EXPECT_EQ(Assistant::folderNamesLine({a, b, root}), QStringLiteral("Urlaub, Familie, /"));
    EXPECT_FALSE(Assistant::countErrorLine({a, b}, {}));
    // Keyed by the source's id, so the map's own order depends on the ids and says nothing about
    // which error is shown.
    const std::map<std::string, QString> errors = {{b.id(), QStringLiteral("Ordner fehlt")},
                                                   {a.id(), QStringLiteral("Keine Leserechte")}};
    // The order of the sources decides: the same two errors give the first folder's message, here
    // that of b and in the next line that of a.
    EXPECT_EQ(Assistant::countErrorLine({b, a}, errors), QStringLiteral("Ordner fehlt"));
    EXPECT_EQ(Assistant::countErrorLine({a, b}, errors), QStringLiteral("Keine Leserechte"));

    // True only when there is a source and each one includes its subfolders; an empty list must
    // not count as "all of them".
    EXPECT_FALSE(Assistant::includesSubfolders({}));
    EXPECT_TRUE(Assistant::includesSubfolders({a}));
    EXPECT_FALSE(Assistant::includesSubfolders({a, b}));

    EXPECT_FALSE(Assistant::pathLine(std::nullopt));
    EXPECT_EQ(Assistant::pathLine(dir / "Urlaub/Doppelte Bilder"),
              QStringLiteral("Doppelte Bilder landen in: ") + QtPaths::toQt(dir / "Urlaub/Doppelte Bilder"));
}

TEST(AssistantText, ResultSentenceAndTheFolderItOpens) {
    EXPECT_EQ(Assistant::successMessage(std::nullopt),
              QStringLiteral("Fertig! Es waren keine doppelten Fotos dabei – alles ist schon aufgeräumt."));
    // A summary that moved nothing reads like no summary at all, as long as nothing failed.
    EXPECT_EQ(Assistant::successMessage(summaryOf(0, 0)), Assistant::successMessage(std::nullopt));
    // Sizes use decimal units and the German comma: 2,400,000 bytes are 2,4 MB. One photo takes
    // the singular in both the noun and the verb.
    EXPECT_EQ(Assistant::successMessage(summaryOf(1, 2'400'000)),
              QStringLiteral(
                  "Fertig! 1 doppeltes Bild (2,4 MB) wurde in den Ordner „Doppelte Bilder“ verschoben."));
    // Kilobytes are shown without decimals, so 1,500 bytes round up to 2 KB. From two photos on
    // the sentence is in the plural.
    EXPECT_EQ(Assistant::successMessage(summaryOf(2, 1'500)),
              QStringLiteral(
                  "Fertig! 2 doppelte Bilder (2 KB) wurden in den Ordner „Doppelte Bilder“ verschoben."));
    EXPECT_EQ(Assistant::successMessage(summaryOf(12345, 3'000'000'000)),
              QStringLiteral(
                  "Fertig! 12345 doppelte Bilder (3 GB) wurden in den Ordner „Doppelte Bilder“ verschoben."));

    // The finished run's own folder comes first, because the destination may have been changed
    // since; the current folder is only the fallback.
    EXPECT_EQ(Assistant::folderToOpen("/a/Doppelte Bilder", "/b/Doppelte Bilder"), "/a/Doppelte Bilder");
    EXPECT_EQ(Assistant::folderToOpen(std::nullopt, "/b/Doppelte Bilder"), "/b/Doppelte Bilder");
    EXPECT_FALSE(Assistant::folderToOpen(std::nullopt, std::nullopt));
}

// --- Cards and controls ------------------------------------------------------------------------------

TEST_F(AssistantFixture, EachStateShowsItsCardWithItsControlsEnabled) {
    // One row gives the page and the control groups that must be usable in a state. Controls on
    // hidden pages are checked too, since their enabled state has to be right when their page
    // returns.
    struct Row {
        State state;
        Page page;
        bool cancel;      // "Abbrechen" shown
        bool undo;        // "Rückgängig machen" enabled
        bool sources;     // start and the source controls enabled, folders taken by a drop
        bool destination; // the destination controls enabled
    };
    // Scanning and planning keep the source controls on but lock the destination. Executing and
    // undoing lock both, since files are being moved then.
    const Row rows[] = {
        {State::idle, Page::steps, false, false, true, true},
        {State::scanning, Page::progress, true, false, true, false},
        {State::planning, Page::progress, true, false, true, false},
        {State::executing, Page::progress, false, false, false, false},
        {State::completed, Page::success, false, true, true, true},
        {State::undoing, Page::success, false, false, false, false},
        {State::undoingOnSteps, Page::steps, false, false, false, false},
        {State::quitting, Page::progress, false, false, false, false}, // last: it stays
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(nameOf(row.state));
        enter(row.state);
        // The page and visibility checks need the state's card to be in place, and the layout has
        // to settle before the controls are looked at.
        layOut();
        EXPECT_EQ(view->page(), row.page);
        EXPECT_EQ(visible("steps"), row.page == Page::steps);
        EXPECT_EQ(visible("progressCard"), row.page == Page::progress);
        EXPECT_EQ(visible("successCard"), row.page == Page::success);
        EXPECT_TRUE(visible("openSettings"));
        for (const char* name : {"start", "chooseSources", "addSources", "clearSources", "includeSubfolders"})
            EXPECT_EQ(child(name)->isEnabled(), row.sources) << name;
        // Only hovers with the folder, so the list of sources is the same in the next row whether
        // the drag was accepted or not.
        EXPECT_EQ(offersDrop(view.get(), QtPaths::toUrl(source("Familie"))), row.sources);
        for (const char* name : {"automaticDestination", "chooseDestination", "changeDestination"})
            EXPECT_EQ(child(name)->isEnabled(), row.destination) << name;
        if (row.page == Page::progress) {
            EXPECT_EQ(visible("cancel"), row.cancel);
            // Compares two truths, so one line checks both directions: the quitting text must
            // appear while quitting and must not appear in any other progress row.
            EXPECT_EQ(child<QLabel>("statusLine")->text() == AppModel::quittingMessage(),
                      row.state == State::quitting);
        }
        if (row.page == Page::success) {
            // Completed and undoing show the same run; the button differs only because an undo is
            // already going on in the second.
            EXPECT_EQ(child("undo")->isEnabled(), row.undo);
            EXPECT_TRUE(child("openDuplicates")->isEnabled());
            // Leaving the card waits for the undo, as the steps wait for a run.
            EXPECT_EQ(child("sortMore")->isEnabled(), row.state != State::undoing);
            EXPECT_EQ(visible("undoLine"), row.state == State::undoing);
            EXPECT_EQ(visible("undoProgress"), row.state == State::undoing);
            if (row.state == State::undoing) {
                EXPECT_EQ(child<QLabel>("undoLine")->text(),
                          QStringLiteral("Wird rückgängig gemacht … (3 von 10)"));
                // Measured against the bar's own maximum, so the test does not fix its scale: with
                // a maximum of 1000, 3 of 10 would be 300.
                EXPECT_EQ(child<QProgressBar>("undoProgress")->value(),
                          child<QProgressBar>("undoProgress")->maximum() * 3 / 10);
            }
        }
        // Without this the flags of one state would carry over into the next row and decide its
        // page.
        resetRun();
    }
}

// "Rückgängig machen" only for a run that moved something; then the card
// says what leaving it means, and the focus goes to the undo. A card with
// nothing to undo leads back to the steps.
TEST_F(AssistantFixture, OnlyACardWithSomethingToUndoOffersTheUndo) {
    const QString leaveNote =
        QStringLiteral("Nach „Weitere Fotos sortieren“ lässt sich dieser Lauf nicht mehr rückgängig machen.");
    // `undo` stands for three expectations at once: the button shows, the note about leaving
    // shows, and the button is the card's main one.
    struct Case {
        const char* what;
        RunRecord run;
        RunSummary summary;
        bool undo;
    };
    // A run without moved entries that only left copies behind. It must still offer the undo, so
    // looking at the entries alone is not enough.
    RunRecord leftCopies;
    leftCopies.leftCopies = undoableRun().entries;
    // The same entries as the first case, but already taken back: the flag has to win over the
    // list.
    RunRecord undone = undoableRun();
    undone.undone = true;
    const Case cases[] = {
        {"moved a photo", undoableRun(), summaryOf(1, 1'000), true},
        {"left copies only", leftCopies, summaryOf(0, 0, 1), true},
        {"no duplicates", RunRecord{}, summaryOf(0, 0), false},
        {"every file failed", RunRecord{}, summaryOf(0, 0, 3), false},
        {"undone", undone, summaryOf(1, 1'000), false},
    };
    addSource("Urlaub 2023");
    view->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The card needs both halves: the summary gives the sentence, the run decides on the undo.
        // They are set one after the other, so the checks wait for the layout that follows.
        model->setCompletedSummary(c.summary);
        model->setLastRun(c.run);
        layOut();
        ASSERT_EQ(view->page(), Page::success);
        EXPECT_EQ(visible("undo"), c.undo);
        EXPECT_EQ(visible("leaveNote"), c.undo);
        if (c.undo) {
            EXPECT_EQ(child<QLabel>("leaveNote")->text(), leaveNote);
        }
        // The button that gets the focus: the undo where there is one, otherwise the way back to
        // the steps.
        EXPECT_EQ(view->mainButton(), c.undo ? child("undo") : child("sortMore"));
        // Takes the summary and the run away again, so the next case opens a new card and does not
        // change an open one.
        resetRun();
    }
}

TEST_F(AssistantFixture, StepsShowTheSourcesTheirCountAndWhereDuplicatesGo) {
    // The count is grouped the German way whatever the process's locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    layOut();
    // Nothing chosen: the drop zone, no checkbox, start disabled, the
    // automatic option marked and no path line.
    EXPECT_TRUE(visible("dropZone"));
    EXPECT_FALSE(visible("includeSubfolders"));
    EXPECT_FALSE(child("start")->isEnabled());
    // The filled check mark stands for the option in force, the empty circle for the one not
    // chosen; the symbol switches further down once a destination is set.
    EXPECT_EQ(child<SymbolView>("automaticMark")->symbol(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_TRUE(visible("chooseDestination"));
    EXPECT_FALSE(visible("changeDestination"));
    EXPECT_FALSE(visible("pathLine"));

    // A destination without sources already names its folder.
    model->setDestination(source("Ziel"));
    // No source is needed for this line: the destination alone gives the base of the duplicates
    // folder.
    EXPECT_EQ(child<ElidedLabel>("pathLine")->text(), QStringLiteral("Doppelte Bilder landen in: ") +
                                                          QtPaths::toQt(source("Ziel") + "/Doppelte Bilder"));
    EXPECT_EQ(child<SymbolView>("automaticMark")->symbol(), QStringLiteral("circle"));
    EXPECT_TRUE(visible("changeDestination"));
    EXPECT_EQ(child<QLabel>("destinationName")->text(), QStringLiteral("Ziel"));
    EXPECT_EQ(child<ElidedLabel>("destinationPath")->text(), QtPaths::toQt(source("Ziel")));
    model->setDestination(std::nullopt);

    addSource("Urlaub 2023");
    EXPECT_FALSE(visible("dropZone"));
    EXPECT_EQ(child<QLabel>("sourceTitle")->text(), QStringLiteral("1 Ordner ausgewählt"));
    // With a single folder the list of names stays hidden; it appears with the second one.
    EXPECT_FALSE(visible("folderNames"));
    EXPECT_TRUE(child("start")->isEnabled());
    // Without a destination the first source takes its place, so the duplicates folder lies inside
    // "Urlaub 2023".
    EXPECT_EQ(child<ElidedLabel>("pathLine")->text(),
              QStringLiteral("Doppelte Bilder landen in: ") +
                  QtPaths::toQt(source("Urlaub 2023") + "/Doppelte Bilder"));

    addSource("Familie");
    // The id is taken from an equal ScanSource built here; it must match the one in the model, or
    // the view would not connect it with the source.
    model->setCountingSources({ScanSource(source("Familie"), true).id()});
    EXPECT_EQ(child<QLabel>("sourceTitle")->text(), QStringLiteral("2 Ordner ausgewählt"));
    // One folder still being counted is enough to show the counting text for both.
    EXPECT_EQ(child<QLabel>("sourceDetail")->text(), QStringLiteral("Fotos werden gezählt…"));
    EXPECT_TRUE(visible("folderNames"));
    EXPECT_EQ(child<QLabel>("folderNames")->text(), QStringLiteral("Urlaub 2023, Familie"));
    model->setCountingSources({});
    // Only one of the two folders has a count. Its 12000 is not shown as if it were the total; the
    // text stays open.
    model->setSourceCounts({{ScanSource(source("Urlaub 2023"), true).id(), 12000}});
    EXPECT_EQ(child<QLabel>("sourceDetail")->text(), QStringLiteral("…"));
    // Now both are known: 12000 + 345 = 12345, grouped as 12.345 although the process runs in an
    // American locale.
    model->setSourceCounts({{ScanSource(source("Urlaub 2023"), true).id(), 12000},
                            {ScanSource(source("Familie"), true).id(), 345}});
    EXPECT_EQ(child<QLabel>("sourceDetail")->text(), QStringLiteral("12.345 Fotos gefunden"));

    EXPECT_FALSE(visible("countError"));
    // "Familie" stands first here, but "Urlaub 2023" was added first, and its error is the one
    // shown.
    model->setSourceCountErrors(
        {{ScanSource(source("Familie"), true).id(), QStringLiteral("Zweiter Fehler")},
         {ScanSource(source("Urlaub 2023"), true).id(), QStringLiteral("Erster Fehler")}});
    EXPECT_TRUE(visible("countError"));
    EXPECT_EQ(child<QLabel>("countError")->text(), QStringLiteral("Erster Fehler"));

    EXPECT_FALSE(visible("statusMessage"));
    model->setStatusMessage(QStringLiteral("Prüfung abgebrochen."));
    EXPECT_TRUE(visible("statusMessage"));
    EXPECT_EQ(child<QLabel>("statusMessage")->text(), QStringLiteral("Prüfung abgebrochen."));

    // Many names take two lines at most; a long path one line, elided in the middle.
    for (int i = 0; i < 40; ++i)
        addSource(("Ordner mit einem langen Namen " + std::to_string(i)).c_str());
    // Path parts of 20 and three times 40 letters are wider than the window. The folder is never
    // created; the label only needs the text.
    const std::string deep = source("Ziel") + "/" + std::string(20, 'a') + "/" + std::string(40, 'b') + "/" +
                             std::string(40, 'c') + "/" + std::string(40, 'd');
    model->setDestination(deep);
    layOut();
    auto* names = child<QLabel>("folderNames");
    // The height is tied to the font's line spacing and not to a pixel count, so the check holds
    // for any font on the test machine.
    EXPECT_EQ(names->height(), 2 * names->fontMetrics().lineSpacing());
    // The start and the end of each text are checked because they carry the meaning: which line it
    // is, and which folder the path leads to. The cut has to fall between them.
    for (const auto& [name, start, end] :
         {std::tuple{"pathLine", "Doppelte Bilder landen in: /", "dd/Doppelte Bilder"},
          std::tuple{"destinationPath", "/", "dddd"}}) {
        auto* line = child<ElidedLabel>(name);
        EXPECT_EQ(line->height(), line->fontMetrics().height()) << name;
        // The ellipsis proves that the text really was shortened; without it the two checks below
        // would also hold for a full text.
        EXPECT_TRUE(line->shownText().contains(QChar(0x2026))) << name;
        EXPECT_TRUE(line->shownText().startsWith(QString::fromUtf8(start))) << name;
        EXPECT_TRUE(line->shownText().endsWith(QString::fromUtf8(end))) << name;
        // The shortened text has to fit the width the label got, or it would be clipped in spite
        // of the ellipsis.
        EXPECT_LE(line->fontMetrics().horizontalAdvance(line->shownText()), line->width()) << name;
    }
    // The locale belongs to the process, so leaving it changed would reach into tests that run
    // later.
    QLocale::setDefault(QLocale::c());
}

TEST_F(AssistantFixture, CheckboxReadsMixedFlagsAsOffAndAClickSetsEverySource) {
    addSource("Urlaub 2023");
    std::vector<ScanSource> sources = model->sources();
    // One source with subfolders and one without: the mixed case, which a two-state box can only
    // show as off.
    sources.emplace_back(source("Familie"), false);
    model->setSources(sources);
    layOut();
    auto* box = child<QCheckBox>("includeSubfolders");
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());

    // Showing the state writes nothing back.
    QSignalSpy sourcesChanged(model.get(), &AppModel::sourcesChanged);
    QSignalSpy optionsChanged(model.get(), &AppModel::optionsChanged);
    // Sets the box from the model. If that counted as a click, the mixed flags would be
    // overwritten just by showing them.
    view->refresh();
    EXPECT_EQ(sourcesChanged.count(), 0);
    EXPECT_EQ(optionsChanged.count(), 0);

    // Clicks near the left edge, where the box itself is. The widget can be wider than its text,
    // and a click in the empty part of a check box does nothing.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    EXPECT_TRUE(box->isChecked());
    // From mixed, one click turns the flag on for both folders; it does not flip each flag by
    // itself.
    for (const ScanSource& s : model->sources())
        EXPECT_TRUE(s.includeSubfolders) << s.url;
    model->waitForJobs();
}

// Choosing the automatic option while it is chosen changes nothing; from a
// chosen folder it saves the paths and clears the outcome.
TEST_F(AssistantFixture, AutomaticOptionSavesAndClearsTheOutcomeOnlyWhenItChangesTheDestination) {
    addSource("Urlaub 2023");
    model->setStatusMessage(QStringLiteral("Prüfung abgebrochen."));
    layOut();
    // The option is already in force, so the click must leave the status message alone.
    QTest::mouseClick(child("automaticDestination"), Qt::LeftButton);
    EXPECT_FALSE(model->destination());
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Prüfung abgebrochen."));

    model->setDestination(source("Ziel"));
    // Now a folder is chosen and the same click changes something: the destination goes, and the
    // outcome with its message goes too.
    QTest::mouseClick(child("automaticDestination"), Qt::LeftButton);
    EXPECT_FALSE(model->destination());
    EXPECT_FALSE(model->statusMessage());
    EXPECT_FALSE(visible("statusMessage"));
    // Looked up through a separate settings object. The key for the sources appears because saving
    // the paths writes sources and destination together.
    EXPECT_TRUE(test::settingsIn(dir.str())->contains(QLatin1String(AppModel::kSourcesKey)));
}

TEST_F(AssistantFixture, ButtonsCallTheirOperations) {
    layOut();
    QTest::mouseClick(child<QAbstractButton>("openSettings"), Qt::LeftButton);
    EXPECT_EQ(settingsOpened, 1);

    // Set before the click, since the fake desktop hands this answer to the next panel that is
    // opened.
    desktop->answer = {QtPaths::toUrl(source("Familie"))};
    child<QPushButton>("chooseSources")->click();
    ASSERT_EQ(desktop->panels.size(), 1u);
    EXPECT_EQ(model->sources().size(), 1u);
    // Opens a second panel with the same answer; the count of panels shows that this button leads
    // to the folder choice as well.
    child<QAbstractButton>("addSources")->click();
    EXPECT_EQ(desktop->panels.size(), 2u);
    child<QAbstractButton>("clearSources")->click();
    EXPECT_TRUE(model->sources().empty());
    desktop->answer = {QtPaths::toUrl(source("Ziel"))};
    child<QPushButton>("chooseDestination")->click();
    EXPECT_EQ(model->destination(), source("Ziel"));

    // The result card opens the completed run's folder, else the current one.
    model->setDestination(std::nullopt);
    // The sources were cleared above, so entering the state adds "Urlaub 2023", the folder that
    // the second click opens.
    enter(State::completed);
    model->setCompletedDestination(source("Ziel") + "/Doppelte Bilder");
    child<QPushButton>("openDuplicates")->click();
    // Without a completed destination the button falls back on the current duplicates folder,
    // below the first source.
    model->setCompletedDestination(std::nullopt);
    child<QPushButton>("openDuplicates")->click();
    EXPECT_EQ(desktop->openedFolders,
              (std::vector<QString>{QtPaths::toQt(source("Ziel") + "/Doppelte Bilder"),
                                    QtPaths::toQt(source("Urlaub 2023") + "/Doppelte Bilder")}));
    model->setSources({});
    enter(State::completed);
    // Entering the state has put a source back into the empty list, so it is emptied once more.
    // With neither destination nor source there is no folder to open, and the count of two must
    // not grow.
    model->setSources({});
    child<QPushButton>("openDuplicates")->click();
    EXPECT_EQ(desktop->openedFolders.size(), 2u);

    child<QPushButton>("sortMore")->click();
    EXPECT_EQ(view->page(), Page::steps);
    model->waitForJobs();
}

// Only the flag says that planning is going on; no job runs. The message must therefore come from
// the run's cancel itself and not from a job that ends later.
TEST_F(AssistantFixture, CancelWhilePlanningGoesThroughTheRunsCancel) {
    enter(State::planning);
    layOut();
    child<QPushButton>("cancel")->click();
    EXPECT_EQ(model->statusMessage(), QStringLiteral("Prüfung abgebrochen."));
}

// --- Drop --------------------------------------------------------------------------------------------

TEST_F(AssistantFixture, DropTakesOnlyLocalFoldersInEveryState) {
    // A real file, so that it is turned down for not being a folder and not for being missing.
    test::writeFile(dir / "bild.jpg", "x");
    layOut();
    // Dropped on a card inside the window, as a user would.
    QWidget* target = child("sourceTitle")->window() == view.get() ? child("dropZone") : view.get();
    EXPECT_TRUE(
        drop(target, {QtPaths::toUrl(dir / "bild.jpg"), QtPaths::toUrl(source("Familie")),
                      QUrl(QStringLiteral("https://example.org/fotos/")), QtPaths::toUrl(source("Ziel"))}));
    // Of four urls two remain, in the order of the drop: the file and the web address are left out
    // without spoiling the rest.
    EXPECT_EQ(model->sources(), (std::vector<ScanSource>{ScanSource(source("Familie"), true),
                                                         ScanSource(source("Ziel"), true)}));

    // A file or a web link alone: accepted, nothing added.
    EXPECT_TRUE(drop(view.get(),
                     {QtPaths::toUrl(dir / "bild.jpg"), QUrl(QStringLiteral("https://example.org/x.jpg"))}));
    EXPECT_EQ(model->sources().size(), 2u);

    // While the progress card shows, folders are added and the card stays.
    model->setIsPlanning(true);
    // Sent to the card and not to the view, because the card covers the place where a user would
    // let go.
    EXPECT_TRUE(drop(child("progressCard"), {QtPaths::toUrl(source("Urlaub 2023"))}));
    EXPECT_EQ(model->sources().size(), 3u);
    EXPECT_EQ(view->page(), Page::progress);
    model->waitForJobs();
}

// --- Alert -------------------------------------------------------------------------------------------

namespace {

// What a label shows, read as the label reads its text: markup as rich text.
QString shownText(const QLabel* label) {
    // Automatic text is treated the way QLabel treats it, by Qt's own guess whether it holds
    // markup. Comparing label->text() alone would miss a title drawn as rich text.
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!rich)
        return label->text();
    // Turns markup into the text a reader sees, with tags applied and entities such as &amp;
    // decoded.
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

} // namespace

// Title and message hold tags, a link and an entity, as a file name may. They must appear letter
// for letter; a label that took them for markup would lose characters.
TEST_F(AssistantFixture, AlertShowsTitleAndMessageAsWritten) {
    layOut();
    const QString title = QStringLiteral("<i>Sortieren</i> nicht möglich");
    const QString message = QStringLiteral("Die Datei „/Fotos/<b>fett</b>/<a href=\"https://example.org\">"
                                           "hier</a>.jpg“ fehlt &amp; bleibt, wo sie ist.");
    model->raiseAlert(title, message);
    QMessageBox* box = view->alertBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), title);
    // These are the object names Qt gives the labels inside its message box. They could change
    // with Qt, so the null checks below are assertions.
    auto* titleLabel = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* messageLabel = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(titleLabel, nullptr);
    ASSERT_NE(messageLabel, nullptr);
    EXPECT_EQ(shownText(titleLabel), title);
    EXPECT_EQ(shownText(messageLabel), message);
    QTest::mouseClick(box->buttons().front(), Qt::LeftButton);
}

TEST_F(AssistantFixture, AlertShowsUntilOkAndANewerOneReplacesIt) {
    layOut();
    model->raiseAlert(QStringLiteral("Keine Bilder gefunden"), QStringLiteral("Erste Nachricht"));
    // A QPointer turns null when the box is deleted, which the second alert may cause; a plain
    // pointer could not be asked afterwards.
    QPointer<QMessageBox> first = view->alertBox();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    // Modal for its window only, so other windows of the program stay usable while the alert is
    // open.
    EXPECT_EQ(first->windowModality(), Qt::WindowModal);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Keine Bilder gefunden"));
    EXPECT_EQ(shownText(first->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))),
              QStringLiteral("Erste Nachricht"));
    ASSERT_EQ(first->buttons().size(), 1);
    EXPECT_EQ(first->buttons().front()->text(), QStringLiteral("OK"));

    model->raiseAlert(QStringLiteral("Sortieren nicht möglich"), QStringLiteral("Zweite Nachricht"));
    // A widget released with deleteLater() goes only when the event loop gets to it. No loop runs
    // here, so the pending deletions are carried out by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Either outcome is fine: the old box may be gone already or merely hidden. What counts is
    // that two alerts never show at once.
    EXPECT_TRUE(!first || !first->isVisible());
    QMessageBox* second = view->alertBox();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(shownText(second->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))),
              QStringLiteral("Zweite Nachricht"));
    ASSERT_TRUE(model->alert());
    // Closing the first box must not clear the model's alert, which belongs to the second message
    // by then.
    EXPECT_EQ(model->alert()->message, QStringLiteral("Zweite Nachricht"));

    // OK works in both places: the alert leaves the model, and the view gives up its box.
    QTest::mouseClick(second->buttons().front(), Qt::LeftButton);
    EXPECT_FALSE(model->alert());
    EXPECT_EQ(view->alertBox(), nullptr);
}

// --- Keyboard, names and a large font ------------------------------------------------------------------

namespace {

// The visible controls of `root` in the order Tab reaches them.
std::vector<QWidget*> tabOrder(QWidget* root) {
    // Follows Qt's focus chain once round, from `root` back to itself. The chain also holds
    // hidden, disabled and click-only widgets and those outside `root`, so each one is filtered.
    std::vector<QWidget*> order;
    QWidget* start = root;
    QWidget* widget = root->nextInFocusChain();
    while (widget && widget != start) {
        if (widget->isVisibleTo(root) && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) &&
            root->isAncestorOf(widget))
            order.push_back(widget);
        widget = widget->nextInFocusChain();
    }
    return order;
}

// Asks the accessibility interface and not the widget, since that is where a screen reader gets
// the name. Without an interface the name is empty, and the caller's check fails.
QString accessibleName(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

} // namespace

TEST_F(AssistantFixture, TabReachesEveryControlInReadingOrderAndEachHasAName) {
    struct Page {
        std::function<void()> enter;
        std::vector<const char*> order;
    };
    // The pages build on each other: the folder and destination of the second stay for the rest.
    // "start" is missing from the first list because it is disabled without a source, and
    // "changeDestination" replaces "chooseDestination" once a folder is set.
    const Page pages[] = {
        {[] {}, {"openSettings", "chooseSources", "automaticDestination", "chooseDestination"}},
        {[this] {
             addSource("Urlaub 2023");
             model->setDestination(source("Ziel"));
         },
         {"openSettings", "addSources", "clearSources", "includeSubfolders", "automaticDestination",
          "changeDestination", "start"}},
        {[this] { enter(State::scanning); }, {"openSettings", "cancel"}},
        {[this] {
             // Ends the scan of the page before; otherwise the run would still be going when the
             // finished state is entered.
             resetRun();
             enter(State::completed);
         },
         {"openSettings", "openDuplicates", "undo", "sortMore"}},
    };
    for (const Page& page : pages) {
        page.enter();
        layOut();
        std::vector<std::string> names;
        for (QWidget* widget : tabOrder(view.get())) {
            names.push_back(widget->objectName().toStdString());
            EXPECT_FALSE(accessibleName(widget).isEmpty()) << names.back();
        }
        // The whole list is compared, so an extra control in the tab order fails the test just
        // like a missing or misplaced one.
        EXPECT_EQ(names, std::vector<std::string>(page.order.begin(), page.order.end()));
    }
    EXPECT_EQ(accessibleName(child("openSettings")), QStringLiteral("Einstellungen (Strg+,)"));
    EXPECT_EQ(child("openSettings")->toolTip(), QStringLiteral("Einstellungen (Strg+,)"));
}

namespace {

// Widgets of `root` whose text or frame does not fit the room they got.
std::vector<std::string> cutOff(QWidget* root) {
    std::vector<std::string> problems;
    const QRect area = root->rect();
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // Hidden widgets keep old sizes that mean nothing, and a message box is a window of its
        // own that need not lie inside `root`.
        if (!widget->isVisibleTo(root) || qobject_cast<QMessageBox*>(widget))
            continue;
        // Mapped into the coordinates of `root`, because a nested widget's own position is
        // relative to its parent.
        const QRect frame(widget->mapTo(root, QPoint(0, 0)), widget->size());
        // Widgets without an object name are reported by their class, so a failure still says
        // where to look.
        const std::string name =
            (widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                            : widget->objectName())
                .toStdString();
        if (!area.contains(frame))
            problems.push_back(name + " leaves the window");
        // A wrapping label can be as narrow as it likes but needs the height for that width. One
        // that does not wrap must get both its full width and its full height.
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            const int needed =
                label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
            if (label->height() < needed ||
                (!label->wordWrap() && label->width() < label->sizeHint().width()))
                problems.push_back(name + " \"" + label->text().toStdString() + "\" is cut");
        } else if (qobject_cast<QAbstractButton*>(widget) && !qobject_cast<OptionRow*>(widget)) {
            // Other buttons are measured against their size hint. An OptionRow is left out of this
            // check, but its visible child widgets are still visited by the loop.
            if (widget->width() < widget->sizeHint().width() ||
                widget->height() < widget->sizeHint().height())
                problems.push_back(name + " is cut");
        }
    }
    return problems;
}

} // namespace

TEST_F(AssistantFixture, NothingIsCutOffAtOneAndAHalfTimesTheFont) {
    addSource("Urlaub 2023");
    addSource("Familie");
    model->setDestination(source("Ziel"));
    model->setSourceCounts({{ScanSource(source("Urlaub 2023"), true).id(), 12000},
                            {ScanSource(source("Familie"), true).id(), 345}});
    model->setSourceCountErrors(
        {{ScanSource(source("Familie"), true).id(), QStringLiteral("Keine Leserechte")}});
    model->setStatusMessage(QStringLiteral("Prüfung abgebrochen."));
    // Measured with the same content as the large view later, so the difference in height comes
    // from the font alone.
    const int normalHeight = view->heightForWidth(MainWindow::kWidth);

    // The desktop's font is the application font the windows start with.
    const QFont normal = QApplication::font();
    QFont large = normal;
    // Scaled from the current font, so 10 points become 15; the test does not depend on the
    // machine's font size.
    large.setPointSizeF(normal.pointSizeF() * 1.5);
    QApplication::setFont(large);
    // Built anew under the large font, as happens at a program start. The old view is destroyed
    // only after the new one exists; both may watch the same model for that moment.
    view = std::make_unique<AssistantView>(*model, [] {});
    view->setFixedWidth(MainWindow::kWidth);
    // Guards the test itself: if the font had no effect, the checks for cut-off texts would pass
    // without testing anything.
    EXPECT_GT(view->heightForWidth(MainWindow::kWidth), normalHeight);
    for (const State state : {State::idle, State::scanning, State::executing, State::completed}) {
        SCOPED_TRACE(nameOf(state));
        enter(state);
        layOut();
        // Compared with an empty list and not tested for emptiness, so a failure prints the
        // widgets and texts concerned.
        EXPECT_EQ(cutOff(view.get()), std::vector<std::string>{});
        const QString name =
            state == State::idle ? QStringLiteral("steps") : QString::fromLatin1(nameOf(state));
        EXPECT_TRUE(view->grab().toImage().save(
            QStringLiteral(KESTRAVA_TEST_OUTPUT_DIR "/assistant-%1-large-light.png").arg(name)));
        resetRun();
    }
    // The application font is shared by all tests in this process and has to go back. Only
    // non-fatal checks stand before this line, so it is reached after a failure too.
    QApplication::setFont(normal);
}

// Strg+O, folders chosen in the panel, the panel closed: the focus is on the
// start button, the next step's main button, never on the settings gear.
TEST(AssistantWindow, AfterChoosingFoldersTheFocusIsOnTheStartButton) {
    const struct {
        const char* what;
        const char* focusedBefore; // where the focus was when Strg+O was pressed; none: nowhere
    } cases[] = {{"from „Ordner auswählen…“", "chooseSources"},
                 {"from the gear", "openSettings"},
                 {"from nowhere", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        fs::create_directories(dir / "Fotos");
        AppServices services = test::fakeServices(dir.str());
        // The one real service here: the test needs a true file dialog, since opening and closing
        // it is what moves the focus.
        services.chooseFolders = AppServices::real().chooseFolders;
        KestravaApp app(std::move(services), test::noHooks());
        MainWindow& window = app.mainWindow();
        window.show();
        window.activateWindow();
        // Qt reports a focus widget only for an active window, so without activation the final
        // check could never succeed.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        const auto find = [&](const char* name) { return window.findChild<QWidget*>(QLatin1String(name)); };
        if (c.focusedBefore)
            find(c.focusedBefore)->setFocus(Qt::TabFocusReason);
        else if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
        QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
        QFileDialog* dialog = nullptr;
        // The condition also stores the dialog it finds. The dialog may open some time after the
        // key press, so it is waited for and not expected at once.
        ASSERT_TRUE(test::waitUntil([&] { return (dialog = window.findChild<QFileDialog*>()) != nullptr; }));
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        dialog->selectFile(QtPaths::toQt(dir / "Fotos"));
        // accept() is protected in QFileDialog, so it is called by name through the meta-object,
        // which does not look at access.
        QMetaObject::invokeMethod(dialog, "accept");
        // The folder reaches the model only after the dialog has closed, and the start button is
        // enabled by that; the focus is therefore checked later.
        ASSERT_TRUE(test::waitUntil([&] { return app.model().sources().size() == 1u; }));
        // The window manager gives the window back its activation.
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // Waits, because the focus may move once more when the window becomes active again. On
        // failure the name of the control that has the focus is printed.
        EXPECT_TRUE(test::waitUntil([&] { return QApplication::focusWidget() == find("start"); },
                                    std::chrono::seconds(2)))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                            : std::string("no control"));
        app.model().waitForJobs();
    }
}

TEST(AssistantWindow, WindowKeepsItsWidthAndFollowsTheContentsHeight) {
    test::TempDir dir;
    KestravaApp app(test::fakeServices(dir.str()), test::noHooks());
    MainWindow& window = app.mainWindow();
    window.show();
    QCoreApplication::processEvents();
    const int stepsHeight = window.height();
    EXPECT_EQ(window.width(), MainWindow::kWidth);
    // The height comes from the content, below the menu bar.
    const int menuHeight = window.menuBar() ? window.menuBar()->height() : 0;
    // Equality and not a minimum: a window taller than its content would leave an empty strip
    // below the card.
    EXPECT_EQ(stepsHeight, window.content().sizeHint().height() + menuHeight);

    app.model().setIsPlanning(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.width(), MainWindow::kWidth);
    // Shows that the window also shrinks: the progress card is shorter than the steps, and keeping
    // the old height would fail here.
    EXPECT_LT(window.height(), stepsHeight);
    EXPECT_EQ(window.height(), window.content().sizeHint().height() + menuHeight);

    app.model().setIsPlanning(false);
    QCoreApplication::processEvents();
    // Back on the steps the first height returns exactly, so nothing is added or lost by going
    // there and back.
    EXPECT_EQ(window.height(), stepsHeight);
}

namespace {

// The heights a widget is given, in order.
class HeightLog : public QObject {
  public:
    // Registers itself as an event filter on the widget. Qt removes the filter when the log is
    // destroyed, so a log can live for one step only.
    explicit HeightLog(QWidget* widget) { widget->installEventFilter(this); }
    std::vector<int> heights;

  protected:
    // Records and returns false, so the widget still handles the event; returning true would
    // swallow the resize and change what is being measured.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            heights.push_back(static_cast<QResizeEvent*>(event)->size().height());
        return false;
    }
};

} // namespace

// After every change of card, and of a card's content, the window is as
// tall as its content asks, and it gets there in one step: never the height
// of both cards at once or of a card not yet filled in. Also at one and a
// half times the font.
TEST(AssistantWindow, ChangingTheCardGoesStraightToTheNewHeight) {
    const QFont normal = QApplication::font();
    // The font is set before the app is built, and each scale gets its own app, so no size from
    // the first round is carried into the second.
    for (const double scale : {1.0, 1.5}) {
        SCOPED_TRACE(scale);
        QFont font = normal;
        font.setPointSizeF(normal.pointSizeF() * scale);
        QApplication::setFont(font);
        test::TempDir dir;
        fs::create_directories(dir / "Fotos");
        fs::create_directories(dir / "Familie");
        KestravaApp app(test::fakeServices(dir.str()), test::noHooks());
        AppModel& model = app.model();
        MainWindow& window = app.mainWindow();
        window.show();
        QCoreApplication::processEvents();
        // Worked out anew at each call, since the content's size hint changes with the card.
        auto contentHeight = [&] {
            const int menuHeight = window.menuBar() ? window.menuBar()->height() : 0;
            return window.content().sizeHint().height() + menuHeight;
        };
        EXPECT_EQ(window.height(), contentHeight());
        // The steps run in this order, each from the state the one before left, and together they
        // lead back to an empty window.
        const struct {
            const char* name;
            std::function<void()> change;
        } changes[] = {
            {"a first folder", [&] { model.setSources({ScanSource(dir / "Fotos", true)}); }},
            {"a second folder",
             [&] {
                 model.setSources({ScanSource(dir / "Fotos", true), ScanSource(dir / "Familie", true)});
             }},
            {"a status line", [&] { model.setStatusMessage(QStringLiteral("Prüfung abgebrochen.")); }},
            {"steps to progress", [&] { model.setIsPlanning(true); }},
            {"progress to steps", [&] { model.setIsPlanning(false); }},
            {"steps to success",
             [&] {
                 // Two assignments for one change of card. The window must not settle on a height
                 // for the summary alone before the run's undo has been filled in.
                 model.setCompletedSummary(summaryOf(2, 2'400'000));
                 model.setLastRun(undoableRun());
             }},
            {"success to steps", [&] { model.resetOutcome(); }},
            {"no folders", [&] { model.setSources({}); }},
        };
        for (const auto& change : changes) {
            SCOPED_TRACE(change.name);
            // Taken before the change, because the old height is the one other value the window
            // may still be given.
            const int before = window.height();
            HeightLog log(&window);
            change.change();
            // Layout and resize happen when the posted events are handled; the log has to exist by
            // then to see each step on the way.
            QCoreApplication::processEvents();
            const int after = window.height();
            // With heights of 600 before and 400 after, a short 1000 for both cards at once would
            // end correctly here but be caught in the log below.
            EXPECT_EQ(after, contentHeight());
            EXPECT_EQ(window.width(), MainWindow::kWidth);
            // Each height given is the old or the new one.
            for (const int height : log.heights)
                EXPECT_TRUE(height == before || height == after)
                    << height << " between " << before << " and " << after;
        }
    }
    QApplication::setFont(normal);
}

// --- Pictures ----------------------------------------------------------------------------------------

TEST_F(AssistantFixture, WritesPicturesOfEveryCardInLightAndDark) {
    struct Picture {
        const char* name;
        std::function<void()> enter;
    };
    // Each row starts from the steps, but folders and destination set in "steps-chosen" stay for
    // the later pictures. Quitting has to remain the last row.
    const Picture pictures[] = {
        {"steps-empty", [] {}},
        {"steps-chosen",
         [this] {
             addSource("Urlaub 2023");
             addSource("Familie");
             model->setDestination(source("Ziel"));
             model->setSourceCounts({{ScanSource(source("Urlaub 2023"), true).id(), 12000},
                                     {ScanSource(source("Familie"), true).id(), 345}});
             model->setSourceCountErrors({{ScanSource(source("Familie"), true).id(),
                                           QStringLiteral("Der Ordner ist nicht lesbar.")}});
             model->setStatusMessage(QStringLiteral("Prüfung abgebrochen."));
         }},
        {"scanning", [this] { enter(State::scanning); }},
        {"planning", [this] { enter(State::planning); }},
        {"executing", [this] { enter(State::executing); }},
        {"success", [this] { enter(State::completed); }},
        {"success-partial",
         [this] {
             enter(State::completed);
             // Replaces the summary that entering the state has set; the run and its undo stay, so
             // the card shows failures next to a usable undo.
             model->setCompletedSummary(summaryOf(108, 78'400'000, 215));
         }},
        {"success-interrupted",
         [this] {
             enter(State::completed);
             model->setCompletedSummary(summaryOf(801, 612'000'000, 0, true));
         }},
        {"success-left-copies",
         [this] {
             enter(State::completed);
             RunSummary summary = summaryOf(40, 31'000'000, 3);
             // Two copies left behind among the three failures; the field has no parameter in
             // summaryOf(), so it is set here.
             summary.leftCopies = 2;
             model->setCompletedSummary(summary);
         }},
        {"success-nothing-moved",
         [this] {
             enter(State::completed);
             model->setCompletedSummary(summaryOf(0, 0, 157));
             // An empty record takes the undo away, which fits a run in which all files failed.
             model->setLastRun(RunRecord{});
         }},
        {"success-no-duplicates",
         [this] {
             enter(State::completed);
             model->setCompletedSummary(summaryOf(0, 0));
             model->setLastRun(RunRecord{});
         }},
        {"success-undo-interrupted",
         [this] {
             enter(State::completed);
             RunSummary summary = summaryOf(801, 612'000'000, 0, true);
             // The card after an undo that stopped half way: 801 moved at first, 25 of them still
             // in the folder.
             summary.stillInFolder = 25;
             model->setCompletedSummary(summary);
         }},
        {"success-undo-incomplete",
         [this] {
             enter(State::completed);
             RunSummary summary = summaryOf(801, 612'000'000);
             // Unlike the case above, the undo came to its end but could not bring everything
             // back, so a flag goes with the 24 files that remain.
             summary.undoIncomplete = true;
             summary.stillInFolder = 24;
             model->setCompletedSummary(summary);
         }},
        {"success-recovery-note",
         [this] {
             enter(State::completed);
             RunSummary summary = summaryOf(155, 120'000'000, 0, true);
             summary.movedFiles = 155;
             // A long note with a path in it, to show how the card wraps a text that is much wider
             // than the window.
             summary.recoveryNotes = {"DSC00418.jpg: Lauf abgebrochen – die Datei im Zielordner stammt nicht "
                                      "nachweislich von diesem Lauf und bleibt wie das Original erhalten: "
                                      "/media/anna/KAMERA/Doppelte Bilder/DSC00418 (2).jpg"};
             model->setCompletedSummary(summary);
         }},
        {"undoing", [this] { enter(State::undoing); }},
        {"undoing-steps", [this] { enter(State::undoingOnSteps); }},
        {"quitting", [this] { enter(State::quitting); }}, // last: it stays
    };
    const Theme& theme = Theme::resolve(QStringLiteral("blue"));
    for (const Picture& picture : pictures) {
        // The state is entered once for both pictures; only the palette changes between them, so
        // light and dark show the same content.
        picture.enter();
        for (const bool dark : {false, true}) {
            view->setPalette(Palettes::themed(theme, dark, QColor(0x30, 0x8c, 0xc6)));
            layOut();
            const QImage image = view->grab().toImage();
            // Holds for a device pixel ratio of 1; a scaled screen would give an image with more
            // pixels than the view's width.
            EXPECT_EQ(image.width(), MainWindow::kWidth);
            // Saving is checked as well: a missing output folder makes save() return false without
            // any other sign.
            EXPECT_TRUE(image.save(QStringLiteral(KESTRAVA_TEST_OUTPUT_DIR "/assistant-%1-%2.png")
                                       .arg(QLatin1String(picture.name),
                                            dark ? QStringLiteral("dark") : QStringLiteral("light"))));
        }
        resetRun();
    }
    // The alert, as the window shows it.
    view->setPalette(Palettes::themed(theme, false, QColor(0x30, 0x8c, 0xc6)));
    model->raiseAlert(QStringLiteral("Sortieren nicht möglich"),
                      QStringLiteral("Im Zielordner ist nicht genug Platz frei: 2,4 MB werden gebraucht."));
    ASSERT_NE(view->alertBox(), nullptr);
    // The box is a window of its own and is not part of the view's picture, so it gets the palette
    // and its own grab.
    view->alertBox()->setPalette(view->palette());
    EXPECT_TRUE(view->alertBox()->grab().toImage().save(
        QStringLiteral(KESTRAVA_TEST_OUTPUT_DIR "/assistant-alert-light.png")));
}
