#include "app/harness/Snapshot.hpp"

namespace kestrava::app::Snapshot {

void runIfRequested(AppModel& /*model*/, std::function<void()> /*openSettings*/) {}

} // namespace kestrava::app::Snapshot
