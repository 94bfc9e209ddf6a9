// Return and Enter on the focused push or tool button.
#include "app/ui/ButtonKeys.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace kestrava::app::ButtonKeys {

namespace {

// Return, or Enter on the keypad, without a modifier.
bool isReturn(const QKeyEvent& event) {
    return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) &&
           (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

class Presser : public QObject {
  public:
    explicit Presser(QObject* parent) : QObject(parent) { qApp->installEventFilter(this); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress ||
            !(qobject_cast<QPushButton*>(watched) || qobject_cast<QToolButton*>(watched)))
            return QObject::eventFilter(watched, event);
        auto* button = static_cast<QAbstractButton*>(watched);
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only the button the key went to, not one it travels up to unanswered.
        if (!isReturn(*key) || !button->hasFocus() || !button->isEnabled() || !button->isVisible())
            return QObject::eventFilter(watched, event);
        event->accept();
        // One press per stroke: a held key must not go on pressing the
        // button the press moved the focus to.
        if (!key->isAutoRepeat())
            button->click();
        return true;
    }
};

} // namespace

void follow() {
    static QPointer<Presser> presser;
    if (!presser)
        presser = new Presser(QCoreApplication::instance());
}

} // namespace kestrava::app::ButtonKeys
