#pragma once
// Services for the model's tests: no engine, no desktop, settings in a file
// of the test's own folder. Each test replaces what it needs.
#include "app/AppWindows.hpp"
#include "app/model/AppServices.hpp"

#include <QSettings>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrava::test {

using app::AppServices;
using app::FolderPanel;

/// A monotonic clock that moves only when the test moves it; any thread may
/// read it.
class FakeClock {
  public:
    std::chrono::steady_clock::time_point now() const;
    void advance(std::chrono::milliseconds by) { m_ticks += by.count(); }
    AppServices::Clock function() const {
        return [this] { return now(); };
    }

  private:
    std::atomic<std::int64_t> m_ticks{1'000'000}; // milliseconds
};

/// Restartable waits on a clock that moves only when the test moves it; a
/// wait whose end is passed calls back, on the calling thread, at once.
class FakeTimers {
  public:
    FakeTimers() = default;
    FakeTimers(const FakeTimers&) = delete;
    FakeTimers& operator=(const FakeTimers&) = delete;
    /// For `AppServices::makeTimer`; the timers must go before this object.
    app::OneShotTimerFactory factory();
    /// Moves the clock on, ending every wait due on the way in the order of its end.
    void advance(std::chrono::milliseconds by);

  private:
    class Timer;
    std::chrono::milliseconds m_now{0};
    std::vector<Timer*> m_timers;
};

/// A door a worker waits at until the test opens it.
class Gate {
  public:
    void open();
    /// True when opened within the time; false lets a stuck test end.
    bool waitOpen(std::chrono::seconds limit = std::chrono::seconds(10));

  private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

/// Start-up hooks that do nothing: the self test and the seed report done at once.
inline app::StartupHooks noHooks() {
    return {[](std::function<void()> done) { done(); },
            [](app::AppModel&, std::function<void()> done) { done(); },
            [](app::AppModel&, std::function<void()>) {}};
}

/// What the folder dialogs were asked and what they answer.
struct FakeDesktop {
    std::vector<FolderPanel> panels;
    QList<QUrl> answer; ///< empty: the dialog is cancelled
    std::vector<QString> openedFolders;
    bool fileManagerAnswers = true; ///< false: showing a folder fails
};

/// Services that touch nothing: empty scans, counts of 0, no volumes, a
/// real monotonic clock, settings in "<folder>/Kestrava.conf", the run log in
/// "<folder>/runs", dialogs answered from `desktop`.
AppServices fakeServices(const std::string& folder, std::shared_ptr<FakeDesktop> desktop = {});
/// fakeServices() with the engine behind the model: scanning, planning,
/// executing and the volume queries are the application's own; the desktop,
/// the settings and the photo counts stay fakes.
AppServices engineServices(const std::string& folder);
/// The settings file that `fakeServices` uses, opened afresh.
std::shared_ptr<QSettings> settingsIn(const std::string& folder);

/// Threads of this process now.
int threadCount();

} // namespace kestrava::test
