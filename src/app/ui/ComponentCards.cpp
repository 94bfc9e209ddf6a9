// The shared views: the titled card, its symbol square, a path's file manager icon and the capsule label.
#include "app/ui/Components.hpp"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QVBoxLayout>

namespace kestrava::app {

// --- Card --------------------------------------------------------------------------------------

Card::Card(const std::optional<QString>& title, const std::optional<QString>& subtitle,
           const std::optional<QString>& icon, DynamicColor tint, QWidget* content, QWidget* parent)
    : QFrame(parent), m_content(content) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* stack = new QVBoxLayout(this);
    // paintEvent() ends the panel kShadow above the widget's bottom edge; the extra bottom margin
    // keeps the content 16 from the panel on all four sides.
    stack->setContentsMargins(16, 16, 16, 16 + kShadow);
    stack->setSpacing(12);
    // The header row exists only with a title. Without one, an icon or a subtitle that was passed
    // is dropped, and there is no badge or title label for the setters below to change.
    if (title) {
        setAccessibleName(*title);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        if (icon) {
            m_badge = new SettingsBadge(*icon, tint, this);
            row->addWidget(m_badge, 0, Qt::AlignVCenter);
        }
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        m_title = new StyledLabel(*title, TextStyle::headline, SystemColor::label(), this);
        m_title->setObjectName(QStringLiteral("cardTitle"));
        texts->addWidget(m_title);
        if (subtitle) {
            auto* subtitleLabel =
                new StyledLabel(*subtitle, TextStyle::caption, SystemColor::secondaryLabel(), this);
            subtitleLabel->setObjectName(QStringLiteral("cardSubtitle"));
            subtitleLabel->setWordWrap(true);
            texts->addWidget(subtitleLabel);
        }
        // The stretch of 1 gives the texts all the width the badge leaves, which the subtitle
        // needs to wrap sensibly.
        row->addLayout(texts, 1);
        stack->addLayout(row);
    }
    if (content) {
        // From here the card is the parent and deletes the content with itself, so the caller must
        // not delete it after the card is gone. A null content gives a card with a header only.
        content->setParent(this);
        stack->addWidget(content);
    }
}

void Card::setTint(DynamicColor tint) {
    if (m_badge)
        m_badge->setTint(std::move(tint));
}

void Card::setTitle(const QString& title) {
    // A card built without a title cannot gain one later; its accessible name then stays untouched
    // too.
    if (!m_title)
        return;
    setAccessibleName(title);
    m_title->setText(title);
}

void Card::setSymbol(const QString& symbol) {
    if (m_badge)
        m_badge->setSymbol(symbol);
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& palette = this->palette();
    const bool dark = isDark(palette);
    // The half pixels align the one pixel outline, and kShadow leaves a strip free at the bottom.
    // If kShadow were 2, a card 100 high would have its panel from 0.5 to 97.5.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - kShadow);
    QPainterPath path;
    path.addRoundedRect(shape, 12, 12);
    // A soft edge below the panel stands in for its shadow.
    for (int offset = 1; offset <= kShadow; ++offset)
        painter.fillPath(path.translated(0, offset), QColor(0, 0, 0, dark ? 40 : 8));
    // Painted after the shifted copies, which would otherwise darken the panel itself. The copies
    // overlap in the strip below it, so the row next to the panel is covered by each of them and
    // the lowest by one, which makes the edge fade out.
    painter.fillPath(path, cardFill(palette));
    QColor line = SystemColor::separator().resolve(palette);
    // Scales the separator's own alpha instead of setting a fixed one, so a separator of 0.2
    // becomes 0.15 and differences between light and dark remain.
    line.setAlphaF(line.alphaF() * 0.75f);
    painter.setPen(QPen(line, 1));
    painter.drawPath(path);
}

// --- SettingsBadge -----------------------------------------------------------------------------

SettingsBadge::SettingsBadge(const QString& symbol, DynamicColor tint, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_tint(std::move(tint)) {
    setFixedSize(kSide, kSide);
}

void SettingsBadge::setTint(DynamicColor tint) {
    // The tint is resolved while painting, so storing it and repainting is enough; nothing is
    // cached that would have to be rebuilt.
    m_tint = std::move(tint);
    update();
}

void SettingsBadge::setSymbol(const QString& symbol) {
    m_symbol = symbol;
    update();
}

void SettingsBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(square, m_tint.resolve(palette()));
    constexpr int kSymbol = 15;
    const QPixmap symbol = Icons::pixmap(m_symbol, kSymbol, Qt::white, devicePixelRatioF());
    // The symbol is white on whatever tint is set, so a very light tint would make it hard to see.
    // The division is in whole pixels: with an even kSide the spare pixel falls on the right and
    // bottom.
    painter.drawPixmap(QPoint((kSide - kSymbol) / 2, (kSide - kSymbol) / 2), symbol);
}

// --- FinderIcon --------------------------------------------------------------------------------

FinderIcon::FinderIcon(const QString& path, int size, QWidget* parent)
    : QWidget(parent), m_path(path), m_size(size) {
    setFixedSize(size, size);
}

void FinderIcon::setPath(const QString& path) {
    // The icon is looked up at each paint, which is work worth skipping when the path has not
    // changed.
    if (path == m_path)
        return;
    m_path = path;
    update();
}

void FinderIcon::paintEvent(QPaintEvent*) {
    QFileIconProvider provider;
    QIcon icon = provider.icon(QFileInfo(m_path));
    // When the provider has no icon for the path, the style's folder icon stands in.
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_DirIcon);
    const qreal ratio = devicePixelRatioF();
    // QIcon may hand back a picture smaller than asked for, or one that is not square, hence the
    // scaling below.
    QPixmap picture = icon.pixmap(QSize(m_size, m_size), ratio);
    if (picture.isNull())
        return;
    // Scaled to fit, keeping the picture's own proportions.
    const QSizeF shown =
        (QSizeF(picture.size()) / picture.devicePixelRatio()).scaled(m_size, m_size, Qt::KeepAspectRatio);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Centres the picture in the square. With m_size 32 and a ratio of 2, a picture of 64 by 48
    // device pixels measures 32 by 24 here and is drawn at (0, 4).
    const QRectF target((m_size - shown.width()) / 2, (m_size - shown.height()) / 2, shown.width(),
                        shown.height());
    painter.drawPixmap(target, picture, QRectF(picture.rect()));
}

// --- Badge -------------------------------------------------------------------------------------

namespace {

// sizeHint() and paintEvent() both use this gap and this font; if they differed, the text would be
// cut off or sit off centre.
constexpr int kBadgeSpacing = 4;

QFont badgeTextFont() {
    return textFont(TextStyle::caption, QFont::Medium);
}

} // namespace

Badge::Badge(const QString& text, DynamicColor color, const std::optional<QString>& symbol, QWidget* parent)
    : QWidget(parent), m_text(text), m_color(std::move(color)), m_symbol(symbol) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
    followAppearance(this, [this] {
        // A new font can change the hint as well as the look, so the layout is told before the
        // repaint.
        updateGeometry();
        update();
    });
}

// Adds 8 on either side and 3 above and below. Text 40 wide and 14 high gives 56 by 20; a symbol
// 10 wide adds 10 + 4, making 70. paintEvent() then starts the text at 22 and has 70 - 22 - 8 = 40
// left, just what it needs.
QSize Badge::sizeHint() const {
    const QFontMetrics fm(badgeTextFont());
    int width = fm.horizontalAdvance(m_text);
    if (m_symbol)
        width += symbolSide(TextStyle::caption2) + kBadgeSpacing;
    return {width + 2 * 8, fm.height() + 2 * 3};
}

void Badge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = m_color.resolve(palette());
    QColor fill = color;
    // The background is the text's own colour at 14 percent, so one DynamicColor serves fill,
    // symbol and text.
    fill.setAlphaF(0.14f);
    QPainterPath capsule;
    const QRectF area(rect());
    // A radius of half the height turns the short sides into half circles.
    capsule.addRoundedRect(area, area.height() / 2, area.height() / 2);
    painter.fillPath(capsule, fill);
    int x = 8;
    if (m_symbol) {
        const int side = symbolSide(TextStyle::caption2);
        painter.drawPixmap(QPoint(x, (height() - side) / 2),
                           Icons::pixmap(*m_symbol, side, color, devicePixelRatioF()));
        x += side + kBadgeSpacing;
    }
    painter.setFont(badgeTextFont());
    painter.setPen(color);
    painter.drawText(QRect(x, 0, width() - x - 8, height()), Qt::AlignLeft | Qt::AlignVCenter, m_text);
}

} // namespace kestrava::app
