// The accent themes, the store of the chosen theme, light and dark from the
// desktop, and the palette that tints every window.
#include "app/ui/AppStyle.hpp"
#include "app/ui/ColorScheme.hpp"
#include "app/ui/Theme.hpp"
#include "support/TempDir.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDialog>
#include <QMenu>
#include <QSignalSpy>
#include <QStyle>
#include <QWidget>

#include <gtest/gtest.h>

using namespace kestrava;
using namespace kestrava::app;

namespace {

std::shared_ptr<QSettings> settingsFile(const test::TempDir& dir) {
    return std::make_shared<QSettings>(QString::fromStdString(dir.str() + "/Kestrava.conf"),
                                       QSettings::IniFormat);
}

std::uint32_t rgbOf(const QColor& color) {
    return color.rgb() & 0xFFFFFF;
}

} // namespace

TEST(Theme, TableHoldsTheElevenThemesInSwatchOrder) {
    struct Row {
        const char* id;
        const char* name;
        std::uint32_t light, base, deep;
        bool darkText;
    };
    const Row rows[] = {
        {"system", "System", 0, 0, 0, false},
        {"blue", "Blau", 0x7CC0FF, 0x0A84FF, 0x0064D2, false},
        {"indigo", "Indigo", 0xA5ADFF, 0x5E6AD2, 0x4650B8, false},
        {"violet", "Violett", 0xB9A6FF, 0x7B5CFF, 0x6342E6, false},
        {"pink", "Pink", 0xFF9CCB, 0xE84A93, 0xC0306F, false},
        {"red", "Rot", 0xFF8A9A, 0xE11D48, 0xBE123C, false},
        {"orange", "Orange", 0xFFB87A, 0xF97316, 0xC2410C, false},
        {"yellow", "Gelb", 0xFFE17A, 0xF5B800, 0x946800, true},
        {"mint", "Mint", 0x8EEBC4, 0x2BC48A, 0x0F7A55, true},
        {"teal", "Türkis", 0x8BE9F5, 0x06B6D4, 0x0E7490, true},
        {"graphite", "Graphit", 0xC7C7CC, 0x7C7C84, 0x55555C, false},
    };
    ASSERT_EQ(Theme::all().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Theme& theme = Theme::all()[i];
        SCOPED_TRACE(rows[i].id);
        EXPECT_EQ(theme.id, QString::fromUtf8(rows[i].id));
        EXPECT_EQ(theme.name, QString::fromUtf8(rows[i].name));
        EXPECT_EQ(theme.darkText, rows[i].darkText);
        if (i == 0) {
            EXPECT_FALSE(theme.shades);
            EXPECT_FALSE(theme.tint());
            continue;
        }
        ASSERT_TRUE(theme.shades);
        EXPECT_EQ(*theme.shades, (Theme::Shades{rows[i].light, rows[i].base, rows[i].deep}));
        EXPECT_EQ(rgbOf(*theme.tint()), rows[i].base);
        EXPECT_EQ(theme.tint()->alpha(), 255);
        const std::uint32_t onAccent = rows[i].darkText ? 0x16161Cu : 0xFFFFFFu;
        EXPECT_EQ(rgbOf(theme.onAccent().resolve(Palettes::light())), onAccent);
        // The lightness rule for the desktop's accent agrees with the table.
        EXPECT_EQ(rgbOf(textOn(rgbColor(rows[i].base))), onAccent);
    }
}

// The desktop's accent may be any colour: text on it is near-black on a
// light one and white on a dark one, in the palette and wherever it is drawn.
TEST(Theme, TextOnTheDesktopAccentFollowsItsLightness) {
    const struct {
        std::uint32_t highlight;
        std::uint32_t text;
    } cases[] = {
        {0x3DAEE9, 0x16161C},                       // light sky blue
        {0xF5D90A, 0x16161C},                       // yellow
        {0xFFFFFF, 0x16161C}, {0x3584E4, 0xFFFFFF}, // middle blue
        {0x8B1A1A, 0xFFFFFF},                       // dark red
        {0x000000, 0xFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.highlight);
        for (const bool dark : {false, true}) {
            const QPalette palette = Palettes::themed(Theme::system(), dark, rgbColor(c.highlight));
            EXPECT_EQ(rgbOf(palette.color(QPalette::Active, QPalette::HighlightedText)), c.text);
            EXPECT_EQ(rgbOf(palette.color(QPalette::Inactive, QPalette::HighlightedText)), c.text);
            EXPECT_EQ(rgbOf(Theme::system().onAccent().resolve(palette)), c.text);
        }
    }
}

// The edges of fields, boxes and grooves, and of accent fills, stand out 3:1
// against all a control sits on, whatever accent the desktop brings.
TEST(Theme, ControlEdgesStandOutInEveryThemeOnAnyDesktopAccent) {
    const QColor desktopAccents[] = {QColor(0x308CC6), QColor(0xF5C211), QColor(0xE0E0E0), QColor(0x202020)};
    for (const Theme& theme : Theme::all())
        for (const bool dark : {false, true})
            for (const QColor& desktop : desktopAccents) {
                SCOPED_TRACE(theme.id.toStdString() + (dark ? " dark" : " light") + " on " +
                             desktop.name().toStdString());
                const QPalette palette = Palettes::themed(theme, dark, desktop);
                for (const QColor& background : controlBackgrounds(palette)) {
                    EXPECT_GE(contrastRatio(controlEdge(palette), background), 3.0)
                        << background.name().toStdString();
                    EXPECT_GE(contrastRatio(accentEdge(palette), background), 3.0)
                        << background.name().toStdString();
                }
            }
}

// The label of an accent-filled control (a main button, a card's button, a
// ticked box, a selected row) reads 4.5:1 on its fill in every theme, light
// and dark, and on any desktop accent: where it does not on the accent
// itself, the fill is the accent deepened in its own hue; where it does, the
// fill is the accent.
TEST(Theme, LabelsReadOnTheAccentFillInEveryThemeLightAndDark) {
    const QColor desktopAccents[] = {QColor(0x308CC6), QColor(0x3584E4), QColor(0xE66100),
                                     QColor(0xF5C211), QColor(0xE0E0E0), QColor(0x202020)};
    const auto hueDistance = [](const QColor& a, const QColor& b) {
        const int d = std::abs(a.hsvHue() - b.hsvHue()) % 360;
        return std::min(d, 360 - d);
    };
    for (const Theme& theme : Theme::all())
        for (const bool dark : {false, true})
            for (const QColor& desktop : desktopAccents) {
                if (theme.shades && desktop != desktopAccents[0])
                    continue; // a theme of the table ignores the desktop's accent
                const std::string scheme = theme.id.toStdString() + (dark ? " dark" : " light") +
                                           (theme.shades ? "" : " on " + desktop.name().toStdString());
                SCOPED_TRACE(scheme);
                const QPalette palette = Palettes::themed(theme, dark, desktop);
                const QColor accent = theme.shades ? rgbColor(theme.shades->base) : desktop;
                for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
                    const QColor fill = palette.color(group, QPalette::Highlight);
                    const QColor label = palette.color(group, QPalette::HighlightedText);
                    EXPECT_GE(contrastRatio(label, fill), kLabelContrast)
                        << fill.name().toStdString() << " with " << label.name().toStdString();
                    if (contrastRatio(label, accent) >= kLabelContrast + 0.1) {
                        EXPECT_EQ(rgbOf(fill), rgbOf(accent));
                    }
                    if (accent.hsvSaturation() > 40) { // greys have no hue worth keeping
                        EXPECT_LE(hueDistance(fill, accent), 3) << fill.name().toStdString();
                    }
                    EXPECT_LE(relativeLuminance(fill), relativeLuminance(accent) + 1e-9);
                }
                // The theme hands the views the same colours as the palette.
                EXPECT_EQ(rgbOf(theme.accentFill().resolve(palette)),
                          rgbOf(palette.color(QPalette::Highlight)));
                EXPECT_EQ(rgbOf(theme.onAccent().resolve(palette)),
                          rgbOf(palette.color(QPalette::HighlightedText)));
            }
}

TEST(Theme, LookupIsExactAndFallsBackToTheSystemTheme) {
    EXPECT_EQ(Theme::resolve(QStringLiteral("teal")).name, QStringLiteral("Türkis"));
    for (const char* id : {"Teal", "", "purple", " teal"})
        EXPECT_EQ(Theme::resolve(QString::fromUtf8(id)), Theme::system()) << id;
}

TEST(Theme, AccentColoursFollowTheirPalette) {
    const QColor desktop = QColor(0x12, 0x34, 0x56);
    const QPalette light = Palettes::themed(Theme::system(), false, desktop);
    const QPalette dark = Palettes::themed(Theme::system(), true, desktop);
    EXPECT_FALSE(isDark(light));
    EXPECT_TRUE(isDark(dark));

    const Theme& yellow = Theme::resolve(QStringLiteral("yellow"));
    EXPECT_EQ(rgbOf(yellow.accentText().resolve(light)), 0x946800u);
    EXPECT_EQ(rgbOf(yellow.accentText().resolve(dark)), 0xFFE17Au);
    EXPECT_EQ(rgbOf(yellow.accent().resolve(dark)), 0xF5B800u);

    // The system theme takes the desktop's highlight for both.
    EXPECT_EQ(Theme::system().accent().resolve(light), desktop);
    EXPECT_EQ(Theme::system().accentText().resolve(dark), desktop);

    const QPalette tealDark = Palettes::themed(Theme::resolve(QStringLiteral("teal")), true, desktop);
    EXPECT_EQ(rgbOf(tealDark.color(QPalette::Highlight)), 0x06B6D4u);
    EXPECT_EQ(rgbOf(tealDark.color(QPalette::HighlightedText)), 0x16161Cu);
    EXPECT_EQ(rgbOf(tealDark.color(QPalette::Link)), 0x8BE9F5u);
}

TEST(ThemeStore, StartsFromTheOverrideElseTheSavedChoiceElseSystem) {
    test::TempDir dir;
    auto settings = settingsFile(dir);
    EXPECT_EQ(ThemeStore(settings, std::nullopt).themeID(), QStringLiteral("system"));

    settings->setValue(QLatin1String(ThemeStore::kAccentKey), QStringLiteral("red"));
    EXPECT_EQ(ThemeStore(settings, std::nullopt).theme().name, QStringLiteral("Rot"));

    // APP_ACCENT holds for the run and leaves the saved choice alone, also
    // when it is empty or names no theme.
    for (const char* accent : {"teal", "", "Teal"}) {
        ThemeStore store(settings, QString::fromUtf8(accent));
        EXPECT_EQ(store.themeID(), QString::fromUtf8(accent));
        EXPECT_EQ(store.theme(), Theme::resolve(QString::fromUtf8(accent)));
    }
    EXPECT_EQ(ThemeStore(settings, QStringLiteral("teal")).theme().name, QStringLiteral("Türkis"));
    settings->sync();
    EXPECT_EQ(settingsFile(dir)->value(QLatin1String(ThemeStore::kAccentKey)).toString(),
              QStringLiteral("red"));
}

TEST(ThemeStore, EveryAssignmentIsSavedAndOnlyAChangeIsAnnounced) {
    test::TempDir dir;
    auto settings = settingsFile(dir);
    ThemeStore store(settings, QStringLiteral("mint"));
    QSignalSpy changed(&store, &ThemeStore::themeIDChanged);

    store.setThemeID(QStringLiteral("mint"));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(settings->value(QLatin1String(ThemeStore::kAccentKey)).toString(), QStringLiteral("mint"));

    store.setThemeID(QStringLiteral("graphite"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store.theme().name, QStringLiteral("Graphit"));
    settings->sync();
    EXPECT_EQ(ThemeStore(settingsFile(dir), std::nullopt).themeID(), QStringLiteral("graphite"));
}

TEST(ColorScheme, PortalDecidesElseThePaletteLightness) {
    const QPalette light = Palettes::light();
    const QPalette dark = Palettes::dark();
    struct Case {
        std::optional<std::uint32_t> portal;
        const QPalette& desktop;
        bool dark;
    };
    const Case cases[] = {
        {1u, light, true},  {2u, dark, false},          {0u, dark, true},
        {0u, light, false}, {std::nullopt, dark, true}, {std::nullopt, light, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isDarkScheme(c.portal, c.desktop), c.dark)
            << (c.portal ? int(*c.portal) : -1) << " " << isDark(c.desktop);
}

namespace {

// The portal's settings interface, on a connection of its own.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

  public:
    std::uint32_t scheme = 1;

  public slots:
    // Older portals wrap the value in a second variant, as here.
    QDBusVariant Read(const QString& nameSpace, const QString& key) {
        if (nameSpace != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
    }
};

} // namespace

TEST(ColorScheme, FollowsThePortalAndItsChangeSignal) {
    // Only on the private session bus of the test services: a portal of our
    // own must not meet the user's desktop.
    if (qEnvironmentVariable("KESTRAVA_IN_TEST_SERVICES") != QLatin1String("1") ||
        !QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "needs the private session bus of scripts/with-test-services.sh";
    const QString service =
        QStringLiteral("org.kestrava.TestPortal.p%1").arg(QCoreApplication::applicationPid());
    QDBusConnection portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, service);
    ASSERT_TRUE(portalBus.isConnected());
    FakePortal portal;
    ASSERT_TRUE(portalBus.registerObject(QLatin1String(ColorScheme::kPortalPath), &portal,
                                         QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portalBus.registerService(service));

    ColorScheme scheme(QDBusConnection::sessionBus(), service);
    EXPECT_FALSE(scheme.isDark()); // the offscreen desktop palette is light
    QSignalSpy changed(&scheme, &ColorScheme::changed);
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_TRUE(scheme.isDark());
    EXPECT_EQ(scheme.portalValue(), 1u);

    auto send = [&](const char* nameSpace, std::uint32_t value) {
        QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(ColorScheme::kPortalPath),
                                                         QLatin1String(ColorScheme::kSettingsInterface),
                                                         QStringLiteral("SettingChanged"));
        signal << QString::fromLatin1(nameSpace) << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(value));
        portalBus.send(signal);
    };
    send("org.gnome.desktop.interface", 2); // another namespace: ignored
    send("org.freedesktop.appearance", 2);
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_FALSE(scheme.isDark());
    EXPECT_EQ(scheme.portalValue(), 2u);
    EXPECT_EQ(changed.count(), 2);

    portalBus.unregisterService(service);
    QDBusConnection::disconnectFromBus(service);
}

TEST(ColorScheme, WithoutAPortalFollowsTheDesktopPalette) {
    ColorScheme scheme(QDBusConnection(QStringLiteral("not-connected")));
    EXPECT_FALSE(scheme.isDark());
    const QPalette desktop = QApplication::palette();
    QSignalSpy changed(&scheme, &ColorScheme::changed);
    QApplication::setPalette(Palettes::dark());
    EXPECT_TRUE(scheme.isDark());
    QApplication::setPalette(desktop);
    EXPECT_FALSE(scheme.isDark());
    EXPECT_EQ(changed.count(), 2);
}

TEST(Themed, EveryWindowTakesTheThemeAndFollowsItsChanges) {
    ThemeStore& store = ThemeStore::shared();
    const QString before = store.themeID();
    store.setThemeID(QStringLiteral("teal"));
    themed();
    auto* style = qobject_cast<AppStyle*>(QApplication::style());
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->baseStyle()->name().toLower(), QStringLiteral("fusion"));

    QWidget window;
    auto* child = new QWidget(&window);
    QDialog dialog(&window);
    QMenu menu(&window);
    // Windows take the palette when they are polished, before they first show.
    for (QWidget* widget : {&window, static_cast<QWidget*>(&dialog), static_cast<QWidget*>(&menu)})
        widget->ensurePolished();
    for (const QWidget* widget : {static_cast<const QWidget*>(&window), static_cast<const QWidget*>(child),
                                  static_cast<const QWidget*>(&dialog), static_cast<const QWidget*>(&menu)}) {
        EXPECT_EQ(rgbOf(widget->palette().color(QPalette::Highlight)), 0x06B6D4u);
        EXPECT_FALSE(isDark(widget->palette()));
    }

    // A new choice retints what is there.
    store.setThemeID(QStringLiteral("red"));
    EXPECT_EQ(rgbOf(window.palette().color(QPalette::Highlight)), 0xE11D48u);
    EXPECT_EQ(rgbOf(dialog.palette().color(QPalette::Highlight)), 0xE11D48u);

    // The system theme takes the desktop's highlight; a dark desktop palette
    // (no portal here) turns the windows dark; the desktop palette itself stays.
    const QPalette desktop = QApplication::palette();
    QPalette darkDesktop = Palettes::dark();
    darkDesktop.setColor(QPalette::Highlight, QColor(0x11, 0x22, 0x33));
    store.setThemeID(QStringLiteral("system"));
    QApplication::setPalette(darkDesktop);
    EXPECT_TRUE(isDark(window.palette()));
    EXPECT_TRUE(isDark(menu.palette()));
    EXPECT_EQ(rgbOf(window.palette().color(QPalette::Highlight)), 0x112233u);
    EXPECT_EQ(QGuiApplication::palette().color(QPalette::Highlight), QColor(0x11, 0x22, 0x33));

    // A palette of its own (the snapshot mode's) stays.
    QWidget own;
    own.setPalette(Palettes::themed(Theme::resolve(QStringLiteral("mint")), false, Qt::black));
    EXPECT_FALSE(isDark(own.palette()));
    EXPECT_EQ(rgbOf(own.palette().color(QPalette::Highlight)), 0x2BC48Au);

    QApplication::setPalette(desktop);
    EXPECT_FALSE(isDark(window.palette()));
    store.setThemeID(before);
}

#include "theme_test.moc"
