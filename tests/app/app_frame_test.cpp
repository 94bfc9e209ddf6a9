// The application frame: its two windows, the start-up job of the main window
// with the developer hooks, the folders handed to the application, and
// quitting when the last window closes. Writes pictures of both windows into
// the build folder for review.
#include "app/App.hpp"
#include "app/ContentView.hpp"
#include "app/SettingsView.hpp"
#include "app/model/QtPaths.hpp"
#include "app/ui/ColorScheme.hpp"
#include "app/ui/Theme.hpp"
#include "support/FakeServices.hpp"
#include "support/RunFixture.hpp"
#include "support/TempDir.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QListView>
#include <QMenuBar>
#include <QPalette>
#include <QSignalSpy>
#include <QTimer>
#include <QTranslator>

#include <filesystem>
#include <gtest/gtest.h>

using namespace kestrava;
using namespace kestrava::app;
namespace fs = std::filesystem;

namespace {

// Hooks that note when they run and hold their completion until the test
// releases it.
struct RecordingHooks {
    std::vector<std::string> calls;
    std::function<void()> selfTestDone;
    std::function<void()> seedDone;
    std::function<void()> openSettings;

    StartupHooks hooks() {
        return {[this](std::function<void()> done) {
                    calls.push_back("selfTest");
                    selfTestDone = std::move(done);
                },
                [this](AppModel&, std::function<void()> done) {
                    calls.push_back("seed");
                    seedDone = std::move(done);
                },
                [this](AppModel&, std::function<void()> open) {
                    calls.push_back("snapshot");
                    openSettings = std::move(open);
                }};
    }
};

// Runs the posted start-up job.
void deliverPosted() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

TEST(AppFrame, WindowsHaveTheirTitlesAndSizes) {
    kestrava::test::TempDir dir;
    RecordingHooks recorder;
    KestravaApp app(test::fakeServices(dir.str()), recorder.hooks());
    MainWindow& main = app.mainWindow();
    EXPECT_EQ(main.windowTitle(), QStringLiteral("Kestrava"));
    EXPECT_EQ(main.objectName(), QStringLiteral("main-compact"));
    main.show();
    EXPECT_EQ(main.width(), 560);
    // The height comes from the content, below the menu bar.
    EXPECT_EQ(main.content().height(), main.content().sizeHint().height());
    EXPECT_EQ(main.height(), main.content().height() + main.menuBar()->height());

    SettingsWindow& settings = app.settingsWindow();
    EXPECT_EQ(settings.windowTitle(), QStringLiteral("Einstellungen"));
    EXPECT_EQ(settings.parentWidget(), nullptr);
    EXPECT_FALSE(settings.isVisible());
    app.openSettings();
    EXPECT_TRUE(settings.isVisible());
    EXPECT_EQ(settings.size(), settings.content().size());
}

TEST(AppFrame, StartupJobRecordsTheModelAndRunsTheHooksOnceInOrder) {
    kestrava::test::TempDir dir;
    RecordingHooks recorder;
    KestravaApp app(test::fakeServices(dir.str()), recorder.hooks());
    EXPECT_EQ(app.delegate().currentModel(), nullptr);

    app.mainWindow().show();
    EXPECT_TRUE(recorder.calls.empty()); // not before the event loop runs
    deliverPosted();
    EXPECT_EQ(app.delegate().currentModel(), &app.model());
    EXPECT_EQ(recorder.calls, std::vector<std::string>{"selfTest"});
    recorder.selfTestDone();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"selfTest", "seed"}));
    recorder.seedDone();
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"selfTest", "seed", "snapshot"}));

    // The snapshot hook's action opens the settings window.
    recorder.openSettings();
    EXPECT_TRUE(app.settingsWindow().isVisible());

    // Shown again: the model is recorded again, the hooks do not run again.
    app.delegate().setCurrentModel(nullptr);
    app.mainWindow().hide();
    app.mainWindow().show();
    deliverPosted();
    EXPECT_EQ(app.delegate().currentModel(), &app.model());
    EXPECT_EQ(recorder.calls.size(), 3u);
}

TEST(AppFrame, WithoutDeveloperModesTheHooksReturnAtOnce) {
    kestrava::test::TempDir dir;
    KestravaApp app(test::fakeServices(dir.str()), StartupHooks::harness());
    app.mainWindow().show();
    deliverPosted();
    EXPECT_TRUE(app.mainWindow().hasStarted());
    EXPECT_EQ(app.delegate().currentModel(), &app.model());
    EXPECT_FALSE(app.settingsWindow().isVisible());
}

TEST(AppFrame, FoldersHandedOverWaitForTheModelAndArriveAsOneBatch) {
    kestrava::test::TempDir dir;
    fs::create_directories(dir / "A");
    fs::create_directories(dir / "B");
    fs::create_directories(dir / "Caf\xE9"); // a name that is not UTF-8
    kestrava::test::writeFile(dir / "bild.jpg", "x");
    RecordingHooks recorder;
    KestravaApp app(test::fakeServices(dir.str()), recorder.hooks());
    QSignalSpy sourcesChanged(&app.model(), &AppModel::sourcesChanged);

    app.delegate().openFolders({QtPaths::toUrl(dir / "bild.jpg")}); // only a file: nothing
    app.delegate().openFolders({QtPaths::toUrl(dir / "A"), QtPaths::toUrl(dir / "bild.jpg"),
                                QtPaths::toUrl(dir / "fehlt"), QtPaths::toUrl(dir / "B"),
                                QtPaths::toUrl(dir / "Caf\xE9")});
    deliverPosted();
    EXPECT_TRUE(app.model().sources().empty()); // the start-up job has not run yet

    app.mainWindow().show();
    deliverPosted();
    deliverPosted();
    EXPECT_EQ(sourcesChanged.count(), 1);
    EXPECT_EQ(app.model().sources(),
              (std::vector<ScanSource>{ScanSource(dir / "A", true), ScanSource(dir / "B", true),
                                       ScanSource(dir / "Caf\xE9", true)}));
    app.model().waitForJobs();
}

TEST(AppFrame, ClosingTheMainWindowWhileSettingsAreOpenKeepsRunning) {
    kestrava::test::TempDir dir;
    RecordingHooks recorder;
    KestravaApp app(test::fakeServices(dir.str()), recorder.hooks());
    app.mainWindow().show();
    app.openSettings();
    bool ranAfterMainClosed = false;
    QTimer::singleShot(0, [&] {
        app.mainWindow().close();
        // Posted after the close: it runs only if closing did not quit.
        QMetaObject::invokeMethod(
            qApp,
            [&] {
                ranAfterMainClosed = true;
                app.settingsWindow().close();
            },
            Qt::QueuedConnection);
    });
    // Ends a run that never quits instead of hanging.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(ranAfterMainClosed);
}

// Pictures of the frame in the build folder, to look at: both windows in the
// standard palette and in a dark one, and the sources dialog with Qt's
// German texts.
TEST(AppFrame, WritesPicturesOfTheWindowsForReview) {
    kestrava::test::TempDir dir;
    QTranslator qtTexts;
    ASSERT_TRUE(
        qtTexts.load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)));
    QApplication::installTranslator(&qtTexts);
    AppServices services = test::fakeServices(dir.str());
    services.chooseFolders = AppServices::real().chooseFolders;
    RecordingHooks recorder;
    KestravaApp app(std::move(services), recorder.hooks());
    app.mainWindow().show();
    app.openSettings();
    const QString out = QStringLiteral(KESTRAVA_TEST_OUTPUT_DIR);
    // A dark desktop turns both windows dark at once: without a desktop
    // portal (the tests' private bus has none) its palette decides.
    const QPalette desktop = QApplication::palette();
    const bool portalDecides = ColorScheme::shared().portalValue().has_value();
    for (const auto& [scheme, palette] : {std::pair{"light", desktop}, std::pair{"dark", Palettes::dark()}}) {
        QApplication::setPalette(palette);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const bool dark = QLatin1String(scheme) == QLatin1String("dark");
        if (!portalDecides) {
            EXPECT_EQ(isDark(app.mainWindow().palette()), dark) << scheme;
        }
        EXPECT_EQ(app.settingsWindow().palette(), app.mainWindow().palette()) << scheme;
        const QImage main = app.mainWindow().grab().toImage();
        const QImage settings = app.settingsWindow().grab().toImage();
        EXPECT_EQ(main.width(), 560);
        EXPECT_EQ(settings.size(), QSize(620, 540));
        EXPECT_TRUE(main.save(out + QStringLiteral("/frame-main-%1.png").arg(QLatin1String(scheme))));
        EXPECT_TRUE(settings.save(out + QStringLiteral("/frame-settings-%1.png").arg(QLatin1String(scheme))));
    }
    QApplication::setPalette(desktop);

    app.mainWindow().activateWindow();
    app.model().chooseSources();
    // The panel opens once the folders it offers are checked.
    QFileDialog* dialog = nullptr;
    test::waitUntil([&] { return (dialog = app.mainWindow().findChild<QFileDialog*>()) != nullptr; });
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Ordner auswählen"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    bool messageShown = false;
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        messageShown =
            messageShown || label->text() == QStringLiteral("Wähle einen oder mehrere Ordner mit Fotos.");
    EXPECT_TRUE(messageShown);
    EXPECT_TRUE(dialog->grab().toImage().save(out + QStringLiteral("/frame-sources-dialog.png")));
    dialog->reject();
    QApplication::removeTranslator(&qtTexts);
}

TEST(AppFrame, SourcesDialogTakesSeveralFoldersAtOnce) {
    kestrava::test::TempDir dir;
    fs::create_directories(dir / "Fotos/Urlaub");
    fs::create_directories(dir / "Fotos/Familie");
    AppServices services = test::fakeServices(dir.str());
    services.chooseFolders = AppServices::real().chooseFolders;
    RecordingHooks recorder;
    KestravaApp app(std::move(services), recorder.hooks());
    app.mainWindow().show();
    app.model().chooseSources();
    // The panel opens once the folders it offers are checked.
    QFileDialog* dialog = nullptr;
    test::waitUntil([&] { return (dialog = app.mainWindow().findChild<QFileDialog*>()) != nullptr; });
    ASSERT_NE(dialog, nullptr);
    auto* files = dialog->findChild<QFileSystemModel*>();
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(files, nullptr);
    ASSERT_NE(list, nullptr);
    QSignalSpy loaded(files, &QFileSystemModel::directoryLoaded);
    const QString folder = QtPaths::toQt(dir / "Fotos");
    dialog->setDirectory(folder);
    ASSERT_TRUE(loaded.wait(5000));
    for (const char* name : {"Urlaub", "Familie"})
        list->selectionModel()->select(files->index(folder + QLatin1Char('/') + QLatin1String(name)),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The accepting button, as a click on "Auswählen" would.
    QMetaObject::invokeMethod(dialog, "accept");
    app.model().waitForJobs();
    EXPECT_EQ(app.model().sources(), (std::vector<ScanSource>{ScanSource(dir / "Fotos/Urlaub", true),
                                                              ScanSource(dir / "Fotos/Familie", true)}));
}
