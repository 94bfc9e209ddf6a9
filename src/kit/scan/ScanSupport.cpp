#include "kit/scan/ScanSupport.hpp"

#include <algorithm>

namespace kestrava {

WaveWindow::WaveWindow(std::size_t workers, std::size_t count, std::function<void(std::size_t)> job)
    : job_(std::move(job)), count_(count), done_(count, false) {
    workers = std::max<std::size_t>(1, std::min(workers, count));
    threads_.reserve(workers);
    for (std::size_t i = 0; i < workers && count > 0; ++i)
        threads_.emplace_back([this] { work(); });
}

WaveWindow::~WaveWindow() {
    stop();
    for (auto& t : threads_)
        t.join();
}

void WaveWindow::stop() {
    std::lock_guard lock(mutex_);
    count_ = std::min(count_, next_);
}

void WaveWindow::waitFor(std::size_t end) {
    std::unique_lock lock(mutex_);
    end = std::min(end, done_.size());
    // The finished prefix only grows, so each item is looked at once over the
    // whole phase, not once per wake-up: a large library stays linear.
    finished_.wait(lock, [&] {
        while (donePrefix_ < end && done_[donePrefix_])
            ++donePrefix_;
        return donePrefix_ >= end;
    });
}

void WaveWindow::work() {
    std::unique_lock lock(mutex_);
    while (next_ < count_) {
        const std::size_t i = next_++;
        lock.unlock();
        job_(i);
        lock.lock();
        done_[i] = true;
        finished_.notify_all();
    }
}

} // namespace kestrava
