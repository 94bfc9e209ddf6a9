#pragma once
// The scan controller: runs one scan at a time on a worker, passes its
// progress to the main thread at a limited rate, keeps the latest progress
// and the last result, and calls a one-shot completion callback when a scan
// ends normally. Reports and results of an older or cancelled run are
// recognised by the run id and dropped.
#include "app/model/AppServices.hpp"
#include "app/model/JobPool.hpp"
#include "kit/base/Uuid.hpp"
#include "kit/records/ScanModels.hpp"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrava::app {

class ScanController : public QObject {
    Q_OBJECT

  public:
    using FinishCallback = std::function<void(const ScanResult&)>;

    /// Progress within one phase reaches the main thread at most this often.
    static constexpr std::chrono::milliseconds kProgressInterval{100};

    /// `scan` runs on `pool`; `now` is the monotonic clock of the throttle.
    ScanController(AppServices::ScanFunction scan, AppServices::Clock now, JobPool& pool,
                   QObject* parent = nullptr);
    /// Cancels the running scan and waits for every job this controller started.
    ~ScanController() override;

    /// The latest accepted progress of the current or last scan.
    const std::optional<ScanProgress>& progress() const { return m_progress; }
    /// The result of the last scan that ended normally; null while none is
    /// stored. Shared, so a job can read it while the model moves on.
    const std::shared_ptr<const ScanResult>& result() const { return m_result; }
    bool isScanning() const { return m_isScanning; }

    /// Starts a scan, cancelling any running one; returns at once. The
    /// callback is called once, on the main thread, when this scan ends
    /// normally, and never for a scan that was cancelled or replaced.
    void start(ScanRequest request, FinishCallback onFinish);
    /// Stops following the running scan: no result and no callback will come.
    void cancel();
    /// Replaces the stored result (rescoring, seed mode); announced every time.
    void setResult(std::optional<ScanResult> result);

  signals:
    void progressChanged();
    void resultChanged();
    void isScanningChanged();
    /// The scan of the current run failed unexpectedly (out of memory, for
    /// instance); it has ended like a cancelled one.
    void scanFailed(const QString& message);

  private:
    void setProgress(std::optional<ScanProgress> progress);
    void setIsScanning(bool scanning);
    void applyProgress(const ScanProgress& update, const Uuid& runID);
    void finish(const Uuid& runID, ScanResult result);
    void fail(const Uuid& runID, const QString& message);

    AppServices::ScanFunction m_scanFunction;
    AppServices::Clock m_now;
    JobPool& m_pool;

    std::optional<ScanProgress> m_progress;
    std::shared_ptr<const ScanResult> m_result;
    bool m_isScanning = false;
    JobHandle m_task;
    FinishCallback m_onFinish;
    /// When the last report was accepted; none stands for the distant past.
    std::optional<std::chrono::steady_clock::time_point> m_lastProgressAt;
    Uuid m_runID = Uuid::random();
    /// Every job started here, also cancelled ones still winding down.
    std::vector<JobHandle> m_jobs;
};

} // namespace kestrava::app
