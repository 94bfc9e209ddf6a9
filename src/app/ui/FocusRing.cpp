// The ring around the control that has the keyboard focus.
#include "app/ui/FocusRing.hpp"

#include "app/ui/Theme.hpp"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QApplication>
#include <QEvent>
#include <QMenuBar>
#include <QPainter>
#include <QTabBar>

#include <algorithm>
#include <cstdlib>

namespace kestrava::app {

// --- The ring ----------------------------------------------------------------------------------

QColor FocusRing::color(const QPalette& palette) {
    // The themed palettes hold the accent as text shows it in the link role:
    // the deep shade in light, the pale one in dark; a desktop accent may be
    // any colour.
    const QColor accent = palette.color(QPalette::Active, QPalette::Link);
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    // What controls sit on: the window, the cards, fields and buttons, and
    // the shades the style draws tabs, frames and bevels in: a little darker
    // than the window, lighter than a button, and the faint white line along
    // a bevel's inner edge.
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    const QColor button = palette.color(QPalette::Active, QPalette::Button);
    const QColor bevel = button.lighter(124);
    return standingOut(accent, text,
                       {window, palette.color(QPalette::Active, QPalette::Base), cardFill(palette), button,
                        window.darker(112), bevel, composited(QColor(255, 255, 255, 30), bevel)});
}

FocusRing::FocusRing(QWidget* host) : QWidget(host) {
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
}

QMargins FocusRing::reach(const QWidget* target) {
    constexpr int kOutside = kGap + kWidth;
    // A slider's handle fills its height and its label sits just above it:
    // there the ring keeps to the slider's edge, clear of the label's text.
    if (auto* slider = qobject_cast<const QAbstractSlider*>(target)) {
        if (slider->orientation() == Qt::Horizontal)
            return {kOutside, kWidth, kOutside, kWidth};
        return {kWidth, kOutside, kWidth, kOutside};
    }
    return {kOutside, kOutside, kOutside, kOutside};
}

void FocusRing::surround(QWidget* target, const QRect& edge, const QRect& clip) {
    m_target = target;
    constexpr int kOutside = kGap + kWidth;
    // Rounded as the controls are; a small square control (a symbol, a
    // colour swatch) gets a circle.
    constexpr int kSmall = 32;
    const bool round = std::abs(edge.width() - edge.height()) <= 2 && edge.height() <= kSmall;
    QRect around = edge;
    if (round) {
        const int side = std::max(edge.width(), edge.height());
        around = QRect(0, 0, side, side);
        around.moveCenter(edge.center());
    }
    m_ring = around.marginsAdded(reach(target));
    m_radius = round ? m_ring.height() / 2.0 : std::min(m_ring.height() / 2.0, 5.0 + kOutside);
    const QRect shown = m_ring.intersected(clip);
    if (shown.isEmpty()) {
        hide();
        return;
    }
    setGeometry(shown);
    raise();
    show();
    update();
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(-pos());
    painter.setPen(QPen(color(palette()), kWidth));
    painter.setBrush(Qt::NoBrush);
    const double half = kWidth / 2.0;
    painter.drawRoundedRect(QRectF(m_ring).adjusted(half, half, -half, -half), m_radius - half,
                            m_radius - half);
}

// --- Following the focus -----------------------------------------------------------------------

class FocusTracker : public QObject {
  public:
    explicit FocusTracker(QObject* parent) : QObject(parent) {
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { setTarget(now); });
        qApp->installEventFilter(this);
        setTarget(QApplication::focusWidget());
    }

    FocusRing* ring() const { return m_ring && m_ring->isVisible() ? m_ring.data() : nullptr; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
            if (!m_keyboard) {
                m_keyboard = true;
                place();
            }
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (m_keyboard) {
                m_keyboard = false;
                place();
            }
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            // The control, or a container that carries it (a page that scrolls).
            if (m_target && watched->isWidgetType() && watched != m_ring &&
                (watched == m_target || static_cast<QWidget*>(watched)->isAncestorOf(m_target)))
                placeLater();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    void setTarget(QWidget* target) {
        disconnect(m_tabs);
        m_target = target;
        // The ring of a tab bar surrounds its current tab.
        if (auto* tabs = qobject_cast<QTabBar*>(target))
            m_tabs = connect(tabs, &QTabBar::currentChanged, this, [this] { place(); });
        place();
    }

    // These events come in the middle of a layout's pass over its rows.
    // Showing the ring then would lay out its host again inside that pass,
    // and the rest of the pass would place the rows below at nothing: the
    // ring follows once the pass is over.
    void placeLater() {
        if (m_placing)
            return;
        m_placing = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_placing = false;
                place();
            },
            Qt::QueuedConnection);
    }

    void place() {
        QWidget* target = m_target;
        if (!m_keyboard || !FocusRing::surrounds(target) || !target->isVisible()) {
            if (m_ring)
                m_ring->hide();
            return;
        }
        QRect edge = target->rect();
        if (auto* tabs = qobject_cast<QTabBar*>(target); tabs && tabs->currentIndex() >= 0)
            edge = tabs->tabRect(tabs->currentIndex());
        // Drawn in the nearest container that has room for the ring all round.
        const QMargins reach = FocusRing::reach(target);
        QWidget* host = target->parentWidget();
        QRect inHost;
        for (;;) {
            inHost = QRect(target->mapTo(host, edge.topLeft()), edge.size());
            if (host->isWindow() || host->rect().contains(inHost.marginsAdded(reach)))
                break;
            host = host->parentWidget();
        }
        // What a scrolling page hides of the control, it hides of the ring too.
        QRect clip = host->rect();
        for (QWidget* w = target->parentWidget(); w && w != host; w = w->parentWidget()) {
            auto* scrolling = qobject_cast<QAbstractScrollArea*>(w->parentWidget());
            if (scrolling && scrolling->viewport() == w)
                clip &= QRect(w->mapTo(host, QPoint(0, 0)), w->size());
        }
        if (!m_ring || m_ring->parentWidget() != host) {
            delete m_ring;
            m_ring = new FocusRing(host);
        }
        m_ring->surround(target, inHost, clip);
    }

    QPointer<QWidget> m_target;
    QPointer<FocusRing> m_ring;
    QMetaObject::Connection m_tabs;
    bool m_keyboard = false; ///< the keyboard was used since the last mouse press
    bool m_placing = false;  ///< a placement is on its way
};

namespace {

QPointer<FocusTracker>& tracker() {
    static QPointer<FocusTracker> instance;
    return instance;
}

} // namespace

void FocusRing::follow() {
    if (!tracker())
        tracker() = new FocusTracker(QCoreApplication::instance());
}

FocusRing* FocusRing::shown() {
    return tracker() ? tracker()->ring() : nullptr;
}

bool FocusRing::surrounds(const QWidget* control) {
    // Lists in popups (a choice box's) show their own current row, a menu
    // bar its own current item.
    return control && !control->isWindow() && control->window()->windowType() != Qt::Popup &&
           !qobject_cast<const QMenuBar*>(control);
}

} // namespace kestrava::app
