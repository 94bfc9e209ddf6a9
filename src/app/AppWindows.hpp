#pragma once
// The two windows of the application. The main window ("Kestrava") holds the
// assistant and runs the start-up job the first time it is shown; the
// settings window ("Einstellungen") has no parent, so closing the main window
// while it is open leaves the application running.
#include <QMainWindow>
#include <QWidget>

#include <functional>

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

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    static constexpr int kWidth = 560;

    MainWindow(AppModel& model, AppDelegate& delegate, StartupHooks hooks,
               std::function<void()> openSettings);

    ContentView& content() const { return *m_content; }
    /// Whether the start-up job has run its hooks.
    bool hasStarted() const { return m_started; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void runStartupJob();

    AppModel& m_model;
    AppDelegate& m_delegate;
    StartupHooks m_hooks;
    std::function<void()> m_openSettings;
    ContentView* m_content;
    bool m_started = false;
};

class SettingsWindow : public QWidget {
    Q_OBJECT

  public:
    explicit SettingsWindow(AppModel& model);

    SettingsView& content() const { return *m_content; }

  private:
    SettingsView* m_content;
};

} // namespace kestrava::app
