// The main window's menu and how its items follow the model.
#include "app/AppCommands.hpp"

#include "app/model/AppModel.hpp"

#include <QAction>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace kestrava::app {

AppCommands::AppCommands(AppModel& model, QMainWindow& window, Hooks hooks)
    : QObject(&window), m_model(model) {
    m_fileMenu = window.menuBar()->addMenu(QStringLiteral("Datei"));
    m_fileMenu->setObjectName(QStringLiteral("file-menu"));
    const auto add = [this](const QString& text, const char* name, const QKeySequence& shortcut,
                            std::function<void()> action) {
        QAction* item = m_fileMenu->addAction(text);
        item->setObjectName(QLatin1String(name));
        item->setShortcut(shortcut);
        connect(item, &QAction::triggered, this, [action = std::move(action)] {
            if (action)
                action();
        });
        return item;
    };
    AppModel* m = &m_model;
    m_chooseSources = add(QStringLiteral("Ordner auswählen…"), "choose-sources",
                          QKeySequence(Qt::CTRL | Qt::Key_O), [m] { m->chooseSources(); });
    m_chooseDestination =
        add(QStringLiteral("Zielordner wählen…"), "choose-destination",
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), [m] { m->chooseDestination(); });
    m_fileMenu->addSeparator();
    m_startScan = add(QStringLiteral("Bilder sortieren"), "start-scan", QKeySequence(Qt::CTRL | Qt::Key_R),
                      [m] { m->startScan(); });
    m_fileMenu->addSeparator();
    m_settings = add(QStringLiteral("Einstellungen…"), "settings", QKeySequence(Qt::CTRL | Qt::Key_Comma),
                     std::move(hooks.openSettings));
    m_about = add(QStringLiteral("Über Kestrava"), "about", QKeySequence(), std::move(hooks.about));
    m_fileMenu->addSeparator();
    m_quit =
        add(QStringLiteral("Beenden"), "quit", QKeySequence(Qt::CTRL | Qt::Key_Q), std::move(hooks.quit));

    for (auto signal : {&AppModel::sourcesChanged, &AppModel::canStartChanged,
                        &AppModel::canChangeSourcesChanged, &AppModel::canChangeDestinationChanged})
        connect(&m_model, signal, this, &AppCommands::update);
    connect(&m_model.scan(), &ScanController::isScanningChanged, this, &AppCommands::update);
    update();
}

QString AppCommands::aboutText() {
    return QStringLiteral("Kestrava\nVersion ") + QStringLiteral(KESTRAVA_VERSION);
}

void AppCommands::update() {
    const bool scanning = m_model.scan().isScanning();
    m_startScan->setText(scanning ? QStringLiteral("Sortierung abbrechen")
                                  : QStringLiteral("Bilder sortieren"));
    // Enabled while a scan runs, so it can be cancelled, even without sources.
    m_startScan->setEnabled(m_model.canStart() && (scanning || !m_model.sources().empty()));
    m_chooseSources->setEnabled(m_model.canChangeSources());
    m_chooseDestination->setEnabled(m_model.canChangeDestination());
}

} // namespace kestrava::app
