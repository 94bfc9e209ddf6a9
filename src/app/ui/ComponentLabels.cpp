// The labels of the windows: styled text, one elided line and a symbol on its own.
#include "app/ui/Components.hpp"

#include "app/ui/ComponentParts.hpp"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace kestrava::app {

// --- StyledLabel -------------------------------------------------------------------------------

StyledLabel::StyledLabel(const QString& text, TextStyle style, DynamicColor color, QWidget* parent)
    : QLabel(text, parent), m_style(style), m_color(std::move(color)) {
    // Text that happens to contain markup is shown literally, not interpreted.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    // Inside a button the inherited role would be the button text.
    setForegroundRole(QPalette::WindowText);
    followAppearance(this, [this] { restyle(); });
}

void StyledLabel::setColor(DynamicColor color) {
    m_color = std::move(color);
    restyle();
}

void StyledLabel::setWeight(QFont::Weight weight) {
    m_weight = weight;
    restyle();
}

void StyledLabel::setMaximumLines(int lines) {
    m_maximumLines = lines;
    updateGeometry();
    update();
}

void StyledLabel::restyle() {
    setFont(textFont(m_style, m_weight));
    // The colour is resolved against basePalette(), because the label's own WindowText role is the
    // very one overwritten here.
    setPalette(withRole(this, QPalette::WindowText, m_color.resolve(basePalette(this))));
}

// Caps the label's natural height at the line limit; zero or less means no limit. With a limit of
// 3 and a line spacing of 17, text that needs 85 gets 51, while one line keeps its own smaller
// height.
int StyledLabel::heightForWidth(int width) const {
    const int height = QLabel::heightForWidth(width);
    if (m_maximumLines <= 0 || !wordWrap())
        return height;
    const QFontMetrics fm(font());
    return std::min(height,
                    m_maximumLines * fm.lineSpacing() + contentsMargins().top() + contentsMargins().bottom());
}

QSize StyledLabel::sizeHint() const {
    QSize size = QLabel::sizeHint();
    // The cap is worked out for the width being suggested, so hint and heightForWidth() do not
    // contradict each other.
    if (m_maximumLines > 0 && wordWrap())
        size.setHeight(std::min(size.height(), heightForWidth(size.width())));
    return size;
}

QSize StyledLabel::minimumSizeHint() const {
    // Wrapped text may be as narrow as its container makes it.
    if (wordWrap())
        return {0, QFontMetrics(font()).height()};
    // Without wrapping the text needs its full width, which QLabel already reports.
    return QLabel::minimumSizeHint();
}

void StyledLabel::paintEvent(QPaintEvent* event) {
    if (m_maximumLines <= 0 || !wordWrap()) {
        QLabel::paintEvent(event);
        return;
    }
    // Lines beyond the limit are left out and the last one shown ends in "…".
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QRect area = contentsRect();
    const QFontMetrics fm(font());
    // The text layout only finds where lines break; the strings are cut out and drawn one by one
    // below, so that the last can be elided.
    QTextLayout layout(text(), font());
    QTextOption option(alignment());
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = area.top();
    for (int shown = 0; shown < m_maximumLines; ++shown) {
        QTextLine line = layout.createLine();
        // The text ran out before the limit, so no line is elided.
        if (!line.isValid())
            break;
        // Must come before textStart() and textLength() are used: the width decides where the line
        // ends.
        line.setLineWidth(area.width());
        const bool last = shown + 1 == m_maximumLines;
        // The last line takes all the remaining text, not just its own part, so that elidedText()
        // notices an overflow. With a limit of 2 and text breaking into three lines, the second
        // gets the words of lines two and three and is shortened; if the rest fits, it comes back
        // whole. simplified() turns line breaks in it into spaces.
        const QString lineText = text().mid(line.textStart(), last ? -1 : line.textLength());
        const QString shownText =
            last ? fm.elidedText(lineText.simplified(), Qt::ElideRight, area.width()) : lineText.trimmed();
        painter.drawText(QRectF(area.left(), y, area.width(), fm.lineSpacing()),
                         alignment() | Qt::TextSingleLine, shownText);
        // The same line spacing as in heightForWidth(), so the last line ends within the height
        // given.
        y += fm.lineSpacing();
    }
    layout.endLayout();
}

// --- ElidedLabel -------------------------------------------------------------------------------

ElidedLabel::ElidedLabel(TextStyle style, DynamicColor color, QWidget* parent)
    : QWidget(parent), m_style(style), m_color(std::move(color)) {
    // With Ignored the length of the text has no say in the width, so a long one is elided instead
    // of widening the window. The height is fixed at one line.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    followAppearance(this, [this] {
        setFont(textFont(m_style));
        updateGeometry();
        update();
    });
}

void ElidedLabel::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    // The visible text may be shortened, so the tool tip and the accessible name carry it in full.
    setToolTip(text);
    setAccessibleName(text);
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const {
    // Cutting in the middle keeps both the start and the end readable. The result depends on the
    // current width, so it is worked out at each call and not stored.
    return QFontMetrics(font()).elidedText(m_text, Qt::ElideMiddle, width());
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_text), fm.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    // No minimum width: the layout may squeeze the label down to nothing, but not below one line
    // in height.
    return {0, QFontMetrics(font()).height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(textColor());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

// --- SymbolView --------------------------------------------------------------------------------

SymbolView::SymbolView(const QString& symbol, int side, DynamicColor color, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_side(side), m_color(std::move(color)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(const QString& symbol, DynamicColor color) {
    m_symbol = symbol;
    m_color = std::move(color);
    // The side length cannot change here, so a repaint is enough and the layout need not be told.
    update();
}

QSize SymbolView::sizeHint() const {
    return {m_side, m_side};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap symbol = Icons::pixmap(m_symbol, m_side, m_color.resolve(palette()), devicePixelRatioF());
    // A widget made larger than its symbol shows it centred: a side of 16 in 40 by 20 is drawn at
    // (12, 2).
    const QPoint origin((width() - m_side) / 2, (height() - m_side) / 2);
    painter.drawPixmap(origin, symbol);
}

} // namespace kestrava::app
