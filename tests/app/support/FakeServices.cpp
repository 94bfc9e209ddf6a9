// The fake services, clock, gate and timers of the model's tests.
#include "support/FakeServices.hpp"

#include "app/model/QtPaths.hpp"

#include <QDir>

#include <filesystem>

namespace kestrava::test {

// Replaces the model's surroundings with parts a test controls. FakeClock and FakeTimers keep
// separate times, so advancing one leaves the other where it was. Timers from the factory register
// with their FakeTimers, whose advance() runs their callbacks, while Gate blocks a thread on a
// condition variable. The service functions answer with empty or fixed results, and
// engineServices() puts real ones back over some of them.
std::chrono::steady_clock::time_point FakeClock::now() const {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m_ticks.load()));
}

void Gate::open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_opened.notify_all();
}

bool Gate::waitOpen(std::chrono::seconds limit) {
    std::unique_lock lock(m_mutex);
    // The predicate lets a wait that begins after open() return at once and ignores spurious
    // wake-ups.
    return m_opened.wait_for(lock, limit, [&] { return m_open; });
}

class FakeTimers::Timer : public app::OneShotTimer {
  public:
    Timer(FakeTimers& owner, std::function<void()> timeout) : m_owner(owner), m_timeout(std::move(timeout)) {
        m_owner.m_timers.push_back(this);
    }
    // The owner's list holds bare pointers, so a timer takes itself out before advance() could
    // reach it again.
    ~Timer() override { std::erase(m_owner.m_timers, this); }
    // Starting again replaces the earlier end. Inside a callback the delay counts from the end
    // that just passed, not from the target of advance().
    void start(std::chrono::milliseconds delay) override { m_end = m_owner.m_now + delay; }
    void stop() override { m_end.reset(); }
    bool isActive() const override { return m_end.has_value(); }

    FakeTimers& m_owner;
    std::function<void()> m_timeout;
    std::optional<std::chrono::milliseconds> m_end;
};

app::OneShotTimerFactory FakeTimers::factory() {
    return [this](std::function<void()> timeout) -> std::unique_ptr<app::OneShotTimer> {
        return std::make_unique<Timer>(*this, std::move(timeout));
    };
}

void FakeTimers::advance(std::chrono::milliseconds by) {
    const auto target = m_now + by;
    // The search starts over after each callback, since a callback may start, stop or add timers.
    // From 0 with ends at 100 and 250, advance(200) fires the first at 100; if that callback
    // restarts it with 50, it fires again at 150.
    for (;;) {
        Timer* due = nullptr;
        // The strict comparison between ends lets the timer registered first win a tie.
        for (Timer* timer : m_timers)
            if (timer->m_end && *timer->m_end <= target && (!due || *timer->m_end < *due->m_end))
                due = timer;
        if (!due)
            break;
        m_now = *due->m_end;
        // Cleared before the call, so that the timer is inactive during its callback and a start()
        // made there is kept.
        due->m_end.reset();
        due->m_timeout();
    }
    m_now = target;
}

std::shared_ptr<QSettings> settingsIn(const std::string& folder) {
    return std::make_shared<QSettings>(app::QtPaths::toQt(folder + "/Kestrava.conf"), QSettings::IniFormat);
}

AppServices fakeServices(const std::string& folder, std::shared_ptr<FakeDesktop> desktop) {
    if (!desktop)
        desktop = std::make_shared<FakeDesktop>();
    AppServices s;
    s.scan = [](const ScanRequest&, const ScanPipeline::ProgressHandler&, std::stop_token) {
        return ScanResult{};
    };
    s.countImages = [](const ScanSource&, const ScanOptions&, const std::optional<std::string>&,
                       const std::function<void(std::int64_t)>&,
                       std::stop_token) -> std::int64_t { return 0; };
    s.makePlan = [](const PlanRequest&, std::stop_token) { return SortPlan{}; };
    s.execute = [](const SortPlan&, const FileExecutor::ProgressCallback&, RunEntrySink*, std::stop_token) {
        return ExecutionOutcome{};
    };
    s.provider = [](const ScanOptions&) { return std::shared_ptr<IntelligenceProviding>(); };
    s.mountedVolumes = [] { return std::vector<VolumeInfo>{}; };
    s.freeBytes = [](const std::string&) { return std::optional<std::int64_t>(); };
    s.isWritable = [](const std::string&) { return true; };
    s.defaultRunDirectory = [folder] { return folder + "/runs"; };
    // The completion runs before chooseFolders returns. The captured shared pointer keeps the
    // desktop alive as long as the services.
    s.chooseFolders = [desktop](const FolderPanel& panel, AppServices::FolderCompletion completion) {
        desktop->panels.push_back(panel);
        completion(desktop->answer);
    };
    s.openFolder = [desktop](const std::string& path, AppServices::ShownCompletion done) {
        desktop->openedFolders.push_back(app::QtPaths::toQt(path));
        done(desktop->fileManagerAnswers);
    };
    s.now = [] { return std::chrono::steady_clock::now(); };
    s.settings = settingsIn(folder);
    return s;
}

AppServices engineServices(const std::string& folder) {
    AppServices s = fakeServices(folder);
    const AppServices engine = AppServices::real();
    s.scan = engine.scan;
    s.makePlan = engine.makePlan;
    s.execute = engine.execute;
    s.freeBytes = engine.freeBytes;
    s.isWritable = engine.isWritable;
    return s;
}

int threadCount() {
    int count = 0;
    // Linux lists one entry per thread of the process here.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

} // namespace kestrava::test
