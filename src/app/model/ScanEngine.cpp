// The scan controller: one scan at a time on a worker, its throttled progress and its result.
#include "app/model/ScanEngine.hpp"

#include <QMetaObject>

#include <algorithm>
#include <exception>
#include <memory>

namespace kestrava::app {

namespace {

// Runs a scan as a pool job that posts its progress and its outcome back to the controller as
// queued calls, so the members change on the controller's thread and need no lock. Each posted
// call carries the run id it was started with; it takes effect only while that run is current and
// still scanning. A run ends through finish, fail or cancel, and each of them clears the scanning
// flag and the callback.
ScanProgress firstProgress() {
    ScanProgress p;
    p.phase = ScanProgress::Phase::indexing;
    return p;
}

// The closing report: every image counted, and how many of them are in
// exact and in other clusters.
ScanProgress doneProgress(const ScanResult& result) {
    ScanProgress p;
    p.phase = ScanProgress::Phase::done;
    p.processed = p.total = static_cast<std::int64_t>(result.images.size());
    // Adds cluster sizes, not clusters: an exact one of 3 and others of 2 and 4 give 3 and 6.
    for (const DuplicateCluster& cluster : result.clusters)
        (cluster.isExact ? p.exactCount : p.similarCount) += cluster.size();
    return p;
}

} // namespace

ScanController::ScanController(AppServices::ScanFunction scan, AppServices::Clock now, JobPool& pool,
                               QObject* parent)
    : QObject(parent), m_scanFunction(std::move(scan)), m_now(std::move(now)), m_pool(pool) {}

ScanController::~ScanController() {
    cancel();
    // The jobs post to this object; none may be left when it goes.
    for (const JobHandle& job : m_jobs)
        job.wait();
}

void ScanController::start(ScanRequest request, FinishCallback onFinish) {
    cancel();
    m_runID = Uuid::random();
    m_onFinish = std::move(onFinish);
    setResult(std::nullopt);
    setIsScanning(true);
    m_lastProgressAt.reset();
    setProgress(firstProgress());

    // Cancelled jobs that still run stay listed, because the destructor has to wait for them too.
    std::erase_if(m_jobs, [](const JobHandle& job) { return job.isFinished(); });
    const Uuid runID = m_runID;
    // The scan function is copied into the job, so the worker reads no member; `this` only
    // addresses the queued calls.
    m_task = m_pool.start(
        [this, runID, request = std::move(request), scan = m_scanFunction](std::stop_token stop) {
            const auto progress = [this, runID](const ScanProgress& report) {
                QMetaObject::invokeMethod(
                    this, [this, runID, report] { applyProgress(report, runID); }, Qt::QueuedConnection);
            };
            try {
                // Shared, so copying the queued lambda does not copy the result; finish moves it
                // out.
                auto result = std::make_shared<ScanResult>(scan(request, progress, stop));
                QMetaObject::invokeMethod(
                    this, [this, runID, result] { finish(runID, std::move(*result)); }, Qt::QueuedConnection);
            } catch (const std::exception& e) {
                const QString message = QString::fromUtf8(e.what());
                QMetaObject::invokeMethod(
                    this, [this, runID, message] { fail(runID, message); }, Qt::QueuedConnection);
            } catch (...) {
                QMetaObject::invokeMethod(
                    this, [this, runID] { fail(runID, QStringLiteral("Unbekannter Fehler")); },
                    Qt::QueuedConnection);
            }
        });
    m_jobs.push_back(m_task);
}

void ScanController::cancel() {
    // Only a request: the job may run on and post calls, which the cleared scanning flag or a
    // newer run id turns away.
    m_task.requestStop();
    m_task = {};
    setIsScanning(false);
    m_onFinish = nullptr;
}

void ScanController::setResult(std::optional<ScanResult> result) {
    m_result = result ? std::make_shared<const ScanResult>(std::move(*result)) : nullptr;
    emit resultChanged();
}

void ScanController::setProgress(std::optional<ScanProgress> progress) {
    m_progress = std::move(progress);
    emit progressChanged();
}

void ScanController::setIsScanning(bool scanning) {
    if (m_isScanning == scanning)
        return;
    m_isScanning = scanning;
    emit isScanningChanged();
}

void ScanController::applyProgress(const ScanProgress& update, const Uuid& runID) {
    if (!m_isScanning || runID != m_runID)
        return;
    const auto now = m_now();
    // A new phase and a completed count pass at once; a total of 0 never counts as completed.
    // Otherwise the interval runs from the last accepted report: after one at 0 ms, one at 40 ms
    // is dropped and one at 100 ms passes.
    const bool accept = !m_progress || m_progress->phase != update.phase ||
                        (update.total > 0 && update.processed >= update.total) || !m_lastProgressAt ||
                        now - *m_lastProgressAt >= kProgressInterval;
    if (!accept)
        return;
    m_lastProgressAt = now;
    setProgress(update);
}

void ScanController::finish(const Uuid& runID, ScanResult result) {
    if (runID != m_runID || !m_isScanning)
        return;
    setIsScanning(false);
    // Counted before the result is moved away.
    const ScanProgress done = doneProgress(result);
    setResult(std::move(result));
    m_lastProgressAt = m_now();
    setProgress(done);
    // Held here, so the callback may replace the stored result safely.
    const std::shared_ptr<const ScanResult> finished = m_result;
    // Taken out before the call, so a callback that starts another scan does not have its new
    // callback cleared afterwards.
    FinishCallback callback = std::move(m_onFinish);
    m_onFinish = nullptr;
    if (callback)
        callback(*finished);
}

void ScanController::fail(const Uuid& runID, const QString& message) {
    if (runID != m_runID || !m_isScanning)
        return;
    // Before the signal, so a slot already sees the scan as ended and may start the next one.
    cancel();
    emit scanFailed(message);
}

} // namespace kestrava::app
