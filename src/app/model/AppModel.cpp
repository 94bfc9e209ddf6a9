// The application state, its saved settings and the workflow from sources to undo.
#include "app/model/AppModel.hpp"

#include "app/model/QtPaths.hpp"
#include "kit/base/Paths.hpp"
#include "kit/platform/FileAccess.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QVariant>

#include <algorithm>
#include <exception>

namespace kestrava::app {

namespace {

// Working threads of the model: the scan, a plan, an execution or undo, a
// rescore, an AI test and the small reads, with room for a cancelled scan
// that is still winding down.
constexpr int kJobThreads = 8;

RunStore chooseRunStore(std::optional<RunStore> given, const AppServices& services) {
    if (given)
        return std::move(*given);
    if (services.workDirectory)
        return RunStore(
            QtPaths::toEngine(QDir(*services.workDirectory).absoluteFilePath(QStringLiteral("runs"))));
    return RunStore(services.defaultRunDirectory ? services.defaultRunDirectory()
                                                 : RunStore::defaultDirectory());
}

// Something is there (a link counts by what it points to); asked with the
// path's bytes, so a name that is not UTF-8 is found too.
bool exists(const std::string& path) {
    return FileAccess::real().resourceValuesFollowingLinks(path).has_value();
}

// A saved Boolean: the INI file gives it back as the text "true". Anything
// that is not plainly true reads as false (Qt's own conversion takes every
// other text, "nein" included, for true).
bool savedFlag(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() != QMetaType::QString)
        return false;
    const QString text = value.toString().trimmed();
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1");
}

} // namespace

// --- CountThrottle -------------------------------------------------------------------------------

CountThrottle::CountThrottle(AppServices::Clock now) : m_now(std::move(now)), m_last(m_now()) {}

bool CountThrottle::shouldPublish() {
    std::lock_guard lock(m_mutex);
    const auto now = m_now();
    if (now - m_last < kInterval)
        return false;
    m_last = now;
    return true;
}

// --- Life --------------------------------------------------------------------------------------

AppModel::AppModel(AppServices services, std::optional<RunStore> runStore, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_jobs(kJobThreads),
      // The photo counts walk folders at idle priority, below any scan.
      m_countJobs(std::max(1, m_services.countThreads), QThread::IdlePriority),
      m_scan(std::make_unique<ScanController>(m_services.scan, m_services.now, m_jobs)),
      m_runStore(chooseRunStore(std::move(runStore), m_services)),
      m_ephemeral(m_services.workDirectory.has_value()) {
    const auto rescore = [this] { rescoreResults(); };
    m_rescoreTimer = m_services.makeTimer ? m_services.makeTimer(rescore) : makeQtOneShotTimer(rescore);
    if (m_ephemeral) {
        // Defaults, stored without the hooks: nothing is saved.
        m_options = ScanOptions();
        m_cloudConsent = false;
    } else {
        restoreSavedSettings();
    }
    // The pipeline does not fail; should a scan die anyway (out of memory),
    // the user learns of it instead of waiting for a result.
    connect(m_scan.get(), &ScanController::scanFailed, this, [this](const QString& message) {
        setStatusMessage(QStringLiteral("Prüfung fehlgeschlagen: ") + message);
    });
    connect(m_scan.get(), &ScanController::isScanningChanged, this, &AppModel::updateLocks);
    loadHistory(true);
    refreshVolumes();
    observeVolumeChanges();
    for (const ScanSource& source : m_sources)
        startCounting(source);
    startTotalCount();
}

AppModel::~AppModel() {
    prepareToQuit();
}

void AppModel::restoreSavedSettings() {
    QSettings& settings = *m_services.settings;
    m_options = loadOptions(settings);
    m_cloudConsent = savedFlag(settings.value(QLatin1String(kCloudConsentKey)));
    setSources(loadSources(settings, m_options.includeSubfolders));
    const QStringList destination = settings.value(QLatin1String(kDestinationKey)).toStringList();
    if (!destination.isEmpty() && !destination.first().isEmpty()) {
        const std::string path = Paths::standardized(QtPaths::toEngine(destination.first()));
        if (exists(path))
            setDestination(path);
    }
}

bool AppModel::beginQuit() {
    setIsQuitting(true);
    m_startCheckPending = false;
    m_rescoreTimer->stop();
    m_scan->cancel();
    dropPlanJob();
    setAutoExecuteAfterPlan(false);
    m_countJobs.stopAll();
    m_aiTestTask.requestStop();
    // The executor finishes the file in hand, then the journal and the
    // record; an undo is left to end on its own.
    m_executionTask.requestStop();
    return !isRunActive();
}

void AppModel::prepareToQuit() {
    // Quitting from here on, also when the quit did not come through
    // `beginQuit`: a plan that lands late is not executed, nothing new starts.
    beginQuit();
    // Reaches the execution too, which still finishes its record.
    m_jobs.stopAll();
    m_countJobs.stopAll();
    m_jobs.waitForDone();
    m_countJobs.waitForDone();
}

void AppModel::waitForJobs() {
    // What a job hands back may start the next job (a scan its plan, a plan
    // its execution, an execution the history).
    for (;;) {
        const std::uint64_t started = m_jobs.startedJobs() + m_countJobs.startedJobs();
        m_jobs.waitForDone();
        m_countJobs.waitForDone();
        QCoreApplication::sendPostedEvents(this);
        QCoreApplication::sendPostedEvents(m_scan.get());
        if (m_jobs.startedJobs() + m_countJobs.startedJobs() == started)
            return;
    }
}

// --- Setters -----------------------------------------------------------------------------------

void AppModel::setSettingsTab(SettingsTab tab) {
    assign(m_settingsTab, tab, &AppModel::settingsTabChanged);
}
void AppModel::setSources(std::vector<ScanSource> sources) {
    assign(m_sources, std::move(sources), &AppModel::sourcesChanged);
}
void AppModel::setDestination(std::optional<std::string> destination) {
    assign(m_destination, std::move(destination), &AppModel::destinationChanged);
}
void AppModel::setVolumes(std::vector<VolumeInfo> volumes) {
    assign(m_volumes, std::move(volumes), &AppModel::volumesChanged);
}
void AppModel::setSourceCounts(std::map<std::string, std::int64_t> counts) {
    assign(m_sourceCounts, std::move(counts), &AppModel::sourceCountsChanged);
}
void AppModel::setCountingSources(std::set<std::string> keys) {
    assign(m_countingSources, std::move(keys), &AppModel::countingSourcesChanged);
}
void AppModel::setSourceCountErrors(std::map<std::string, QString> errors) {
    assign(m_sourceCountErrors, std::move(errors), &AppModel::sourceCountErrorsChanged);
}

void AppModel::setOptions(ScanOptions options) {
    const bool weightsChanged = !(options.weights == m_options.weights);
    assign(m_options, std::move(options), &AppModel::optionsChanged);
    // The store hook runs on every assignment, also an equal one.
    saveOptions();
    if (weightsChanged)
        scheduleRescore();
}

void AppModel::setPlan(std::optional<SortPlan> plan) {
    m_plan = std::move(plan);
    emit planChanged();
}
void AppModel::setIsPlanning(bool planning) {
    assign(m_isPlanning, planning, &AppModel::isPlanningChanged);
    updateLocks();
}
void AppModel::setKeeperOverrides(std::map<std::int64_t, std::int64_t> overrides) {
    assign(m_keeperOverrides, std::move(overrides), &AppModel::keeperOverridesChanged);
}
void AppModel::setExcludedClusters(std::set<std::int64_t> clusters) {
    assign(m_excludedClusters, std::move(clusters), &AppModel::excludedClustersChanged);
}
void AppModel::setSelectedClusterID(std::optional<std::int64_t> id) {
    assign(m_selectedClusterID, id, &AppModel::selectedClusterIDChanged);
}
void AppModel::setPendingRunID(std::string runID) {
    assign(m_pendingRunID, std::move(runID), &AppModel::pendingRunIDChanged);
}
void AppModel::setIsExecuting(bool executing) {
    assign(m_isExecuting, executing, &AppModel::isExecutingChanged);
    updateLocks();
}
void AppModel::setExecution(std::optional<ExecutionProgress> progress) {
    m_execution = std::move(progress);
    emit executionChanged();
}
void AppModel::setLastRun(std::optional<RunRecord> run) {
    assign(m_lastRun, std::move(run), &AppModel::lastRunChanged);
}
void AppModel::setExecutedRunID(std::optional<std::string> runID) {
    assign(m_executedRunID, std::move(runID), &AppModel::executedRunIDChanged);
}
void AppModel::setHistory(std::vector<RunRecord> history) {
    assign(m_history, std::move(history), &AppModel::historyChanged);
}
void AppModel::setIsUndoing(bool undoing) {
    assign(m_isUndoing, undoing, &AppModel::isUndoingChanged);
    updateLocks();
}
void AppModel::setUndoStatus(std::optional<UndoStatus> status) {
    assign(m_undoStatus, status, &AppModel::undoStatusChanged);
}
void AppModel::setStatusMessage(std::optional<QString> message) {
    assign(m_statusMessage, std::move(message), &AppModel::statusMessageChanged);
}
void AppModel::setCompletedSummary(std::optional<RunSummary> summary) {
    assign(m_completedSummary, std::move(summary), &AppModel::completedSummaryChanged);
}
void AppModel::setCompletedDestination(std::optional<std::string> destination) {
    assign(m_completedDestination, std::move(destination), &AppModel::completedDestinationChanged);
}
void AppModel::setAutoExecuteAfterPlan(bool armed) {
    assign(m_autoExecuteAfterPlan, armed, &AppModel::autoExecuteAfterPlanChanged);
}

void AppModel::setCloudConsent(bool consent) {
    assign(m_cloudConsent, consent, &AppModel::cloudConsentChanged);
    // The store hook runs on every assignment, also an equal one.
    if (!m_ephemeral)
        m_services.settings->setValue(QLatin1String(kCloudConsentKey), consent);
}

void AppModel::setAiTestMessage(std::optional<QString> message) {
    assign(m_aiTestMessage, std::move(message), &AppModel::aiTestMessageChanged);
}
void AppModel::setAiTestSucceeded(bool succeeded) {
    assign(m_aiTestSucceeded, succeeded, &AppModel::aiTestSucceededChanged);
}
void AppModel::setIsTestingAI(bool testing) {
    assign(m_isTestingAI, testing, &AppModel::isTestingAIChanged);
}
void AppModel::setAlert(std::optional<AppAlert> alert) {
    m_alert = std::move(alert);
    emit alertChanged();
}
void AppModel::setIsQuitting(bool quitting) {
    assign(m_isQuitting, quitting, &AppModel::isQuittingChanged);
    updateLocks();
}

void AppModel::updateLocks() {
    const bool runBusy = m_isExecuting || m_isUndoing || m_isQuitting;
    assign(m_canStart, !runBusy, &AppModel::canStartChanged);
    assign(m_canChangeSources, !runBusy, &AppModel::canChangeSourcesChanged);
    assign(m_canChangeDestination, !runBusy && !m_scan->isScanning() && !m_isPlanning,
           &AppModel::canChangeDestinationChanged);
}

// --- Saved settings ------------------------------------------------------------------------------

ScanOptions AppModel::loadOptions(QSettings& settings) {
    const QVariant stored = settings.value(QLatin1String(kOptionsKey));
    if (!stored.isValid())
        return ScanOptions();
    return ScanOptions::fromJsonString(stored.toByteArray().toStdString()).value_or(ScanOptions());
}

std::vector<ScanSource> AppModel::loadSources(QSettings& settings, bool defaultSubfolders) {
    std::vector<ScanSource> kept;
    const QVariant stored = settings.value(QLatin1String(kSourcesKey));
    if (stored.isValid()) {
        if (auto sources = ScanSource::listFromJsonString(stored.toByteArray().toStdString())) {
            for (ScanSource& source : *sources)
                if (exists(source.url))
                    kept.push_back(std::move(source));
            return kept;
        }
    }
    const QVariant legacy = settings.value(QLatin1String(kLegacySourcesKey));
    // A single path reads back from the INI file as text, not as a list.
    if (legacy.typeId() != QMetaType::QStringList && legacy.typeId() != QMetaType::QString)
        return kept;
    for (const QString& path : legacy.toStringList()) {
        if (path.isEmpty())
            continue;
        ScanSource source(QtPaths::toEngine(path), defaultSubfolders);
        if (exists(source.url))
            kept.push_back(std::move(source));
    }
    return kept;
}

void AppModel::persistPaths() {
    if (m_ephemeral)
        return;
    QSettings& settings = *m_services.settings;
    try {
        settings.setValue(QLatin1String(kSourcesKey),
                          QByteArray::fromStdString(ScanSource::listToJsonString(m_sources)));
    } catch (const std::exception&) {
        // A path that JSON cannot carry: the saved list stays as it was.
    }
    settings.remove(QLatin1String(kLegacySourcesKey));
    QStringList destination;
    if (m_destination)
        destination.append(QtPaths::toQt(*m_destination));
    settings.setValue(QLatin1String(kDestinationKey), destination);
}

void AppModel::saveOptions() {
    if (m_ephemeral)
        return;
    try {
        m_services.settings->setValue(QLatin1String(kOptionsKey),
                                      QByteArray::fromStdString(m_options.toJsonString()));
    } catch (const std::exception&) {
        // A text that JSON cannot carry: the saved options stay as they were.
    }
}

std::optional<std::string> AppModel::duplicateBaseDestination() const {
    if (m_destination)
        return m_destination;
    if (!m_sources.empty())
        return m_sources.front().url;
    return std::nullopt;
}

std::optional<std::string> AppModel::duplicatesFolder() const {
    const std::optional<std::string> base = duplicateBaseDestination();
    if (!base)
        return std::nullopt;
    return Paths::join(*base, Planner::quarantineFolder);
}

// --- Background reads ----------------------------------------------------------------------------

void AppModel::reloadHistory() {
    loadHistory(false);
}

void AppModel::loadHistory(bool offer, std::optional<Uuid> doneWith) {
    const std::uint64_t generation = ++m_historyGeneration;
    m_jobs.start([this, generation, offer, doneWith, store = m_runStore](std::stop_token) {
        // Before the load, so that it never offers the run the user is done with.
        if (doneWith)
            (void)store.markLeft(*doneWith);
        auto records = std::make_shared<std::vector<RunRecord>>(store.loadAll());
        std::shared_ptr<const RunRecord> offered;
        std::optional<RunSummary> summary;
        // Newest first, as the run log gives them. The record keeps only
        // what the user did and what an undo finished, so a run is offered
        // once more rather than lost; a run whose files are all gone from
        // its folder (taken away by the user) has nothing to undo.
        for (const RunRecord& record : offer ? *records : std::vector<RunRecord>()) {
            if (!record.offerable())
                continue;
            const std::int64_t there = store.filesAtDestination(record);
            if (there < 1)
                continue;
            offered = std::make_shared<const RunRecord>(record);
            summary = RunSummary::offered(record, there);
            break;
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation, records, offered, summary] {
                // Offered even when a newer load's history replaces this one:
                // the run stays on offer in the log until the user is done.
                if (offered)
                    offerRun(*offered, *summary);
                if (generation == m_historyGeneration)
                    setHistory(std::move(*records));
            },
            Qt::QueuedConnection);
    });
}

void AppModel::offerRun(const RunRecord& run, const RunSummary& summary) {
    // Whatever the user began meanwhile comes first; the run stays on offer
    // in the log.
    if (m_lastRun || m_completedSummary || m_scan->isScanning() || m_isPlanning || m_isExecuting ||
        m_isUndoing || m_isQuitting || m_startCheckPending)
        return;
    setLastRun(run);
    setCompletedSummary(summary);
    setCompletedDestination(run.destinationRoot.empty() ? std::nullopt : std::optional(run.destinationRoot));
}

void AppModel::refreshVolumes() {
    if (!m_services.mountedVolumes)
        return;
    const std::uint64_t generation = ++m_volumesGeneration;
    m_jobs.start([this, generation, mounted = m_services.mountedVolumes](std::stop_token) {
        auto volumes = std::make_shared<std::vector<VolumeInfo>>(mounted());
        QMetaObject::invokeMethod(
            this,
            [this, generation, volumes] {
                if (generation == m_volumesGeneration)
                    setVolumes(std::move(*volumes));
            },
            Qt::QueuedConnection);
    });
}

void AppModel::observeVolumeChanges() {
    if (m_services.mountTable.isEmpty())
        return;
    m_mountTable.setFileName(m_services.mountTable);
    if (!m_mountTable.open(QIODevice::ReadOnly))
        return;
    // The kernel marks the mount table with a priority event on every mount
    // and unmount; no file watcher sees changes of a /proc file.
    m_mountWatcher = std::make_unique<QSocketNotifier>(m_mountTable.handle(), QSocketNotifier::Exception);
    connect(m_mountWatcher.get(), &QSocketNotifier::activated, this, &AppModel::refreshVolumes);
}

} // namespace kestrava::app
