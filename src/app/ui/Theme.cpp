// The accent themes, the light and dark palettes and the store of the chosen theme.
#include "app/ui/Theme.hpp"

#include "app/ui/AppStyle.hpp"
#include "app/ui/ColorScheme.hpp"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QStyle>
#include <QToolTip>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace kestrava::app {

// --- Colours -----------------------------------------------------------------------------------

namespace {

// Turns the chosen accent theme and the light or dark scheme into one QPalette and gives it to the
// application's windows. The contrast helpers measure colours and shift them until they stand out;
// the theme's colours and the palettes are built on them. A DynamicColor holds a rule rather than
// a value, so its result depends on the palette it is resolved against. ThemeStore keeps the
// chosen id and signals a change, upon which Appearance rebuilds the palette and hands it out
// again. The application object must exist before themed() is called, since the event filter is
// installed on it.
constexpr std::uint32_t kNearBlack = 0x16161C;

} // namespace

// Undoes the sRGB curve per channel and weights the results by the eye's sensitivity, giving 0 for
// black and 1 for white. Alpha is ignored, so a translucent colour has to go through composited()
// first to be measured as it is seen.
double relativeLuminance(const QColor& colour) {
    const auto linear = [](float channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

// The order of the arguments does not matter, because the lighter colour always goes on top of the
// fraction. Results run from 1 for equal luminance to 21 for black on white (1.05 / 0.05).
double contrastRatio(const QColor& first, const QColor& second) {
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Blends by the alpha of `colour` alone: `under` counts as opaque whatever its own alpha, and the
// result is opaque. With alpha 0 the result is `under`, with alpha 1 it is `colour`.
QColor composited(const QColor& colour, const QColor& under) {
    const QColor top = colour.toRgb();
    const QColor bottom = under.toRgb();
    const float alpha = top.alphaF();
    return QColor::fromRgbF(top.redF() * alpha + bottom.redF() * (1 - alpha),
                            top.greenF() * alpha + bottom.greenF() * (1 - alpha),
                            top.blueF() * alpha + bottom.blueF() * (1 - alpha));
}

QColor cardFill(const QPalette& palette) {
    // The panel's material: a lighter veil over the window colour.
    const QColor veil = isDark(palette) ? QColor(255, 255, 255, 14) : QColor(255, 255, 255, 178);
    // In the light palette the window's 236 per channel becomes about 249; in the dark one 40
    // becomes about 52. The card is therefore lighter than the window in both schemes.
    return composited(veil, palette.color(QPalette::Active, QPalette::Window));
}

// Mixes `toward` into `colour` in steps of 10 % and returns the first mix that reaches `ratio`
// against every background, so the colour keeps as much of its own hue as possible. An empty list
// of backgrounds is met at once and gives `colour` itself.
QColor standingOut(const QColor& colour, const QColor& toward, const std::vector<QColor>& backgrounds,
                   double ratio) {
    constexpr int kSteps = 10;
    for (int step = 0; step <= kSteps; ++step) {
        // The mix is expressed as `toward` laid over `colour` with a rising alpha, so any alpha
        // `toward` came with is replaced. Step 0 is the plain colour, step 10 is `toward` alone.
        QColor mixed = toward;
        mixed.setAlphaF(static_cast<float>(step) / kSteps);
        mixed = composited(mixed, colour);
        if (std::all_of(backgrounds.begin(), backgrounds.end(),
                        [&](const QColor& background) { return contrastRatio(mixed, background) >= ratio; }))
            return mixed;
    }
    // Reached when even pure `toward` misses the ratio against some background; callers get the
    // strongest colour on offer, not a guarantee of the ratio.
    return toward;
}

// Edges are tested against all of these together, because the hardest one differs by scheme: for a
// dark edge in the light palette it is the shaded window, for a light edge in the dark palette the
// card.
std::vector<QColor> controlBackgrounds(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    // A section's frame shades the window a little.
    return {window, window.darker(104), cardFill(palette), palette.color(QPalette::Active, QPalette::Base)};
}

// A little above 3:1, so that colours rounded to whole steps when drawn stay above it.
constexpr double kEdgeContrast = 3.1;

QColor controlEdge(const QPalette& palette) {
    // Fusion's own outline is the window a little darker: too faint to find
    // a field by, above all in dark.
    const QColor outline = palette.color(QPalette::Active, QPalette::Window).darker(140);
    // In the light palette the outline starts near 169 per channel, only about 2.4:1 against the
    // white Base, so some of the window text is mixed in before it passes.
    return standingOut(outline, palette.color(QPalette::Active, QPalette::WindowText),
                       controlBackgrounds(palette), kEdgeContrast);
}

// Works like controlEdge() but starts from the accent, which stays unchanged when it already
// stands out enough.
QColor accentEdge(const QPalette& palette) {
    return standingOut(palette.color(QPalette::Active, QPalette::Highlight),
                       palette.color(QPalette::Active, QPalette::WindowText), controlBackgrounds(palette),
                       kEdgeContrast);
}

// Moves the fill away from the label's luminance in steps of 1 % until the label can be read on
// it. White on 0x0A84FF has about 3.65:1, for example, so a `ratio` of 4.5 darkens that blue until
// 4.6 is reached. The label itself is never changed.
QColor readableFill(const QColor& fill, const QColor& label, double ratio) {
    // Black and white keep the hue: mixing toward them scales the channels.
    const QColor away =
        relativeLuminance(label) > relativeLuminance(fill) ? QColor(Qt::black) : QColor(Qt::white);
    // A little above the ratio, so that a fill rounded or blended when drawn stays above it.
    const double wanted = ratio + 0.1;
    constexpr int kSteps = 100;
    for (int step = 0; step <= kSteps; ++step) {
        QColor mixed = away;
        mixed.setAlphaF(static_cast<float>(step) / kSteps);
        // In whole steps per channel, as it is drawn.
        mixed = QColor::fromRgb(composited(mixed, fill).rgb());
        // The contrast is measured on the rounded colour, so what passes here is what reaches the
        // screen. A fill that passes at step 0 is returned as it came, without the rounding.
        if (contrastRatio(label, mixed) >= wanted)
            return step == 0 ? fill : mixed;
    }
    return away;
}

// Takes 0xRRGGBB, so 0x0A84FF becomes 10, 132, 255. Bits above the lower 24 are dropped, and the
// colour is opaque.
QColor rgbColor(std::uint32_t rgb) {
    return QColor::fromRgb((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Judges by the window colour alone, so it works for any palette, the desktop's included. The two
// built-in windows lie far from the limit, with a lightness of 236 and about 41.
bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Window).lightness() < 128;
}

QColor textOn(const QColor& accent) {
    // A luminance between the lightest theme with white text (orange, 0.33)
    // and the darkest one with near-black text (teal, 0.38): the rule agrees
    // with the table's choices.
    constexpr double kLightAccent = 0.35;
    // Used where no theme table says which text fits, that is for the desktop's own accent.
    // 0x0A84FF has a luminance of about 0.24 and gets white.
    return relativeLuminance(accent) > kLightAccent ? rgbColor(kNearBlack) : QColor(Qt::white);
}

// Ignores the palette. It also lets functions that return a DynamicColor simply return a QColor,
// as Theme::accent() does.
DynamicColor::DynamicColor(const QColor& fixed) : m_resolve([fixed](const QPalette&) { return fixed; }) {}

// Both shades are captured and the choice is made on each resolve, so the same object gives the
// right shade after a switch between light and dark.
DynamicColor::DynamicColor(std::uint32_t light, std::uint32_t dark)
    : m_resolve([light, dark](const QPalette& palette) { return rgbColor(isDark(palette) ? dark : light); }) {
}

DynamicColor::DynamicColor(Resolver resolver) : m_resolve(std::move(resolver)) {}

namespace SystemColor {

namespace {

// Takes the hue from the palette's window text and replaces only its alpha. The result is
// translucent, so its real contrast depends on what it is painted over.
DynamicColor textWithAlpha(double light, double dark) {
    return DynamicColor([light, dark](const QPalette& palette) {
        QColor color = palette.color(QPalette::Active, QPalette::WindowText);
        color.setAlphaF(static_cast<float>(isDark(palette) ? dark : light));
        return color;
    });
}

} // namespace

DynamicColor blue() {
    return {0x007AFF, 0x0A84FF};
}
DynamicColor green() {
    return {0x28CD41, 0x32D74B};
}
DynamicColor indigo() {
    return {0x5856D6, 0x5E5CE6};
}
DynamicColor orange() {
    return {0xFF9500, 0xFF9F0A};
}
DynamicColor red() {
    return {0xFF3B30, 0xFF453A};
}
DynamicColor yellow() {
    return {0xFFCC00, 0xFFD60A};
}
DynamicColor purple() {
    return {0xAF52DE, 0xBF5AF2};
}
DynamicColor pink() {
    return {0xFF2D55, 0xFF375F};
}
// Text needs more contrast than a symbol or a fill: on light it uses a much deeper shade than
// orange(), on dark the same one. greenText() does likewise with green().
DynamicColor orangeText() {
    return {0xA04800, 0xFF9F0A};
}
DynamicColor greenText() {
    return {0x12702A, 0x32D74B};
}
DynamicColor redText() {
    // Dark buttons have a lighter face than the window: a pale red reads on both.
    return {0xC00014, 0xFFB4AB};
}
DynamicColor label() {
    return textWithAlpha(1.0, 1.0);
}
DynamicColor secondaryLabel() {
    return textWithAlpha(0.68, 0.66);
}
DynamicColor tertiaryLabel() {
    return textWithAlpha(0.64, 0.6);
}
DynamicColor quaternaryLabel() {
    return textWithAlpha(0.18, 0.18);
}
DynamicColor separator() {
    return textWithAlpha(0.14, 0.16);
}
DynamicColor quaternaryFill() {
    return textWithAlpha(0.04, 0.06);
}

} // namespace SystemColor

// --- Themes ------------------------------------------------------------------------------------

const std::vector<Theme>& Theme::all() {
    // Built once on the first call and never changed, so references to its entries stay valid
    // while the program runs. The entry without shades must stay first, because system() returns
    // the front. The ids are what the settings store, so renaming one makes saved choices fall
    // back to the system theme.
    static const std::vector<Theme> themes = {
        {QStringLiteral("system"), QStringLiteral("System"), std::nullopt, false},
        {QStringLiteral("blue"), QStringLiteral("Blau"), Shades{0x7CC0FF, 0x0A84FF, 0x0064D2}, false},
        {QStringLiteral("indigo"), QStringLiteral("Indigo"), Shades{0xA5ADFF, 0x5E6AD2, 0x4650B8}, false},
        {QStringLiteral("violet"), QStringLiteral("Violett"), Shades{0xB9A6FF, 0x7B5CFF, 0x6342E6}, false},
        {QStringLiteral("pink"), QStringLiteral("Pink"), Shades{0xFF9CCB, 0xE84A93, 0xC0306F}, false},
        {QStringLiteral("red"), QStringLiteral("Rot"), Shades{0xFF8A9A, 0xE11D48, 0xBE123C}, false},
        {QStringLiteral("orange"), QStringLiteral("Orange"), Shades{0xFFB87A, 0xF97316, 0xC2410C}, false},
        {QStringLiteral("yellow"), QStringLiteral("Gelb"), Shades{0xFFE17A, 0xF5B800, 0x946800}, true},
        {QStringLiteral("mint"), QStringLiteral("Mint"), Shades{0x8EEBC4, 0x2BC48A, 0x0F7A55}, true},
        {QStringLiteral("teal"), QStringLiteral("Türkis"), Shades{0x8BE9F5, 0x06B6D4, 0x0E7490}, true},
        {QStringLiteral("graphite"), QStringLiteral("Graphit"), Shades{0xC7C7CC, 0x7C7C84, 0x55555C}, false},
    };
    return themes;
}

const Theme& Theme::system() {
    return all().front();
}

// Compares ids exactly, including case. An unknown id, for instance from an edited settings file,
// gives the system theme instead of an error.
const Theme& Theme::resolve(const QString& id) {
    for (const Theme& theme : all())
        if (theme.id == id)
            return theme;
    return system();
}

// Empty for the system theme, whose accent is known only once there is a palette to read it from.
std::optional<QColor> Theme::tint() const {
    if (!shades)
        return std::nullopt;
    return rgbColor(shades->base);
}

// Without shades the accent is whatever Highlight the given palette holds. In a palette from
// Palettes::themed() that is already the readable fill, not the raw desktop accent.
DynamicColor Theme::accent() const {
    if (!shades)
        return DynamicColor(
            [](const QPalette& palette) { return palette.color(QPalette::Active, QPalette::Highlight); });
    return rgbColor(shades->base);
}

// A plain accent is often too weak as text, so the deep shade is used on light windows and the
// pale one on dark. The system theme has no such shades and uses its accent for both.
DynamicColor Theme::accentText() const {
    if (!shades)
        return accent();
    return {shades->deep, shades->light};
}

// Themes with shades follow the `darkText` flag of the table; the system theme has to judge the
// desktop's accent by its luminance.
DynamicColor Theme::onAccent() const {
    if (!shades)
        return DynamicColor([](const QPalette& palette) {
            return textOn(palette.color(QPalette::Active, QPalette::Highlight));
        });
    return darkText ? rgbColor(kNearBlack) : QColor(Qt::white);
}

DynamicColor Theme::accentFill() const {
    // The theme is captured by value, so the colour stays usable after the Theme object it came
    // from is gone.
    return DynamicColor([theme = *this](const QPalette& palette) {
        return readableFill(theme.accent().resolve(palette), theme.onAccent().resolve(palette));
    });
}

// --- Palettes ----------------------------------------------------------------------------------

namespace Palettes {

namespace {

// The palettes fill this by position and every field has the same type, so the compiler will not
// notice swapped values. A field added or moved here needs the same change in both light() and
// dark().
struct Roles {
    std::uint32_t window, text, base, alternateBase, button, light, midlight, mid, dark, shadow, toolTipBase,
        placeholder, disabledText, disabledButton, disabledBase, disabledHighlight;
};

QPalette make(const Roles& r) {
    // Setting a role without a group sets it for active, inactive and disabled alike. The disabled
    // colours must therefore come last, or the general ones would overwrite them.
    QPalette p;
    p.setColor(QPalette::Window, rgbColor(r.window));
    p.setColor(QPalette::WindowText, rgbColor(r.text));
    p.setColor(QPalette::Base, rgbColor(r.base));
    p.setColor(QPalette::AlternateBase, rgbColor(r.alternateBase));
    p.setColor(QPalette::ToolTipBase, rgbColor(r.toolTipBase));
    p.setColor(QPalette::ToolTipText, rgbColor(r.text));
    p.setColor(QPalette::PlaceholderText, rgbColor(r.placeholder));
    p.setColor(QPalette::Text, rgbColor(r.text));
    p.setColor(QPalette::Button, rgbColor(r.button));
    p.setColor(QPalette::ButtonText, rgbColor(r.text));
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, rgbColor(r.light));
    p.setColor(QPalette::Midlight, rgbColor(r.midlight));
    p.setColor(QPalette::Mid, rgbColor(r.mid));
    p.setColor(QPalette::Dark, rgbColor(r.dark));
    p.setColor(QPalette::Shadow, rgbColor(r.shadow));
    // Only a starting value: themed() replaces Highlight for active and inactive windows, and the
    // link roles for all groups.
    p.setColor(QPalette::Highlight, rgbColor(0x0A84FF));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, rgbColor(0x0A84FF));
    p.setColor(QPalette::LinkVisited, rgbColor(0x0A84FF));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, rgbColor(r.disabledText));
    p.setColor(QPalette::Disabled, QPalette::Button, rgbColor(r.disabledButton));
    p.setColor(QPalette::Disabled, QPalette::Base, rgbColor(r.disabledBase));
    p.setColor(QPalette::Disabled, QPalette::Highlight, rgbColor(r.disabledHighlight));
    return p;
}

} // namespace

QPalette light() {
    return make({0xECECEC, 0x1D1D1F, 0xFFFFFF, 0xF4F4F5, 0xFCFCFC, 0xFFFFFF, 0xF2F2F2, 0xC4C4C7, 0xA0A0A4,
                 0x6E6E73, 0xFFFFFF, 0x9E9EA3, 0x9D9DA1, 0xF0F0F0, 0xF4F4F4, 0xC4C4C8});
}

QPalette dark() {
    return make({0x28282B, 0xEBEBF0, 0x1C1C1E, 0x2F2F32, 0x3A3A3D, 0x505054, 0x444448, 0x2E2E31, 0x1A1A1C,
                 0x000000, 0x3A3A3C, 0x7C7C82, 0x6E6E73, 0x303033, 0x222224, 0x4A4A4E});
}

// The order matters here. The raw accent goes into Highlight first, because the system theme's
// colours are resolved by reading that role; only then can the text and the fill be worked out and
// the fill put in its place. The disabled group keeps its grey highlight throughout.
QPalette themed(const Theme& theme, bool dark, const QColor& desktopHighlight) {
    // The parameter `dark` hides the function of the same name, hence the qualified calls.
    QPalette palette = dark ? Palettes::dark() : Palettes::light();
    const QColor accent = theme.shades ? rgbColor(theme.shades->base) : desktopHighlight;
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::Highlight, accent);
    // Resolved against the accent itself, so the system theme's text follows the desktop's.
    const QColor onAccent = theme.onAccent().resolve(palette);
    const QColor fill = theme.accentFill().resolve(palette);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, fill);
        palette.setColor(group, QPalette::HighlightedText, onAccent);
    }
    // Resolved after the fill is in place, so the system theme's links take the readable fill,
    // while the other themes use their deep or pale shade.
    const QColor link = theme.accentText().resolve(palette);
    palette.setColor(QPalette::Link, link);
    palette.setColor(QPalette::LinkVisited, link);
    return palette;
}

} // namespace Palettes

// --- ThemeStore --------------------------------------------------------------------------------

ThemeStore& ThemeStore::shared() {
    // The application owns the store and deletes it; the QPointer then turns null, so a later call
    // makes a new store instead of using a dangling one.
    static QPointer<ThemeStore> store;
    if (!store) {
        std::optional<QString> accent;
        // A variable that is set but empty still counts as an override.
        if (qEnvironmentVariableIsSet("APP_ACCENT"))
            accent = qEnvironmentVariable("APP_ACCENT");
        // The settings file of the application, also in working-folder mode.
        store = new ThemeStore(std::make_shared<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                                           QStringLiteral("Kestrava"),
                                                           QStringLiteral("Kestrava")),
                               accent, QCoreApplication::instance());
    }
    return *store;
}

ThemeStore::ThemeStore(std::shared_ptr<QSettings> settings, std::optional<QString> accentOverride,
                       QObject* parent)
    : QObject(parent), m_settings(std::move(settings)) {
    // An override wins without the saved choice being read or changed. The id is not checked here.
    if (accentOverride) {
        m_themeID = *accentOverride;
        return;
    }
    const QVariant saved = m_settings ? m_settings->value(QLatin1String(kAccentKey)) : QVariant();
    // A missing key, a missing settings object or a value that is not a string all lead to the
    // system theme.
    m_themeID =
        saved.metaType() == QMetaType::fromType<QString>() ? saved.toString() : QStringLiteral("system");
}

// The signal goes out only for a real change, and before the value is saved, so slots must ask the
// store and not the settings file. Saving happens even for an unchanged id, which makes an id that
// came from an override permanent once it is chosen.
void ThemeStore::setThemeID(const QString& id) {
    const bool changed = id != m_themeID;
    m_themeID = id;
    if (changed)
        emit themeIDChanged();
    if (m_settings)
        m_settings->setValue(QLatin1String(kAccentKey), m_themeID);
}

// Looks the theme up on each resolve, so a widget can keep this colour and still follow later
// changes of the theme.
DynamicColor chosenAccent() {
    return DynamicColor(
        [](const QPalette& palette) { return ThemeStore::shared().theme().accent().resolve(palette); });
}

// --- themed() ----------------------------------------------------------------------------------

namespace {

// Gives each window of the application the themed palette when it is first
// polished and again whenever the palette changes. The application palette
// itself stays the desktop's, so its highlight (the system accent), its
// lightness (the scheme without a portal) and its changes remain readable.
class Appearance : public QObject {
  public:
    Appearance(ThemeStore& store, ColorScheme& scheme, QObject* parent)
        : QObject(parent), m_store(store), m_scheme(scheme) {
        // The application takes ownership of the style. An AppStyle that is already set is kept.
        if (!qobject_cast<AppStyle*>(QApplication::style()))
            QApplication::setStyle(new AppStyle);
        connect(&store, &ThemeStore::themeIDChanged, this, &Appearance::apply);
        connect(&scheme, &ColorScheme::changed, this, &Appearance::apply);
        QCoreApplication::instance()->installEventFilter(this);
        // Gives `m_palette` its first value. The event filter dereferences it without a check, so
        // this call must stay in the constructor.
        apply();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt sends Polish before a widget is first shown, which catches windows created after the
        // last apply(). Child widgets are skipped because they inherit from their window.
        if (event->type() == QEvent::Polish && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            // A window given a palette of its own keeps it.
            if (widget->isWindow() && !widget->testAttribute(Qt::WA_SetPalette))
                widget->setPalette(*m_palette);
        } else if (event->type() == QEvent::ApplicationPaletteChange &&
                   watched == QCoreApplication::instance()) {
            // Only the application's own event counts, so one change on the desktop does not
            // rebuild the palette once per widget. Giving the windows their palettes does not
            // raise this event, so apply() does not trigger itself.
            apply(); // the desktop may bring a new accent
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    void apply() {
        const QColor desktopHighlight =
            QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
        // Copied before it is overwritten. setPalette() sets WA_SetPalette on themed windows too,
        // so the attribute alone cannot tell them from windows with a palette of their own; a
        // palette equal to the previous one marks a window that was themed here and may be
        // updated.
        const std::optional<QPalette> previous = m_palette;
        m_palette = Palettes::themed(m_store.theme(), m_scheme.isDark(), desktopHighlight);
        QToolTip::setPalette(*m_palette);
        for (QWidget* window : QApplication::topLevelWidgets())
            if (!window->testAttribute(Qt::WA_SetPalette) || (previous && window->palette() == *previous))
                window->setPalette(*m_palette);
    }

    ThemeStore& m_store;
    ColorScheme& m_scheme;
    std::optional<QPalette> m_palette; // what the windows were given last
};

} // namespace

// Further calls do nothing while the Appearance exists. It belongs to the application and goes
// with it.
void themed() {
    static QPointer<Appearance> appearance;
    if (!appearance)
        appearance =
            new Appearance(ThemeStore::shared(), ColorScheme::shared(), QCoreApplication::instance());
}

} // namespace kestrava::app
