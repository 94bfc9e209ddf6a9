#pragma once
// Light or dark, as the desktop says. The desktop portal's "color-scheme"
// setting decides (1 = prefer dark, 2 = prefer light) and is followed on its
// change signal; while no portal has answered, or the user has no
// preference (0), the desktop palette's window lightness decides.
#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QPalette>
#include <QString>

#include <cstdint>
#include <optional>

namespace kestrava::app {

/// Dark when the portal prefers dark (1), light when it prefers light (2);
/// otherwise (no portal, no preference) dark when the desktop palette is a
/// dark one.
bool isDarkScheme(std::optional<std::uint32_t> portalValue, const QPalette& desktop);

class ColorScheme : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
    static constexpr const char* kNamespace = "org.freedesktop.appearance";
    static constexpr const char* kKey = "color-scheme";

    /// The application's scheme, following the portal on the session bus;
    /// it lives as long as the application object.
    static ColorScheme& shared();

    /// Asks the portal `service` on `bus` once, without waiting for the
    /// answer, and follows its change signal. A bus that is not connected,
    /// or a portal that does not answer, leaves the desktop palette to decide.
    explicit ColorScheme(QDBusConnection bus, const QString& service = QString::fromLatin1(kPortalService),
                         QObject* parent = nullptr);

    bool isDark() const { return m_dark; }
    /// The portal's last "color-scheme" value; none while no portal answered.
    std::optional<std::uint32_t> portalValue() const { return m_portalValue; }

  signals:
    /// Light and dark changed places.
    void changed();

  public slots:
    /// The portal's change signal; QtDBus calls only public slots.
    void onSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void takePortalValue(const QVariant& value);
    void update();

    std::optional<std::uint32_t> m_portalValue;
    bool m_dark = false;
};

} // namespace kestrava::app
