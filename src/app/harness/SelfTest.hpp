#pragma once
// The end-to-end self test of scan, plan, execution, run log and undo,
// started by the command-line flag "--selftest". It writes the sample library
// into a folder of its own in the temporary folder, checks every step, prints
// one line per check and a summary line, removes its folder and quits the
// application; the process then exits with 0 only when every check of a
// complete run passed.
#include "app/harness/Console.hpp"
#include "kit/platform/FileAccess.hpp"
#include "kit/sorting/DestinationPlan.hpp"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kestrava::app::SelfTest {

/// True when "--selftest" is one of the arguments, as a whole argument
/// (exact case, no prefix or suffix).
bool isRequested(const QStringList& arguments);
/// Runs the self test in `processFolder()` when the command line asks for it
/// and quits the application at its end (`done` is not called then);
/// otherwise calls `done` at once.
void runIfRequested(std::function<void()> done);
/// The exit status of a process whose arguments ask for the self test: 0
/// once a complete run passed every check, 1 in every other case (also when
/// the application quits before the run has ended); none without the flag.
std::optional<int> exitStatus(const QStringList& arguments);
/// `exitStatus` of the application's arguments.
std::optional<int> exitStatus();

/// The folder of this process's self test: "kestrava-selftest-" + a new UUID
/// in the temporary folder, the same on every call.
const std::string& processFolder();
/// The working folder of the application around this process's self test,
/// inside the self test's folder: the application keeps its run log there
/// and reads and writes none of the user's saved settings. Nothing creates
/// it while the self test runs; it goes with the self test's folder.
QString applicationFolder();

/// What a run works with; the defaults are the real ones.
struct Setup {
    /// The folder that receives the run's folder "kestrava-selftest-" + UUID.
    std::string temporaryDirectory = FileAccess::temporaryDirectory();
    /// The run's own folder, made by the run and removed at its end; empty:
    /// a new one in `temporaryDirectory`.
    std::string folder;
    /// Every file the run writes, moves or removes goes through it; the scan
    /// reads the disk directly.
    FileAccess::FileSystem* fileSystem = &FileAccess::real();
    /// The planner, called on the main thread.
    std::function<SortPlan(const PlanRequest&)> makePlan = [](const PlanRequest& request) {
        return Planner::makePlan(request);
    };
    Console::Sink print = Console::standardOutput();
};

/// The counts of a finished run.
struct Summary {
    std::int64_t checks = 0;
    std::int64_t failures = 0;
    /// Every step ran; false when a step failed and ended the run early.
    bool complete = false;

    /// 0 when the run was complete and no check failed, else 1.
    int exitCode() const { return complete && failures == 0 ? 0 : 1; }
};

/// Runs the whole test on the main thread (the scan and the execution wait
/// off it) and calls `finished` once, after the summary line, with its
/// folder already removed. Returns at once.
void run(Setup setup, std::function<void(const Summary&)> finished);

} // namespace kestrava::app::SelfTest
