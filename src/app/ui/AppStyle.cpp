// Fusion with the focus ring as the only mark of a focused control, and edges that can be seen.
#include "app/ui/AppStyle.hpp"

#include "app/ui/FocusRing.hpp"
#include "app/ui/Theme.hpp"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

#include <functional>

namespace kestrava::app {

namespace {

using Draw = std::function<void(const QStyleOption*)>;

// Draws with a copy of `option` whose state no longer says that the focus
// came by keyboard, the state in which Fusion marks the focused control.
template <class Option> bool drawTyped(const QStyleOption* option, const Draw& draw) {
    const auto* typed = qstyleoption_cast<const Option*>(option);
    if (!typed)
        return false;
    Option copy(*typed);
    copy.state &= ~QStyle::State_KeyboardFocusChange;
    draw(&copy);
    return true;
}

// A control that the focus ring does not surround keeps Fusion's mark.
void drawUnmarked(const QStyleOption* option, const QWidget* widget, const Draw& draw) {
    if (!option || !(option->state & QStyle::State_KeyboardFocusChange) || !FocusRing::surrounds(widget)) {
        draw(option);
        return;
    }
    // The option's own type, so the style still finds what it casts to.
    if (drawTyped<QStyleOptionSlider>(option, draw) || drawTyped<QStyleOptionComboBox>(option, draw) ||
        drawTyped<QStyleOptionSpinBox>(option, draw) || drawTyped<QStyleOptionToolButton>(option, draw) ||
        drawTyped<QStyleOptionButton>(option, draw) || drawTyped<QStyleOptionTab>(option, draw) ||
        drawTyped<QStyleOptionFrame>(option, draw) || drawTyped<QStyleOptionFocusRect>(option, draw))
        return;
    // A type not listed keeps its state: better a second mark than a wrong picture.
    draw(option);
}

// A 1-pixel line along the inside of `rect`, on whole pixels.
QRectF edgeLine(const QRect& rect) {
    return QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
}

} // namespace

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    switch (element) {
    case PE_FrameFocusRect:
        // The ring surrounds a list as a whole; the mark inside it shows
        // the current row, where the arrow keys are.
        if (qobject_cast<const QAbstractItemView*>(widget) || !FocusRing::surrounds(widget))
            QProxyStyle::drawPrimitive(element, option, painter, widget);
        return; // elsewhere the focus ring is the one mark
    case PE_FrameLineEdit: {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(controlEdge(option->palette), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(edgeLine(option->rect), 2.5, 2.5);
        painter->restore();
        return;
    }
    default:
        break;
    }
    drawUnmarked(option, widget, [&](const QStyleOption* unmarked) {
        QProxyStyle::drawPrimitive(element, unmarked, painter, widget);
    });
}

void AppStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                           const QWidget* widget) const {
    drawUnmarked(option, widget, [&](const QStyleOption* unmarked) {
        QProxyStyle::drawControl(element, unmarked, painter, widget);
    });
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                  QPainter* painter, const QWidget* widget) const {
    if (control == CC_Slider && (option->subControls & SC_SliderGroove)) {
        if (const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
            drawGroove(slider, painter, widget);
            QStyleOptionSlider rest(*slider);
            rest.subControls &= ~SC_SliderGroove;
            drawComplexControl(control, &rest, painter, widget);
            return;
        }
    }
    drawUnmarked(option, widget, [&](const QStyleOption* unmarked) {
        QProxyStyle::drawComplexControl(control, static_cast<const QStyleOptionComplex*>(unmarked), painter,
                                        widget);
    });
}

void AppStyle::drawGroove(const QStyleOptionSlider* slider, QPainter* painter, const QWidget* widget) const {
    const QRect groove = subControlRect(CC_Slider, slider, SC_SliderGroove, widget);
    const QRect handle = subControlRect(CC_Slider, slider, SC_SliderHandle, widget);
    if (!groove.isValid())
        return;
    const bool horizontal = slider->orientation == Qt::Horizontal;
    // A bar a little narrower than the groove, as Fusion draws it, in the
    // edge colour itself; the part up to the handle in the accent.
    const QRect bar =
        groove.adjusted(horizontal ? 0 : 1, horizontal ? 1 : 0, horizontal ? 0 : -1, horizontal ? -1 : 0);
    const qreal radius = (horizontal ? bar.height() : bar.width()) / 2.0;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(controlEdge(slider->palette));
    painter->drawRoundedRect(QRectF(bar), radius, radius);
    QRect filled = bar;
    if (horizontal) {
        if (slider->upsideDown)
            filled.setLeft(handle.center().x());
        else
            filled.setRight(handle.center().x());
    } else {
        if (slider->upsideDown)
            filled.setBottom(handle.center().y());
        else
            filled.setTop(handle.center().y());
    }
    if (filled.isValid()) {
        painter->setPen(QPen(accentEdge(slider->palette), 1));
        painter->setBrush(slider->palette.color(QPalette::Highlight));
        painter->drawRoundedRect(edgeLine(filled), radius - 0.5, radius - 0.5);
    }
    painter->restore();
}

} // namespace kestrava::app
