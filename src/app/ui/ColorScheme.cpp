// Light or dark, from the desktop portal's setting or the desktop palette.
#include "app/ui/ColorScheme.hpp"

#include "app/ui/Theme.hpp"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>

namespace kestrava::app {

namespace {

// The portal's Read answers a variant that older portals wrap once more.
QVariant unwrapped(QVariant value) {
    // Unwrapping repeats until no wrapper is left, so a bare value, one inside a QDBusVariant and
    // one inside two all end up the same. Both sources need this: the change signal arrives with
    // one wrapper, the reply to Read with one or two.
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

// An empty optional equals neither 1 nor 2, so it falls through to the palette just as 0 or an
// unknown value such as 3 does.
bool isDarkScheme(std::optional<std::uint32_t> portalValue, const QPalette& desktop) {
    if (portalValue == 1u)
        return true;
    if (portalValue == 2u)
        return false;
    return isDark(desktop);
}

ColorScheme& ColorScheme::shared() {
    // The application object owns the scheme and deletes it; the QPointer then turns null, so a
    // later call builds a new one instead of returning a dangling reference.
    static QPointer<ColorScheme> scheme;
    if (!scheme)
        scheme = new ColorScheme(QDBusConnection::sessionBus(), QString::fromLatin1(kPortalService),
                                 QCoreApplication::instance());
    return *scheme;
}

ColorScheme::ColorScheme(QDBusConnection bus, const QString& service, QObject* parent) : QObject(parent) {
    // isDark() has to give a usable answer before the portal replies, so the palette decides
    // first. The early return below still leaves palette changes followed, because the event
    // filter is already installed.
    m_dark = isDarkScheme(std::nullopt, QGuiApplication::palette());
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
    if (!bus.isConnected())
        return;
    // QtDBus connects bus signals only by signature text, and finds the
    // slot's argument types by name.
    qRegisterMetaType<QDBusVariant>();
    // Subscribing comes before asking, so a change made while Read is under way is not missed.
    bus.connect(service, QString::fromLatin1(kPortalPath), QString::fromLatin1(kSettingsInterface),
                QStringLiteral("SettingChanged"), this,
                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read =
        QDBusMessage::createMethodCall(service, QString::fromLatin1(kPortalPath),
                                       QString::fromLatin1(kSettingsInterface), QStringLiteral("Read"));
    read << QString::fromLatin1(kNamespace) << QString::fromLatin1(kKey);
    // The watcher is a child of this object, so an answer cannot reach a scheme that is already
    // gone.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        // A change signal may have come first; it is newer than this answer.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() && !m_portalValue)
            takePortalValue(reply.arguments().constFirst());
    });
}

bool ColorScheme::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application object sees the events of all objects in its thread; the first
    // test keeps this to the application's own event.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange)
        update();
    return QObject::eventFilter(watched, event);
}

void ColorScheme::onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value) {
    if (nameSpace == QLatin1String(kNamespace) && key == QLatin1String(kKey))
        takePortalValue(QVariant::fromValue(value));
}

void ColorScheme::takePortalValue(const QVariant& value) {
    bool ok = false;
    const std::uint32_t scheme = unwrapped(value).toUInt(&ok);
    // A value that is no number leaves the last good one in force.
    if (!ok)
        return;
    m_portalValue = scheme;
    update();
}

void ColorScheme::update() {
    const bool dark = isDarkScheme(m_portalValue, QGuiApplication::palette());
    // Only a real flip is announced: going from 1 to 0 on a dark palette stays dark and emits
    // nothing. m_dark is set before the signal, so slots that call isDark() read the new state.
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit changed();
}

} // namespace kestrava::app
