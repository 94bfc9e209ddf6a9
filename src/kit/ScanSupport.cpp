/*
 * Runs batches of indexed jobs on a fixed set of threads. run publishes job and count under the
 * mutex and blocks until finished_ reaches count_. Runs must not overlap, since they share these
 * counters.
 */
#include "kit/ScanSupport.hpp"

namespace kestrava {

WavePool::WavePool(std::size_t workers) {
    if (workers == 0)
        workers = 1;
    threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i)
        threads_.emplace_back([this] { work(); });
}

WavePool::~WavePool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_)
        t.join();
}

void WavePool::run(std::size_t count, const std::function<void(std::size_t)>& job) {
    if (count == 0)
        return;
    std::unique_lock lock(mutex_);
    job_ = &job;
    count_ = count;
    next_ = 0;
    finished_ = 0;
    ++generation_;
    wake_.notify_all();
    done_.wait(lock, [&] { return finished_ == count_; });
    job_ = nullptr;
}

void WavePool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || (job_ && next_ < count_); });
        if (stopping_)
            return;
        // Claimed under the lock, so no index is handed out twice. The job pointer stays valid
        // while unlocked because run waits for this call to be counted.
        const std::size_t i = next_++;
        const auto* job = job_;
        lock.unlock();
        (*job)(i);
        lock.lock();
        if (++finished_ == count_)
            done_.notify_all();
    }
}

} // namespace kestrava
