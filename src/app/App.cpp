// The application's start: the model, the two windows, the folders handed over and the process entry.
#include "app/App.hpp"

#include "app/AppIcon.hpp"
#include "app/SingleInstance.hpp"
#include "app/harness/SelfTest.hpp"
#include "app/model/AppModel.hpp"
#include "app/model/QtPaths.hpp"
#include "kit/platform/FileAccess.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrava::app {

namespace {

// Ending the session or pressing Ctrl+C quits like the menu's "Beenden", so
// a run is finished safely and every job is stopped and waited for. The
// handler only writes a byte; the event loop does the rest.
class QuitOnSignals {
  public:
    explicit QuitOnSignals(std::function<void()> quit) : m_quit(std::move(quit)) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s_fds) != 0)
            return;
        m_notifier = std::make_unique<QSocketNotifier>(s_fds[1], QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
            char byte = 0;
            [[maybe_unused]] const ssize_t n = ::read(s_fds[1], &byte, 1);
            m_quit();
        });
        struct sigaction action {};
        action.sa_handler = [](int) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t n = ::write(s_fds[0], &byte, 1);
        };
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(signal, &action, nullptr);
    }

  private:
    static inline int s_fds[2] = {-1, -1};
    std::function<void()> m_quit;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// Without a display Qt would abort with its own message; say what to do.
bool hasDisplay(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY") ||
        qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        return true;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0)
            return true;
    return false;
}

} // namespace

// --- AppDelegate -------------------------------------------------------------------------------

void AppDelegate::setCurrentModel(AppModel* model) {
    if (m_currentModel != model) {
        if (m_currentModel)
            disconnect(m_currentModel, nullptr, this, nullptr);
        // Queued: the end of a run or an undo unlocks the sources before its
        // outcome is all in place; the folders join after it.
        if (model)
            connect(model, &AppModel::canChangeSourcesChanged, this, &AppDelegate::deliver,
                    Qt::QueuedConnection);
    }
    m_currentModel = model;
    if (!m_waiting.isEmpty())
        QTimer::singleShot(0, this, &AppDelegate::deliver);
}

void AppDelegate::openFolders(const QList<QUrl>& urls) {
    QList<QUrl> folders;
    for (const QUrl& url : urls) {
        const std::optional<std::string> path = QtPaths::fromUrl(url);
        if (path && FileAccess::real().folderExists(*path))
            folders.append(url);
    }
    if (folders.isEmpty())
        return;
    if (!m_currentModel)
        m_heldBack = true;
    m_waiting.append(folders);
    QTimer::singleShot(0, this, &AppDelegate::deliver);
}

void AppDelegate::deliver() {
    if (!m_currentModel || m_waiting.isEmpty())
        return;
    if (!m_currentModel->canChangeSources()) {
        m_heldBack = true;
        return;
    }
    // Folders that waited for a run join its result instead of wiping it:
    // its card and its undo stay. So do folders given at start-up: the
    // only result then is a run recovered after a crash, offered for undo.
    const AppModel::PreviousOutcome outcome =
        std::exchange(m_heldBack, false) ? AppModel::PreviousOutcome::keep : AppModel::PreviousOutcome::clear;
    const QList<QUrl> folders = std::exchange(m_waiting, {});
    m_currentModel->addSources(folders, outcome);
}

// --- KestravaApp -------------------------------------------------------------------------------

// Keeps the windows open while quitting waits for a run: a close that would
// end the application during an execution or an undo starts the safe quit
// instead, and the main window shows the wait.
class KestravaApp::QuitGuard : public QObject {
  public:
    explicit QuitGuard(KestravaApp& app) : m_app(app) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Close || !m_app.m_model->isRunActive())
            return false;
        QWidget* other = watched == m_app.m_mainWindow.get()
                             ? static_cast<QWidget*>(m_app.m_settingsWindow.get())
                             : m_app.m_mainWindow.get();
        if (!m_app.m_model->isQuitting() && other->isVisible())
            return false; // the application goes on with the other window
        event->ignore();
        m_app.showMainWindow();
        m_app.requestQuit();
        return true;
    }

  private:
    KestravaApp& m_app;
};

KestravaApp::KestravaApp(AppServices services, StartupHooks hooks)
    : m_model(std::make_unique<AppModel>(std::move(services))),
      m_settingsWindow(std::make_unique<SettingsWindow>(*m_model)),
      m_mainWindow(
          std::make_unique<MainWindow>(*m_model, m_delegate, std::move(hooks), [this] { openSettings(); })) {
    // Both windows show the application's icon (a window without its own takes this one).
    QApplication::setWindowIcon(applicationIcon());
    m_commands =
        new AppCommands(*m_model, *m_mainWindow,
                        {[this] { openSettings(); }, [this] { showAbout(); }, [this] { requestQuit(); }});
    m_quitGuard = std::make_unique<QuitGuard>(*this);
    m_mainWindow->installEventFilter(m_quitGuard.get());
    m_settingsWindow->installEventFilter(m_quitGuard.get());
    QObject::connect(m_model.get(), &AppModel::readyToQuit, m_model.get(), [] { QCoreApplication::quit(); });
}

KestravaApp::~KestravaApp() {
    // The windows read the model; they go first, then the model stops its jobs.
    m_mainWindow.reset();
    m_settingsWindow.reset();
    m_model.reset();
}

void KestravaApp::openSettings() {
    // Over the main window, where the user is looking; once open, it stays
    // where the user puts it.
    if (!m_settingsWindow->isVisible())
        m_settingsWindow->placeOver(*m_mainWindow);
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
}

void KestravaApp::showMainWindow() {
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void KestravaApp::showAbout() {
    auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Über Kestrava"),
                                AppCommands::aboutText(), QMessageBox::Ok, m_mainWindow.get());
    box->setObjectName(QStringLiteral("about"));
    box->setTextFormat(Qt::PlainText);
    box->setIconPixmap(applicationIcon().pixmap(QSize(64, 64), box->devicePixelRatioF()));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void KestravaApp::requestQuit() {
    if (m_model->beginQuit())
        QCoreApplication::quit();
}

void KestravaApp::takeHandOvers(SingleInstance& instance) {
    QObject::connect(&instance, &SingleInstance::foldersReceived, &m_delegate,
                     [this](const QList<QUrl>& received) {
                         showMainWindow();
                         m_delegate.openFolders(received);
                     });
    // Folders handed to an instance that is ending would go nowhere.
    const auto refuseWhenQuitting = [this, &instance] {
        if (m_model->isQuitting())
            instance.refuseHandOvers();
    };
    QObject::connect(m_model.get(), &AppModel::isQuittingChanged, &instance, refuseWhenQuitting);
    refuseWhenQuitting();
}

// --- Process entry ------------------------------------------------------------------------------

AppServices servicesFor(const QStringList& arguments, AppServices services) {
    // Working-folder mode inside the self test's folder: no saved setting of
    // the user's is read, and the history load never recovers or rewrites a
    // record of the user's run log.
    if (SelfTest::isRequested(arguments))
        services.workDirectory = SelfTest::applicationFolder();
    return services;
}

int runApplication(int argc, char** argv) {
    if (!hasDisplay(argc, argv)) {
        std::fputs(
            "Kestrava braucht eine grafische Oberfläche. Ohne Bildschirm so starten: xvfb-run -a kestrava\n"
            "Kestrava needs a display. Without one, start it like this: xvfb-run -a kestrava\n",
            stderr);
        return 1;
    }
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrava"));
    QApplication::setApplicationName(QStringLiteral("Kestrava"));
    QApplication::setDesktopFileName(QStringLiteral("org.kestrava.Kestrava"));
    // Qt's own buttons and dialogs speak German, like the rest of the interface.
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);

    const QStringList arguments = QApplication::arguments();
    const QList<QUrl> folders = foldersFromArguments(arguments.mid(1), QDir::currentPath());
    std::unique_ptr<SingleInstance> instance;
    // The self test and the working-folder modes are runs of their own.
    if (!SelfTest::isRequested(arguments) && !qEnvironmentVariableIsSet("APP_WORKDIR")) {
        instance = std::make_unique<SingleInstance>(SingleInstance::defaultServerName());
        if (instance->start(folders) == SingleInstance::Role::handedOver)
            return 0;
    }

    KestravaApp kestrava(servicesFor(arguments, AppServices::real()), StartupHooks::harness());
    QuitOnSignals quitOnSignals([&kestrava] { kestrava.requestQuit(); });
    if (instance)
        kestrava.takeHandOvers(*instance);
    // The self test leaves the user's sources alone, also those given beside it.
    if (!SelfTest::isRequested(arguments))
        kestrava.delegate().openFolders(folders);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &kestrava.model(),
                     [&kestrava] { kestrava.model().prepareToQuit(); });
    kestrava.mainWindow().show();
    const int status = QApplication::exec();
    return SelfTest::exitStatus().value_or(status);
}

} // namespace kestrava::app
