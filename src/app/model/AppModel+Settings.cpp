// The operations behind the settings window: rescoring after a change of the
// quality weights, the standard weights, the reset of all settings, the AI
// connection test and the run-log folder.
#include "app/model/AppModel.hpp"

#include "app/model/QtPaths.hpp"
#include "kit/analysis/Clustering.hpp"
#include "kit/records/Intelligence.hpp"
#include "kit/records/QualityScore.hpp"

#include <QDir>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <exception>

namespace kestrava::app {

void AppModel::scheduleRescore() {
    if (m_isQuitting)
        return;
    m_rescoreTimer->start(kRescoreDelay); // restarts a pending wait
}

void AppModel::rescoreResults() {
    const std::shared_ptr<const ScanResult> result = m_scan->result();
    if (!result || result->images.empty())
        return;
    const std::uint64_t generation = ++m_rescoreGeneration;
    m_jobs.start([this, generation, result, weights = m_options.weights](std::stop_token stop) {
        auto rescored = std::make_shared<ScanResult>();
        rescored->images.reserve(result->images.size());
        for (const ScannedImage& image : result->images) {
            if (stop.stop_requested())
                return;
            ScannedImage copy = image;
            copy.quality = QualityRanker::score(image.metadata, weights);
            copy.quality.sharpness = image.sharpness;
            copy.quality.faceQuality = image.faceQuality;
            rescored->images.push_back(std::move(copy));
        }
        rescored->clusters = ClusterBuilder::clusters(rescored->images, result->pairs);
        rescored->skipped = result->skipped;
        rescored->duration = result->duration;
        rescored->scannedRoots = result->scannedRoots;
        rescored->aiFailures = result->aiFailures;
        rescored->pairs = result->pairs;
        rescored->unreadableFolders = result->unreadableFolders;
        QMetaObject::invokeMethod(
            this,
            [this, generation, result, rescored] { applyRescore(generation, result, std::move(*rescored)); },
            Qt::QueuedConnection);
    });
}

void AppModel::applyRescore(std::uint64_t generation, const std::shared_ptr<const ScanResult>& source,
                            ScanResult rescored) {
    // A newer rescore, or a scan that replaced the result, wins.
    if (generation != m_rescoreGeneration || m_scan->result() != source)
        return;
    const std::vector<DuplicateCluster> clusters = rescored.clusters;
    m_scan->setResult(std::move(rescored));
    if (m_selectedClusterID) {
        const bool known =
            std::any_of(clusters.begin(), clusters.end(),
                        [&](const DuplicateCluster& cluster) { return cluster.id == *m_selectedClusterID; });
        if (!known)
            setSelectedClusterID(clusters.empty() ? std::nullopt
                                                  : std::optional<std::int64_t>(clusters.front().id));
    }
    rebuildPlan();
}

void AppModel::resetQualityWeights() {
    updateOptions([](ScanOptions& options) { options.weights = QualityWeights::standard; });
}

void AppModel::resetAllSettings() {
    setOptions(ScanOptions());
    // The KI goes back to off: the consent to send photos to a cloud
    // service goes with it, so that switching it on again asks anew.
    setCloudConsent(false);
    rebuildPlan();
}

void AppModel::testAI() {
    if (m_isTestingAI || m_isQuitting)
        return;
    setIsTestingAI(true);
    setAiTestMessage(std::nullopt);
    // The factory reads the key store, and the test waits for the network:
    // both on a worker, which quitting stops.
    m_aiTestTask =
        m_jobs.start([this, options = m_options, provider = m_services.provider](std::stop_token stop) {
            QString message;
            bool succeeded = false;
            try {
                const std::shared_ptr<IntelligenceProviding> chosen = provider ? provider(options) : nullptr;
                if (!chosen)
                    throw IntelligenceError::invalidEndpoint("Kein Anbieter konfiguriert");
                message = QString::fromStdString(chosen->testConnection(stop));
                succeeded = true;
            } catch (const std::exception& e) {
                message = QString::fromUtf8(e.what());
            }
            QMetaObject::invokeMethod(
                this,
                [this, message, succeeded] {
                    m_aiTestTask = {};
                    setAiTestMessage(message);
                    setAiTestSucceeded(succeeded);
                    setIsTestingAI(false);
                },
                Qt::QueuedConnection);
        });
}

void AppModel::revealRunsFolder() {
    const std::string folder = m_runStore.directory();
    QDir().mkpath(QtPaths::toQt(folder)); // a failure is ignored: the file manager says what it finds
    showInFileManager(folder);
}

void AppModel::showInFileManager(const std::string& folder) {
    if (!m_services.openFolder)
        return;
    m_services.openFolder(folder, [model = QPointer<AppModel>(this), folder](bool shown) {
        if (model && !shown)
            model->raiseAlert(QStringLiteral("Dateimanager nicht geöffnet"),
                              QStringLiteral("Der Ordner konnte nicht angezeigt werden: ") +
                                  QtPaths::toQt(folder));
    });
}

} // namespace kestrava::app
