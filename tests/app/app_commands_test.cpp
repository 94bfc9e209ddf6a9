// The menu "Datei" of the main window, folders handed over while files move,
// and quitting while a run is under way.
#include "app/App.hpp"
#include "app/model/QtPaths.hpp"
#include "support/FakeServices.hpp"
#include "support/RunFixture.hpp"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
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
    std::atomic<bool> executing = false;

    HeldRun() {
        fixture.beforeExecute = [this] {
            executing = true;
            gate.waitOpen();
        };
    }
};

} // namespace

TEST(AppCommands, FileMenuHasTheCommandsWithTheirShortcuts) {
    test::TempDir dir;
    KestravaApp app(test::fakeServices(dir.str()), test::noHooks());
    AppCommands& commands = app.commands();
    EXPECT_EQ(commands.fileMenu().title(), QStringLiteral("Datei"));
    struct Item {
        QAction* action;
        const char* text;
        QKeySequence shortcut;
    };
    const Item items[] = {
        {&commands.chooseSources(), "Ordner auswählen…", QKeySequence(QStringLiteral("Ctrl+O"))},
        {&commands.chooseDestination(), "Zielordner wählen…", QKeySequence(QStringLiteral("Ctrl+Shift+O"))},
        {&commands.startScan(), "Bilder sortieren", QKeySequence(QStringLiteral("Ctrl+R"))},
        {&commands.settings(), "Einstellungen…", QKeySequence(QStringLiteral("Ctrl+,"))},
        {&commands.about(), "Über Kestrava", QKeySequence()},
        {&commands.quit(), "Beenden", QKeySequence(QStringLiteral("Ctrl+Q"))},
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.text);
        EXPECT_EQ(item.action->text(), QString::fromUtf8(item.text));
        EXPECT_EQ(item.action->shortcut(), item.shortcut);
        EXPECT_TRUE(commands.fileMenu().actions().contains(item.action));
    }

    commands.settings().trigger();
    EXPECT_TRUE(app.settingsWindow().isVisible());
    commands.about().trigger();
    auto* about = app.mainWindow().findChild<QMessageBox*>(QStringLiteral("about"));
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowTitle(), QStringLiteral("Über Kestrava"));
    EXPECT_TRUE(about->text().startsWith(QStringLiteral("Kestrava\nVersion ")));
    about->close();
}

TEST(AppCommands, SortItemFollowsSourcesAndTheScan) {
    test::TempDir dir;
    test::Gate scanGate;
    AppServices services = test::fakeServices(dir.str());
    services.scan = [&](const ScanRequest&, const ScanPipeline::ProgressHandler&, std::stop_token) {
        scanGate.waitOpen();
        return ScanResult{};
    };
    KestravaApp app(std::move(services), test::noHooks());
    QAction& sort = app.commands().startScan();
    EXPECT_FALSE(sort.isEnabled()); // no sources, no scan

    // A scan without sources (the seed mode's, say) can still be cancelled.
    app.model().scan().start(ScanRequest{}, {});
    EXPECT_EQ(sort.text(), QStringLiteral("Sortierung abbrechen"));
    EXPECT_TRUE(sort.isEnabled());
    sort.trigger();
    EXPECT_FALSE(app.model().scan().isScanning());
    EXPECT_EQ(app.model().statusMessage(), QStringLiteral("Prüfung abgebrochen."));
    EXPECT_EQ(sort.text(), QStringLiteral("Bilder sortieren"));
    EXPECT_FALSE(sort.isEnabled());
    scanGate.open();

    fs::create_directories(dir / "Fotos");
    app.model().addSources({QtPaths::toUrl(dir / "Fotos")});
    EXPECT_TRUE(sort.isEnabled());
    app.model().waitForJobs();
}

TEST(AppCommands, WhileFilesMoveTheCommandsAreDisabledAndHandedOverFoldersWait) {
    HeldRun run;
    fs::create_directories(run.fixture.dir / "Neu");
    KestravaApp app(run.fixture.services, test::noHooks());
    AppModel& model = app.model();
    app.mainWindow().show();
    ASSERT_TRUE(test::waitUntil([&] { return app.delegate().currentModel() == &model; }));
    model.addSources({QtPaths::toUrl(run.fixture.photos)});
    model.startScan();
    ASSERT_TRUE(test::waitUntil([&] { return run.executing.load(); }));

    EXPECT_FALSE(app.commands().startScan().isEnabled());
    EXPECT_FALSE(app.commands().chooseSources().isEnabled());
    EXPECT_FALSE(app.commands().chooseDestination().isEnabled());
    app.delegate().openFolders({QtPaths::toUrl(run.fixture.dir / "Neu")});
    test::waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(model.sources().size(), 1u);

    run.gate.open();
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

    bool quittingShown = false;
    bool stayedOpen = false;
    QTimer::singleShot(0, [&] {
        // Closing the last window asks for the quit; the window stays and says why.
        app.mainWindow().close();
        quittingShown = model.isQuitting() && model.isExecuting();
        stayedOpen = app.mainWindow().isVisible();
        app.commands().quit().trigger(); // asking again changes nothing
        QTimer::singleShot(50, [&] { run.gate.open(); });
    });
    QTimer::singleShot(10000, [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(quittingShown);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(run.fixture.executions, 1);
    EXPECT_FALSE(model.isExecuting());
    EXPECT_EQ(model.runStore().loadAll().size(), 1u);
}
