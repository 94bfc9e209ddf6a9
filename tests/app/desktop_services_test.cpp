// The desktop around the model: showing folders in the file manager (over
// D-Bus, then as a URL, else an alert) and where the folder panels open.
#include "app/model/AppModel.hpp"
#include "app/model/FileManager.hpp"
#include "app/model/QtPaths.hpp"
#include "app/views/RunCards.hpp"
#include "support/FakeServices.hpp"
#include "support/RunFixture.hpp"
#include "support/TempDir.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPushButton>
#include <QStandardPaths>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace kestrava;
using namespace kestrava::app;
namespace fs = std::filesystem;

namespace {

// The file manager's D-Bus interface, on a connection of its own, noting
// every request; one that does not answer leaves its callers waiting.
class FakeFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

  public:
    struct Request {
        QString method;
        QStringList uris;
        QString startupId;
    };
    std::vector<Request> requests;
    bool answers = true;

  public slots:
    void ShowFolders(const QStringList& uris, const QString& startupId) {
        take("ShowFolders", uris, startupId);
    }
    void ShowItems(const QStringList& uris, const QString& startupId) { take("ShowItems", uris, startupId); }

  private:
    void take(const char* method, const QStringList& uris, const QString& startupId) {
        requests.push_back({QLatin1String(method), uris, startupId});
        if (!answers)
            setDelayedReply(true); // and never replies
    }
};

// A FileManager1 service of a name of its own on the private session bus of
// the test services, so it never meets the user's file manager nor another
// test running beside this one.
class FileManagerService {
  public:
    FileManagerService()
        : m_name(QStringLiteral("org.kestrava.TestFileManager.p%1").arg(QCoreApplication::applicationPid())),
          m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_name)) {}
    ~FileManagerService() {
        m_bus.unregisterService(m_name);
        QDBusConnection::disconnectFromBus(m_name);
    }
    bool start() {
        return m_bus.isConnected() &&
               m_bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                    QDBusConnection::ExportAllSlots) &&
               m_bus.registerService(m_name);
    }
    const QString& name() const { return m_name; }
    FakeFileManager manager;

  private:
    QString m_name;
    QDBusConnection m_bus;
};

bool onPrivateBus() {
    return qEnvironmentVariable("KESTRAVA_IN_TEST_SERVICES") == QLatin1String("1") &&
           QDBusConnection::sessionBus().isConnected();
}

// What one request to show a path came to.
struct Shown {
    std::optional<bool> result;
    std::vector<QUrl> openedUrls;
};

// Shows `path` along `route`, with a URL handler that notes the URL and
// answers `urlOpens`, and waits for the outcome.
Shown show(const std::string& path, FileManager::Route route, bool urlOpens) {
    auto shown = std::make_shared<Shown>();
    route.openUrl = [shown, urlOpens](const QUrl& url) {
        shown->openedUrls.push_back(url);
        return urlOpens;
    };
    FileManager::show(
        path, [shown](bool result) { shown->result = result; }, route);
    test::waitUntil([&] { return shown->result.has_value(); }, std::chrono::seconds(20));
    return *shown;
}

} // namespace

TEST(FileManager, AsksTheFileManagerOverDBusForFoldersAndFiles) {
    if (!onPrivateBus())
        GTEST_SKIP() << "needs the private session bus of scripts/with-test-services.sh";
    FileManagerService service;
    ASSERT_TRUE(service.start());
    test::TempDir dir;
    fs::create_directories(dir / "Doppelte Bilder");
    std::ofstream(dir / "Doppelte Bilder/bild ä.jpg") << "x";
    const std::string odd = dir / std::string("Fotos \xff");
    fs::create_directories(odd);

    FileManager::Route route;
    route.service = service.name();
    struct Case {
        std::string path;
        const char* method;
    };
    const Case cases[] = {
        {dir / "Doppelte Bilder", "ShowFolders"},
        {dir / "Doppelte Bilder/bild ä.jpg", "ShowItems"},
        {dir / "fehlt", "ShowFolders"}, // a folder that went away: the file manager says so
        {odd, "ShowFolders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Shown shown = show(c.path, route, true);
        EXPECT_EQ(shown.result, true);
        EXPECT_TRUE(shown.openedUrls.empty());
        ASSERT_FALSE(service.manager.requests.empty());
        const FakeFileManager::Request& request = service.manager.requests.back();
        EXPECT_EQ(request.method, QLatin1String(c.method));
        ASSERT_EQ(request.uris.size(), 1);
        // One URI, percent-encoded, whose bytes lead back to the path.
        const QUrl uri = QUrl::fromEncoded(request.uris.front().toLatin1(), QUrl::StrictMode);
        EXPECT_EQ(uri.scheme(), QStringLiteral("file"));
        EXPECT_EQ(QtPaths::fromUrl(uri), c.path);
        EXPECT_EQ(request.startupId, QString());
    }
    EXPECT_EQ(service.manager.requests.size(), std::size(cases));
    EXPECT_EQ(service.manager.requests[0].uris.front(),
              QString::fromLatin1(QUrl::fromLocalFile(QtPaths::toQt(dir / "Doppelte Bilder")).toEncoded()));
    EXPECT_TRUE(service.manager.requests[3].uris.front().endsWith(QStringLiteral("/Fotos%20%FF")));
}

TEST(FileManager, OpensTheUrlWhenNoFileManagerAnswers) {
    test::TempDir dir;
    const std::string folder = dir / "Doppelte Bilder";
    fs::create_directories(folder);
    const QUrl url = QUrl::fromLocalFile(QtPaths::toQt(folder));

    // No bus at all.
    FileManager::Route unconnected{QDBusConnection(QStringLiteral("not-connected"))};
    for (bool urlOpens : {true, false}) {
        const Shown shown = show(folder, unconnected, urlOpens);
        EXPECT_EQ(shown.result, urlOpens);
        EXPECT_EQ(shown.openedUrls, std::vector<QUrl>{url});
    }
    if (!onPrivateBus())
        GTEST_SKIP() << "the rest needs the private session bus of scripts/with-test-services.sh";

    // A bus on which no file manager runs.
    FileManager::Route nobody;
    nobody.service = QStringLiteral("org.kestrava.NoFileManager.p%1").arg(QCoreApplication::applicationPid());
    for (bool urlOpens : {true, false}) {
        const Shown shown = show(folder, nobody, urlOpens);
        EXPECT_EQ(shown.result, urlOpens);
        EXPECT_EQ(shown.openedUrls, std::vector<QUrl>{url});
    }

    // A file manager that takes the request and never answers.
    FileManagerService service;
    service.manager.answers = false;
    ASSERT_TRUE(service.start());
    FileManager::Route hanging;
    hanging.service = service.name();
    hanging.timeout = std::chrono::milliseconds(300);
    const Shown shown = show(folder, hanging, false);
    EXPECT_EQ(service.manager.requests.size(), 1u);
    EXPECT_EQ(shown.result, false);
    EXPECT_EQ(shown.openedUrls, std::vector<QUrl>{url});
}

// The desktop's opener behind the file manager, as xdg-open behaves: it
// exits with 0 when something opened the folder, with 3 when it found
// nothing to open it with, and waits while a file manager that it started
// in the foreground stays open.
TEST(FileManager, TheOpenerTellsWhetherItOpenedTheFolder) {
    test::TempDir dir;
    const std::string folder = dir / std::string("Doppelte Bilder \xff");
    fs::create_directories(folder);
    const auto script = [&](const std::string& name, const std::string& body) {
        const std::string path = dir / name;
        test::writeFile(path, "#!/bin/sh\nprintf '%s' \"$1\" > '" + dir.str() + "/asked'\n" + body);
        fs::permissions(path, fs::perms::owner_all);
        return QtPaths::toQt(path);
    };
    struct Case {
        const char* what;
        QString opener;
        bool shown;
    };
    const Case cases[] = {
        {"opened", script("opens", "exit 0\n"), true},
        {"nothing to open it with", script("fails", "echo 'no method available' >&2\nexit 3\n"), false},
        {"killed", script("dies", "kill -9 $$\n"), false},
    };
    FileManager::Route route{QDBusConnection(QStringLiteral("not-connected"))};
    route.openerWait = std::chrono::minutes(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir / "asked");
        route.opener = c.opener;
        std::optional<bool> shown;
        FileManager::show(
            folder, [&](bool result) { shown = result; }, route);
        ASSERT_TRUE(test::waitUntil([&] { return shown.has_value(); }, std::chrono::seconds(60)));
        EXPECT_EQ(shown, c.shown);
        // The URI with the name's bytes, as the file manager would have had it.
        EXPECT_EQ(test::readFile(dir / "asked"), FileManager::uriOf(folder).toStdString());
    }

    // A file manager that the opener runs in the foreground: shown once the
    // wait is over, while it stays open.
    route.opener = script("stays", "while [ ! -e '" + dir.str() +
                                       "/closed' ]; do sleep 0.05; done\n"
                                       "touch '" +
                                       dir.str() + "/ended'\nexit 0\n");
    route.openerWait = std::chrono::milliseconds(100);
    std::optional<bool> shown;
    FileManager::show(
        folder, [&](bool result) { shown = result; }, route);
    ASSERT_TRUE(test::waitUntil([&] { return shown.has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(shown, true);
    EXPECT_FALSE(fs::exists(dir / "ended"));
    test::writeFile(dir / "closed", "");
    EXPECT_TRUE(test::waitUntil([&] { return fs::exists(dir / "ended"); }, std::chrono::seconds(60)));

    // No opener to start: the desktop's own handler is asked, and answers.
    route.opener = QtPaths::toQt(dir / "kein-xdg-open");
    shown.reset();
    FileManager::show(
        folder, [&](bool result) { shown = result; }, route);
    EXPECT_TRUE(test::waitUntil([&] { return shown.has_value(); }, std::chrono::seconds(60)));
}

TEST(FileManager, ModelAlertsWhenAFolderCannotBeShown) {
    test::RunFixture fixture;
    fixture.desktop->fileManagerAnswers = false;
    auto model = fixture.makeModel();

    // The run-log folder of the settings.
    model->revealRunsFolder();
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, QStringLiteral("Dateimanager nicht geöffnet"));
    EXPECT_EQ(model->alert()->message,
              QStringLiteral("Der Ordner konnte nicht angezeigt werden: ") + QtPaths::toQt(fixture.runs));

    // The result card's "Doppelte Bilder".
    model->setAlert(std::nullopt);
    model->setCompletedDestination(fixture.duplicates);
    SuccessContent card(*model);
    auto* open = card.findChild<QPushButton*>(QStringLiteral("openDuplicates"));
    ASSERT_NE(open, nullptr);
    open->click();
    ASSERT_TRUE(model->alert().has_value());
    EXPECT_EQ(model->alert()->title, QStringLiteral("Dateimanager nicht geöffnet"));
    EXPECT_EQ(model->alert()->message, QStringLiteral("Der Ordner konnte nicht angezeigt werden: ") +
                                           QtPaths::toQt(fixture.duplicates));

    // Shown: no alert.
    model->setAlert(std::nullopt);
    fixture.desktop->fileManagerAnswers = true;
    open->click();
    model->revealRunsFolder();
    EXPECT_FALSE(model->alert().has_value());
    EXPECT_EQ(fixture.desktop->openedFolders.size(), 4u);
}

namespace {

// The user's folders as xdg-user-dirs writes them, in the tests' own
// configuration folder; removed again at the end.
class PicturesFolder {
  public:
    explicit PicturesFolder(const std::string& folder)
        : m_file(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                 QStringLiteral("/user-dirs.dirs")) {
        QDir().mkpath(QFileInfo(m_file).path());
        std::ofstream(QFile::encodeName(m_file).toStdString()) << "XDG_PICTURES_DIR=\"" << folder << "\"\n";
    }
    ~PicturesFolder() { QFile::remove(m_file); }

  private:
    QString m_file;
};

// The folder that the sources panel opens in; the panel is then cancelled,
// or accepted with the folder it shows when `accept` is given.
QString panelFolder(AppModel& model, const QString& accept = {}) {
    model.chooseSources();
    QFileDialog* dialog = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<QFileDialog*>(window); found && found->isVisible())
            dialog = found;
    if (!dialog)
        return QStringLiteral("(no panel)");
    const QString shown = dialog->directory().absolutePath();
    if (accept.isEmpty()) {
        dialog->reject();
    } else {
        // Accepted with nothing marked: the folder shown is the choice.
        dialog->setDirectory(accept);
        QMetaObject::invokeMethod(dialog, "accept");
    }
    model.waitForJobs();
    return shown;
}

} // namespace

TEST(FolderPanel, OpensInThePicturesFolderElseHomeThenWhereTheLastChoiceWas) {
    test::TempDir dir;
    fs::create_directories(dir / "Bilder");
    fs::create_directories(dir / "Reise/Tag 1");
    // The tests run in the build folder; the panel must not open there.
    ASSERT_NE(QDir::currentPath(), QtPaths::toQt(dir / "Bilder"));

    {
        PicturesFolder pictures(dir / "Bilder");
        AppServices services = test::fakeServices(dir.str());
        services.chooseFolders = AppServices::real().chooseFolders;
        AppModel model(std::move(services));
        EXPECT_EQ(panelFolder(model), QtPaths::toQt(dir / "Bilder"));
        EXPECT_EQ(panelFolder(model), QtPaths::toQt(dir / "Bilder")); // a cancel changes nothing
        panelFolder(model, QtPaths::toQt(dir / "Reise"));
        EXPECT_EQ(model.sources().size(), 1u);
        EXPECT_EQ(panelFolder(model), QtPaths::toQt(dir / "Reise"));
        // A last folder that has gone: the pictures folder again.
        fs::rename(dir / "Reise", dir / "Reise weg");
        EXPECT_EQ(panelFolder(model), QtPaths::toQt(dir / "Bilder"));
        model.waitForJobs();
    }
    {
        PicturesFolder missing(dir / "Keine Bilder");
        AppServices services = test::fakeServices(dir.str());
        services.chooseFolders = AppServices::real().chooseFolders;
        AppModel model(std::move(services));
        EXPECT_EQ(panelFolder(model), QDir::homePath());
    }
    {
        // A relative entry, which xdg-user-dirs never writes, names no folder
        // of the user's: not "Bilder" in whatever folder the program was
        // started from.
        PicturesFolder relative("Bilder");
        struct WorkingFolder {
            QString before = QDir::currentPath();
            explicit WorkingFolder(const QString& folder) { QDir::setCurrent(folder); }
            ~WorkingFolder() { QDir::setCurrent(before); }
        } startedIn(QtPaths::toQt(dir.str()));
        AppServices services = test::fakeServices(dir.str());
        services.chooseFolders = AppServices::real().chooseFolders;
        AppModel model(std::move(services));
        EXPECT_EQ(panelFolder(model), QDir::homePath());
    }
}

#include "desktop_services_test.moc"
