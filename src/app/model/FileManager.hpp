#pragma once
// Showing a folder or a file in the desktop's file manager. The file manager
// is asked over D-Bus (org.freedesktop.FileManager1), which every common one
// answers and which shows a file selected in its folder; without an answer
// the path is opened as a URL instead. The call never blocks: a bus that
// hangs costs a wait for the answer, never a frozen window.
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
    /// Opens a URL with the desktop's handler; empty: QDesktopServices.
    std::function<bool(const QUrl&)> openUrl;
};

/// The URI that the file manager and the URL handler receive for an engine
/// path; names that are not UTF-8 keep their bytes, percent-encoded.
QString uriOf(const std::string& path);

/// Shows `path` in the file manager: a folder opened (ShowFolders), anything
/// else selected in its folder (ShowItems). Without a bus, or when the bus
/// reports an error or no answer comes within the timeout, the path's URL is
/// opened instead; `done` tells whether either worked. Main thread only.
void show(const std::string& path, Completion done, const Route& route = Route());

} // namespace kestrava::app::FileManager
