// One running Kestrava per user: the folders named on a command line, and
// their hand-over from a second launch to the running instance; a launch that
// meets the running instance while it quits waits for its end and takes over,
// and the one that takes over always listens for the launches after it.
#include "app/App.hpp"
#include "app/SingleInstance.hpp"
#include "support/FakeServices.hpp"
#include "support/TempDir.hpp"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace kestrava;
using namespace kestrava::app;
using namespace std::chrono_literals;
using Role = SingleInstance::Role;

namespace {

// A later launch, on a thread of its own: it waits for the running
// instance's answer, which needs this thread's event loop.
std::future<SingleInstance::Role> launch(const QString& name, const QList<QUrl>& folders) {
    return std::async(std::launch::async, [name, folders] { return SingleInstance(name).start(folders); });
}

QList<QUrl> folders(std::initializer_list<const char*> paths) {
    QList<QUrl> urls;
    for (const char* path : paths)
        urls.append(QUrl::fromLocalFile(QString::fromUtf8(path)));
    return urls;
}

// Another Kestrava process, as far as its instance goes: a thread with an
// event loop of its own that launches with its folders and, as the running
// instance, serves later launches until it ends.
class Process : public QThread {
  public:
    Process(QString name, QList<QUrl> folders) : m_name(std::move(name)), m_folders(std::move(folders)) {
        start();
    }
    ~Process() override {
        resume();
        end();
    }

    // What its launch came to; waits for it.
    Role role() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_role.has_value(); });
        return *m_role;
    }
    bool hasRole() {
        std::lock_guard lock(m_mutex);
        return m_role.has_value();
    }
    // What later launches handed over to it.
    QList<QList<QUrl>> received() {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    // It begins to quit.
    void refuseHandOvers() {
        role();
        QMetaObject::invokeMethod(
            m_instance, [this] { m_instance->refuseHandOvers(); }, Qt::BlockingQueuedConnection);
    }
    // It hangs: its event loop stops until `resume()`.
    void stall() {
        role();
        std::shared_future<void> resumed = m_resumed.get_future().share();
        QMetaObject::invokeMethod(
            m_instance, [resumed] { resumed.wait(); }, Qt::QueuedConnection);
        m_stalled = true;
    }
    void resume() {
        if (std::exchange(m_stalled, false))
            m_resumed.set_value();
    }
    // It has ended: its instance is gone.
    void end() {
        quit();
        wait();
    }

  protected:
    void run() override {
        SingleInstance instance(m_name);
        const Role role = instance.start(m_folders);
        QObject::connect(&instance, &SingleInstance::foldersReceived, &instance,
                         [this](const QList<QUrl>& received) {
                             std::lock_guard lock(m_mutex);
                             m_received.append(received);
                         });
        {
            std::lock_guard lock(m_mutex);
            m_instance = &instance;
            m_role = role;
        }
        m_changed.notify_all();
        exec();
    }

  private:
    const QString m_name;
    const QList<QUrl> m_folders;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Role> m_role;
    SingleInstance* m_instance = nullptr;
    QList<QList<QUrl>> m_received;
    std::promise<void> m_resumed;
    bool m_stalled = false;
};

} // namespace

TEST(CommandLine, FoldersArePathsAndFileUrisButNeverOptions) {
    struct Case {
        const char* name;
        QStringList arguments;
        QStringList expected;
    };
    const Case cases[] = {
        {"absolute and relative paths", {"/fotos/a", "b", "../c/./d"}, {"/fotos/a", "/arbeit/b", "/c/d"}},
        {"file URIs, encoded", {"file:///fotos/Urlaub%202024/", "FILE:///x"}, {"/fotos/Urlaub 2024/", "/x"}},
        {"options and other schemes are left out",
         {"--selftest", "-x", "--irgendwas=1", "https://example.com/a", "/fotos"},
         {"/fotos"}},
        {"after -- every argument is a path",
         {"--", "--selftest", "-x"},
         {"/arbeit/--selftest", "/arbeit/-x"}},
        {"remote file URIs are left out", {"file://server/share/a"}, {}},
        {"relative file URIs and encoded NUL bytes are left out",
         {"file:Bilder", "file:///fotos%00/etc"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList got;
        for (const QUrl& url : foldersFromArguments(c.arguments, QStringLiteral("/arbeit")))
            got.append(url.toLocalFile());
        EXPECT_EQ(got, c.expected);
    }
}

TEST(SingleInstance, SecondLaunchHandsItsFoldersToTheRunningInstance) {
    test::TempDir dir;
    const QString name = QString::fromStdString(dir / "instance");
    SingleInstance running(name);
    ASSERT_EQ(running.start({}), SingleInstance::Role::primary);
    QSignalSpy received(&running, &SingleInstance::foldersReceived);

    const QList<QUrl> folders{QUrl::fromLocalFile(QStringLiteral("/fotos/a")),
                              QUrl::fromLocalFile(QStringLiteral("/fotos/Urlaub 2024"))};
    auto second = launch(name, folders);
    ASSERT_TRUE(received.wait(5000));
    EXPECT_EQ(second.get(), SingleInstance::Role::handedOver);
    EXPECT_EQ(received.first().first().value<QList<QUrl>>(), folders);

    // A launch without folders only asks for the window.
    auto third = launch(name, {});
    ASSERT_TRUE(received.wait(5000));
    EXPECT_EQ(third.get(), SingleInstance::Role::handedOver);
    EXPECT_TRUE(received.last().first().value<QList<QUrl>>().isEmpty());
}

TEST(SingleInstance, SocketLeftByADeadInstanceIsTakenOver) {
    test::TempDir dir;
    const std::string path = dir / "instance";
    // A bound socket that nobody listens on, as a killed instance leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);

    const QString name = QString::fromStdString(path);
    SingleInstance running(name);
    ASSERT_EQ(running.start({}), SingleInstance::Role::primary);
    QSignalSpy received(&running, &SingleInstance::foldersReceived);
    auto second = launch(name, {QUrl::fromLocalFile(QStringLiteral("/fotos"))});
    EXPECT_TRUE(received.wait(5000));
    EXPECT_EQ(second.get(), SingleInstance::Role::handedOver);
}

TEST(SingleInstance, ALaunchWaitsForAQuittingInstanceToEndAndThenTakesOver) {
    test::TempDir dir;
    const QString name = QString::fromStdString(dir / "instance");
    Process running(name, {});
    ASSERT_EQ(running.role(), Role::primary);
    running.refuseHandOvers();

    Process launched(name, folders({"/fotos/extra"}));
    // Longer than a launch waits for an instance that does not answer: the
    // quitting one keeps saying that it still quits.
    std::this_thread::sleep_for(4500ms);
    EXPECT_FALSE(launched.hasRole());
    running.end();
    EXPECT_EQ(launched.role(), Role::primary); // it keeps its own folders
    EXPECT_TRUE(running.received().isEmpty());

    // It is the running instance now.
    Process next(name, folders({"/fotos/b"}));
    EXPECT_EQ(next.role(), Role::handedOver);
    EXPECT_EQ(launched.received(), QList<QList<QUrl>>({folders({"/fotos/b"})}));
}

TEST(SingleInstance, TwoLaunchesAtAQuittingInstancesEndShareOneRunningInstance) {
    test::TempDir dir;
    const QString name = QString::fromStdString(dir / "instance");
    Process running(name, {});
    ASSERT_EQ(running.role(), Role::primary);
    running.refuseHandOvers();
    Process first(name, folders({"/fotos/a"}));
    Process second(name, folders({"/fotos/b"}));
    std::this_thread::sleep_for(500ms); // both wait for its end
    running.end();

    const Role roles[] = {first.role(), second.role()};
    ASSERT_NE(roles[0], roles[1]);
    Process& primary = roles[0] == Role::primary ? first : second;
    const QList<QUrl> handed = roles[0] == Role::primary ? folders({"/fotos/b"}) : folders({"/fotos/a"});
    EXPECT_EQ(primary.received(), QList<QList<QUrl>>({handed}));
    // Its socket is the one that later launches reach.
    Process next(name, folders({"/fotos/c"}));
    EXPECT_EQ(next.role(), Role::handedOver);
    EXPECT_EQ(primary.received().size(), 2);
}

TEST(SingleInstance, LaunchesThatGiveUpOnAStalledQuitShareOneListeningInstance) {
    test::TempDir dir;
    const QString name = QString::fromStdString(dir / "instance");
    Process running(name, {});
    ASSERT_EQ(running.role(), Role::primary);
    running.refuseHandOvers();
    Process first(name, folders({"/fotos/a"}));
    Process second(name, folders({"/fotos/b"}));
    std::this_thread::sleep_for(500ms); // both are told that it quits …
    running.stall();                    // … and then it hangs

    // Both give up waiting for it; one runs and takes the other's folders.
    const Role roles[] = {first.role(), second.role()};
    ASSERT_NE(roles[0], roles[1]);
    Process& primary = roles[0] == Role::primary ? first : second;
    const QList<QUrl> handed = roles[0] == Role::primary ? folders({"/fotos/b"}) : folders({"/fotos/a"});
    EXPECT_EQ(primary.received(), QList<QList<QUrl>>({handed}));
    // A later launch reaches it instead of running beside it …
    Process third(name, folders({"/fotos/c"}));
    EXPECT_EQ(third.role(), Role::handedOver);
    // … also once the stalled instance has come to its end.
    running.resume();
    running.end();
    Process fourth(name, folders({"/fotos/d"}));
    EXPECT_EQ(fourth.role(), Role::handedOver);
    EXPECT_EQ(primary.received(), QList<QList<QUrl>>({handed, folders({"/fotos/c"}), folders({"/fotos/d"})}));
}

TEST(SingleInstance, ALaunchTakesTheSocketOfAQuittingInstanceThatFallsSilent) {
    test::TempDir dir;
    const std::string path = dir / "instance";
    // An instance that says once that it quits, then hangs.
    const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::promise<void> release;
    std::thread hanging([server, released = release.get_future()] {
        const int connection = ::accept(server, nullptr, nullptr);
        char buffer[256];
        [[maybe_unused]] const ssize_t got = ::read(connection, buffer, sizeof buffer);
        [[maybe_unused]] const ssize_t sent = ::write(connection, "0", 1);
        released.wait();
        ::close(connection);
    });

    const QString name = QString::fromStdString(path);
    SingleInstance launched(name);
    EXPECT_EQ(launched.start(folders({"/fotos"})), Role::primary);
    // Its own socket stands in the other's place, for the launches after it.
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    QSignalSpy received(&launched, &SingleInstance::foldersReceived);
    auto next = launch(name, folders({"/fotos/b"}));
    EXPECT_TRUE(received.wait(5000));
    EXPECT_EQ(next.get(), Role::handedOver);
    release.set_value();
    hanging.join();
    ::close(server);
}

TEST(SingleInstance, AnApplicationThatQuitsTurnsLaunchesAwayUntilItHasEnded) {
    test::TempDir dir;
    const QString name = QString::fromStdString(dir / "instance");
    KestravaApp app(test::fakeServices(dir.str()), test::noHooks());
    auto instance = std::make_unique<SingleInstance>(name);
    ASSERT_EQ(instance->start({}), Role::primary);
    app.takeHandOvers(*instance);
    app.model().beginQuit();

    Process launched(name, folders({"/fotos/extra"}));
    QTest::qWait(1500);
    EXPECT_FALSE(launched.hasRole());
    instance.reset(); // the process ends
    EXPECT_EQ(launched.role(), Role::primary);
}
