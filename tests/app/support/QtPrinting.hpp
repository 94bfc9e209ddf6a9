#pragma once
// Qt texts and addresses in failure messages as text rather than bytes.
#include <QRect>
#include <QString>
#include <QUrl>

#include <ostream>
#include <string>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QUrl& url, std::ostream* os) {
    *os << url.toString().toStdString();
}
QT_END_NAMESPACE

// "x,y w×h", for window geometry in failure messages.
inline std::string rectText(const QRect& r) {
    return QStringLiteral("%1,%2 %3×%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}
