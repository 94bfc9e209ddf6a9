// The scan controller: one scan at a time, progress throttled within a phase
// on a monotonic clock, reports and results of an older or cancelled run
// dropped, the completion callback at most once.
#include "app/model/ScanEngine.hpp"
#include "support/FakeServices.hpp"
#include "support/Records.hpp"

#include <QCoreApplication>
#include <QSignalSpy>

#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <stdexcept>

using namespace kestrava;
using namespace kestrava::app;
using namespace std::chrono_literals;

namespace {

using Phase = ScanProgress::Phase;

// Drives a ScanController with scripted scan functions on a JobPool, taking time from a script or
// a fake clock so that throttling does not depend on the machine. Each test starts a run, brings
// it to an end and then compares the progress announced, the stored result and the number of
// callback calls. A scan's reports and result come back as posted events, so settle or a spy's
// wait has to stand between start and the final checks. Scans held at a gate let a test cancel or
// replace a run while it is under way.
ScanProgress report(Phase phase, std::int64_t processed, std::int64_t total) {
    ScanProgress p;
    p.phase = phase;
    p.processed = processed;
    p.total = total;
    return p;
}

// The controller reads its clock once for every report it weighs and once at
// the end; this clock answers each read with the next time of its script.
class ScriptedClock {
  public:
    explicit ScriptedClock(std::deque<std::chrono::milliseconds> times) : m_times(std::move(times)) {}
    // The returned function holds a plain pointer to this object, so the clock has to outlive the
    // controller that calls it.
    AppServices::Clock function() {
        return [this] {
            std::lock_guard lock(m_mutex);
            // The last entry stays in the queue and answers every further read: a script of 0 and
            // 20 gives 0, 20, 20 and so on. An empty script answers with the initial m_last of 0.
            if (m_times.size() > 1) {
                m_last = m_times.front();
                m_times.pop_front();
            } else if (!m_times.empty()) {
                m_last = m_times.front();
            }
            return std::chrono::steady_clock::time_point(1000s + m_last);
        };
    }

  private:
    // Guards m_times and m_last together, so that reads from different threads each take their own
    // entry.
    std::mutex m_mutex;
    std::deque<std::chrono::milliseconds> m_times;
    std::chrono::milliseconds m_last{0};
};

// A scan that waits at its gate (when it has one), reports its script and
// returns its result.
AppServices::ScanFunction scripted(std::vector<ScanProgress> reports, ScanResult result,
                                   std::shared_ptr<test::Gate> gate = {}) {
    // Captures by value, so the function stays usable after scripted has returned and can run more
    // than once. It ignores its stop token: a replaced run still delivers its reports and result,
    // and dropping them is left to the controller.
    return [=](const ScanRequest&, const ScanPipeline::ProgressHandler& progress, std::stop_token) {
        if (gate)
            gate->waitOpen();
        for (const ScanProgress& r : reports)
            progress(r);
        return result;
    };
}

// A copy of the three values the tests compare. The controller's progress changes with later
// reports, so a pointer to it would not keep the history.
struct Seen {
    Phase phase;
    std::int64_t processed;
    std::int64_t total;
    friend bool operator==(const Seen&, const Seen&) = default;
};

// Lets GoogleTest print a readable phase and count, such as 2/10, when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << s.phase.rawValue() << " " << s.processed << "/" << s.total;
}

// Every progress the controller announces, in order.
std::vector<Seen>* recordProgress(ScanController& controller) {
    // The vector lives until the controller is destroyed. Callers must not delete it or read it
    // after that.
    auto* seen = new std::vector<Seen>;
    QObject::connect(&controller, &ScanController::progressChanged, &controller, [seen, &controller] {
        const ScanProgress& p = *controller.progress();
        seen->push_back({p.phase, p.processed, p.total});
    });
    // QObject emits destroyed from its own destructor, when the ScanController part is already
    // gone, so this lambda touches the vector and not the controller.
    QObject::connect(&controller, &QObject::destroyed, [seen] { delete seen; });
    return seen;
}

// Lets every job end and delivers what it handed back.
void settle(JobPool& pool) {
    // The order matters: a job posts its results before it ends, so waiting first ensures they are
    // all queued when the events are sent. A scan still held at a closed gate would block here
    // forever, so open the gate before calling settle.
    pool.waitForDone();
    QCoreApplication::sendPostedEvents();
}

} // namespace

TEST(ScanController, ThrottlesWithinAPhaseButKeepsFirstAndLastReports) {
    struct Step {
        ScanProgress report;
        int atMs;
        bool accepted;
    };
    // A report passes if its phase is new, if 100 ms have gone by since the last accepted one, or
    // if processed has reached a total above 0. A rejected report does not move the reference: the
    // one at 130 is measured from 30, not from 80. The rejected gap of 55 ms (145 to 200) and the
    // accepted 100 ms bracket the interval.
    const Step steps[] = {
        {report(Phase::indexing, 0, 0), 0, true},     // nothing accepted yet: the distant past
        {report(Phase::indexing, 0, 0), 20, false},   // same phase, 20 ms later
        {report(Phase::metadata, 1, 10), 30, true},   // a new phase
        {report(Phase::metadata, 2, 10), 80, false},  // 50 ms after the last accepted one
        {report(Phase::metadata, 3, 10), 130, true},  // 100 ms after it
        {report(Phase::metadata, 10, 10), 140, true}, // the phase's last item, 10 ms later
        {report(Phase::hashing, 0, 0), 145, true},    // a new phase
        {report(Phase::hashing, 0, 0), 200, false},   // total 0: throttled like any other
        {report(Phase::hashing, 0, 0), 245, true},    // 100 ms after the phase's first
        {report(Phase::hashing, 5, 3), 250, true},    // processed beyond the total counts as the last item
        {report(Phase::hashing, 4, 0), 260, false},   // total 0 is never a last item
    };
    std::vector<ScanProgress> reports;
    std::deque<std::chrono::milliseconds> times;
    // The list therefore begins with two equal entries, this one and the accepted first step. With
    // seven accepted steps and the done report it ends up nine long.
    std::vector<Seen> expected{{Phase::indexing, 0, 0}}; // the controller's own first report
    for (const Step& s : steps) {
        reports.push_back(s.report);
        times.emplace_back(s.atMs);
        if (s.accepted)
            expected.push_back({s.report.phase, s.report.processed, s.report.total});
    }
    // Answers the read at the end of the run; without it that read would repeat 260.
    times.emplace_back(300);
    ScanResult result;
    result.images = {test::scannedImage({.id = 0}), test::scannedImage({.id = 1})};
    expected.push_back({Phase::done, 2, 2});

    // Clock and pool are declared before the controller, so they are destroyed after it.
    ScriptedClock clock(times);
    JobPool pool(2);
    ScanController controller(scripted(reports, result), clock.function(), pool);
    // Connected before start, because the controller's own first report would otherwise be missed.
    std::vector<Seen>* seen = recordProgress(controller);
    int calls = 0;
    controller.start({}, [&](const ScanResult& r) {
        ++calls;
        EXPECT_EQ(r.images.size(), 2u);
    });
    settle(pool);
    EXPECT_EQ(*seen, expected);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(controller.isScanning());
}

TEST(ScanController, DoneReportCountsExactAndSimilarMembers) {
    ScanResult result;
    for (int i = 0; i < 8; ++i)
        result.images.push_back(test::scannedImage({.id = i}));
    // The first cluster's three members give exactCount 3, the 2 + 2 members of the others give
    // similarCount 4. The third cluster shares the first one's sixth argument and still counts as
    // similar. Image 7 is in no cluster and shows up in the total of 8 alone.
    result.clusters = {DuplicateCluster(0, {0, 1, 2}, 0, 100, true, true, false),
                       DuplicateCluster(1, {3, 4}, 3, 95, false, false, false),
                       DuplicateCluster(2, {5, 6}, 5, 93, false, true, false)};
    JobPool pool(2);
    test::FakeClock clock;
    ScanController controller(scripted({}, result), clock.function(), pool);
    QSignalSpy resultChanged(&controller, &ScanController::resultChanged);
    controller.start({}, [](const ScanResult&) {});
    settle(pool);
    ASSERT_TRUE(controller.progress());
    const ScanProgress& done = *controller.progress();
    EXPECT_EQ(done.phase, Phase::done);
    EXPECT_EQ(done.processed, 8);
    EXPECT_EQ(done.total, 8);
    EXPECT_EQ(done.exactCount, 3);
    EXPECT_EQ(done.similarCount, 4);
    ASSERT_TRUE(controller.result());
    EXPECT_EQ(controller.result()->clusters.size(), 3u);
    EXPECT_EQ(resultChanged.count(), 2); // cleared at the start, stored at the end
}

TEST(ScanController, EmptyScanEndsWithZeroOfZero) {
    JobPool pool(2);
    test::FakeClock clock;
    ScanController controller(scripted({}, ScanResult{}), clock.function(), pool);
    int calls = 0;
    controller.start({}, [&](const ScanResult& r) {
        ++calls;
        EXPECT_TRUE(r.images.empty());
    });
    // A scan without images is a finished run, not a failed one: the callback still comes and the
    // phase still reaches done.
    settle(pool);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(controller.progress()->phase, Phase::done);
    EXPECT_EQ(controller.progress()->total, 0);
}

TEST(ScanController, ASecondStartDropsTheFirstRunsReportsAndResult) {
    auto firstGate = std::make_shared<test::Gate>();
    auto calls = std::make_shared<int>(0);
    ScanResult first;
    first.images = {test::scannedImage({.id = 0})};
    ScanResult second;
    second.images = {test::scannedImage({.id = 0}), test::scannedImage({.id = 1}),
                     test::scannedImage({.id = 2})};
    // The first run reports a phase the second never reaches.
    const auto firstScan = scripted({report(Phase::categorizing, 1, 1)}, first, firstGate);
    const auto secondScan = scripted({report(Phase::metadata, 1, 3)}, second);
    JobPool pool(2);
    test::FakeClock clock;
    ScanController controller(
        [&](const ScanRequest& r, const ScanPipeline::ProgressHandler& p, std::stop_token s) {
            // The sources tell the runs apart: the empty request gets the gated scan, the one with
            // a folder gets the other.
            return (r.sources.empty() ? firstScan : secondScan)(r, p, s);
        },
        clock.function(), pool);
    std::vector<Seen>* seen = recordProgress(controller);
    int firstCalls = 0, secondCalls = 0;
    controller.start({}, [&](const ScanResult&) { ++firstCalls; });
    ScanRequest secondRequest;
    secondRequest.sources = {ScanSource("/fotos", true)};
    // The first scan cannot get past its gate yet, so this start replaces a run that is still
    // open.
    controller.start(secondRequest, [&](const ScanResult&) { ++secondCalls; });
    // Created after both starts, so the signals that clear the old result are not counted and the
    // wait ends on the second run's result.
    QSignalSpy resultChanged(&controller, &ScanController::resultChanged);
    ASSERT_TRUE(resultChanged.wait(5000)); // the second run's result
    // Opened only now, so the first run's report and result arrive when a newer result is already
    // stored, the moment at which they could overwrite it.
    firstGate->open();
    settle(pool);
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(secondCalls, 1);
    EXPECT_EQ(controller.result()->images.size(), 3u);
    for (const Seen& s : *seen)
        EXPECT_NE(s.phase, Phase::categorizing);
    // Had the first run's result got through, this would be 1/1.
    EXPECT_EQ(seen->back(), (Seen{Phase::done, 3, 3}));
}

TEST(ScanController, CancelLeavesNoResultAndCallsNothing) {
    auto gate = std::make_shared<test::Gate>();
    // Atomic because the scan writes it in its job while the test reads it from its own thread.
    std::atomic<bool> stopSeen = false;
    JobPool pool(2);
    test::FakeClock clock;
    ScanController controller(
        [&](const ScanRequest&, const ScanPipeline::ProgressHandler& progress, std::stop_token stop) {
            progress(report(Phase::metadata, 1, 10));
            gate->waitOpen();
            // Read behind the gate, which opens after cancel, so the request must already be
            // visible here.
            stopSeen = stop.stop_requested();
            // As the phase's last item this report would pass the throttle, so its absence below
            // is due to the cancel and not to timing.
            progress(report(Phase::metadata, 10, 10));
            ScanResult partial;
            partial.images = {test::scannedImage({.id = 0})};
            return partial;
        },
        clock.function(), pool);
    QSignalSpy progressChanged(&controller, &ScanController::progressChanged);
    int calls = 0;
    controller.start({}, [&](const ScanResult&) { ++calls; });
    ASSERT_TRUE(progressChanged.wait(5000));
    ASSERT_EQ(controller.progress()->phase, Phase::metadata);

    // The scan function is still waiting at its gate, yet isScanning must turn false at once:
    // cancel does not wait for the job.
    controller.cancel();
    EXPECT_FALSE(controller.isScanning());
    gate->open();
    settle(pool);
    EXPECT_TRUE(stopSeen);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(controller.result(), nullptr);
    // Cancelling keeps the last accepted progress, 1 of 10, and neither clears it nor moves it to
    // done.
    EXPECT_EQ(controller.progress()->phase, Phase::metadata);
    EXPECT_EQ(controller.progress()->processed, 1);
}

TEST(ScanController, AFailingScanEndsTheRunWithItsMessage) {
    JobPool pool(2);
    test::FakeClock clock;
    ScanController controller(
        [](const ScanRequest&, const ScanPipeline::ProgressHandler&, std::stop_token) -> ScanResult {
            throw std::runtime_error("Speicher voll");
        },
        clock.function(), pool);
    QSignalSpy failed(&controller, &ScanController::scanFailed);
    int calls = 0;
    controller.start({}, [&](const ScanResult&) { ++calls; });
    settle(pool);
    // Asserted, since reading the first emission below needs one to exist.
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.first().first().toString(), QStringLiteral("Speicher voll"));
    EXPECT_FALSE(controller.isScanning());
    EXPECT_EQ(calls, 0);
}
