// The main window's menu and how its items follow the model.
#include "app/AppCommands.hpp"

#include "app/model/AppModel.hpp"
#include "app/views/AssistantText.hpp"

#include <QAction>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace kestrava::app {

// Builds the menu bar once and afterwards only adjusts its items. A triggered item calls the model
// or one of the hooks and changes nothing on the menu itself. The model's change signals then lead
// back to update(), which reads the state afresh and sets the start item's text and which items
// are enabled. The window is the parent object, so it deletes this one along with itself.
AppCommands::AppCommands(AppModel& model, QMainWindow& window, Hooks hooks)
    : QObject(&window), m_model(model) {
    QMenuBar* bar = window.menuBar();
    const auto menu = [bar](const QString& title, const char* name) {
        QMenu* made = bar->addMenu(title);
        made->setObjectName(QLatin1String(name));
        return made;
    };
    // The action is taken by value and moved into the connection, which keeps it alive as long as
    // the item can trigger it.
    const auto add = [this](QMenu* into, const QString& text, const char* name, const QKeySequence& shortcut,
                            std::function<void()> action) {
        QAction* item = into->addAction(text);
        item->setObjectName(QLatin1String(name));
        item->setShortcut(shortcut);
        connect(item, &QAction::triggered, this, [action = std::move(action)] {
            // A hook left empty makes its item do nothing; calling an empty std::function would
            // throw.
            if (action)
                action();
        });
        return item;
    };
    // The handlers copy this pointer, so the model has to outlive the menu.
    AppModel* m = &m_model;
    m_fileMenu = menu(QStringLiteral("&Datei"), "file-menu");
    m_chooseSources = add(m_fileMenu, QStringLiteral("&Ordner auswählen…"), "choose-sources",
                          QKeySequence(Qt::CTRL | Qt::Key_O), [m] { m->chooseSources(); });
    m_chooseDestination =
        add(m_fileMenu, QStringLiteral("&Zielordner wählen…"), "choose-destination",
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), [m] { m->chooseDestination(); });
    m_fileMenu->addSeparator();
    // The handler makes the same call whether the item reads as start or as cancel.
    m_startScan = add(m_fileMenu, QStringLiteral("Bilder &sortieren"), "start-scan",
                      QKeySequence(Qt::CTRL | Qt::Key_R), [m] { m->startScan(); });
    m_fileMenu->addSeparator();
    m_quit = add(m_fileMenu, QStringLiteral("&Beenden"), "quit", QKeySequence(Qt::CTRL | Qt::Key_Q),
                 std::move(hooks.quit));

    m_editMenu = menu(QStringLiteral("&Bearbeiten"), "edit-menu");
    // What the result card's "Rückgängig machen" does, for the run it shows.
    m_undo = add(m_editMenu, QStringLiteral("&Rückgängig machen"), "undo", QKeySequence(Qt::CTRL | Qt::Key_Z),
                 [m] {
                     // The run is looked up at the click, not when the menu is built; without one,
                     // nothing happens.
                     if (const std::optional<RunRecord>& run = m->lastRun())
                         m->undo(*run);
                 });
    m_editMenu->addSeparator();
    m_settings = add(m_editMenu, QStringLiteral("&Einstellungen…"), "settings",
                     QKeySequence(Qt::CTRL | Qt::Key_Comma), std::move(hooks.openSettings));

    m_helpMenu = menu(QStringLiteral("&Hilfe"), "help-menu");
    // The empty key sequence leaves this item without a shortcut.
    m_about =
        add(m_helpMenu, QStringLiteral("Ü&ber Kestrava"), "about", QKeySequence(), std::move(hooks.about));

    // Whatever update() reads needs its change signal here, or the items go stale. The list
    // deduces one type, so a signal with other parameters needs its own connect.
    for (auto signal :
         {&AppModel::sourcesChanged, &AppModel::canStartChanged, &AppModel::canChangeSourcesChanged,
          &AppModel::canChangeDestinationChanged, &AppModel::isPlanningChanged, &AppModel::isExecutingChanged,
          &AppModel::lastRunChanged, &AppModel::completedSummaryChanged, &AppModel::isUndoingChanged,
          &AppModel::isQuittingChanged})
        connect(&m_model, signal, this, &AppCommands::update);
    connect(&m_model.scan(), &ScanController::isScanningChanged, this, &AppCommands::update);
    // Signals report only later changes, so the first state is set here, once every item pointer
    // is assigned.
    update();
}

QString AppCommands::aboutText() {
    // KESTRAVA_VERSION must expand to a string literal, because QStringLiteral accepts nothing
    // else.
    return QStringLiteral("Kestrava findet doppelte Fotos in den Ordnern, die du auswählst, und verschiebt "
                          "die überzähligen Kopien in den Ordner „Doppelte Bilder“ – die beste Kopie "
                          "bleibt, wo sie ist.\n\nVersion ") +
           QStringLiteral(KESTRAVA_VERSION);
}

// Depends only on the model's current state, so repeated calls in any order are harmless.
void AppCommands::update() {
    const bool scanning = m_model.scan().isScanning();
    // The same access key in both forms, so Alt+D, S always reaches it.
    m_startScan->setText(scanning ? QStringLiteral("&Sortierung abbrechen")
                                  : QStringLiteral("Bilder &sortieren"));
    // Enabled while a scan runs, so it can be cancelled, even without sources.
    m_startScan->setEnabled(m_model.canStart() && (scanning || !m_model.sources().empty()));
    m_chooseSources->setEnabled(m_model.canChangeSources());
    m_chooseDestination->setEnabled(m_model.canChangeDestination());
    // Exactly while the result card shows its undo button enabled.
    m_undo->setEnabled(Assistant::canUndo(m_model));
}

} // namespace kestrava::app
