#pragma once
// The menus of the main window: "Datei" with choosing sources and destination,
// starting or cancelling the sort and quitting, "Bearbeiten" with undoing the
// run on the result card and the settings, "Hilfe" with the About box. Every
// menu and item has an access key (Alt+D opens "Datei"). The items follow the
// model: the start item reads "Sortierung abbrechen" while a scan runs, undo
// is there exactly when the result card offers it, and what a running
// execution or undo forbids is disabled.
#include <QObject>

#include <functional>

class QAction;
class QMainWindow;
class QMenu;

namespace kestrava::app {

class AppModel;

class AppCommands : public QObject {
    Q_OBJECT

  public:
    /// What the menu asks of the application rather than of the model.
    struct Hooks {
        std::function<void()> openSettings;
        std::function<void()> about;
        std::function<void()> quit;
    };

    /// Puts the menu into `window`'s menu bar; lives as long as the window.
    AppCommands(AppModel& model, QMainWindow& window, Hooks hooks);

    QMenu& fileMenu() const { return *m_fileMenu; }
    QMenu& editMenu() const { return *m_editMenu; }
    QMenu& helpMenu() const { return *m_helpMenu; }
    QAction& chooseSources() const { return *m_chooseSources; }
    QAction& chooseDestination() const { return *m_chooseDestination; }
    QAction& startScan() const { return *m_startScan; }
    QAction& undo() const { return *m_undo; }
    QAction& settings() const { return *m_settings; }
    QAction& about() const { return *m_about; }
    QAction& quit() const { return *m_quit; }

    /// The text of the About box: what the program does, and its version.
    static QString aboutText();

  private:
    void update();

    AppModel& m_model;
    QMenu* m_fileMenu;
    QMenu* m_editMenu;
    QMenu* m_helpMenu;
    QAction* m_chooseSources;
    QAction* m_chooseDestination;
    QAction* m_startScan;
    QAction* m_undo;
    QAction* m_settings;
    QAction* m_about;
    QAction* m_quit;
};

} // namespace kestrava::app
