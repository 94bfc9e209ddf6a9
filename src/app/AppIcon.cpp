// The application's icon.
#include "app/AppIcon.hpp"

// The drawing lives in a static library, whose resources are registered only
// when asked for.
static void registerApplicationIcon() {
    Q_INIT_RESOURCE(desktop);
}

namespace kestrava::app {

QString bundledApplicationIconPath() {
    registerApplicationIcon();
    return QStringLiteral(":/kestrava/org.kestrava.Kestrava.svg");
}

QIcon applicationIcon() {
    return QIcon::fromTheme(QLatin1String(kApplicationIconName), QIcon(bundledApplicationIconPath()));
}

} // namespace kestrava::app
