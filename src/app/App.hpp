#pragma once
// The application: the one model, created before any window, the main window
// and the settings window, the stand-in for the platform's application
// delegate (folders handed to the application), and the process entry.
#include "app/AppCommands.hpp"
#include "app/AppWindows.hpp"
#include "app/model/AppModel.hpp"
#include "app/model/AppServices.hpp"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace kestrava::app {

class SingleInstance;

/// Receives the folders handed to the application (its command line, a
/// later launch) and adds them to the model that the main window's start-up
/// job recorded. Folders that arrive before that wait for it, and so do
/// folders that arrive while the model takes no sources (an execution or an
/// undo runs). Folders that waited join without clearing the outcome;
/// those held back by a run join once its whole outcome is in place.
class AppDelegate : public QObject {
    Q_OBJECT

  public:
    AppModel* currentModel() const { return m_currentModel; }
    /// Records the model and adds the folders that waited for it.
    void setCurrentModel(AppModel* model);
    /// Keeps the URLs that name folders, in order, and adds them as one batch
    /// on the main thread after this call has returned. Files and anything
    /// whose type cannot be read are dropped without a message.
    void openFolders(const QList<QUrl>& urls);

  private:
    void deliver();

    QPointer<AppModel> m_currentModel;
    QList<QUrl> m_waiting;
    // The waiting folders were held back by a run or by the start-up.
    bool m_heldBack = false;
};

/// The application's objects, in the order they are made and the reverse
/// order they go: the delegate, the model, the settings window, the main
/// window with its menu.
class KestravaApp {
  public:
    KestravaApp(AppServices services, StartupHooks hooks);
    ~KestravaApp();

    AppDelegate& delegate() { return m_delegate; }
    AppModel& model() { return *m_model; }
    MainWindow& mainWindow() { return *m_mainWindow; }
    SettingsWindow& settingsWindow() { return *m_settingsWindow; }
    AppCommands& commands() { return *m_commands; }

    /// Shows the settings window and brings it to the front.
    void openSettings();
    /// Shows the main window again (it may have been closed while the
    /// settings window stayed open) and brings it to the front.
    void showMainWindow();
    /// Shows the About box ("Über Kestrava") and returns at once.
    void showAbout();
    /// Quits the application (the menu's "Beenden", the session's end). While
    /// an execution or an undo runs, the model finishes it safely first and
    /// the windows stay open, showing the wait; the quit follows its end.
    void requestQuit();
    /// Takes the folders that later launches hand over to `instance`, and
    /// turns launches away once quitting has begun: they wait for this
    /// process to end and then open a window of their own.
    void takeHandOvers(SingleInstance& instance);

  private:
    class QuitGuard;
    AppDelegate m_delegate;
    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<SettingsWindow> m_settingsWindow;
    std::unique_ptr<MainWindow> m_mainWindow;
    AppCommands* m_commands = nullptr;
    std::unique_ptr<QuitGuard> m_quitGuard;
};

/// What the model of a process with these arguments works with: `services`
/// as they are, except under the self test, whose application keeps its run
/// log inside the self test's folder and reads and writes none of the user's
/// saved settings.
AppServices servicesFor(const QStringList& arguments, AppServices services);

/// The process: the application object, the running-instance hand-over, the
/// windows and the event loop. Returns the exit status.
int runApplication(int argc, char** argv);

} // namespace kestrava::app
