// The folder panels: where they open, what their side list names, that
// they never wait for the disk, and that Return takes several marked folders.
#include "app/model/AppModel.hpp"
#include "app/model/FolderPanels.hpp"
#include "app/model/QtPaths.hpp"
#include "support/FakeServices.hpp"
#include "support/QtPrinting.hpp"
#include "support/RunFixture.hpp"
#include "support/TempDir.hpp"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>

using namespace kestrava;
using namespace kestrava::app;
namespace fs = std::filesystem;

namespace {

// An environment variable set for the length of a test, then restored.
class Environment {
  public:
    Environment(const char* name, const std::string& value) : m_name(name), m_before(qgetenv(name)) {
        m_wasSet = qEnvironmentVariableIsSet(name);
        qputenv(name, QByteArray::fromStdString(value));
    }
    ~Environment() {
        if (m_wasSet)
            qputenv(m_name, m_before);
        else
            qunsetenv(m_name);
    }

  private:
    const char* m_name;
    QByteArray m_before;
    bool m_wasSet = false;
};

// The user's folders as xdg-user-dirs writes them, in the tests' own
// configuration folder; removed again at the end.
class UserDirs {
  public:
    explicit UserDirs(const std::string& lines)
        : m_file(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                 QStringLiteral("/user-dirs.dirs")) {
        QDir().mkpath(QFileInfo(m_file).path());
        std::ofstream(QFile::encodeName(m_file).toStdString()) << lines;
    }
    ~UserDirs() { QFile::remove(m_file); }

  private:
    QString m_file;
};

std::string picturesAt(const std::string& folder) {
    return "XDG_PICTURES_DIR=\"" + folder + "\"\n";
}

// The folder panel now shown, once it has opened; none after the time limit.
QFileDialog* shownPanel() {
    QFileDialog* dialog = nullptr;
    test::waitUntil([&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<QFileDialog*>(window); found && found->isVisible())
                dialog = found;
        return dialog != nullptr;
    });
    return dialog;
}

// Counts the results of disk checks handed back to the main thread; each
// has been dealt with once the event loop has run past it.
class Deliveries : public QObject {
  public:
    Deliveries() { QCoreApplication::instance()->installEventFilter(this); }
    int count() const { return m_count; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MetaCall && watched->objectName() == QStringLiteral("diskCheck"))
            ++m_count;
        return QObject::eventFilter(watched, event);
    }

  private:
    int m_count = 0;
};

int shownPanels() {
    int shown = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<QFileDialog*>(window); found && found->isVisible())
            ++shown;
    return shown;
}

// How a panel is answered: cancelled, accepted with the folder it is led to
// and nothing marked (the folder shown is the choice), or with a path typed
// into its name field.
struct Answer {
    enum Kind { cancel, showAndAccept, typeAndAccept } kind = cancel;
    QString folder;
};

// The folder that the sources panel opens in; the panel is then answered.
QString panelFolder(AppModel& model, const Answer& answer = {}) {
    model.chooseSources();
    QFileDialog* dialog = shownPanel();
    if (!dialog)
        return QStringLiteral("(no panel)");
    const QString shown = dialog->directory().absolutePath();
    switch (answer.kind) {
    case Answer::cancel:
        dialog->reject();
        break;
    case Answer::showAndAccept:
        dialog->setDirectory(answer.folder);
        QMetaObject::invokeMethod(dialog, "accept");
        break;
    case Answer::typeAndAccept: {
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name)
            return QStringLiteral("(no name field)");
        QTest::keyClicks(name, answer.folder);
        QMetaObject::invokeMethod(dialog, "accept");
        break;
    }
    }
    model.waitForJobs();
    return shown;
}

} // namespace

TEST(FolderPanel, OpensInThePicturesFolderElseHomeThenAroundTheLastChoice) {
    test::TempDir dir;
    fs::create_directories(dir / "Bilder");
    fs::create_directories(dir / "Reise/Tag 1");
    fs::create_directories(dir / "Ausflug/Tag 2");
    // The tests run in the build folder; the panel must not open there.
    ASSERT_NE(QDir::currentPath(), QtPaths::toQt(dir / "Bilder"));
    const auto folder = [&](const std::string& name) { return QtPaths::toQt(dir / name); };

    {
        UserDirs pictures(picturesAt(dir / "Bilder"));
        AppServices services = test::fakeServices(dir.str());
        services.chooseFolders = AppServices::real().chooseFolders;
        AppModel model(std::move(services));
        EXPECT_EQ(panelFolder(model), folder("Bilder"));
        EXPECT_EQ(panelFolder(model), folder("Bilder")); // a cancel changes nothing
        // Chosen by leading the panel to it: the next panel opens around it.
        panelFolder(model, {Answer::showAndAccept, folder("Reise/Tag 1")});
        EXPECT_EQ(model.sources().size(), 1u);
        EXPECT_EQ(panelFolder(model), folder("Reise"));
        // Typed: the same, although the panel never showed that folder.
        panelFolder(model, {Answer::typeAndAccept, folder("Ausflug/Tag 2")});
        EXPECT_EQ(model.sources(), (std::vector<ScanSource>{ScanSource(dir / "Reise/Tag 1", true),
                                                            ScanSource(dir / "Ausflug/Tag 2", true)}));
        EXPECT_EQ(panelFolder(model), folder("Ausflug"));
        // A last folder that has gone: the pictures folder again.
        fs::rename(dir / "Ausflug", dir / "Ausflug weg");
        EXPECT_EQ(panelFolder(model), folder("Bilder"));
        model.waitForJobs();
    }
    {
        UserDirs missing(picturesAt(dir / "Keine Bilder"));
        AppServices services = test::fakeServices(dir.str());
        services.chooseFolders = AppServices::real().chooseFolders;
        AppModel model(std::move(services));
        EXPECT_EQ(panelFolder(model), QDir::homePath());
    }
    {
        // A relative entry, which xdg-user-dirs never writes, names no folder
        // of the user's: not "Bilder" in whatever folder the program was
        // started from.
        UserDirs relative(picturesAt("Bilder"));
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

// The side list: the home folder, the user's folders that exist, every drive
// mounted for the user, and the computer as a whole; built from a home, a
// user-dirs.dirs and mount folders of the test's own.
TEST(FolderPanel, SideListNamesTheUsersFoldersAndDrives) {
    test::TempDir dir;
    const std::string home = dir / "home";
    for (const char* name : {"Bilder", "Schreibtisch", "Downloads", "Musik", "Bilder/Urlaub"})
        fs::create_directories(dir / ("home/" + std::string(name)));
    Environment homeIs("HOME", home);
    Environment configIn("XDG_CONFIG_HOME", dir / "config");
    // Two drives and a file in one mount folder; the other has none.
    fs::create_directories(dir / "media/anna/SD-KARTE");
    fs::create_directories(dir / "media/anna/usb stick");
    test::writeFile(dir / "media/anna/notiz.txt", "");
    const QStringList drives{QtPaths::toQt(dir / "media/anna"), QtPaths::toQt(dir / "run/media/anna")};

    const auto url = [&](const std::string& path) { return QUrl::fromLocalFile(QtPaths::toQt(path)); };
    const QList<QUrl> drivesAndComputer{url(dir / "media/anna/SD-KARTE"), url(dir / "media/anna/usb stick"),
                                        QUrl(QStringLiteral("file:"))};
    struct Case {
        const char* what;
        std::string userDirs;
        QList<QUrl> folders; ///< before the drives
    };
    const Case cases[] = {
        {"German names",
         "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
         "XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_MUSIC_DIR=\"$HOME/Musik\"\n",
         {url(home), url(home + "/Bilder"), url(home + "/Schreibtisch"), url(home + "/Downloads")}},
        // Unset: Qt's English names, of which only "Downloads" exists here;
        // a folder set to the home folder itself is not named twice; a
        // relative entry counts as unset.
        {"unset, home, missing and relative",
         "XDG_PICTURES_DIR=\"$HOME\"\nXDG_DESKTOP_DIR=\"$HOME/Fehlt\"\nXDG_DOWNLOAD_DIR=\"Bilder\"\n",
         {url(home), url(home + "/Downloads")}},
        {"an absolute path outside the home folder",
         "XDG_PICTURES_DIR=\"" + home + "/Bilder/Urlaub\"\n",
         {url(home), url(home + "/Bilder/Urlaub"), url(home + "/Downloads")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UserDirs userDirs(c.userDirs);
        const FolderPanels::Places places = FolderPanels::findPlaces({}, drives);
        EXPECT_EQ(places.sidebar, c.folders + drivesAndComputer);

        // The panel shows that list.
        AppServices services = test::fakeServices(dir.str());
        services.chooseFolders = FolderPanels::chooser(
            {[drives](const QString& last) { return FolderPanels::findPlaces(last, drives); }});
        AppModel model(std::move(services));
        model.chooseSources();
        QFileDialog* dialog = shownPanel();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->sidebarUrls(), c.folders + drivesAndComputer);
        // Wide enough for every name, and the folder list for its columns.
        auto* sidebar = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
        auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(sidebar, nullptr);
        ASSERT_NE(list, nullptr);
        EXPECT_GE(sidebar->viewport()->width(), sidebar->sizeHintForColumn(0));
        EXPECT_GE(list->viewport()->width(), list->header()->length());
        dialog->reject();
    }

    // The desktop's mount folders for the user.
    Environment user("USER", "anna");
    EXPECT_EQ(FolderPanels::driveFolders(),
              (QStringList{QStringLiteral("/media/anna"), QStringLiteral("/run/media/anna")}));
}

// The places of a panel are found on a thread of their own: the window goes
// on while a check hangs, a newer request overtakes it, a panel whose places
// do not come opens in the home folder, and a late answer changes nothing.
TEST(FolderPanel, NeverWaitsForTheDisk) {
    test::TempDir dir;
    fs::create_directories(dir / "A");
    fs::create_directories(dir / "B");
    struct Disk {
        test::Gate hung;
        std::atomic<int> asked{0};
        std::atomic<bool> hungAnswered{false};
    };
    auto disk = std::make_shared<Disk>();
    const FolderPanels::Places placesA{QtPaths::toQt(dir / "A"),
                                       {QUrl::fromLocalFile(QtPaths::toQt(dir / "A"))}};
    const FolderPanels::Places placesB{QtPaths::toQt(dir / "B"),
                                       {QUrl::fromLocalFile(QtPaths::toQt(dir / "B"))}};
    // The first check hangs until the test lets it go; later ones answer at once.
    const auto findPlaces = [disk, placesA, placesB](const QString&) {
        if (++disk->asked == 1) {
            disk->hung.waitOpen();
            disk->hungAnswered = true;
            return placesA;
        }
        return placesB;
    };

    {
        AppServices services = test::fakeServices(dir.str());
        services.chooseFolders = FolderPanels::chooser({findPlaces, std::chrono::minutes(10)});
        AppModel model(std::move(services));
        Deliveries deliveries;
        model.chooseSources();
        // Back at once, with the check still hanging and no panel yet (the
        // check must have begun before the next one, which answers at once).
        ASSERT_TRUE(test::waitUntil([&] { return disk->asked.load() == 1; }));
        EXPECT_FALSE(disk->hungAnswered);
        EXPECT_EQ(shownPanels(), 0);
        bool windowWentOn = false;
        QTimer::singleShot(0, [&] { windowWentOn = true; });
        EXPECT_TRUE(test::waitUntil([&] { return windowWentOn; }));
        EXPECT_EQ(shownPanels(), 0);

        // Asked again: this panel opens with its own places.
        model.chooseSources();
        QFileDialog* dialog = shownPanel();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->directory().absolutePath(), placesB.start);
        EXPECT_EQ(dialog->sidebarUrls(), placesB.sidebar);

        // The overtaken check comes back: dropped.
        ASSERT_EQ(deliveries.count(), 1);
        disk->hung.open();
        ASSERT_TRUE(test::waitUntil([&] { return deliveries.count() == 2; }));
        EXPECT_EQ(shownPanels(), 1);
        EXPECT_EQ(dialog->directory().absolutePath(), placesB.start);
        dialog->reject();
        model.waitForJobs();
    }
    {
        // A check that does not come back in time: the panel opens in the
        // home folder, and the late answer is dropped.
        disk = std::make_shared<Disk>();
        const auto hangs = [disk, placesA](const QString&) {
            disk->hung.waitOpen();
            disk->hungAnswered = true;
            return placesA;
        };
        AppServices services = test::fakeServices(dir.str());
        services.chooseFolders = FolderPanels::chooser({hangs, std::chrono::milliseconds(0)});
        AppModel model(std::move(services));
        Deliveries deliveries;
        model.chooseSources();
        QFileDialog* dialog = shownPanel();
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(disk->hungAnswered);
        EXPECT_EQ(dialog->directory().absolutePath(), QDir::homePath());
        EXPECT_EQ(dialog->sidebarUrls(), FolderPanels::homeOnly().sidebar);
        ASSERT_EQ(deliveries.count(), 0);
        disk->hung.open();
        ASSERT_TRUE(test::waitUntil([&] { return deliveries.count() == 1; }));
        EXPECT_TRUE(disk->hungAnswered);
        EXPECT_EQ(shownPanels(), 1);
        EXPECT_EQ(dialog->directory().absolutePath(), QDir::homePath());
        dialog->reject();
        model.waitForJobs();
    }
}

// Return in the folder list: with several folders marked it takes them all,
// as the accepting button does; with one marked it opens that one, as ever.
// In the detail view and in the list view.
TEST(FolderPanel, ReturnWithSeveralFoldersMarkedTakesThem) {
    test::TempDir dir;
    for (const char* name : {"Fotos/Urlaub/Tag 1", "Fotos/Familie"})
        fs::create_directories(dir / name);
    const QString folder = QtPaths::toQt(dir / "Fotos");
    const QString holiday = folder + QStringLiteral("/Urlaub");
    const QString family = folder + QStringLiteral("/Familie");
    const struct {
        const char* what;
        QFileDialog::ViewMode mode;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {{"details, Return", QFileDialog::Detail, Qt::Key_Return, Qt::NoModifier},
                 {"list, Enter", QFileDialog::List, Qt::Key_Enter, Qt::KeypadModifier}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto choose = FolderPanels::chooser({[folder](const QString&) {
            return FolderPanels::Places{folder, {}};
        }});
        std::optional<QList<QUrl>> answer;
        choose({QStringLiteral("Ordner"), QString(), QStringLiteral("Hinzufügen"), true},
               [&](const QList<QUrl>& chosen) { answer = chosen; });
        QFileDialog* dialog = shownPanel();
        ASSERT_NE(dialog, nullptr);
        dialog->setViewMode(c.mode);
        auto* files = dialog->findChild<QFileSystemModel*>();
        QAbstractItemView* view =
            c.mode == QFileDialog::Detail
                ? static_cast<QAbstractItemView*>(dialog->findChild<QTreeView*>(QStringLiteral("treeView")))
                : dialog->findChild<QListView*>(QStringLiteral("listView"));
        ASSERT_NE(files, nullptr);
        ASSERT_NE(view, nullptr);
        // The folder's contents, once read.
        const auto shown = [&](const QString& in, const QString& path) {
            dialog->setDirectory(in);
            return test::waitUntil(
                [&] { return files->index(path).isValid() && files->rowCount(files->index(in)) > 0; });
        };
        const auto mark = [&](const QString& path, QItemSelectionModel::SelectionFlags how) {
            view->selectionModel()->setCurrentIndex(files->index(path), how | QItemSelectionModel::Rows);
        };
        view->setFocus();

        // One marked: Return opens it.
        ASSERT_TRUE(shown(folder, holiday));
        mark(holiday, QItemSelectionModel::ClearAndSelect);
        QTest::keyClick(view, c.key, c.modifiers);
        EXPECT_EQ(dialog->directory().absolutePath(), holiday);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(answer);

        // Two marked: Return takes both.
        ASSERT_TRUE(shown(folder, family));
        mark(holiday, QItemSelectionModel::ClearAndSelect);
        mark(family, QItemSelectionModel::Select);
        QTest::keyClick(view, c.key, c.modifiers);
        ASSERT_TRUE(answer);
        QList<QUrl> chosen = *answer;
        std::sort(chosen.begin(), chosen.end());
        EXPECT_EQ(chosen, (QList<QUrl>{QUrl::fromLocalFile(family), QUrl::fromLocalFile(holiday)}));
        EXPECT_FALSE(dialog->isVisible());
    }
}
