#pragma once
// The accent themes that tint both windows, the colours they hand to the
// views, the application's own light and dark palettes, and the one store of
// the chosen theme. Colours that differ between light and dark are resolved
// from the palette they are drawn with, so a window shown in a given palette
// (the snapshot mode renders both) draws consistently.
#include <QColor>
#include <QObject>
#include <QPalette>
#include <QSettings>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrava::app {

/// The opaque sRGB colour of a 0xRRGGBB value; the top 8 bits are ignored.
QColor rgbColor(std::uint32_t rgb);

/// Whether a palette is a dark one: its window colour is darker than middle grey.
bool isDark(const QPalette& palette);

/// Text and marks drawn on a fill of `accent`: near-black (0x16161C) on a
/// light accent, white on a dark one, by the accent's perceived lightness.
QColor textOn(const QColor& accent);

/// The relative luminance of an opaque sRGB colour (as WCAG measures it),
/// 0 for black to 1 for white.
double relativeLuminance(const QColor& colour);
/// How far two opaque colours stand apart as WCAG measures it: 1 for equal
/// colours to 21 for black on white.
double contrastRatio(const QColor& first, const QColor& second);
/// `colour` drawn over the opaque `under`, as one opaque colour.
QColor composited(const QColor& colour, const QColor& under);
/// The colour of a card's panel in a window drawn with `palette`: a veil of
/// white over the window colour.
QColor cardFill(const QPalette& palette);
/// `colour` moved toward `toward` in tenths until it stands out `ratio`:1
/// against every one of `backgrounds`; `toward` itself when no step does.
QColor standingOut(const QColor& colour, const QColor& toward, const std::vector<QColor>& backgrounds,
                   double ratio = 3.0);
/// What fields, check boxes and sliders sit on in a window drawn with
/// `palette`: the window, the cards' panel, the settings' sections, and the
/// fields' own base.
std::vector<QColor> controlBackgrounds(const QPalette& palette);
/// The edge of a text field, an unticked check box and a slider's groove:
/// the style's grey outline, moved toward the text until it stands out 3:1
/// against everything a control sits on.
QColor controlEdge(const QPalette& palette);
/// The edge of an accent fill (a ticked box, the filled part of a groove):
/// the accent, moved toward the text until it stands out 3:1 in the same way.
QColor accentEdge(const QPalette& palette);
/// How far a label stands out from the fill it is drawn on, at least.
constexpr double kLabelContrast = 4.5;
/// `fill` moved away from `label` (toward black under a lighter label, else
/// toward white) in hundredths, keeping its hue, until `label` reads
/// `ratio`:1 on it; `fill` itself when it already does.
QColor readableFill(const QColor& fill, const QColor& label, double ratio = kLabelContrast);

/// A colour chosen each time it is drawn, from the palette it is drawn with:
/// one value for light palettes and one for dark ones, or a rule of its own
/// (the desktop's accent is the palette's highlight). A plain QColor converts
/// to a colour that is the same everywhere.
class DynamicColor {
  public:
    using Resolver = std::function<QColor(const QPalette&)>;

    DynamicColor(const QColor& fixed);
    /// `light` in light palettes, `dark` in dark ones (0xRRGGBB values).
    DynamicColor(std::uint32_t light, std::uint32_t dark);
    explicit DynamicColor(Resolver resolver);

    QColor resolve(const QPalette& palette) const { return m_resolve(palette); }

  private:
    Resolver m_resolve;
};

/// The desktop's named colours, lighter in dark palettes, and the label and
/// line colours derived from the palette's text colour.
namespace SystemColor {
DynamicColor blue();
DynamicColor green();
DynamicColor indigo();
DynamicColor orange();
DynamicColor red();
DynamicColor yellow();
DynamicColor purple();
DynamicColor pink();
/// Text in a signal colour (warnings, success, destructive actions): the
/// named colour, deepened in light palettes and lightened in dark ones until
/// it reads 4.5:1 on the window, the cards and the settings' sections.
DynamicColor orangeText();
DynamicColor greenText();
DynamicColor redText();
/// The palette's window text.
DynamicColor label();
/// Window text for secondary lines (descriptions, captions); reads 4.5:1 on
/// the window and the cards.
DynamicColor secondaryLabel();
/// Window text for tertiary lines (paths, hints), a little fainter than the
/// secondary lines and still reading 4.5:1.
DynamicColor tertiaryLabel();
/// Window text for the faintest marks.
DynamicColor quaternaryLabel();
/// Hairlines between and around panels.
DynamicColor separator();
/// The faint fill of an area the user may drop on.
DynamicColor quaternaryFill();
} // namespace SystemColor

/// One accent theme. The system theme has no shades and uses the desktop's
/// highlight colour.
struct Theme {
    /// 0xRRGGBB values: a pale tint, the accent itself and a dark variant.
    struct Shades {
        std::uint32_t light = 0;
        std::uint32_t base = 0;
        std::uint32_t deep = 0;
        friend bool operator==(const Shades&, const Shades&) = default;
    };

    QString id;   ///< saved under "appearance.accent"
    QString name; ///< German display name
    std::optional<Shades> shades;
    /// Text and marks on a fill of the base shade are near-black instead of white.
    bool darkText = false;

    friend bool operator==(const Theme&, const Theme&) = default;

    /// The eleven themes in the order of the swatches; the first is the system theme.
    static const std::vector<Theme>& all();
    /// The first row: "system", "System", no shades.
    static const Theme& system();
    /// The first row whose id equals `id` exactly (case-sensitive), else the system theme.
    static const Theme& resolve(const QString& id);

    /// The tint of the windows: the base shade; none for the system theme.
    std::optional<QColor> tint() const;
    /// The base shade; the palette's highlight (the desktop accent) for the system theme.
    DynamicColor accent() const;
    /// Accent-coloured text: the deep shade in light palettes, the light
    /// shade in dark ones; the palette's highlight for the system theme.
    DynamicColor accentText() const;
    /// Text and marks on an accent fill: near-black (0x16161C) when
    /// `darkText`, else white; for the system theme the one that reads on
    /// the palette's highlight.
    DynamicColor onAccent() const;
    /// The fill of accent-filled controls (buttons, ticked boxes, selected
    /// rows): the accent, deepened in its own hue just enough that the
    /// on-accent colour reads 4.5:1 on it.
    DynamicColor accentFill() const;
};

/// The application's palettes for the Fusion style.
namespace Palettes {
QPalette light();
QPalette dark();
/// The light or dark palette tinted with `theme`: highlight in the accent's
/// fill, highlighted text in the on-accent colour, link in the accent as
/// text shows it. The system theme takes `desktopHighlight` as its accent.
QPalette themed(const Theme& theme, bool dark, const QColor& desktopHighlight);
} // namespace Palettes

/// The chosen theme. Holds the saved choice, or for one run the value of
/// APP_ACCENT, and saves every assignment. Main thread only.
class ThemeStore : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* kAccentKey = "appearance.accent";

    /// The application's store, made on first use from APP_ACCENT and the
    /// saved settings; it lives as long as the application object.
    static ThemeStore& shared();

    /// A store saving into `settings`. `accentOverride` (the value of
    /// APP_ACCENT, also an empty one) wins over the saved choice for the
    /// life of the store and is not saved; without either, "system".
    ThemeStore(std::shared_ptr<QSettings> settings, std::optional<QString> accentOverride,
               QObject* parent = nullptr);

    /// The chosen id, kept as given even when no theme has it.
    const QString& themeID() const { return m_themeID; }
    /// Stores the id, announces it when it differs and saves it in every case.
    void setThemeID(const QString& id);
    /// The theme of `themeID`, or the system theme when no row has that id.
    const Theme& theme() const { return Theme::resolve(m_themeID); }

  signals:
    void themeIDChanged();

  private:
    std::shared_ptr<QSettings> m_settings;
    QString m_themeID;
};

/// The accent of the shared store's theme, looked up each time it is drawn.
DynamicColor chosenAccent();

/// Gives the application's windows the application's style (AppStyle) and the palette of the
/// shared store's theme in the desktop's colour scheme, and keeps them so
/// when the theme, the colour scheme or the desktop's palette changes. Every
/// window, dialog, menu and tooltip of the application takes this palette; a
/// widget given a palette of its own (the snapshot mode) keeps that one.
/// Called for each window; the first call sets it up, later ones do nothing.
void themed();

} // namespace kestrava::app
