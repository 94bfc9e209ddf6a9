// The shared building blocks of the windows: text styles, symbols, labels, buttons and cards.
#include "app/ui/Components.hpp"

#include <QApplication>
#include <QEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QSvgRenderer>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

// The bundled symbols live in a static library, whose resources are
// registered only when asked for.
static void registerBundledSymbols() {
    Q_INIT_RESOURCE(icons);
}

namespace kestrava::app {

// --- Text styles and symbols -------------------------------------------------------------------

namespace {

struct StyleMetrics {
    double scale; // of the application font
    QFont::Weight weight;
};

// The body size is the desktop's own font; the small styles stay readable
// at the sizes Linux desktops use.
StyleMetrics metrics(TextStyle style) {
    switch (style) {
    case TextStyle::title:
        return {1.6, QFont::Bold};
    case TextStyle::title3:
        return {1.2, QFont::Normal};
    case TextStyle::headline:
        return {1.0, QFont::DemiBold};
    case TextStyle::body:
        return {1.0, QFont::Normal};
    case TextStyle::callout:
        return {0.95, QFont::Normal};
    case TextStyle::caption:
        return {0.87, QFont::Normal};
    case TextStyle::caption2:
        return {0.82, QFont::Normal};
    }
    return {1.0, QFont::Normal};
}

} // namespace

QFont textFont(TextStyle style, std::optional<QFont::Weight> weight) {
    const StyleMetrics m = metrics(style);
    QFont font = QApplication::font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * m.scale);
    else
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(font.pixelSize() * m.scale))));
    font.setWeight(weight.value_or(m.weight));
    return font;
}

int symbolSide(TextStyle style) {
    const QFontMetrics fm(textFont(style));
    return static_cast<int>(std::lround(fm.capHeight() * 1.45));
}

namespace Icons {

namespace {

struct Symbol {
    const char* name;
    const char* freedesktop; // empty: only the bundled drawing fits
};

// Freedesktop names only where their picture means the same.
constexpr Symbol kSymbols[] = {
    {"gearshape", "emblem-system-symbolic"},
    {"photo.on.rectangle.angled", "image-x-generic-symbolic"},
    {"photo", "image-x-generic-symbolic"},
    {"folder", "folder-symbolic"},
    {"sparkles", ""},
    {"plus.circle.fill", ""},
    {"xmark.circle.fill", ""},
    {"checkmark.circle.fill", ""},
    {"circle", ""},
    {"square.on.square", "edit-copy-symbolic"},
    {"arrow.uturn.backward", "edit-undo-symbolic"},
    {"slider.horizontal.3", ""},
    {"paintpalette", ""},
    {"externaldrive", "drive-harddisk-symbolic"},
    {"viewfinder", "edit-find-symbolic"},
    {"exclamationmark.circle", "dialog-warning-symbolic"},
};

const Symbol* find(const QString& symbol) {
    for (const Symbol& s : kSymbols)
        if (symbol == QLatin1String(s.name))
            return &s;
    return nullptr;
}

QImage bundled(const QString& symbol, int pixels) {
    static const bool registered = (registerBundledSymbols(), true);
    (void)registered;
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    std::shared_ptr<QSvgRenderer>& renderer = renderers[symbol];
    if (!renderer)
        renderer = std::make_shared<QSvgRenderer>(QStringLiteral(":/kestrava/icons/%1.svg").arg(symbol));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (renderer->isValid()) {
        QPainter painter(&image);
        renderer->render(&painter, QRectF(0, 0, pixels, pixels));
    }
    return image;
}

} // namespace

bool has(const QString& symbol) {
    return find(symbol) != nullptr;
}

QPixmap pixmap(const QString& symbol, int side, const QColor& color, qreal devicePixelRatio) {
    const Symbol* known = find(symbol);
    if (!known || side <= 0)
        return {};
    const int pixels = std::max(1, static_cast<int>(std::lround(side * devicePixelRatio)));
    QImage image;
    if (*known->freedesktop && QIcon::hasThemeIcon(QLatin1String(known->freedesktop)))
        image = QIcon::fromTheme(QLatin1String(known->freedesktop))
                    .pixmap(QSize(pixels, pixels))
                    .toImage()
                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        image = bundled(symbol, pixels);
    // Symbols are one colour: keep their shape, take the caller's colour.
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

} // namespace Icons

namespace {

class AppearanceFollower : public QObject {
  public:
    AppearanceFollower(QWidget* widget, std::function<void()> update)
        : QObject(widget), m_update(std::move(update)) {
        widget->installEventFilter(this);
        run();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::PaletteChange:
        case QEvent::FontChange:
        case QEvent::ApplicationFontChange:
        case QEvent::StyleChange:
            run();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    void run() {
        if (m_running)
            return;
        m_running = true;
        m_update();
        m_running = false;
    }

    std::function<void()> m_update;
    bool m_running = false;
};

// The palette a widget's own colours come from: its parent's, since the
// widget's palette holds what it set itself.
QPalette basePalette(const QWidget* widget) {
    return widget->parentWidget() ? widget->parentWidget()->palette() : widget->palette();
}

QPalette withRole(const QWidget* widget, QPalette::ColorRole role, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(role, color);
    return palette;
}

} // namespace

void followAppearance(QWidget* widget, std::function<void()> update) {
    new AppearanceFollower(widget, std::move(update));
}

// --- StyledLabel -------------------------------------------------------------------------------

StyledLabel::StyledLabel(const QString& text, TextStyle style, DynamicColor color, QWidget* parent)
    : QLabel(text, parent), m_style(style), m_color(std::move(color)) {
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
    setPalette(withRole(this, QPalette::WindowText, m_color.resolve(basePalette(this))));
}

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
    if (m_maximumLines > 0 && wordWrap())
        size.setHeight(std::min(size.height(), heightForWidth(size.width())));
    return size;
}

QSize StyledLabel::minimumSizeHint() const {
    // Wrapped text may be as narrow as its container makes it.
    if (wordWrap())
        return {0, QFontMetrics(font()).height()};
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
    QTextLayout layout(text(), font());
    QTextOption option(alignment());
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = area.top();
    for (int shown = 0; shown < m_maximumLines; ++shown) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(area.width());
        const bool last = shown + 1 == m_maximumLines;
        const QString lineText = text().mid(line.textStart(), last ? -1 : line.textLength());
        const QString shownText =
            last ? fm.elidedText(lineText.simplified(), Qt::ElideRight, area.width()) : lineText.trimmed();
        painter.drawText(QRectF(area.left(), y, area.width(), fm.lineSpacing()),
                         alignment() | Qt::TextSingleLine, shownText);
        y += fm.lineSpacing();
    }
    layout.endLayout();
}

// --- ElidedLabel -------------------------------------------------------------------------------

ElidedLabel::ElidedLabel(TextStyle style, DynamicColor color, QWidget* parent)
    : QWidget(parent), m_style(style), m_color(std::move(color)) {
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
    setToolTip(text);
    setAccessibleName(text);
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const {
    return QFontMetrics(font()).elidedText(m_text, Qt::ElideMiddle, width());
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_text), fm.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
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
    update();
}

QSize SymbolView::sizeHint() const {
    return {m_side, m_side};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap symbol = Icons::pixmap(m_symbol, m_side, m_color.resolve(palette()), devicePixelRatioF());
    const QPoint origin((width() - m_side) / 2, (height() - m_side) / 2);
    painter.drawPixmap(origin, symbol);
}

// --- Buttons -----------------------------------------------------------------------------------

SymbolButton::SymbolButton(const QString& symbol, TextStyle style, DynamicColor color, const QString& toolTip,
                           QWidget* parent)
    : QToolButton(parent), m_symbol(symbol), m_style(style), m_color(std::move(color)) {
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setToolTip(toolTip);
    setAccessibleName(toolTip);
    followAppearance(this, [this] {
        const int side = symbolSide(m_style);
        setIconSize(QSize(side, side));
        // Qt's own dimming of a light symbol hardly shows on a dark window.
        QIcon icon;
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

void PushButton::restyle() {
    setFont(textFont(m_size == Size::small ? TextStyle::callout : TextStyle::body));
    QPalette palette = this->palette();
    const QPalette base = basePalette(this);
    if (m_prominent) {
        // The accent fill: Fusion draws its bevel from the button colour.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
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
            icon.addPixmap(Icons::pixmap(m_symbol, side, palette.color(group, QPalette::ButtonText),
                                         devicePixelRatioF()),
                           mode);
        }
        setIcon(icon);
    }
    updateGeometry();
}

void PushButton::paintEvent(QPaintEvent* event) {
    if (!m_prominent || !isEnabled()) {
        QPushButton::paintEvent(event);
        return;
    }
    // A flat accent fill: the style's bevel would wash the accent out.
    QStylePainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Button);
    if (isDown())
        fill = fill.darker(115);
    else if (underMouse())
        fill = fill.lighter(106);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 5, 5);
    painter.fillPath(shape, fill);
    painter.setPen(QPen(fill.darker(118), 1));
    painter.drawPath(shape);
    // The keyboard focus shows as a ring outside the fill (FocusRing).
    QStyleOptionButton option;
    initStyleOption(&option);
    option.rect = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    painter.drawControl(QStyle::CE_PushButtonLabel, option);
}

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
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    const QRectF box = QRectF(style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this))
                           .adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 3.5, 3.5);
    if (isChecked()) {
        const QColor accent = colors.color(group, QPalette::Highlight);
        painter.fillPath(shape, accent);
        painter.setPen(QPen(accent.darker(115), 1));
        painter.drawPath(shape);
        QPen mark(colors.color(group, QPalette::HighlightedText), std::max(1.5, box.width() / 8));
        mark.setCapStyle(Qt::RoundCap);
        mark.setJoinStyle(Qt::RoundJoin);
        painter.setPen(mark);
        const QPointF points[] = {{box.left() + box.width() * 0.24, box.top() + box.height() * 0.52},
                                  {box.left() + box.width() * 0.43, box.top() + box.height() * 0.72},
                                  {box.left() + box.width() * 0.77, box.top() + box.height() * 0.30}};
        painter.drawPolyline(points, 3);
    } else {
        painter.fillPath(shape, colors.color(group, QPalette::Base));
        painter.setPen(QPen(SystemColor::tertiaryLabel().resolve(colors), 1));
        painter.drawPath(shape);
    }
    // The keyboard focus shows as a ring around box and text (FocusRing).
    option.rect = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    painter.drawControl(QStyle::CE_CheckBoxLabel, option);
}

// --- FlowLayout --------------------------------------------------------------------------------

FlowLayout::FlowLayout(int spacing, QWidget* parent) : QLayout(parent), m_spacing(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    for (QLayoutItem* item : m_items)
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    m_items.push_back(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? m_items[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* item = m_items[static_cast<std::size_t>(index)];
    m_items.erase(m_items.begin() + index);
    return item;
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : m_items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const {
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += (width > 0 ? m_spacing : 0) + hint.width();
        height = std::max(height, hint.height());
    }
    const QMargins margins = contentsMargins();
    return {width + margins.left() + margins.right(), height + margins.top() + margins.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    // Items of one line share its height and are centred in it.
    std::vector<std::pair<QLayoutItem*, QPoint>> line;
    auto placeLine = [&] {
        if (apply)
            for (auto& [item, origin] : line) {
                const QSize hint = item->sizeHint().boundedTo(QSize(area.width(), QWIDGETSIZE_MAX));
                item->setGeometry(
                    QRect(QPoint(origin.x(), origin.y() + (lineHeight - hint.height()) / 2), hint));
            }
        line.clear();
    };
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            placeLine();
            x = area.x();
            y += lineHeight + m_spacing;
            lineHeight = 0;
        }
        line.emplace_back(item, QPoint(x, y));
        x += hint.width() + m_spacing;
        lineHeight = std::max(lineHeight, hint.height());
    }
    placeLine();
    return y + lineHeight - rect.y() + contentsMargins().bottom();
}

// --- Card --------------------------------------------------------------------------------------

Card::Card(const std::optional<QString>& title, const std::optional<QString>& subtitle,
           const std::optional<QString>& icon, DynamicColor tint, QWidget* content, QWidget* parent)
    : QFrame(parent), m_content(content) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16 + kShadow);
    stack->setSpacing(12);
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
        row->addLayout(texts, 1);
        stack->addLayout(row);
    }
    if (content) {
        content->setParent(this);
        stack->addWidget(content);
    }
}

void Card::setTint(DynamicColor tint) {
    if (m_badge)
        m_badge->setTint(std::move(tint));
}

void Card::setTitle(const QString& title) {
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
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - kShadow);
    QPainterPath path;
    path.addRoundedRect(shape, 12, 12);
    // A soft edge below the panel stands in for its shadow.
    for (int offset = 1; offset <= kShadow; ++offset)
        painter.fillPath(path.translated(0, offset), QColor(0, 0, 0, dark ? 40 : 8));
    painter.fillPath(path, cardFill(palette));
    QColor line = SystemColor::separator().resolve(palette);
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
    painter.drawPixmap(QPoint((kSide - kSymbol) / 2, (kSide - kSymbol) / 2), symbol);
}

// --- FinderIcon --------------------------------------------------------------------------------

FinderIcon::FinderIcon(const QString& path, int size, QWidget* parent)
    : QWidget(parent), m_path(path), m_size(size) {
    setFixedSize(size, size);
}

void FinderIcon::setPath(const QString& path) {
    if (path == m_path)
        return;
    m_path = path;
    update();
}

void FinderIcon::paintEvent(QPaintEvent*) {
    QFileIconProvider provider;
    QIcon icon = provider.icon(QFileInfo(m_path));
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_DirIcon);
    const qreal ratio = devicePixelRatioF();
    QPixmap picture = icon.pixmap(QSize(m_size, m_size), ratio);
    if (picture.isNull())
        return;
    // Scaled to fit, keeping the picture's own proportions.
    const QSizeF shown =
        (QSizeF(picture.size()) / picture.devicePixelRatio()).scaled(m_size, m_size, Qt::KeepAspectRatio);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF target((m_size - shown.width()) / 2, (m_size - shown.height()) / 2, shown.width(),
                        shown.height());
    painter.drawPixmap(target, picture, QRectF(picture.rect()));
}

// --- Badge -------------------------------------------------------------------------------------

namespace {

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
        updateGeometry();
        update();
    });
}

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
    fill.setAlphaF(0.14f);
    QPainterPath capsule;
    const QRectF area(rect());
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
