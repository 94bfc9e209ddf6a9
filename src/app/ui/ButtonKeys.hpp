#pragma once
// Return and Enter press the focused button, as Space does: on the desktop
// people confirm with Return, while Qt lets Return press a push button only
// inside a dialog. Check boxes and radio buttons keep their keys.
namespace kestrava::app::ButtonKeys {

/// From now on, in every window of the application. The first call sets it
/// up, later ones do nothing.
void follow();

} // namespace kestrava::app::ButtonKeys
