#pragma once
// The application's style: Fusion, with two changes. The keyboard focus
// shows only as the focus ring around the control (FocusRing), so the
// controls it surrounds draw no focus frame or outline of their own; a list
// still marks its current row inside the ring. And the edges by
// which a user finds a text field or a slider's groove stand out 3:1 from
// what they sit on, where Fusion draws them barely darker than the window.
#include <QProxyStyle>
#include <QStyleOptionSlider>

namespace kestrava::app {

class AppStyle : public QProxyStyle {
    Q_OBJECT

  public:
    AppStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

  private:
    void drawGroove(const QStyleOptionSlider* slider, QPainter* painter, const QWidget* widget) const;
};

} // namespace kestrava::app
