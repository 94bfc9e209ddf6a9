// Waves of parallel work for the scan, and the slicing of a list into waves.
#include "kit/scan/ScanSupport.hpp"

#include <algorithm>

namespace kestrava {

WaveWindow::WaveWindow(std::size_t workers, std::size_t count, std::function<void(std::size_t)> job)
    : m_job(std::move(job)), m_count(count), m_done(count, false) {
    workers = std::max<std::size_t>(1, std::min(workers, count));
    m_threads.reserve(workers);
    for (std::size_t i = 0; i < workers && count > 0; ++i)
        m_threads.emplace_back([this] { work(); });
}

WaveWindow::~WaveWindow() {
    stop();
    for (auto& t : m_threads)
        t.join();
}

void WaveWindow::stop() {
    std::lock_guard lock(m_mutex);
    m_count = std::min(m_count, m_next);
}

void WaveWindow::waitFor(std::size_t end) {
    std::unique_lock lock(m_mutex);
    end = std::min(end, m_done.size());
    // The finished prefix only grows, so each item is looked at once over the
    // whole phase, not once per wake-up: a large library stays linear.
    m_finished.wait(lock, [&] {
        while (m_donePrefix < end && m_done[m_donePrefix])
            ++m_donePrefix;
        return m_donePrefix >= end;
    });
}

void WaveWindow::work() {
    std::unique_lock lock(m_mutex);
    while (m_next < m_count) {
        const std::size_t i = m_next++;
        lock.unlock();
        m_job(i);
        lock.lock();
        m_done[i] = true;
        m_finished.notify_all();
    }
}

} // namespace kestrava
