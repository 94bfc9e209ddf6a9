// The buttons of the windows: the symbol button, the push button and the check box.
#include "app/ui/Components.hpp"

#include "app/ui/ComponentParts.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

namespace kestrava::app {

// --- Buttons -----------------------------------------------------------------------------------

SymbolButton::SymbolButton(const QString& symbol, TextStyle style, DynamicColor color, const QString& toolTip,
                           QWidget* parent)
    : QToolButton(parent), m_symbol(symbol), m_style(style), m_color(std::move(color)) {
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    // A tool button takes focus only by Tab unless told otherwise; with StrongFocus a click gives
    // it focus as well.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(toolTip);
    // The button shows no text, so the tool tip's wording is also what a screen reader announces.
    setAccessibleName(toolTip);
    followAppearance(this, [this] {
        const int side = symbolSide(m_style);
        setIconSize(QSize(side, side));
        // Qt's own dimming of a light symbol hardly shows on a dark window.
        QIcon icon;
        // The colour is baked into the pixmap, as is the device pixel ratio, so the icon has to be
        // rendered again whenever the appearance changes; a repaint alone would show the old one.
        icon.addPixmap(Icons::pixmap(m_symbol, side, m_color.resolve(palette()), devicePixelRatioF()),
                       QIcon::Normal);
        icon.addPixmap(Icons::pixmap(m_symbol, side,
                                     palette().color(QPalette::Disabled, QPalette::WindowText),
                                     devicePixelRatioF()),
                       QIcon::Disabled);
        setIcon(icon);
    });
}

PushButton::PushButton(const QString& text, Size size, bool prominent, QWidget* parent)
    : QPushButton(text, parent), m_size(size), m_prominent(prominent) {
    setAccessibleName(text);
    followAppearance(this, [this] { restyle(); });
}

void PushButton::setSymbol(const QString& symbol) {
    m_symbol = symbol;
    restyle();
}

// Sets the font, the palette and then the icon, in that order: the icon takes its colour from the
// local palette, which by then holds the accent label colour of a prominent button. A new symbol
// needs the whole pass, so setSymbol() calls this too.
void PushButton::restyle() {
    setFont(textFont(m_size == Size::small ? TextStyle::callout : TextStyle::body));
    QPalette palette = this->palette();
    const QPalette base = basePalette(this);
    if (m_prominent) {
        // The accent fill: Fusion draws its bevel from the button colour.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            // Only the Active and Inactive groups get the accent. The Disabled group keeps its
            // ordinary colours, which paintEvent() relies on when it leaves a disabled prominent
            // button to the style.
            palette.setColor(group, QPalette::Button, base.color(group, QPalette::Highlight));
            palette.setColor(group, QPalette::ButtonText, base.color(group, QPalette::HighlightedText));
        }
        setPalette(palette);
    }
    if (!m_symbol.isEmpty()) {
        const int side = symbolSide(m_size == Size::small ? TextStyle::callout : TextStyle::body);
        setIconSize(QSize(side, side));
        QIcon icon;
        for (QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
            const QPalette::ColorGroup group = mode == QIcon::Normal ? QPalette::Active : QPalette::Disabled;
            // The symbol uses the same ButtonText colour as the label beside it, once for the
            // usable and once for the disabled state.
            icon.addPixmap(Icons::pixmap(m_symbol, side, palette.color(group, QPalette::ButtonText),
                                         devicePixelRatioF()),
                           mode);
        }
        setIcon(icon);
    }
    updateGeometry();
}

void PushButton::paintEvent(QPaintEvent* event) {
    // Ordinary buttons and disabled prominent ones are drawn by the style; the code below handles
    // only an enabled prominent button.
    if (!m_prominent || !isEnabled()) {
        QPushButton::paintEvent(event);
        return;
    }
    // A flat accent fill: the style's bevel would wash the accent out.
    QStylePainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Button);
    if (isDown()) {
        // darker(115) divides the colour's brightness by 1.15, so a value of 230 becomes 200.
        // Pressed is tested before hover, since the pointer is usually over the button while it is
        // held down.
        fill = fill.darker(115);
    } else if (underMouse()) {
        // Away from the label, so that its contrast never drops under the pointer.
        const bool lightLabel =
            relativeLuminance(palette().color(QPalette::ButtonText)) > relativeLuminance(fill);
        fill = lightLabel ? fill.darker(108) : fill.lighter(106);
    }
    QPainterPath shape;
    // The outline is one pixel wide and centred on this path, so an inset of 1.5 puts it between 1
    // and 2 pixels from the edge and leaves the outermost pixel free.
    shape.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 5, 5);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(fill.darker(118), 1));
    painter.drawPath(shape);
    // The keyboard focus shows as a ring outside the fill (FocusRing).
    QStyleOptionButton option;
    initStyleOption(&option);
    // The fill is already painted, so the style is asked only for the label, placed in the
    // contents rectangle it would use itself.
    option.rect = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    painter.drawControl(QStyle::CE_PushButtonLabel, option);
}

// Adds room around the style's own hint according to the size class. With a line height of 17 the
// least heights are 25, 29 and 35 for small, regular and large; a taller hint from the style, for
// example because of a big icon, wins through the max.
QSize PushButton::sizeHint() const {
    QSize size = QPushButton::sizeHint();
    const int lineHeight = QFontMetrics(font()).height();
    switch (m_size) {
    case Size::small:
        size.setHeight(std::max(size.height(), lineHeight + 8));
        size.setWidth(size.width() + 6);
        break;
    case Size::regular:
        size.setHeight(std::max(size.height(), lineHeight + 12));
        size.setWidth(size.width() + 8);
        break;
    case Size::large:
        size.setHeight(std::max(size.height(), lineHeight + 18));
        size.setWidth(size.width() + 16);
        break;
    }
    return size;
}

QSize PushButton::minimumSizeHint() const {
    // The height may not shrink below that of sizeHint(), so a tight layout cannot undo the size
    // class; the width may go down to the style's minimum.
    return {QPushButton::minimumSizeHint().width(), sizeHint().height()};
}

// --- CheckBox ----------------------------------------------------------------------------------

CheckBox::CheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setAccessibleName(text);
}

void CheckBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QPalette& colors = palette();
    // An enabled box uses the Active group even in a window that is not active, so its accent does
    // not fade when the window loses focus.
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    // The position comes from the style, and the half pixel inset lets the one pixel outline cover
    // whole pixels: an indicator from 0 to 16 becomes a path from 0.5 to 15.5, its stroke reaching
    // exactly 0 and 16.
    const QRectF box = QRectF(style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this))
                           .adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 3.5, 3.5);
    if (isChecked()) {
        const QColor accent = colors.color(group, QPalette::Highlight);
        painter.fillPath(shape, accent);
        painter.setPen(QPen(accentEdge(colors), 1));
        painter.drawPath(shape);
        // The stroke grows with the box: 15 wide gives 1.875, while anything under 12 wide keeps
        // the minimum of 1.5 so that the mark stays visible.
        QPen mark(colors.color(group, QPalette::HighlightedText), std::max(1.5, box.width() / 8));
        mark.setCapStyle(Qt::RoundCap);
        mark.setJoinStyle(Qt::RoundJoin);
        painter.setPen(mark);
        // The three corners of the tick are fractions of the box, so it scales along. For a box 15
        // wide and high starting at 0.5 they fall at about (4.1, 8.3), (7.0, 11.3) and (12.1,
        // 5.0).
        const QPointF points[] = {{box.left() + box.width() * 0.24, box.top() + box.height() * 0.52},
                                  {box.left() + box.width() * 0.43, box.top() + box.height() * 0.72},
                                  {box.left() + box.width() * 0.77, box.top() + box.height() * 0.30}};
        painter.drawPolyline(points, 3);
    } else {
        painter.fillPath(shape, colors.color(group, QPalette::Base));
        painter.setPen(QPen(controlEdge(colors), 1));
        painter.drawPath(shape);
    }
    // The keyboard focus shows as a ring around box and text (FocusRing).
    option.rect = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    // option.rect is narrowed only now, because both subElementRect() calls measure from the full
    // rectangle of the widget.
    painter.drawControl(QStyle::CE_CheckBoxLabel, option);
}

} // namespace kestrava::app
