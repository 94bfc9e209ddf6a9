// The "Darstellung" tab: the accent swatches and the preview of the main window.
#include "app/views/AppearanceSettings.hpp"

#include "app/ui/Components.hpp"

#include <QConicalGradient>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrava::app {

namespace {

// One of the application's symbols in `colour`, centred on `centre`.
void drawSymbol(QPainter& p, const QString& symbol, const QPointF& centre, int side, const QColor& colour,
                qreal devicePixelRatio) {
    // `centre` is the middle of the symbol, so the pixmap starts half a side up and to the left: a
    // 14 px symbol centred at x 23 starts at x 16.
    p.drawPixmap(QPointF(centre.x() - side / 2.0, centre.y() - side / 2.0),
                 Icons::pixmap(symbol, side, colour, devicePixelRatio));
}

// The weight is set in every case, so a call without one replaces the weight that `formFont` chose
// with the normal one.
QFont previewFont(FormText style, int weight = QFont::Normal) {
    QFont font = formFont(style);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

// Scales the opacity that the colour already has instead of replacing it: a system colour of alpha
// 0.5 scaled by 0.3 ends at 0.15.
QColor withAlpha(QColor colour, qreal alpha) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * alpha));
    return colour;
}

// A capsule with centred text; returns its width.
qreal capsuleWidth(const QFont& font, const QString& text, qreal padding) {
    // The padding counts once on each side. `drawCapsule` measures nothing, so its caller must
    // pass the same font and text here and there, or the text will not fit its box.
    return QFontMetricsF(font).horizontalAdvance(text) + 2 * padding;
}

void drawCapsule(QPainter& p, const QRectF& box, const QColor& fill, const QFont& font, const QString& text,
                 const QColor& textColour) {
    // The radius of half the height makes the ends semicircles. The painter is left with the
    // capsule's brush, font and text colour, so whatever is drawn next has to set its own.
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    p.setFont(font);
    p.setPen(textColour);
    p.drawText(box, Qt::AlignCenter, text);
}

} // namespace

// --- AccentPreview -----------------------------------------------------------------------------

AccentPreview::AccentPreview(const ThemeStore& store, QWidget* parent) : QWidget(parent), m_store(store) {
    setObjectName(QStringLiteral("accentPreview"));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The preview is only a picture: mouse events pass through it and it never takes the keyboard
    // focus, although it shows a button and a selected row.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Vorschau der Akzentfarbe"));
}

void AccentPreview::paintEvent(QPaintEvent*) {
    // The colours are resolved anew on each paint from the store's theme and the widget's palette.
    // Nothing is cached, so an `update()` is enough to show another theme.
    const Theme& theme = m_store.theme();
    const QPalette pal = palette();
    const QColor accent = theme.accent().resolve(pal);
    const QColor onAccent = theme.onAccent().resolve(pal);
    const QColor accentFill = theme.accentFill().resolve(pal); // under the on-accent text
    const QColor text = pal.color(QPalette::WindowText);
    const QColor secondary = SystemColor::secondaryLabel().resolve(pal);
    const QColor separator = SystemColor::separator().resolve(pal);

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The rounded clip holds for everything up to the border, so the square fills of the
    // background and the sidebar get the round corners too.
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    p.setClipPath(shape);
    p.fillRect(rect(), pal.color(QPalette::Base));

    // The sidebar, its last row drawn as the selected one.
    const qreal sidebarWidth = 122;
    p.fillRect(QRectF(0, 0, sidebarWidth, height()), pal.color(QPalette::Window));
    const QFont caption = previewFont(FormText::caption);
    // The row grows with the caption font but is at least 22 high. At 22 the rows start at y 8, 34
    // and 60, each step being the height plus a gap of 4.
    const qreal rowHeight = std::max<qreal>(22, QFontMetricsF(caption).height() + 6);
    const struct {
        const char* symbol;
        const char* title;
    } rows[] = {{"externaldrive", "Quellen"}, {"viewfinder", "Prüfung"}, {"square.on.square", "Duplikate"}};
    qreal y = 8;
    for (int i = 0; i < 3; ++i) {
        const QRectF row(8, y, sidebarWidth - 16, rowHeight);
        const bool selected = i == 2;
        if (selected) {
            p.setPen(Qt::NoPen);
            p.setBrush(accentFill);
            p.drawRoundedRect(row, 6, 6);
        }
        const QColor ink = selected ? onAccent : text;
        // The symbol's centre is the row's padding of 8 plus half of its side of 14. The text then
        // starts at 8 + 14 + 4 = 26 from the row's left edge, clear of the symbol.
        drawSymbol(p, QLatin1String(rows[i].symbol), QPointF(row.left() + 8 + 7, row.center().y()), 14, ink,
                   devicePixelRatioF());
        p.setFont(caption);
        p.setPen(ink);
        p.drawText(row.adjusted(8 + 14 + 4, 0, -8, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromUtf8(rows[i].title));
        y += rowHeight + 4;
    }
    p.setPen(QPen(separator, 1));
    // The half pixel puts the middle of the 1 px pen inside one pixel column, from 122 to 123, so
    // that antialiasing does not smear the line over two. The main area counts this column in its
    // left edge.
    p.drawLine(QPointF(sidebarWidth + 0.5, 0), QPointF(sidebarWidth + 0.5, height()));

    // The main area: header with badge, two pictures, the footer with a button.
    const qreal left = sidebarWidth + 1 + 12;
    const qreal right = width() - 12;
    const QFont headline = previewFont(FormText::body, QFont::Bold);
    const QFont badgeFont = previewFont(FormText::caption, QFont::Medium);
    const QFont caption2 = [] {
        QFont f = formFont(FormText::caption);
        f.setPointSizeF(f.pointSizeF() * 0.92);
        return f;
    }();
    const qreal badgeHeight = QFontMetricsF(badgeFont).height() + 6;
    // The taller of headline and badge sets the height, since both are centred vertically in the
    // same header.
    const qreal headerHeight = std::max(QFontMetricsF(headline).height(), badgeHeight);
    const QRectF header(left, 12, right - left, headerHeight);
    p.setFont(headline);
    p.setPen(text);
    p.drawText(header, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Duplikate"));
    const QString badge = QStringLiteral("98 %");
    const qreal badgeWidth = capsuleWidth(badgeFont, badge, 8);
    drawCapsule(p, QRectF(right - badgeWidth, header.center().y() - badgeHeight / 2, badgeWidth, badgeHeight),
                withAlpha(accent, 0.14), badgeFont, badge, accent);

    // Room for two lines of text with a gap of 1 between them, and never less than 22, the least
    // height of the button beside them.
    const qreal footerHeight =
        std::max<qreal>(22, QFontMetricsF(caption).height() + 1 + QFontMetricsF(caption2).height());
    const qreal tileTop = header.bottom() + 8;
    // Larger application fonts leave less room for the pictures.
    const qreal tileHeight = std::clamp<qreal>(height() - 12 - footerHeight - 8 - tileTop, 24, 64);
    for (int i = 0; i < 2; ++i) {
        const bool accented = i == 0;
        const QRectF tile(left + i * (84 + 8), tileTop, 84, tileHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(accented ? withAlpha(accent, 0.35)
                            : withAlpha(SystemColor::quaternaryLabel().resolve(pal), 0.3));
        p.drawRoundedRect(tile, 8, 8);
        if (accented) {
            // The 2 px pen lies half on either side of its path. Moved in by 1, the frame's outer
            // edge meets the tile's edge, and the radius drops from 8 to 7 to keep the corners
            // parallel.
            p.setPen(QPen(accent, 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(tile.adjusted(1, 1, -1, -1), 7, 7);
        }
        // Keeps at least 4 px free above and below the symbol: the lowest tile, 24 high, gets a
        // symbol of 16.
        const int side = static_cast<int>(std::min<qreal>(22, tileHeight - 8));
        drawSymbol(p, QStringLiteral("photo"), tile.center(), side,
                   accented ? theme.accentText().resolve(pal) : secondary, devicePixelRatioF());
    }

    const QRectF footer(left, tileTop + tileHeight + 8, right - left, footerHeight);
    const qreal captionHeight = QFontMetricsF(caption).height();
    // Centres the two lines as one block, so that height gained from the minimum of 22 is split
    // evenly above and below them.
    const qreal linesTop = footer.center().y() - (captionHeight + 1 + QFontMetricsF(caption2).height()) / 2;
    p.setFont(caption);
    p.setPen(text);
    p.drawText(QRectF(left, linesTop, footer.width(), captionHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("2 Kopien"));
    p.setFont(caption2);
    p.setPen(secondary);
    p.drawText(QRectF(left, linesTop + captionHeight + 1, footer.width(), QFontMetricsF(caption2).height()),
               Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Beste Version: 24 MP"));
    const QString sort = QStringLiteral("Sortieren");
    const qreal sortWidth = capsuleWidth(badgeFont, sort, 12);
    const qreal sortHeight = std::max<qreal>(22, QFontMetricsF(badgeFont).height() + 4);
    drawCapsule(p, QRectF(right - sortWidth, footer.center().y() - sortHeight / 2, sortWidth, sortHeight),
                accentFill, badgeFont, sort, onAccent);

    // The border, inside the edge.
    p.setClipping(false);
    p.setPen(QPen(separator, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 11.5, 11.5);
}

// --- AccentSwatch ------------------------------------------------------------------------------

AccentSwatch::AccentSwatch(const Theme& theme, QWidget* parent) : QAbstractButton(parent), m_theme(theme) {
    setObjectName(QStringLiteral("swatch-") + theme.id);
    setCheckable(true);
    // The extra 4 is 2 px on each side; `paintEvent` starts its circle at (2, 2) to match.
    setFixedSize(kSide + 4, kSide + 4); // room for the focus ring
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(theme.name);
    setAccessibleName(theme.name);
    setCursor(Qt::PointingHandCursor);
}

// Shows the state without emitting `toggled`, so that a refresh from the store is not taken for a
// choice by the user.
void AccentSwatch::setSelected(bool selected) {
    const QSignalBlocker block(this);
    setChecked(selected);
}

// Only the disc takes clicks, not the corners of the square widget or the margin for the focus
// ring.
bool AccentSwatch::hitButton(const QPoint& pos) const {
    const QPointF centre = QRectF(rect()).center();
    const QPointF d = QPointF(pos) - centre;
    return std::hypot(d.x(), d.y()) <= kSide / 2.0;
}

void AccentSwatch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const QRectF circle(2, 2, kSide, kSide);
    if (m_theme.shades) {
        p.setBrush(rgbColor(m_theme.shades->base));
    } else {
        // The system theme: a colour wheel. Qt turns its conical gradient
        // counter-clockwise, so the stops run backwards to go clockwise.
        QConicalGradient wheel(circle.center(), 0);
        const DynamicColor colours[] = {SystemColor::red(),   SystemColor::orange(), SystemColor::yellow(),
                                        SystemColor::green(), SystemColor::blue(),   SystemColor::purple(),
                                        SystemColor::pink(),  SystemColor::red()};
        const int n = static_cast<int>(std::size(colours));
        // The 8 colours are spread over 7 steps: red at 1.0, orange at about 0.857, and red again
        // at 0.0. Red at both ends closes the wheel without a seam.
        for (int i = 0; i < n; ++i)
            wheel.setColorAt(1.0 - static_cast<double>(i) / (n - 1), colours[i].resolve(pal));
        p.setBrush(wheel);
    }
    // Without this the painter's default pen would outline the disc. It also holds for the dot
    // below.
    p.setPen(Qt::NoPen);
    p.drawEllipse(circle);
    if (isSelected()) {
        // The system swatch's colour wheel keeps its white dot.
        p.setBrush(m_theme.shades ? m_theme.onAccent().resolve(pal) : QColor(Qt::white));
        p.drawEllipse(circle.center(), 3, 3);
    }
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withAlpha(pal.color(QPalette::WindowText), 0.15), 1));
    p.drawEllipse(circle.adjusted(0.5, 0.5, -0.5, -0.5));
    // The keyboard focus shows as the ring around the swatch (FocusRing).
}

// --- SwatchGrid --------------------------------------------------------------------------------

SwatchGrid::SwatchGrid(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// The grid becomes the swatch's parent and so its owner; the list only keeps the order.
// Reparenting hides a widget until its parent is shown, so swatches belong in the grid before it
// is visible.
void SwatchGrid::addSwatch(AccentSwatch* swatch) {
    swatch->setParent(this);
    m_swatches.push_back(swatch);
    place();
    updateGeometry();
}

int SwatchGrid::columns(int width) {
    // n columns need n minimum widths and n - 1 gaps; adding one gap to the width turns this into
    // a plain division. With a minimum of 40 and a gap of 10, a width of 290 gives 300 / 50 = 6
    // columns and 289 gives 5. The lower bound of 1 keeps the callers from dividing by zero.
    return std::max(1, (width + kSpacing) / (kMinimumColumn + kSpacing));
}

int SwatchGrid::heightForWidth(int width) const {
    if (m_swatches.empty())
        return 0;
    const int n = static_cast<int>(m_swatches.size());
    // Rounds up, so a partly filled last row counts: 8 swatches in 6 columns give (8 + 5) / 6 = 2
    // rows. The first swatch's height can stand for all because each swatch fixes itself to the
    // same size.
    const int rows = (n + columns(width) - 1) / columns(width);
    const int cell = m_swatches.front()->height();
    return rows * cell + (rows - 1) * kSpacing;
}

QSize SwatchGrid::sizeHint() const {
    const int n = static_cast<int>(m_swatches.size());
    // The width at which all swatches fit in a single row. With no swatches the bound keeps the
    // gaps from going negative, and the hint is 0 by 0.
    const int width = n * kMinimumColumn + std::max(0, n - 1) * kSpacing;
    return {width, heightForWidth(width)};
}

QSize SwatchGrid::minimumSizeHint() const {
    // Narrow enough to wrap, without asking the page for the height of a
    // single column (a scroll area reads the minimum, not the height for
    // the width it gives).
    const int width = 6 * kMinimumColumn + 5 * kSpacing;
    return {width, heightForWidth(width)};
}

void SwatchGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

void SwatchGrid::place() {
    const int n = columns(width());
    // Columns share the width; each swatch sits at its column's leading edge.
    const double column = (width() - (n - 1) * kSpacing) / static_cast<double>(n);
    for (std::size_t i = 0; i < m_swatches.size(); ++i) {
        AccentSwatch* swatch = m_swatches[i];
        const int row = static_cast<int>(i) / n;
        const int col = static_cast<int>(i) % n;
        const int x = static_cast<int>(std::lround(col * (column + kSpacing)));
        // In a right-to-left layout the position is mirrored: a swatch 34 wide in the first column
        // of a 300 wide grid goes to x 266.
        swatch->move(isRightToLeft() ? width() - x - swatch->width() : x,
                     row * (swatch->height() + kSpacing));
    }
}

// --- AppearanceSettings ------------------------------------------------------------------------

QString AppearanceSettings::accentCaption(const Theme& theme) {
    // The system theme is recognised by its name, not its id, so this text must stay equal to the
    // name in the theme list.
    if (theme.name == QStringLiteral("System"))
        return QStringLiteral("System folgt der Hervorhebungsfarbe der Arbeitsumgebung.");
    return QStringLiteral("Akzent: ") + theme.name;
}

AppearanceSettings::AppearanceSettings(ThemeStore& store, QWidget* parent)
    : SettingsPage(parent), m_store(store) {
    setObjectName(QStringLiteral("settings-appearance"));
    auto* section = new SettingsSection(QStringLiteral("Akzentfarbe"));
    m_preview = new AccentPreview(store);
    auto* previewRow = new QWidget;
    auto* previewLayout = new QVBoxLayout(previewRow);
    previewLayout->setContentsMargins(0, 4, 0, 4);
    previewLayout->addWidget(m_preview);
    section->addRow(previewRow);

    auto* grid = new SwatchGrid;
    grid->setObjectName(QStringLiteral("swatches"));
    // The list's order is the order in the grid, row by row. A click only hands the id, captured
    // by value, to the store; the selection, caption and preview follow when the store reports the
    // change.
    for (const Theme& theme : Theme::all()) {
        auto* swatch = new AccentSwatch(theme);
        grid->addSwatch(swatch);
        m_swatches.push_back(swatch);
        // Choosing the chosen theme again saves it again.
        connect(swatch, &AccentSwatch::clicked, this, [this, id = theme.id] { m_store.setThemeID(id); });
    }
    section->addRow(grid);
    m_caption = new CaptionLabel(QString());
    m_caption->setObjectName(QStringLiteral("accentCaption"));
    section->addRow(m_caption);
    section->addRow(new CaptionLabel(QStringLiteral(
        "Hell und Dunkel folgen dem System. Die Akzentfarbe färbt Buttons, Auswahl und Badges.")));
    addSection(section);
    finish();

    connect(&m_store, &ThemeStore::themeIDChanged, this, &AppearanceSettings::refresh);
    // Fills in the caption, which was created empty, and marks the first selection. It must come
    // after the preview, swatches and caption exist, since `refresh` uses them all.
    refresh();
}

void AppearanceSettings::refresh() {
    for (AccentSwatch* swatch : m_swatches) {
        // A click has already toggled the checkable button by itself, so the state is always set
        // again from the store's id, for the swatches that lose the selection as well.
        swatch->setSelected(swatch->theme().id == m_store.themeID());
        swatch->update();
    }
    m_caption->setText(accentCaption(m_store.theme()));
    // The preview does not listen to the store; it picks up the new theme only because it is asked
    // to repaint here.
    m_preview->update();
}

} // namespace kestrava::app
