#include "app/SingleInstance.hpp"

#include "app/model/QtPaths.hpp"

#include <QDataStream>
#include <QDir>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include <memory>
#include <optional>

namespace kestrava::app {

namespace {

// A hand-over carries a few paths; anything larger is no launch of ours.
constexpr qint64 kMaxMessageBytes = 1 << 20;
constexpr int kTimeoutMs = 3000;

QByteArray encode(const QList<QUrl>& folders) {
    QStringList texts;
    for (const QUrl& url : folders)
        texts.append(url.toString(QUrl::FullyEncoded));
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << texts;
    return bytes;
}

std::optional<QList<QUrl>> decode(const QByteArray& bytes) {
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_4);
    QStringList texts;
    in >> texts;
    if (in.status() != QDataStream::Ok)
        return std::nullopt;
    QList<QUrl> folders;
    for (const QString& text : texts) {
        const QUrl url(text, QUrl::StrictMode);
        if (url.isValid() && QtPaths::fromUrl(url))
            folders.append(url);
    }
    return folders;
}

} // namespace

QList<QUrl> foldersFromArguments(const QStringList& arguments, const QString& workingDirectory) {
    QList<QUrl> folders;
    const QDir base(workingDirectory);
    bool optionsEnded = false;
    for (const QString& argument : arguments) {
        if (!optionsEnded && argument == QStringLiteral("--")) {
            optionsEnded = true;
            continue;
        }
        if (argument.isEmpty() || (!optionsEnded && argument.startsWith(QLatin1Char('-'))))
            continue;
        if (argument.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
            const QUrl url(argument);
            if (url.isValid() && QtPaths::fromUrl(url))
                folders.append(url);
            continue;
        }
        if (argument.contains(QStringLiteral("://")))
            continue;
        folders.append(QUrl::fromLocalFile(QDir::cleanPath(base.absoluteFilePath(argument))));
    }
    return folders;
}

QString SingleInstance::defaultServerName() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
           QStringLiteral("/org.kestrava.Kestrava");
}

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent), m_name(std::move(serverName)) {
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::receive);
}

SingleInstance::Role SingleInstance::start(const QList<QUrl>& folders) {
    // Two launches at the same moment must not both take over the socket.
    QLockFile lock(m_name + QStringLiteral(".lock"));
    lock.tryLock(kTimeoutMs);
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (socket.waitForConnected(kTimeoutMs)) {
        if (handOver(socket, folders))
            return Role::handedOver;
        // An instance that answers but takes nothing keeps its socket; this
        // one then runs on its own.
        return Role::primary;
    }
    listen();
    return Role::primary;
}

bool SingleInstance::handOver(QLocalSocket& socket, const QList<QUrl>& folders) {
    socket.write(encode(folders));
    if (!socket.waitForBytesWritten(kTimeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kTimeoutMs);
    return true;
}

void SingleInstance::listen() {
    // A socket file left by an instance that died answers no one.
    QLocalServer::removeServer(m_name);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    m_server.listen(m_name);
}

void SingleInstance::receive() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->size() > kMaxMessageBytes)
                socket->abort();
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            socket->deleteLater();
            if (buffer->size() > kMaxMessageBytes)
                return;
            if (const std::optional<QList<QUrl>> folders = decode(*buffer))
                emit foldersReceived(*folders);
        });
    }
}

} // namespace kestrava::app
