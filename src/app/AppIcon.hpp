#pragma once
// The application's icon, org.kestrava.Kestrava: the desktop icon theme's
// picture when it has one (an icon theme may restyle it), else the bundled
// drawing that `cmake --install` also puts into the hicolor theme.
#include <QIcon>
#include <QString>

namespace kestrava::app {

/// The icon name of the desktop file and the icon theme.
inline constexpr const char* kApplicationIconName = "org.kestrava.Kestrava";

/// The bundled drawing of the icon (a resource path).
QString bundledApplicationIconPath();
/// The icon of the windows and the About box.
QIcon applicationIcon();

} // namespace kestrava::app
