// The scan side of a sorting run: what a run hands to the scan controller.
#include "app/model/AppModel.hpp"

namespace kestrava::app {

ScanRequest AppModel::scanRequest() const {
    ScanRequest request;
    request.sources = m_sources;
    request.destination = duplicatesFolder();
    request.options = m_options;
    if (m_options.aiEnabled && m_services.provider)
        request.intelligence = m_services.provider(m_options);
    return request;
}

// Placeholders until the sorting run is built.
void AppModel::startScan() {}
void AppModel::cancelRun() {
    m_scan->cancel();
    setStatusMessage(QStringLiteral("Prüfung abgebrochen."));
}
void AppModel::rebuildPlan() {}
void AppModel::revealRunsFolder() {}
void AppModel::resetQualityWeights() {}
void AppModel::resetAllSettings() {}
void AppModel::testAI() {}

} // namespace kestrava::app
