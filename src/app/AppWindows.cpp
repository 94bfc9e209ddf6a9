// The main window with its start-up job, and the settings window.
#include "app/AppWindows.hpp"

#include "app/App.hpp"
#include "app/ContentView.hpp"
#include "app/SettingsView.hpp"
#include "app/harness/SeedData.hpp"
#include "app/harness/SelfTest.hpp"
#include "app/harness/Snapshot.hpp"
#include "app/model/AppModel.hpp"
#include "app/ui/ButtonKeys.hpp"
#include "app/ui/FocusRing.hpp"
#include "app/ui/Theme.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace kestrava::app {

// --- ScreenFit ---------------------------------------------------------------------------------

ScreenFit::ScreenFit(QWidget* window, std::function<void(int)> fit)
    : QObject(window), m_window(window), m_fit(std::move(fit)) {
    window->installEventFilter(this);
}

QMargins ScreenFit::knownFrame(const QWidget& window) {
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

QMargins ScreenFit::frame() const {
    const QMargins known = knownFrame(*m_window);
    return known.isNull() ? m_frameGuess : known;
}

QScreen* ScreenFit::standingOn() const {
    // The window system tells a window's new screen only after a move has
    // been carried out; the window's place tells it at once.
    if (QScreen* at = QGuiApplication::screenAt(m_window->frameGeometry().center()))
        return at;
    return m_window->screen();
}

int ScreenFit::availableHeight() const {
    const QScreen* screen = standingOn();
    if (!screen)
        return QWIDGETSIZE_MAX;
    const QMargins margins = frame();
    return std::max(kMinimumHeight, screen->availableGeometry().height() - margins.top() - margins.bottom());
}

void ScreenFit::fitTo(const QScreen& screen) {
    const QMargins margins = frame();
    m_fit(std::max(kMinimumHeight, screen.availableGeometry().height() - margins.top() - margins.bottom()));
}

void ScreenFit::update() {
    refit();
    keepOnScreen();
}

void ScreenFit::keepOnScreenLater() {
    // After the move or resize under way has taken its place.
    QMetaObject::invokeMethod(this, &ScreenFit::keepOnScreen, Qt::QueuedConnection);
}

void ScreenFit::refit() {
    follow(standingOn());
    m_fit(availableHeight());
}

void ScreenFit::follow(QScreen* screen) {
    if (!m_followsWindow && m_window->windowHandle()) {
        m_followsWindow = true;
        connect(m_window->windowHandle(), &QWindow::screenChanged, this, [this] {
            refit();
            keepOnScreenLater();
        });
    }
    if (screen == m_screen)
        return;
    if (m_screen)
        disconnect(m_screen, nullptr, this, nullptr);
    m_screen = screen;
    if (screen)
        connect(screen, &QScreen::availableGeometryChanged, this, &ScreenFit::update);
}

void ScreenFit::keepOnScreen() {
    if (!m_window->isVisible() || !m_screen)
        return;
    const QRect area = m_screen->availableGeometry();
    const QRect frame = m_window->frameGeometry();
    // A title bar above the area (a frame larger than the one placed for)
    // comes down too: the window could not be moved back by it.
    if (frame.bottom() > area.bottom() || frame.top() < area.top())
        m_window->move(frame.x(), std::max(area.top(), area.bottom() + 1 - frame.height()));
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Show:
            update();
            break;
        case QEvent::Move:
            // The frame may be known now. Where the user puts the window is
            // the user's choice; only a window that grows is kept on screen.
            refit();
            break;
        case QEvent::Resize:
            keepOnScreenLater();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// --- MainWindow --------------------------------------------------------------------------------

StartupHooks StartupHooks::harness() {
    return {SelfTest::runIfRequested, SeedData::prepareIfRequested, Snapshot::runIfRequested};
}

MainWindow::MainWindow(AppModel& model, AppDelegate& delegate, StartupHooks hooks,
                       std::function<void()> openSettings)
    : m_model(model), m_delegate(delegate), m_hooks(std::move(hooks)),
      m_openSettings(std::move(openSettings)), m_content(new ContentView(model, m_openSettings, this)) {
    themed();
    FocusRing::follow();
    ButtonKeys::follow();
    setWindowTitle(QStringLiteral("Kestrava"));
    setObjectName(QStringLiteral("main-compact"));
    m_content->setFixedWidth(kWidth);
    setCentralWidget(m_content);
    // Fixed width, height from the content within the screen.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    m_fit = new ScreenFit(this, [this](int height) { fitHeight(height); });
}

void MainWindow::setVisible(bool visible) {
    // The first height already fits the screen, its frame counted where
    // the platform knows it before the window shows.
    if (visible && !isVisible()) {
        create();
        m_fit->update();
    }
    QMainWindow::setVisible(visible);
}

void MainWindow::fitHeight(int height) {
    const QWidget* menu = menuWidget();
    const int menuHeight = menu && !menu->isHidden() ? menu->sizeHint().height() : 0;
    m_content->setHeightLimit(std::max(0, height - menuHeight));
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Each time the window is shown (not when the desktop merely restores
    // it), once the event loop runs.
    if (!event->spontaneous())
        QTimer::singleShot(0, this, &MainWindow::runStartupJob);
}

void MainWindow::runStartupJob() {
    m_delegate.setCurrentModel(&m_model);
    if (m_started)
        return;
    m_started = true;
    QPointer<MainWindow> window(this);
    m_hooks.selfTest([window] {
        if (!window)
            return;
        window->m_hooks.seed(window->m_model, [window] {
            if (window)
                window->m_hooks.snapshot(window->m_model, window->m_openSettings);
        });
    });
}

// --- SettingsWindow ----------------------------------------------------------------------------

namespace {

// Notes the Escape that closes a popup (a choice box's list): the list closes
// on that key before the window's shortcuts are looked up, so the window's
// Escape would close the window with it.
class PopupEscape : public QObject {
  public:
    explicit PopupEscape(QObject* parent) : QObject(parent) { qApp->installEventFilter(this); }

    /// Whether the Escape being handled closed a popup; asked once per key.
    bool take() { return std::exchange(m_closedPopup, false); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            if (static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel) &&
                QApplication::activePopupWidget())
                m_closedPopup = true;
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            // The key reached a widget, not a shortcut.
            m_closedPopup = false;
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    bool m_closedPopup = false;
};

} // namespace

SettingsWindow::SettingsWindow(AppModel& model) : QWidget(nullptr), m_content(new SettingsView(model, this)) {
    themed();
    FocusRing::follow();
    ButtonKeys::follow();
    setWindowTitle(QStringLiteral("Einstellungen"));
    setObjectName(QStringLiteral("settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The tabs' pages scroll when the screen leaves less than their height.
    m_fit = new ScreenFit(this, [this](int height) { m_content->setHeightLimit(height); });
    // Closed from the keyboard as the desktop's other windows are; an Escape
    // that closes an open list closes only the list.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this), &QShortcut::activated, this,
            &QWidget::close);
    auto* popupEscape = new PopupEscape(this);
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this,
            [this, popupEscape] {
                if (!popupEscape->take())
                    close();
            });
}

void SettingsWindow::placeOver(const QWidget& window) {
    const bool over = window.isVisible();
    QScreen* screen = over ? window.screen() : this->screen();
    if (!screen)
        return;
    if (screen != this->screen())
        setScreen(screen);
    create();
    // Before its first show the window manager has not told this window's
    // frame; the main window's, on the same desktop, stands in for it.
    if (over)
        m_fit->guessFrame(ScreenFit::knownFrame(window));
    // The size it shows in: the height the target screen leaves it (the
    // window may still stand on another one), laid out.
    m_fit->fitTo(*screen);
    layout()->activate();
    const QMargins frame = m_fit->frame();
    const QRect area = screen->availableGeometry();
    QRect placed(QPoint(0, 0), size().grownBy(frame));
    placed.moveCenter(over ? window.frameGeometry().center() : area.center());
    placed.moveLeft(
        std::clamp(placed.left(), area.left(), std::max(area.left(), area.right() + 1 - placed.width())));
    placed.moveTop(
        std::clamp(placed.top(), area.top(), std::max(area.top(), area.bottom() + 1 - placed.height())));
    // The inside goes where the frame leaves it; `move` adds only the frame
    // the platform knows.
    const QMargins known = ScreenFit::knownFrame(*this);
    move(placed.topLeft() + QPoint(frame.left() - known.left(), frame.top() - known.top()));
}

void SettingsWindow::setVisible(bool visible) {
    if (visible && !isVisible()) {
        create();
        m_fit->update();
    }
    QWidget::setVisible(visible);
}

} // namespace kestrava::app
