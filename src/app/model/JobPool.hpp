#pragma once
// Background jobs of the application. Each job has its own stop source and
// runs on a pool whose threads live as long as the pool, because the engine
// keeps per-thread state (text recognition, face detection) that is costly to
// build. Whoever owns a pool stops and waits for its jobs before it goes away.
#include <QThread>
#include <QThreadPool>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <unordered_set>

namespace kestrava::app {

namespace detail {
struct JobState;
}

/// The handle of one job: it can stop the job, wait for it, and two handles
/// are equal only when they refer to the same job. An empty handle refers to
/// no job; stopping or waiting on it does nothing.
class JobHandle {
  public:
    JobHandle() = default;

    bool isValid() const { return m_state != nullptr; }
    /// The job's number, unique within the process; 0 for an empty handle.
    std::uint64_t id() const;
    /// Asks the job to stop; it ends at its next check.
    void requestStop() const;
    bool isStopRequested() const;
    bool isFinished() const;
    /// Blocks until the job has ended (at once when it never started).
    void wait() const;

    friend bool operator==(const JobHandle& a, const JobHandle& b) { return a.id() == b.id(); }

  private:
    friend class JobPool;
    explicit JobHandle(std::shared_ptr<detail::JobState> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::JobState> m_state;
};

/// A pool of long-lived worker threads for the jobs of one owner.
class JobPool {
  public:
    /// `priority` applies to every worker thread (idle priority for the
    /// photo counts, so a scan always goes first).
    explicit JobPool(int maxThreads, QThread::Priority priority = QThread::InheritPriority);
    /// Stops every job and waits for all of them.
    ~JobPool();
    JobPool(const JobPool&) = delete;
    JobPool& operator=(const JobPool&) = delete;

    /// Runs `work` on a worker with the job's stop token. The work hands its
    /// results back itself (queued calls); an exception that escapes it ends
    /// the job and goes no further.
    JobHandle start(std::function<void(std::stop_token)> work);
    /// Asks every job that has not ended to stop.
    void stopAll();
    /// Blocks until every job started so far has ended.
    void waitForDone();
    /// Jobs started and not yet ended.
    int activeJobs() const;
    /// Jobs started since the pool was made.
    std::uint64_t startedJobs() const;

  private:
    QThreadPool m_pool;
    mutable std::mutex m_mutex;
    std::unordered_set<std::shared_ptr<detail::JobState>> m_live;
    std::uint64_t m_started = 0;
};

} // namespace kestrava::app
