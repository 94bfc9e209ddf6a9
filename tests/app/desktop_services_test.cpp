// The desktop around the model: showing folders in the file manager (over
// D-Bus, then as a URL, else an alert) without waiting for the disk.
#include "app/model/AppModel.hpp"
#include "app/model/FileManager.hpp"
#include "app/model/QtPaths.hpp"
#include "app/views/RunCards.hpp"
#include "support/FakeServices.hpp"
#include "support/QtPrinting.hpp"
#include "support/RunFixture.hpp"
#include "support/TempDir.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QPushButton>

#include <atomic>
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

// Whether a path is a file or a folder is asked off the main thread, since a
// network mount can hang: the window goes on meanwhile, and a request
// overtaken by a newer one is dropped.
TEST(FileManager, NeverWaitsForTheDisk) {
    struct Disk {
        test::Gate hung;
        std::atomic<bool> hungAnswered{false};
    };
    auto disk = std::make_shared<Disk>();
    FileManager::Route route{QDBusConnection(QStringLiteral("not-connected"))};
    route.isFile = [disk](const std::string& path) {
        if (path == "/mnt/hangs") {
            disk->hung.waitOpen();
            disk->hungAnswered = true;
        }
        return false;
    };
    std::vector<QUrl> opened;
    route.openUrl = [&](const QUrl& url) {
        opened.push_back(url);
        return true;
    };
    std::vector<std::string> answered;
    const auto show = [&](const std::string& path) {
        FileManager::show(
            path, [&answered, path](bool) { answered.push_back(path); }, route);
    };

    show("/mnt/hangs");
    // Back at once, with the check still hanging.
    EXPECT_FALSE(disk->hungAnswered);
    EXPECT_TRUE(opened.empty());
    show("/tmp/da");
    ASSERT_TRUE(test::waitUntil([&] { return !answered.empty(); }));
    EXPECT_EQ(answered, std::vector<std::string>{"/tmp/da"});
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/da"))});

    // The overtaken check comes back: dropped, without an answer.
    disk->hung.open();
    ASSERT_TRUE(test::waitUntil([&] { return disk->hungAnswered.load(); }));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(answered, std::vector<std::string>{"/tmp/da"});
    EXPECT_EQ(opened.size(), 1u);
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

#include "desktop_services_test.moc"
