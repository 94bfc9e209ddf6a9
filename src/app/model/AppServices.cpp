// The real services of the model: the engine, the folder dialogs and the file manager.
#include "app/model/AppServices.hpp"

#include "app/model/FileManager.hpp"
#include "app/model/FolderPanels.hpp"
#include "kit/ai/IntelligenceFactory.hpp"
#include "kit/base/Paths.hpp"
#include "kit/platform/FileAccess.hpp"
#include "kit/scan/FileIndexer.hpp"

#include <utility>

namespace kestrava::app {

std::optional<std::int64_t> AppServices::countSourcesTogether(const std::vector<ScanSource>& sources,
                                                              const ScanOptions& options,
                                                              const std::optional<std::string>& destination,
                                                              std::stop_token stop) {
    // Whether two sources share files cannot be told from their paths: a
    // bind mount shows a folder inside another at a place of its own, and a
    // photo may have names in two folders (hard links). The walk tells.
    if (sources.size() < 2)
        return std::nullopt;
    // Each file once by device and inode, as the scan lists it; sidecars
    // are not photos.
    ScanOptions photos = options;
    photos.includeSidecars = false;
    const FileIndexer::Output found = FileIndexer::index(sources, photos, destination, stop);
    if (stop.stop_requested())
        throw FileIndexer::CountCancelled();
    return static_cast<std::int64_t>(found.files.size());
}

AppServices AppServices::real() {
    AppServices s;
    s.scan = [](const ScanRequest& request, const ScanPipeline::ProgressHandler& progress,
                std::stop_token stop) { return ScanPipeline::scan(request, progress, stop); };
    s.countImages = [](const ScanSource& source, const ScanOptions& options,
                       const std::optional<std::string>& destination,
                       const std::function<void(std::int64_t)>& progress, std::stop_token stop) {
        return FileIndexer::countImages(source, options, destination, progress, stop);
    };
    s.countTogether = &AppServices::countSourcesTogether;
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
    s.chooseFolders = FolderPanels::chooser();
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
