// Background jobs with their own stop sources, on a pool whose threads live as long as it.
#include "app/model/JobPool.hpp"

#include <atomic>

namespace kestrava::app {

namespace detail {
// Pairs each job with a shared state record that its worker closure and its handles hold, so a
// handle can still be asked once the job has ended. A job enters the live set before it is queued,
// runs with its own stop token, leaves the set and only then reports itself finished. The pool's
// mutex guards the live set and the start count, the record's mutex its finished flag.
struct JobState {
    explicit JobState(std::uint64_t id) : id(id) {}
    const std::uint64_t id;
    std::stop_source stop;
    std::mutex mutex;
    std::condition_variable finishedChanged;
    bool finished = false;
};
} // namespace detail

namespace {
// Counts from 1, since 0 is the id of an empty handle.
std::atomic<std::uint64_t> nextJobID{1};
} // namespace

std::uint64_t JobHandle::id() const {
    return m_state ? m_state->id : 0;
}

void JobHandle::requestStop() const {
    if (m_state)
        m_state->stop.request_stop();
}

bool JobHandle::isStopRequested() const {
    return m_state && m_state->stop.stop_requested();
}

bool JobHandle::isFinished() const {
    if (!m_state)
        return true;
    std::lock_guard lock(m_state->mutex);
    return m_state->finished;
}

void JobHandle::wait() const {
    if (!m_state)
        return;
    std::unique_lock lock(m_state->mutex);
    m_state->finishedChanged.wait(lock, [&] { return m_state->finished; });
}

JobPool::JobPool(int maxThreads, QThread::Priority priority) {
    m_pool.setMaxThreadCount(maxThreads);
    m_pool.setExpiryTimeout(-1);
    m_pool.setThreadPriority(priority);
}

JobPool::~JobPool() {
    // Must happen in the body: m_live and m_mutex are destroyed before m_pool, and running jobs
    // still use both.
    stopAll();
    waitForDone();
}

JobHandle JobPool::start(std::function<void(std::stop_token)> work) {
    auto state = std::make_shared<detail::JobState>(nextJobID++);
    {
        // Before the job is queued, so a fast worker finds its entry to erase and stopAll also
        // reaches a waiting job.
        std::lock_guard lock(m_mutex);
        m_live.insert(state);
        ++m_started;
    }
    m_pool.start([this, state, work = std::move(work)] {
        try {
            work(state->stop.get_token());
        } catch (...) {
            // The jobs turn their own failures into results; this only keeps
            // a stray exception from ending the process.
        }
        {
            std::lock_guard lock(m_mutex);
            m_live.erase(state);
        }
        std::lock_guard lock(state->mutex);
        state->finished = true;
        state->finishedChanged.notify_all();
    });
    return JobHandle(state);
}

void JobPool::stopAll() {
    std::lock_guard lock(m_mutex);
    for (const auto& state : m_live)
        state->stop.request_stop();
}

void JobPool::waitForDone() {
    m_pool.waitForDone();
}

int JobPool::activeJobs() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_live.size());
}

std::uint64_t JobPool::startedJobs() const {
    std::lock_guard lock(m_mutex);
    return m_started;
}

} // namespace kestrava::app
