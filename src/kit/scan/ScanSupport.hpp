#pragma once
// Waves of parallel work for the scan, and the slicing of a list into waves.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrava {

// Runs job(0), job(1), … in order on a fixed number of workers, never more
// at once, while the caller waits for whole waves to finish in order. Workers
// go on with the next wave's items while a straggler holds up the current
// one; the caller merges and reports wave by wave and may stop the launching
// of further items, then drops what ran past the last merged wave.
class WaveWindow {
  public:
    WaveWindow(std::size_t workers, std::size_t count, std::function<void(std::size_t)> job);
    ~WaveWindow(); // stops launching and waits for the running items
    WaveWindow(const WaveWindow&) = delete;
    WaveWindow& operator=(const WaveWindow&) = delete;

    // Blocks until every item below `end` has finished.
    void waitFor(std::size_t end);
    // Starts no further item.
    void stop();

  private:
    void work();

    std::mutex m_mutex;
    std::condition_variable m_finished;
    std::function<void(std::size_t)> m_job;
    std::size_t m_count, m_next = 0, m_donePrefix = 0;
    std::vector<bool> m_done;
    std::vector<std::thread> m_threads;
};

namespace ScanPipeline {

// Consecutive slices of `size` items; a size of 0 or less gives one slice of
// everything, an empty list no slices.
template <typename T> std::vector<std::vector<T>> batch(const std::vector<T>& items, std::int64_t size) {
    std::vector<std::vector<T>> out;
    if (items.empty())
        return out;
    if (size <= 0 || static_cast<std::uint64_t>(size) >= items.size()) {
        out.push_back(items);
        return out;
    }
    const auto n = static_cast<std::size_t>(size);
    for (std::size_t i = 0; i < items.size(); i += n)
        out.emplace_back(items.begin() + static_cast<std::ptrdiff_t>(i),
                         items.begin() + static_cast<std::ptrdiff_t>(std::min(i + n, items.size())));
    return out;
}

} // namespace ScanPipeline
} // namespace kestrava
