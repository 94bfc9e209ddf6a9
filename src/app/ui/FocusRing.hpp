#pragma once
// The keyboard focus, shown as a ring around the focused control: two
// device-independent pixels wide, a small gap outside the control's edge (so
// it never crosses the control's text and stands apart from an accent-filled
// button; a slider's ring keeps to its edge where its label sits close by),
// in a colour that stands out 3:1 against the window and the cards
// in light and dark for every accent theme. The ring shows once the keyboard
// is used and goes when the mouse is pressed, as on the desktop's own
// applications; it follows the control when it moves or scrolls.
#include <QColor>
#include <QMargins>
#include <QPalette>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <vector>

namespace kestrava::app {

class FocusRing : public QWidget {
    Q_OBJECT

  public:
    /// Width of the ring and the gap between it and the control.
    static constexpr int kWidth = 2;
    static constexpr int kGap = 2;

    /// The ring's colour in a window drawn with `palette`: the accent as text
    /// shows it, moved toward the window text until it stands out 3:1
    /// against every background a control sits on.
    static QColor color(const QPalette& palette);

    /// Shows the ring of the application's focused control from now on,
    /// in every window. The first call sets it up, later ones do nothing.
    static void follow();
    /// The ring shown now, if any.
    static FocusRing* shown();
    /// Whether the ring surrounds `control` when it has the keyboard focus;
    /// not a window, a control in a popup or a menu bar, which mark their
    /// current item themselves.
    static bool surrounds(const QWidget* control);

    /// The control the ring surrounds.
    QWidget* target() const { return m_target; }
    /// The ring's outer edge, in the coordinates of the widget it is drawn in.
    QRect ringRect() const { return m_ring; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    friend class FocusTracker;
    explicit FocusRing(QWidget* host);
    /// How far the ring reaches outside `target`'s edge on each side.
    static QMargins reach(const QWidget* target);
    /// Surrounds `target` (whose edge is `edge` in its own coordinates),
    /// showing only the part inside `clip` (in the host's coordinates).
    void surround(QWidget* target, const QRect& edge, const QRect& clip);

    QPointer<QWidget> m_target;
    QRect m_ring;
    double m_radius = 0;
};

} // namespace kestrava::app
