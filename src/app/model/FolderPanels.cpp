// The folder panels, their start folder and their side list.
#include "app/model/FolderPanels.hpp"

#include "app/model/DiskCheck.hpp"
#include "app/model/QtPaths.hpp"
#include "kit/platform/FileAccess.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QScreen>
#include <QSplitter>
#include <QStandardPaths>
#include <QStyle>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace kestrava::app::FolderPanels {

namespace {

bool isFolder(const QString& path) {
    return !path.isEmpty() && FileAccess::real().folderExists(QtPaths::toEngine(path));
}

struct UserFolder {
    QStandardPaths::StandardLocation kind;
    const char* unsetName; ///< inside the home folder, where Qt puts it when user-dirs.dirs names none
};

constexpr UserFolder userFolders[] = {
    {QStandardPaths::PicturesLocation, "Pictures"},
    {QStandardPaths::DesktopLocation, "Desktop"},
    {QStandardPaths::DownloadLocation, "Downloads"},
};

// Qt hands on a relative entry of user-dirs.dirs as it stands, which would
// name a folder below the working folder; xdg-user-dirs writes none, and such
// an entry counts as unset.
QString userFolder(const UserFolder& folder) {
    const QString named = QStandardPaths::writableLocation(folder.kind);
    return QDir::isAbsolutePath(named)
               ? QDir::cleanPath(named)
               : QDir::homePath() + QLatin1Char('/') + QLatin1String(folder.unsetName);
}

// The side list without repeats: xdg-user-dirs sets a folder it does not
// use to the home folder itself.
class Sidebar {
  public:
    void add(const QString& folder) {
        const QUrl url = QUrl::fromLocalFile(QDir::cleanPath(folder));
        if (!urls.contains(url))
            urls.append(url);
    }
    QList<QUrl> urls;
};

// The computer as a whole, as Qt's own side list names it.
QUrl computer() {
    return QUrl(QStringLiteral("file:"));
}

// The key window, else the main window, else the first visible window; none
// when no window is shown (the dialog then stands alone).
QWidget* panelParent() {
    if (QWidget* active = QApplication::activeWindow())
        return active;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows)
        if (window->isVisible() && window->objectName() == QStringLiteral("main-compact"))
            return window;
    for (QWidget* window : windows)
        if (window->isVisible() && window->isWindow())
            return window;
    return nullptr;
}

// The folder that holds the chosen one, where the next panel opens; empty
// for a URL that names no local folder.
QString folderAround(const QUrl& chosen) {
    const QString path = QDir::cleanPath(chosen.toLocalFile());
    if (!QDir::isAbsolutePath(path))
        return {};
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Qt's side list opens narrower than names such as "Schreibtisch" or a
// memory card's label, and a wider side list, once Qt has saved its width,
// squeezes the folder list: each gets the width of its content, and the
// dialog grows by what they lack.
void fitWidths(QFileDialog* dialog) {
    auto* splitter = dialog->findChild<QSplitter*>(QStringLiteral("splitter"));
    auto* sidebar = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
    auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!splitter || !sidebar || !list || splitter->count() != 2)
        return;
    const int scrollBar = dialog->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, dialog);
    const QList<int> sizes = splitter->sizes();
    const QList<int> wanted{
        std::max(sizes[0], sidebar->sizeHintForColumn(0) + 2 * sidebar->frameWidth() + scrollBar),
        std::max(sizes[1], list->header()->length() + 2 * list->frameWidth() + scrollBar)};
    const int growth = wanted[0] + wanted[1] - sizes[0] - sizes[1];
    if (growth <= 0)
        return;
    int width = dialog->width() + growth;
    if (const QScreen* screen = dialog->screen())
        width = std::min(width, screen->availableGeometry().width());
    dialog->resize(width, dialog->height());
    splitter->setSizes(wanted);
}

bool isReturn(const QKeyEvent& key) {
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) &&
           (key.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// The list view marks a row's name, the detail view the whole row.
qsizetype markedRows(const QItemSelectionModel& selection) {
    const QModelIndexList marked = selection.selectedIndexes();
    return std::count_if(marked.begin(), marked.end(),
                         [](const QModelIndex& index) { return index.column() == 0; });
}

// Return in the folder list opens the current folder; with several folders
// marked, the user means those: Return takes them, as the accepting button
// does.
class ReturnTakesMarked : public QObject {
  public:
    ReturnTakesMarked(QFileDialog* dialog, QAbstractItemView* view) : QObject(view), m_dialog(dialog) {
        view->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress && isReturn(*static_cast<QKeyEvent*>(event))) {
            const auto* view = static_cast<QAbstractItemView*>(watched);
            if (view->selectionModel() && markedRows(*view->selectionModel()) > 1) {
                if (!static_cast<QKeyEvent*>(event)->isAutoRepeat())
                    QMetaObject::invokeMethod(m_dialog, "accept"); // as its button does
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QFileDialog* m_dialog;
};

// Qt's own dialog rather than the desktop's: only it lets several folders be
// chosen at once and has room for the panel's message. `done` gets the
// chosen folders.
void showPanel(const FolderPanel& panel, const Places& places, std::function<void(const QList<QUrl>&)> done) {
    QWidget* parent = panelParent();
    auto* dialog = new QFileDialog(parent, panel.title, places.start);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setLabelText(QFileDialog::Accept, panel.prompt);
    dialog->setSidebarUrls(places.sidebar);
    if (panel.allowsMultipleSelection) {
        if (auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"))) {
            list->setSelectionMode(QAbstractItemView::ExtendedSelection);
            new ReturnTakesMarked(dialog, list);
        }
        if (auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
            tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
            new ReturnTakesMarked(dialog, tree);
        }
    }
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout()); grid && !panel.message.isEmpty()) {
        auto* message = new QLabel(panel.message, dialog);
        message->setWordWrap(true);
        grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        done(result == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>{});
    });
    dialog->open();
    fitWidths(dialog);
}

// The panels of one model: where the last choice was made, kept for the
// session, and which request is the newest.
class Chooser : public QObject {
  public:
    explicit Chooser(Setup setup) : m_setup(std::move(setup)) {}

    void choose(const FolderPanel& panel, AppServices::FolderCompletion completion) {
        auto request = std::make_shared<Request>(Request{++m_newest, panel, std::move(completion)});
        DiskCheck::run(
            this, [find = m_setup.findPlaces, last = m_lastChoice] { return find(last); },
            [this, request](const Places& places) { show(*request, places); });
        QTimer::singleShot(m_setup.wait, this, [this, request] { show(*request, homeOnly()); });
    }

  private:
    struct Request {
        std::uint64_t number;
        FolderPanel panel;
        AppServices::FolderCompletion completion;
    };

    // Shows the newest request's panel once, with the places that came
    // first: its own, or the home folder's when they were late.
    void show(const Request& request, const Places& places) {
        if (request.number != m_newest || request.number == m_shown)
            return;
        m_shown = request.number;
        showPanel(
            request.panel, places,
            [chooser = QPointer<Chooser>(this), completion = request.completion](const QList<QUrl>& chosen) {
                if (chooser && !chosen.isEmpty()) {
                    if (const QString around = folderAround(chosen.first()); !around.isEmpty())
                        chooser->m_lastChoice = around;
                }
                completion(chosen);
            });
    }

    Setup m_setup;
    QString m_lastChoice;
    std::uint64_t m_newest = 0;
    std::uint64_t m_shown = 0;
};

} // namespace

QStringList driveFolders() {
    const QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        return {};
    return {QStringLiteral("/media/") + user, QStringLiteral("/run/media/") + user};
}

Places findPlaces(const QString& lastChoice, const QStringList& drives) {
    const QString home = QDir::homePath();
    Sidebar sidebar;
    sidebar.add(home);
    for (const UserFolder& kind : userFolders)
        if (const QString folder = userFolder(kind); isFolder(folder))
            sidebar.add(folder);
    for (const QString& base : drives) {
        const QDir folder(base);
        for (const QString& drive :
             folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase))
            sidebar.add(folder.filePath(drive));
    }
    sidebar.urls.append(computer());

    QString start = home;
    if (isFolder(lastChoice))
        start = lastChoice;
    else if (const QString pictures = userFolder(userFolders[0]); isFolder(pictures))
        start = pictures;
    return {start, sidebar.urls};
}

Places homeOnly() {
    const QString home = QDir::homePath();
    return {home, {QUrl::fromLocalFile(home), computer()}};
}

std::function<void(const FolderPanel&, AppServices::FolderCompletion)> chooser(Setup setup) {
    if (!setup.findPlaces)
        setup.findPlaces = [](const QString& lastChoice) { return findPlaces(lastChoice); };
    auto chooser = std::make_shared<Chooser>(std::move(setup));
    return [chooser](const FolderPanel& panel, AppServices::FolderCompletion completion) {
        chooser->choose(panel, std::move(completion));
    };
}

} // namespace kestrava::app::FolderPanels
