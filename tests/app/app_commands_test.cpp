// The menus of the main window, their access keys and the About box, folders
// handed over while files move, and quitting while a run is under way.
#include "app/App.hpp"
#include "app/AppIcon.hpp"
#include "app/model/QtPaths.hpp"
#include "support/FakeServices.hpp"
#include "support/RunFixture.hpp"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <gtest/gtest.h>

using namespace kestrava;
using namespace kestrava::app;
namespace fs = std::filesystem;

namespace {

// A fixture whose execution waits at a gate until the test opens it.
struct HeldRun {
    test::RunFixture fixture;
    test::Gate gate;
    // Tells the test that the run has reached its execution. It is atomic because the execution
    // waits on another thread while the test polls.
    std::atomic<bool> executing = false;

    // The hold is set up here, before a test hands fixture.services to the app.
    HeldRun() { fixture.holdExecution(gate, executing); }
};

} // namespace

TEST(AppCommands, MenusHaveTheCommandsWithTheirShortcuts) {
    test::TempDir dir;
    KestravaApp app(test::fakeServices(dir.str()), test::noHooks());
    AppCommands& commands = app.commands();
    const QList<QAction*> bar = app.mainWindow().menuBar()->actions();
    ASSERT_EQ(bar.size(), 3);
    EXPECT_EQ(bar[0]->menu(), &commands.fileMenu());
    EXPECT_EQ(bar[1]->menu(), &commands.editMenu());
    EXPECT_EQ(bar[2]->menu(), &commands.helpMenu());
    EXPECT_EQ(commands.fileMenu().title(), QStringLiteral("&Datei"));
    EXPECT_EQ(commands.editMenu().title(), QStringLiteral("&Bearbeiten"));
    EXPECT_EQ(commands.helpMenu().title(), QStringLiteral("&Hilfe"));
    struct Item {
        QMenu* menu;
        QAction* action;
        const char* text;
        QKeySequence shortcut;
    };
    // The texts are UTF-8 because of "…" and "Ü", hence fromUtf8 below. The empty sequence of the
    // last entry demands that the About item has no shortcut.
    const Item items[] = {
        {&commands.fileMenu(), &commands.chooseSources(), "&Ordner auswählen…",
         QKeySequence(QStringLiteral("Ctrl+O"))},
        {&commands.fileMenu(), &commands.chooseDestination(), "&Zielordner wählen…",
         QKeySequence(QStringLiteral("Ctrl+Shift+O"))},
        {&commands.fileMenu(), &commands.startScan(), "Bilder &sortieren",
         QKeySequence(QStringLiteral("Ctrl+R"))},
        {&commands.fileMenu(), &commands.quit(), "&Beenden", QKeySequence(QStringLiteral("Ctrl+Q"))},
        {&commands.editMenu(), &commands.undo(), "&Rückgängig machen",
         QKeySequence(QStringLiteral("Ctrl+Z"))},
        {&commands.editMenu(), &commands.settings(), "&Einstellungen…",
         QKeySequence(QStringLiteral("Ctrl+,"))},
        {&commands.helpMenu(), &commands.about(), "Ü&ber Kestrava", QKeySequence()},
    };
    // Checks that the item is in its menu, not where; only the two positions after the loop are
    // fixed.
    for (const Item& item : items) {
        SCOPED_TRACE(item.text);
        EXPECT_EQ(item.action->text(), QString::fromUtf8(item.text));
        EXPECT_EQ(item.action->shortcut(), item.shortcut);
        EXPECT_TRUE(item.menu->actions().contains(item.action));
    }
    // "Beenden" ends the menu "Datei"; "Bearbeiten" begins with undo.
    EXPECT_EQ(commands.fileMenu().actions().constLast(), &commands.quit());
    EXPECT_EQ(commands.editMenu().actions().constFirst(), &commands.undo());

    commands.settings().trigger();
    EXPECT_TRUE(app.settingsWindow().isVisible());
}

// The access key of a menu or item text ("&Datei": D), empty when it has none.
static QKeySequence accessKey(const QString& text) {
    // Gives Alt with the letter after the "&", in upper case: "Ü&ber Kestrava" becomes Alt+B.
    return QKeySequence::mnemonic(text);
}

TEST(AppCommands, EveryMenuAndItemHasItsOwnAccessKey) {
    test::TempDir dir;
    KestravaApp app(test::fakeServices(dir.str()), test::noHooks());
    AppCommands& commands = app.commands();
    // Keys must differ only within one list, so it is called once for each menu and once for the
    // bar. "&Bearbeiten" in the bar and "&Beenden" in the file menu may both use Alt+B, since they
    // are never compared.
    const auto unique = [](const QString& where, const QStringList& texts) {
        QList<QKeySequence> seen;
        for (const QString& text : texts) {
            const QKeySequence key = accessKey(text);
            EXPECT_FALSE(key.isEmpty())
                << where.toStdString() << ": " << text.toStdString() << " has no access key";
            EXPECT_FALSE(seen.contains(key))
                << where.toStdString() << ": " << text.toStdString() << " shares its access key";
            seen.append(key);
        }
    };
    QStringList titles;
    for (const QAction* entry : app.mainWindow().menuBar()->actions()) {
        titles.append(entry->text());
        QStringList items;
        for (const QAction* item : entry->menu()->actions())
            if (!item->isSeparator())
                items.append(item->text());
        unique(entry->text(), items);
    }
    unique(QStringLiteral("menu bar"), titles);

    // The start item keeps its key while it reads "Sortierung abbrechen".
    app.model().scan().start(ScanRequest{}, {});
    // The scan started above needs no sources; it is there only to switch the text of the item.
    EXPECT_EQ(commands.startScan().text(), QStringLiteral("&Sortierung abbrechen"));
    // The "&" stands before "S" in one text and "s" in the other, yet both give Alt+S, as the case
    // of the letter does not count.
    EXPECT_EQ(accessKey(commands.startScan().text()), accessKey(QStringLiteral("Bilder &sortieren")));
    app.model().scan().cancel();
}

TEST(AppCommands, KeyboardOpensTheFileMenuAndTheSettings) {
    test::TempDir dir;
    KestravaApp app(test::fakeServices(dir.str()), test::noHooks());
    MainWindow& window = app.mainWindow();
    window.show();
    window.activateWindow();
    // Shortcuts and access keys reach only the active window, so sending keys earlier would make
    // the test depend on timing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QTest::keyClick(&window, Qt::Key_D, Qt::AltModifier);
    ASSERT_TRUE(test::waitUntil([&] { return app.commands().fileMenu().isVisible(); }));
    EXPECT_EQ(QApplication::activePopupWidget(), &app.commands().fileMenu());
    // Sent to the menu and not to the window, because an open popup takes the keyboard.
    QTest::keyClick(&app.commands().fileMenu(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return !app.commands().fileMenu().isVisible(); }));

    // The popup may have taken the activation with it, and Ctrl+, needs the window active again.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_FALSE(app.settingsWindow().isVisible());
    QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(app.settingsWindow().isVisible());
    app.settingsWindow().close();
}

TEST(AppCommands, AboutBoxShowsTheIconAndWhatTheProgramDoes) {
    test::TempDir dir;
    KestravaApp app(test::fakeServices(dir.str()), test::noHooks());
    app.commands().about().trigger();
    // The box is looked up right after trigger(), so the command has to open it without blocking
    // until it is closed.
    auto* about = app.mainWindow().findChild<QMessageBox*>(QStringLiteral("about"));
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowTitle(), QStringLiteral("Über Kestrava"));
    // Compares only up to "Version ", so a new version number does not break the test.
    EXPECT_TRUE(about->text().startsWith(QStringLiteral(
        "Kestrava findet doppelte Fotos in den Ordnern, die du auswählst, und verschiebt die überzähligen "
        "Kopien in den Ordner „Doppelte Bilder“ – die beste Kopie bleibt, wo sie ist.\n\nVersion ")))
        << about->text().toStdString();
    // The icon is the application's own drawing, as the windows show it.
    const QImage shown = about->iconPixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    // Both pictures were brought to ARGB32 because QImage also compares the format; equal pixels
    // in different formats would count as different.
    ASSERT_FALSE(shown.isNull());
    // Drawn with the pixel ratio of the box, so that the sizes agree on a scaled screen: at a
    // ratio of 2, 64 by 64 becomes 128 by 128 pixels.
    const QImage drawing = QIcon(bundledApplicationIconPath())
                               .pixmap(QSize(64, 64), about->devicePixelRatioF())
                               .toImage()
                               .convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(shown, drawing);
    const QImage window = app.mainWindow()
                              .windowIcon()
                              .pixmap(QSize(64, 64), about->devicePixelRatioF())
                              .toImage()
                              .convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(window, drawing);
    // Equal cache keys mean that both windows share one icon, so its pixels need no second
    // comparison.
    EXPECT_EQ(app.settingsWindow().windowIcon().cacheKey(), app.mainWindow().windowIcon().cacheKey());
    about->close();
}

TEST(AppCommands, SortItemFollowsSourcesAndTheScan) {
    test::TempDir dir;
    test::Gate scanGate;
    AppServices services = test::fakeServices(dir.str());
    // Waits at the gate and ignores the stop token, so the scan stays under way until the test is
    // done with it.
    services.scan = [&](const ScanRequest&, const ScanPipeline::ProgressHandler&, std::stop_token) {
        scanGate.waitOpen();
        return ScanResult{};
    };
    KestravaApp app(std::move(services), test::noHooks());
    QAction& sort = app.commands().startScan();
    EXPECT_FALSE(sort.isEnabled()); // no sources, no scan

    // A scan without sources (the seed mode's, say) can still be cancelled.
    app.model().scan().start(ScanRequest{}, {});
    EXPECT_EQ(sort.text(), QStringLiteral("&Sortierung abbrechen"));
    EXPECT_TRUE(sort.isEnabled());
    sort.trigger();
    // Holds although the scan function is still waiting at its gate: cancelling does not wait for
    // the worker to return.
    EXPECT_FALSE(app.model().scan().isScanning());
    EXPECT_EQ(app.model().statusMessage(), QStringLiteral("Prüfung abgebrochen."));
    EXPECT_EQ(sort.text(), QStringLiteral("Bilder &sortieren"));
    // Back to sorting, the item depends on the sources again, and there are none yet.
    EXPECT_FALSE(sort.isEnabled());
    // Lets the cancelled call return; otherwise waitForJobs() at the end would not come back.
    scanGate.open();

    fs::create_directories(dir / "Fotos");
    app.model().addSources({QtPaths::toUrl(dir / "Fotos")});
    EXPECT_TRUE(sort.isEnabled());
    app.model().waitForJobs();
}

// Strg+Z is the result card's "Rückgängig machen": there exactly when the
// card offers it, and doing the same.
TEST(AppCommands, UndoItemIsTheResultCardsUndo) {
    test::RunFixture fixture;
    KestravaApp app(fixture.services, test::noHooks());
    AppModel& model = app.model();
    MainWindow& window = app.mainWindow();
    QAction& undo = app.commands().undo();
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* button = window.findChild<QPushButton*>(QStringLiteral("undo"));
    ASSERT_NE(button, nullptr);
    // The button counts as an offer only when it is both visible and enabled; the menu item is
    // compared with this at each stage.
    const auto cardOffers = [&] { return button->isVisible() && button->isEnabled(); };
    // The file that shows what really happened on disk: gone after the run, back after the undo.
    const std::string copy = fixture.photos + "/a kopie.jpg";

    model.addSources({QtPaths::toUrl(fixture.photos)});
    EXPECT_FALSE(undo.isEnabled());
    EXPECT_FALSE(cardOffers());
    model.startScan();
    EXPECT_FALSE(undo.isEnabled()); // the progress card
    ASSERT_TRUE(test::waitUntil([&] { return cardOffers(); }));
    EXPECT_TRUE(undo.isEnabled());
    ASSERT_FALSE(fs::exists(copy));

    // Uses the shortcut and not the button, so the path through the menu item is what gets tested.
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    // True as soon as the key press returns. From then until the undo ends neither place offers
    // it, so it cannot be started twice.
    EXPECT_TRUE(model.isUndoing());
    EXPECT_FALSE(cardOffers());
    EXPECT_FALSE(undo.isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return !model.isUndoing(); }));
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_FALSE(button->isVisible()); // the steps again
    EXPECT_FALSE(undo.isEnabled());

    // A run left with "Weitere Fotos sortieren" is no longer offered.
    model.startScan();
    ASSERT_TRUE(test::waitUntil([&] { return cardOffers(); }));
    EXPECT_TRUE(undo.isEnabled());
    // Leaving the card gives up the undo at once, without waiting for a job.
    window.findChild<QPushButton*>(QStringLiteral("sortMore"))->click();
    EXPECT_FALSE(cardOffers());
    EXPECT_FALSE(undo.isEnabled());

    // A run that moved nothing has no undo, on the card or in the menu.
    fixture.names = {"a.jpg"};
    model.startScan();
    ASSERT_TRUE(test::waitUntil([&] { return model.lastRun() && !model.isExecuting(); }));
    // The card itself still appears after such a run; only its undo button is missing.
    EXPECT_TRUE(window.findChild<QWidget*>(QStringLiteral("successCard"))->isVisible());
    EXPECT_FALSE(button->isVisible());
    EXPECT_FALSE(undo.isEnabled());
    model.waitForJobs();
}

TEST(AppCommands, WhileFilesMoveTheCommandsAreDisabledAndHandedOverFoldersWait) {
    HeldRun run;
    // The folder has to exist, because files and missing paths that are handed over are dropped.
    fs::create_directories(run.fixture.dir / "Neu");
    KestravaApp app(run.fixture.services, test::noHooks());
    AppModel& model = app.model();
    app.mainWindow().show();
    // Folders also wait as long as the delegate has no model. With the model recorded first, the
    // run is the only reason left for them to wait.
    ASSERT_TRUE(test::waitUntil([&] { return app.delegate().currentModel() == &model; }));
    model.addSources({QtPaths::toUrl(run.fixture.photos)});
    model.startScan();
    ASSERT_TRUE(test::waitUntil([&] { return run.executing.load(); }));

    EXPECT_FALSE(app.commands().startScan().isEnabled());
    EXPECT_FALSE(app.commands().chooseSources().isEnabled());
    EXPECT_FALSE(app.commands().chooseDestination().isEnabled());
    app.delegate().openFolders({QtPaths::toUrl(run.fixture.dir / "Neu")});
    // The condition never holds, so this simply lets 50 ms pass in which a folder added too early
    // would show up. The result is of no interest.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(model.sources().size(), 1u);

    run.gate.open();
    // Nothing is handed over again: the waiting folder joins by itself once the run has ended,
    // making two sources.
    ASSERT_TRUE(test::waitUntil([&] { return model.sources().size() == 2u; }));
    EXPECT_TRUE(app.commands().startScan().isEnabled());
    EXPECT_TRUE(app.commands().chooseSources().isEnabled());
    EXPECT_TRUE(app.commands().chooseDestination().isEnabled());
    model.waitForJobs();
}

TEST(AppCommands, QuitDuringARunWaitsForItWithTheWindowOpen) {
    HeldRun run;
    KestravaApp app(run.fixture.services, test::noHooks());
    AppModel& model = app.model();
    app.mainWindow().show();
    model.addSources({QtPaths::toUrl(run.fixture.photos)});
    model.startScan();
    ASSERT_TRUE(test::waitUntil([&] { return run.executing.load(); }));

    // Noted inside the event loop and checked after it, because by then the run is over and the
    // state can no longer be seen.
    bool quittingShown = false;
    bool stayedOpen = false;
    // Posted, so that the close happens once exec() is running and there is a loop to quit.
    QTimer::singleShot(0, [&] {
        // Closing the last window asks for the quit; the window stays and says why.
        app.mainWindow().close();
        quittingShown = model.isQuitting() && model.isExecuting();
        stayedOpen = app.mainWindow().isVisible();
        app.commands().quit().trigger(); // asking again changes nothing
        // Keeps the run held for another 50 ms after both requests, so a quit that did not wait
        // would end the loop with the run unfinished.
        QTimer::singleShot(50, [&] { run.gate.open(); });
    });
    // Turns a quit that never comes into exit code 2, which fails the check below instead of
    // hanging the test.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(quittingShown);
    EXPECT_TRUE(stayedOpen);
    // The second quit request must not have started the run again.
    EXPECT_EQ(run.fixture.executions, 1);
    EXPECT_FALSE(model.isExecuting());
    // The finished run is in the store, so quitting waited for its record as well as for the
    // files.
    EXPECT_EQ(model.runStore().loadAll().size(), 1u);
}
