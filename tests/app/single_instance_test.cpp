// One running Kestrava per user: the folders named on a command line, and
// their hand-over from a second launch to the running instance.
#include "app/SingleInstance.hpp"
#include "support/TempDir.hpp"

#include <QSignalSpy>

#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace kestrava;
using namespace kestrava::app;

namespace {

// A later launch, on a thread of its own: it waits for the running
// instance's answer, which needs this thread's event loop.
std::future<SingleInstance::Role> launch(const QString& name, const QList<QUrl>& folders) {
    return std::async(std::launch::async, [name, folders] { return SingleInstance(name).start(folders); });
}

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
