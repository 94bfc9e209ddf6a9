#pragma once
// The two windows of the application. The main window ("Kestrava") holds the
// assistant and runs the start-up job the first time it is shown; the
// settings window ("Einstellungen") has no parent, so closing the main window
// while it is open leaves the application running, and closes with Strg+W
// and Escape. Both stay within the screen: what does not fit scrolls.
#include <QMainWindow>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>

class QScreen;

namespace kestrava::app {

class AppModel;
class AppDelegate;
class ContentView;
class SettingsView;

/// What the start-up job awaits, in this order; the developer harness fills
/// them. Each asynchronous hook calls its `done` when it has finished.
struct StartupHooks {
    std::function<void(std::function<void()> done)> selfTest;
    std::function<void(AppModel& model, std::function<void()> done)> seed;
    std::function<void(AppModel& model, std::function<void()> openSettings)> snapshot;

    /// The self test, the seed mode and the snapshot mode.
    static StartupHooks harness();
};

/// Keeps a window within the free area of its screen (without the desktop's
/// panels): hands it the most height it may have whenever that may change
/// (before it shows, when it moves, when it goes to another screen, when the
/// screen's free area changes) and moves it back into the area when it
/// shows, grows or changes screens past the area's bottom edge, or shows
/// with its title bar above the area's top edge.
class ScreenFit : public QObject {
  public:
    /// `fit` gets the most height the window may have, its frame included.
    ScreenFit(QWidget* window, std::function<void(int height)> fit);

    /// The most height the window may have now, frame included.
    int availableHeight() const;
    /// Hands the window its height and keeps it on the screen.
    void update();
    /// Hands the window the height it may have on `screen`, where it is
    /// about to go.
    void fitTo(const QScreen& screen);
    /// The window's frame as the platform knows it, else `guess`: a window
    /// manager tells the frame only once the window is on screen.
    QMargins frame() const;
    void guessFrame(QMargins guess) { m_frameGuess = guess; }
    /// The frame of a top-level window as the platform knows it (none
    /// before the window was on screen).
    static QMargins knownFrame(const QWidget& window);

    /// Below this the window scrolls rather than shrinks.
    static constexpr int kMinimumHeight = 160;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    /// The screen the window stands on.
    QScreen* standingOn() const;
    /// Hands the window its height, following its screen.
    void refit();
    void follow(QScreen* screen);
    void keepOnScreen();
    void keepOnScreenLater();

    QWidget* m_window;
    std::function<void(int)> m_fit;
    QPointer<QScreen> m_screen;
    bool m_followsWindow = false;
    QMargins m_frameGuess;
};

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    static constexpr int kWidth = 560;

    MainWindow(AppModel& model, AppDelegate& delegate, StartupHooks hooks,
               std::function<void()> openSettings);

    ContentView& content() const { return *m_content; }
    /// Whether the start-up job has run its hooks.
    bool hasStarted() const { return m_started; }

    void setVisible(bool visible) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void runStartupJob();
    /// The content's share of `height`: what the menu bar leaves.
    void fitHeight(int height);

    AppModel& m_model;
    AppDelegate& m_delegate;
    StartupHooks m_hooks;
    std::function<void()> m_openSettings;
    ContentView* m_content;
    ScreenFit* m_fit;
    bool m_started = false;
};

class SettingsWindow : public QWidget {
    Q_OBJECT

  public:
    explicit SettingsWindow(AppModel& model);

    SettingsView& content() const { return *m_content; }
    /// Places the window, frame included, centred over `window` when that
    /// is shown, else in the middle of its own screen, and within the free
    /// area of that screen.
    void placeOver(const QWidget& window);

    void setVisible(bool visible) override;

  private:
    SettingsView* m_content;
    ScreenFit* m_fit;
};

} // namespace kestrava::app
