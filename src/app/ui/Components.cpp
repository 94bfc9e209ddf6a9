// The shared building blocks of the windows: text styles, symbols and following the appearance.
// The labels, buttons, flow layout and cards built on them are in the Component*.cpp files beside it.
#include "app/ui/Components.hpp"

#include "app/ui/ComponentParts.hpp"

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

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

} // namespace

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

void followAppearance(QWidget* widget, std::function<void()> update) {
    new AppearanceFollower(widget, std::move(update));
}

} // namespace kestrava::app
