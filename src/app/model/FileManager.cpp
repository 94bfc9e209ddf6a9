// The file manager over D-Bus, with the desktop's URL handler behind it.
#include "app/model/FileManager.hpp"

#include "app/model/DiskCheck.hpp"
#include "app/model/QtPaths.hpp"
#include "kit/platform/FileAccess.hpp"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <memory>

namespace kestrava::app::FileManager {

namespace {

// Opens the URL with the desktop's opener and tells from its exit status
// whether that worked: Qt's own call only starts the opener and reports
// success even when it then finds nothing to open the folder with.
void openWithOpener(const QUrl& url, const Route& route, Completion done) {
    // Not owned by anything: an opener that runs the file manager in the
    // foreground must outlive the window, and a process object that goes
    // away kills its process.
    auto* opener = new QProcess;
    opener->setProgram(route.opener);
    opener->setArguments({QString::fromLatin1(url.toEncoded())});
    // The file manager it may start inherits our output, not a pipe that
    // would close under it.
    opener->setProcessChannelMode(QProcess::ForwardedChannels);
    opener->setStandardInputFile(QProcess::nullDevice());
    auto answered = std::make_shared<bool>(false);
    auto answer = [answered, done = std::move(done)](bool shown) {
        if (!*answered) {
            *answered = true;
            done(shown);
        }
    };
    QObject::connect(opener, &QProcess::errorOccurred, opener,
                     [opener, url, answer](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return; // a crash also finishes the process, which answers below
                         answer(QDesktopServices::openUrl(url));
                         opener->deleteLater();
                     });
    QObject::connect(opener, &QProcess::finished, opener,
                     [opener, answer](int code, QProcess::ExitStatus status) {
                         answer(status == QProcess::NormalExit && code == 0);
                         opener->deleteLater();
                     });
    QTimer::singleShot(route.openerWait, opener, [answer] { answer(true); });
    opener->start();
}

// The newest request to show a path; an older one whose check comes back
// later was given up by the user. Main thread only.
std::uint64_t newestRequest = 0;

void ask(const std::string& path, bool file, const Completion& done, const Route& route) {
    const QUrl url = QtPaths::toUrl(path);
    auto openInstead = [url, route, done] {
        if (route.openUrl)
            done(route.openUrl(url));
        else
            openWithOpener(url, route, done);
    };
    if (!route.bus.isConnected()) {
        openInstead();
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(route.service, QStringLiteral("/org/freedesktop/FileManager1"),
                                       QStringLiteral("org.freedesktop.FileManager1"),
                                       file ? QStringLiteral("ShowItems") : QStringLiteral("ShowFolders"));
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

} // namespace

QString uriOf(const std::string& path) {
    return QString::fromLatin1(QtPaths::toUrl(path).toEncoded());
}

void show(const std::string& path, Completion done, const Route& route) {
    auto isFile = route.isFile;
    if (!isFile)
        isFile = [](const std::string& item) {
            // A missing path counts as a folder: the file manager says what it finds.
            const auto values = FileAccess::real().resourceValuesFollowingLinks(item);
            return values && values->isRegularFile;
        };
    const std::uint64_t request = ++newestRequest;
    DiskCheck::run(
        QCoreApplication::instance(), [isFile, path] { return isFile(path); },
        [request, path, done = std::move(done), route](bool file) {
            if (request == newestRequest)
                ask(path, file, done, route);
        });
}

} // namespace kestrava::app::FileManager
