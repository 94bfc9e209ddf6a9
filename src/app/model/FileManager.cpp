// The file manager over D-Bus, with the desktop's URL handler behind it.
#include "app/model/FileManager.hpp"

#include "app/model/QtPaths.hpp"
#include "kit/platform/FileAccess.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QStringList>

namespace kestrava::app::FileManager {

QString uriOf(const std::string& path) {
    return QString::fromLatin1(QtPaths::toUrl(path).toEncoded());
}

void show(const std::string& path, Completion done, const Route& route) {
    const QUrl url = QtPaths::toUrl(path);
    auto openInstead = [url, openUrl = route.openUrl, done] {
        done(openUrl ? openUrl(url) : QDesktopServices::openUrl(url));
    };
    if (!route.bus.isConnected()) {
        openInstead();
        return;
    }
    // A missing path counts as a folder: the file manager says what it finds.
    const auto values = FileAccess::real().resourceValuesFollowingLinks(path);
    const bool folder = !values || !values->isRegularFile;
    QDBusMessage call =
        QDBusMessage::createMethodCall(route.service, QStringLiteral("/org/freedesktop/FileManager1"),
                                       QStringLiteral("org.freedesktop.FileManager1"),
                                       folder ? QStringLiteral("ShowFolders") : QStringLiteral("ShowItems"));
    // No startup id: there is no launch of our own whose notice it would end.
    call << QStringList{uriOf(path)} << QString();
    auto* watcher =
        new QDBusPendingCallWatcher(route.bus.asyncCall(call, static_cast<int>(route.timeout.count())));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [openInstead, done](QDBusPendingCallWatcher* answered) {
                         answered->deleteLater();
                         if (answered->isError())
                             openInstead();
                         else
                             done(true);
                     });
}

} // namespace kestrava::app::FileManager
