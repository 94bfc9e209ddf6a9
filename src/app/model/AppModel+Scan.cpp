// The one-click sorting run up to its plan: the start command with its
// checks, the completion of the scan, and the background planning whose
// first plan after a start is executed at once.
#include "app/model/AppModel.hpp"

#include "app/model/QtPaths.hpp"
#include "kit/base/Paths.hpp"
#include "kit/platform/FileAccess.hpp"
#include "kit/scan/FileIndexer.hpp"

#include <QMetaObject>
#include <QPointer>
#include <QStringList>

#include <exception>

namespace kestrava::app {

ScanRequest AppModel::scanRequest() const {
    std::shared_ptr<IntelligenceProviding> intelligence;
    if (m_options.aiEnabled && m_services.provider)
        intelligence = m_services.provider(m_options);
    return scanRequest(std::move(intelligence));
}

ScanRequest AppModel::scanRequest(std::shared_ptr<IntelligenceProviding> intelligence) const {
    ScanRequest request;
    request.sources = m_sources;
    request.destination = duplicatesFolder();
    request.options = m_options;
    if (m_options.aiEnabled)
        request.intelligence = std::move(intelligence);
    return request;
}

void AppModel::startScan() {
    // While files move (or move back) nothing else may start; the views
    // disable the command then.
    if (!m_canStart)
        return;
    if (m_scan->isScanning()) {
        m_scan->cancel();
        recountTotalAfterStoppedScan();
        setAutoExecuteAfterPlan(false);
        setStatusMessage(QStringLiteral("Prüfung abgebrochen."));
        return;
    }
    // A start that waits for its AI provider goes on by itself.
    if (m_startCheckPending)
        return;
    checkAndStart();
}

void AppModel::checkAndStart() {
    if (m_sources.empty()) {
        raiseAlert(QStringLiteral("Keine Quelle"),
                   QStringLiteral("Wähle zuerst mindestens einen Ordner oder ein Laufwerk."));
        return;
    }
    if (!m_options.aiEnabled) {
        startRun(nullptr);
        return;
    }
    // Building the provider reads the key store, which may keep the caller
    // waiting (a locked keyring, a slow session bus): a worker builds it, once,
    // and the start goes on with it on the main thread.
    const std::uint64_t stamp = ++m_startCheckGeneration;
    m_startCheckPending = true;
    m_jobs.start([this, stamp, options = m_options, provider = m_services.provider](std::stop_token) {
        std::shared_ptr<IntelligenceProviding> built;
        // A provider that cannot be built says why (an address that is not
        // https, say); only a provider that is simply absent lacks its key.
        QString failure;
        try {
            if (provider)
                built = provider(options);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("Der KI-Anbieter ließ sich nicht einrichten.");
        }
        QMetaObject::invokeMethod(
            this,
            [this, stamp, options, built, failure] { finishStartCheck(stamp, options, built, failure); },
            Qt::QueuedConnection);
    });
}

void AppModel::finishStartCheck(std::uint64_t stamp, const ScanOptions& checked,
                                std::shared_ptr<IntelligenceProviding> built, const QString& failure) {
    if (stamp != m_startCheckGeneration || !m_startCheckPending)
        return;
    m_startCheckPending = false;
    // A run, an undo, the quit or a scan of the seed mode began meanwhile.
    if (!m_canStart || m_scan->isScanning())
        return;
    // The options (or the sources) changed while the key store was read:
    // the checks are made again with what holds now.
    if (!(checked == m_options) || m_sources.empty()) {
        checkAndStart();
        return;
    }
    if (!built) {
        raiseAlert(
            QStringLiteral("KI ist nicht einsatzbereit"),
            !failure.isEmpty()
                ? failure
                : QStringLiteral("Für die Cloud-KI fehlt ein API-Schlüssel. Trag ihn in den Einstellungen "
                                 "unter „KI“ ein oder wähle einen lokalen Anbieter."));
        return;
    }
    if (!m_options.aiProvider.isLocal() && !m_cloudConsent) {
        raiseAlert(QStringLiteral("Cloud-KI nicht bestätigt"),
                   QStringLiteral("Cloud-KI sendet verkleinerte Bildkopien an den eingestellten Anbieter. "
                                  "Erlaube das zuerst in den Einstellungen unter „KI“."));
        return;
    }
    startRun(std::move(built));
}

void AppModel::startRun(std::shared_ptr<IntelligenceProviding> intelligence) {
    // A plan still being built from the previous result (a rescore, a
    // settings reset) must never be applied, let alone executed, for this run.
    dropPlanJob();
    setPendingRunID(makeUuidString());
    setKeeperOverrides({});
    setExcludedClusters({});
    setSelectedClusterID(std::nullopt);
    setPlan(std::nullopt);
    leaveLastRun(false);
    setLastRun(std::nullopt);
    setExecutedRunID(std::nullopt);
    setCompletedSummary(std::nullopt);
    setCompletedDestination(std::nullopt);
    setAutoExecuteAfterPlan(true);
    for (const ScanSource& source : std::vector<ScanSource>(m_sources))
        cancelCounting(source, false);
    // The scan lists each file once, under the first source that holds it:
    // its counts add up to the total.
    stopTotalCount();
    setStatusMessage(std::nullopt);
    setAiTestMessage(std::nullopt);
    if (const std::optional<std::string> folder = duplicatesFolder())
        (void)FileAccess::real().createDirectories(*folder); // a failure becomes a plan issue
    updateOptions([](ScanOptions& options) { options.transferMode = TransferMode::move; });
    m_scan->start(scanRequest(std::move(intelligence)),
                  [model = QPointer<AppModel>(this)](const ScanResult& result) {
                      if (model)
                          model->handleScanFinished(result);
                  });
}

void AppModel::cancelRun() {
    if (m_scan->isScanning()) {
        m_scan->cancel();
        recountTotalAfterStoppedScan();
    } else if (m_isPlanning) {
        // The plan and the execution it would start are stopped as well:
        // after "Abbrechen" no file may move.
        dropPlanJob();
    } else {
        return; // an execution is never cancelled from here
    }
    setAutoExecuteAfterPlan(false);
    setStatusMessage(QStringLiteral("Prüfung abgebrochen."));
}

void AppModel::recountTotalAfterStoppedScan() {
    // The start stopped the count of the sources taken together; a scan
    // stopped before its end leaves no result whose counts add up, and the
    // sources' own counts hold a nested folder's photos twice.
    if (!m_isQuitting)
        startTotalCount();
}

std::optional<QString> AppModel::unreadableFoldersMessage(const UnreadableFolders& folders) {
    if (folders.count < 1)
        return std::nullopt;
    return QString::number(folders.count) +
           QStringLiteral(" Ordner konnten nicht gelesen werden (keine Berechtigung), etwa: ") +
           QtPaths::toQt(folders.first);
}

std::optional<QString> AppModel::passedOverFolders() const {
    const std::shared_ptr<const ScanResult>& result = m_scan->result();
    return result ? unreadableFoldersMessage(result->unreadableFolders) : std::nullopt;
}

namespace {

// A source whose walk the scan could not begin: its line in the source list,
// as the photo counter would have said it, and whether it was there but
// could not be read.
struct NotWalked {
    QString line;
    bool unreadable = false;
};

std::map<std::string, NotWalked> sourcesNotWalked(const ScanResult& result) {
    using Kind = FileIndexer::CountError::Kind;
    std::map<std::string, NotWalked> failed;
    for (const SkippedFile& skipped : result.skipped) {
        const bool unreadable = skipped.reason == FileIndexer::kFolderNotReadable;
        if (!unreadable && skipped.reason != FileIndexer::kFolderNotFound)
            continue;
        const FileIndexer::CountError error(unreadable ? Kind::fileReadNoPermission : Kind::fileNoSuchFile);
        failed.emplace(Paths::standardized(skipped.url),
                       NotWalked{QString::fromUtf8(error.what()), unreadable});
    }
    return failed;
}

} // namespace

void AppModel::handleScanFinished(const ScanResult& result) {
    std::map<std::string, QString> errors = m_sourceCountErrors;
    std::map<std::string, std::int64_t> counts = m_sourceCounts;
    const std::map<std::string, std::int64_t> found = imagesPerSourceRoot(result);
    const std::map<std::string, NotWalked> notWalked = sourcesNotWalked(result);
    bool noneReadable = !m_sources.empty();
    for (const ScanSource& source : m_sources) {
        const std::string key = source.id();
        // A source the scan could not read keeps its line, as a failed count does.
        if (const auto failed = notWalked.find(key); failed != notWalked.end()) {
            errors[key] = failed->second.line;
            counts.erase(key);
            noneReadable = noneReadable && failed->second.unreadable;
            continue;
        }
        noneReadable = false;
        errors.erase(key);
        const auto count = found.find(key);
        counts[key] = count == found.end() ? 0 : count->second;
    }
    setSourceCountErrors(std::move(errors));
    setSourceCounts(std::move(counts));
    QStringList status;
    if (!result.aiFailures.empty())
        status.append(QStringLiteral("KI teilweise fehlgeschlagen: ") +
                      QString::fromStdString(result.aiFailures.front()));
    if (const std::optional<QString> passedOver = unreadableFoldersMessage(result.unreadableFolders))
        status.append(*passedOver);
    if (!status.isEmpty())
        setStatusMessage(status.join(QLatin1Char('\n')));
    if (result.images.empty()) {
        // The automatic execution stays armed for the next plan.
        raiseAlert(
            QStringLiteral("Keine Bilder gefunden"),
            noneReadable
                ? QStringLiteral("Die gewählten Ordner konnten nicht gelesen werden (keine Berechtigung).")
                : QStringLiteral("In den gewählten Ordnern lagen keine unterstützten Bilddateien."));
        return;
    }
    rebuildPlan();
    if (result.clusters.empty())
        setSelectedClusterID(std::nullopt);
    else
        setSelectedClusterID(result.clusters.front().id);
}

void AppModel::dropPlanJob() {
    m_planTask.requestStop();
    m_planTask = {};
    m_planGeneration = Uuid::random();
    setIsPlanning(false);
}

void AppModel::rebuildPlan() {
    if (m_isExecuting) {
        // The plan of a rescore or a reset would be built from files that are
        // moving; it follows the execution.
        m_rebuildAfterExecution = true;
        return;
    }
    m_planTask.requestStop();
    m_planTask = {};
    const std::shared_ptr<const ScanResult> result = m_scan->result();
    if (!result) {
        setPlan(std::nullopt);
        setIsPlanning(false);
        return;
    }
    PlanRequest request;
    const std::optional<std::string> folder = duplicatesFolder();
    request.destination = folder;
    request.options = m_options;
    request.runID = m_pendingRunID;
    request.keeperOverrides = m_keeperOverrides;
    request.excludedClusters = m_excludedClusters;
    request.availableBytes = destinationFreeBytes();
    request.destinationIsWritable = !folder || destinationWritable();

    const Uuid generation = Uuid::random();
    m_planGeneration = generation;
    setPlan(std::nullopt);
    setIsPlanning(true);
    // The result never changes once stored, so the job copies the images
    // and clusters itself rather than the main thread.
    m_planTask = m_jobs.start([this, generation, result, request = std::move(request),
                               makePlan = m_services.makePlan](std::stop_token stop) mutable {
        try {
            request.images = result->images;
            request.clusters = result->clusters;
            auto plan = std::make_shared<SortPlan>(makePlan(request, stop));
            QMetaObject::invokeMethod(
                this, [this, generation, plan] { applyPlan(generation, std::move(*plan)); },
                Qt::QueuedConnection);
        } catch (const std::exception& e) {
            const QString message = QString::fromUtf8(e.what());
            QMetaObject::invokeMethod(
                this, [this, generation, message] { failPlan(generation, message); }, Qt::QueuedConnection);
        }
    });
}

void AppModel::applyPlan(const Uuid& generation, SortPlan plan) {
    if (generation != m_planGeneration)
        return;
    m_planTask = {};
    setPlan(std::move(plan));
    setIsPlanning(false);
    if (!m_autoExecuteAfterPlan)
        return;
    setAutoExecuteAfterPlan(false);
    if (m_plan->canExecute()) {
        executePlan();
        return;
    }
    const std::vector<PlanIssue> blocking = m_plan->blockingIssues();
    if (!blocking.empty())
        raiseAlert(QStringLiteral("Sortieren nicht möglich"),
                   QString::fromStdString(blocking.front().message()));
    else
        setStatusMessage(QStringLiteral("Nichts zu tun – die Bilder sind bereits sortiert."));
}

void AppModel::failPlan(const Uuid& generation, const QString& message) {
    if (generation != m_planGeneration)
        return;
    m_planTask = {};
    setIsPlanning(false);
    setAutoExecuteAfterPlan(false);
    setStatusMessage(QStringLiteral("Prüfung fehlgeschlagen: ") + message);
}

} // namespace kestrava::app
