// Paths converted between Qt's text and the engine's file-system bytes.
#include "app/model/QtPaths.hpp"

#include <QFile>

namespace kestrava::app::QtPaths {

QString toQt(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string toEngine(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

std::optional<std::string> fromUrl(const QUrl& url) {
    // A file URL that names another machine is no local path.
    if (!url.isLocalFile() || !(url.host().isEmpty() || url.host() == QStringLiteral("localhost")))
        return std::nullopt;
    // The path's bytes as the URL carries them: a name that is not UTF-8
    // keeps its bytes, which the URL's text form would replace.
    const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // "file:Bilder" would depend on the working folder, and "%00" would cut
    // the path short at the system call.
    if (!path.startsWith('/') || path.contains('\0'))
        return std::nullopt;
    return path.toStdString();
}

QUrl toUrl(const std::string& path) {
    const QString text = toQt(path);
    if (toEngine(text) == path)
        return QUrl::fromLocalFile(text);
    // Bytes that are not UTF-8 travel percent-encoded.
    return QUrl::fromEncoded("file://" + QByteArray::fromStdString(path).toPercentEncoding("/"));
}

} // namespace kestrava::app::QtPaths
