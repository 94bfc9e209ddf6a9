#pragma once
// The snapshot mode: saves pictures of the windows when APP_SNAPSHOT names a folder.
#include <functional>

namespace kestrava::app {
class AppModel;
}

namespace kestrava::app::Snapshot {

/// Starts the snapshot mode when the environment asks for it and returns at
/// once; `openSettings` brings up the settings window.
void runIfRequested(AppModel& model, std::function<void()> openSettings);

} // namespace kestrava::app::Snapshot
