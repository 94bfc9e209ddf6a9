// The real services of the model: the engine, the folder dialogs and the file manager.
#include "app/model/AppServices.hpp"

#include "app/model/FileManager.hpp"
#include "kit/ai/IntelligenceFactory.hpp"
#include "kit/scan/FileIndexer.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QListView>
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

// Qt's own dialog rather than the desktop's: only it lets several folders be
// chosen at once and has room for the panel's message.
void showFolderPanel(const FolderPanel& panel, AppServices::FolderCompletion completion) {
    QWidget* parent = panelParent();
    auto* dialog = new QFileDialog(parent, panel.title);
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
                     [dialog, completion = std::move(completion)](int result) {
                         completion(result == QDialog::Accepted ? dialog->selectedUrls() : QList<QUrl>{});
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
    s.chooseFolders = showFolderPanel;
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
