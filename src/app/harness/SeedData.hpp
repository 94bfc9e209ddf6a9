#pragma once
// The seed mode: fills the running application with a sorted sample library
// when APP_SEED or APP_SNAPSHOT asks for it.
#include <functional>

namespace kestrava::app {
class AppModel;
}

namespace kestrava::app::SeedData {

/// Seeds the model when the environment asks for it and calls `done` on the
/// main thread afterwards; otherwise calls `done` at once.
void prepareIfRequested(AppModel& model, std::function<void()> done);

} // namespace kestrava::app::SeedData
