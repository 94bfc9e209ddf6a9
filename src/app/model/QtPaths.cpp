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
    const QString path = url.toLocalFile();
    // "file:Bilder" would depend on the working folder, and "%00" would cut
    // the path short at the system call.
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return std::nullopt;
    return toEngine(path);
}

QUrl toUrl(const std::string& path) {
    return QUrl::fromLocalFile(toQt(path));
}

} // namespace kestrava::app::QtPaths
