#pragma once
// A restartable wait that calls back once, on the main thread. The model's
// debounced rescore waits with one; its tests put a stand-in on a clock of
// their own in its place, so the pause is checked without real time.
#include <chrono>
#include <functional>
#include <memory>

namespace kestrava::app {

class OneShotTimer {
  public:
    virtual ~OneShotTimer() = default;
    /// Starts the wait anew: a pending one is dropped.
    virtual void start(std::chrono::milliseconds delay) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

/// Makes a wait that calls `timeout` when it ends.
using OneShotTimerFactory = std::function<std::unique_ptr<OneShotTimer>(std::function<void()> timeout)>;

/// A wait on a precise QTimer of the calling thread.
std::unique_ptr<OneShotTimer> makeQtOneShotTimer(std::function<void()> timeout);

} // namespace kestrava::app
