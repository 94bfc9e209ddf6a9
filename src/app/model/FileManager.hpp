#pragma once
// Showing a folder or a file in the desktop's file manager. The file manager
// is asked over D-Bus (org.freedesktop.FileManager1), which every common one
// answers and which shows a file selected in its folder; without an answer
// the path is opened as a URL by the desktop's opener (xdg-open), whose exit
// status tells whether that worked. Nothing here blocks: a bus, an opener or
// a network mount that hangs costs a wait for the answer, never a frozen
// window.
#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <string>

namespace kestrava::app::FileManager {

/// Called once, on the calling thread, with whether the file manager or the URL handler took the path.
using Completion = std::function<void(bool shown)>;

/// Where the request goes; tests point it at a service of their own.
struct Route {
    QDBusConnection bus = QDBusConnection::sessionBus();
    QString service = QStringLiteral("org.freedesktop.FileManager1");
    /// Long enough for a file manager that the bus starts first.
    std::chrono::milliseconds timeout{5000};
    /// The desktop's opener of URLs, run with the URI as its one argument;
    /// when it cannot be started, QDesktopServices opens the URL instead.
    QString opener = QStringLiteral("xdg-open");
    /// An opener still at work after this long has started a handler that
    /// runs in the foreground (xdg-open without a desktop of its own waits
    /// for the file manager to close): the path counts as shown.
    std::chrono::milliseconds openerWait{5000};
    /// Opens a URL instead of the opener (tests); empty: the opener.
    std::function<bool(const QUrl&)> openUrl;
    /// Whether a path names a file rather than a folder; it runs off the
    /// main thread. Empty: the file system is asked.
    std::function<bool(const std::string& path)> isFile;
};

/// The URI that the file manager and the URL handler receive for an engine
/// path; names that are not UTF-8 keep their bytes, percent-encoded.
QString uriOf(const std::string& path);

/// Shows `path` in the file manager: a file selected in its folder
/// (ShowItems), anything else opened (ShowFolders). Without a bus, or when
/// the bus reports an error or no answer comes within the timeout, the path's
/// URL is opened instead; `done` tells whether either worked (an opener that
/// fails reports false). Which of the two the path is, is asked off the main
/// thread; a request whose answer comes after a newer request was made is
/// dropped without calling `done`. Main thread only.
void show(const std::string& path, Completion done, const Route& route = Route());

} // namespace kestrava::app::FileManager
