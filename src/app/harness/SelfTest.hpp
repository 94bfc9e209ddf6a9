#pragma once
// The end-to-end self test of scan, plan, execution, run log and undo,
// started by the command-line flag "--selftest".
#include <QStringList>

#include <functional>
#include <optional>

namespace kestrava::app::SelfTest {

/// True when "--selftest" is one of the arguments, as a whole argument.
bool isRequested(const QStringList& arguments);
/// Runs the self test when the command line asks for it and calls `done` on
/// the main thread afterwards; otherwise calls `done` at once.
void runIfRequested(std::function<void()> done);
/// The exit status of a process that ran the self test; none otherwise.
std::optional<int> exitStatus();

} // namespace kestrava::app::SelfTest
