#pragma once
// The one crossing of file paths between Qt and the engine. The engine keeps a
// path as the file system's bytes; Qt keeps it as text, decoded the way QFile
// does. Text loses the bytes of a name that is not valid UTF-8 (they become
// replacement characters), so a path that goes on to the file system crosses
// as bytes: file URLs carry them percent-encoded.
#include <QString>
#include <QUrl>

#include <optional>
#include <string>

namespace kestrava::app::QtPaths {

/// The engine's path bytes as Qt text, for showing; not every path comes back
/// from it.
QString toQt(const std::string& path);
/// Qt text as the engine's path bytes.
std::string toEngine(const QString& path);
/// The path of a local file URL (no host, or "localhost") as the engine's
/// bytes, exactly as the URL gives it (a trailing "/" stays); nothing for any
/// other URL, and nothing for a relative path or one with a NUL byte, which
/// would name another folder than the URL says.
std::optional<std::string> fromUrl(const QUrl& url);
/// A local file URL for the engine's path; `fromUrl` gives the same bytes back.
QUrl toUrl(const std::string& path);

} // namespace kestrava::app::QtPaths
