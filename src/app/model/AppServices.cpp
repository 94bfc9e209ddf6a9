// The real services of the model: the engine, the folder dialogs and the file manager.
#include "app/model/AppServices.hpp"

#include "app/model/FileManager.hpp"
#include "app/model/QtPaths.hpp"
#include "kit/ai/IntelligenceFactory.hpp"
#include "kit/platform/FileAccess.hpp"
#include "kit/scan/FileIndexer.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
#include <QStandardPaths>
#include <QTreeView>

namespace kestrava::app {

namespace {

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

bool isFolder(const QString& path) {
    return !path.isEmpty() && FileAccess::real().folderExists(QtPaths::toEngine(path));
}

// Where a folder panel opens: where the last choice was made, else the
// user's pictures folder, else the home folder; never the process's working
// folder, which means nothing to the user. Qt hands on a relative entry of
// user-dirs.dirs as it stands, which would name a folder below the working
// folder; xdg-user-dirs writes none, and such an entry counts as missing.
QString panelStartFolder(const QString& lastChoice) {
    if (isFolder(lastChoice))
        return lastChoice;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return QDir::isAbsolutePath(pictures) && isFolder(pictures) ? pictures : QDir::homePath();
}

// Qt's own dialog rather than the desktop's: only it lets several folders be
// chosen at once and has room for the panel's message. `lastChoice` is the
// folder the dialog showed when a choice was last accepted, kept for the
// session.
void showFolderPanel(const FolderPanel& panel, AppServices::FolderCompletion completion,
                     const std::shared_ptr<QString>& lastChoice) {
    QWidget* parent = panelParent();
    auto* dialog = new QFileDialog(parent, panel.title, panelStartFolder(*lastChoice));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setLabelText(QFileDialog::Accept, panel.prompt);
    if (panel.allowsMultipleSelection) {
        if (auto* list = dialog->findChild<QListView*>(QStringLiteral("listView")))
            list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        if (auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView")))
            tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout()); grid && !panel.message.isEmpty()) {
        auto* message = new QLabel(panel.message, dialog);
        message->setWordWrap(true);
        grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(dialog, &QFileDialog::finished, dialog,
                     [dialog, lastChoice, completion = std::move(completion)](int result) {
                         const bool accepted = result == QDialog::Accepted;
                         if (accepted)
                             *lastChoice = dialog->directory().absolutePath();
                         completion(accepted ? dialog->selectedUrls() : QList<QUrl>{});
                     });
    dialog->open();
}

} // namespace

AppServices AppServices::real() {
    AppServices s;
    s.scan = [](const ScanRequest& request, const ScanPipeline::ProgressHandler& progress,
                std::stop_token stop) { return ScanPipeline::scan(request, progress, stop); };
    s.countImages = [](const ScanSource& source, const ScanOptions& options,
                       const std::optional<std::string>& destination,
                       const std::function<void(std::int64_t)>& progress, std::stop_token stop) {
        return FileIndexer::countImages(source, options, destination, progress, stop);
    };
    s.makePlan = [](const PlanRequest& request, std::stop_token stop) {
        return Planner::makePlan(request, stop);
    };
    s.execute = [](const SortPlan& plan, const FileExecutor::ProgressCallback& progress,
                   RunEntrySink* journal,
                   std::stop_token stop) { return FileExecutor::execute(plan, progress, journal, stop); };
    s.keyStore = &Keychain::store();
    s.provider = [keys = s.keyStore](const ScanOptions& options) {
        return IntelligenceFactory::provider(options, *keys);
    };
    s.mountedVolumes = [] { return Volumes::mounted(); };
    s.freeBytes = [](const std::string& path) { return Volumes::freeBytes(path); };
    s.isWritable = [](const std::string& path) { return Volumes::isWritable(path); };
    s.defaultRunDirectory = [] { return RunStore::defaultDirectory(); };
    s.chooseFolders = [lastChoice = std::make_shared<QString>()](const FolderPanel& panel,
                                                                 FolderCompletion completion) {
        showFolderPanel(panel, std::move(completion), lastChoice);
    };
    s.openFolder = [](const std::string& folder, ShownCompletion done) {
        FileManager::show(folder, std::move(done));
    };
    s.now = [] { return std::chrono::steady_clock::now(); };
    // On Linux the native form is an INI file: ~/.config/Kestrava/Kestrava.conf.
    s.settings = std::make_shared<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             QStringLiteral("Kestrava"), QStringLiteral("Kestrava"));
    if (qEnvironmentVariableIsSet("APP_WORKDIR"))
        s.workDirectory = qEnvironmentVariable("APP_WORKDIR");
    s.mountTable = QStringLiteral("/proc/self/mountinfo");
    return s;
}

} // namespace kestrava::app
