// The main window with its start-up job, and the settings window.
#include "app/AppWindows.hpp"

#include "app/App.hpp"
#include "app/ContentView.hpp"
#include "app/SettingsView.hpp"
#include "app/harness/SeedData.hpp"
#include "app/harness/SelfTest.hpp"
#include "app/harness/Snapshot.hpp"
#include "app/model/AppModel.hpp"
#include "app/ui/Theme.hpp"

#include <QLayout>
#include <QPointer>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrava::app {

StartupHooks StartupHooks::harness() {
    return {SelfTest::runIfRequested, SeedData::prepareIfRequested, Snapshot::runIfRequested};
}

MainWindow::MainWindow(AppModel& model, AppDelegate& delegate, StartupHooks hooks,
                       std::function<void()> openSettings)
    : m_model(model), m_delegate(delegate), m_hooks(std::move(hooks)),
      m_openSettings(std::move(openSettings)), m_content(new ContentView(model, m_openSettings, this)) {
    themed();
    setWindowTitle(QStringLiteral("Kestrava"));
    setObjectName(QStringLiteral("main-compact"));
    m_content->setFixedWidth(kWidth);
    setCentralWidget(m_content);
    // Fixed width, height from the content.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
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

SettingsWindow::SettingsWindow(AppModel& model) : QWidget(nullptr), m_content(new SettingsView(model, this)) {
    themed();
    setWindowTitle(QStringLiteral("Einstellungen"));
    setObjectName(QStringLiteral("settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_content);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

} // namespace kestrava::app
