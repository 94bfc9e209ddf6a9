// The per-user socket that hands a second launch's folders to the running instance.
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

// A hand-over: the size of the message, then the folders' URLs as a list of
// texts. The running instance answers with one byte once it has the folders.
QByteArray encode(const QList<QUrl>& folders) {
    QStringList texts;
    for (const QUrl& url : folders)
        texts.append(url.toString(QUrl::FullyEncoded));
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_4);
    out << texts;
    QByteArray message;
    QDataStream framed(&message, QIODevice::WriteOnly);
    framed.setVersion(QDataStream::Qt_6_4);
    framed << static_cast<quint32>(payload.size());
    return message + payload;
}

// Nothing while the message is incomplete; an empty optional list inside
// when it is complete but unreadable.
std::optional<std::optional<QList<QUrl>>> decode(const QByteArray& bytes) {
    if (bytes.size() < 4)
        return std::nullopt;
    QDataStream framed(bytes);
    framed.setVersion(QDataStream::Qt_6_4);
    quint32 size = 0;
    framed >> size;
    if (size > kMaxMessageBytes)
        return std::optional<QList<QUrl>>();
    if (bytes.size() < 4 + static_cast<qint64>(size))
        return std::nullopt;
    QDataStream in(bytes.mid(4, size));
    in.setVersion(QDataStream::Qt_6_4);
    QStringList texts;
    in >> texts;
    if (in.status() != QDataStream::Ok)
        return std::optional<QList<QUrl>>();
    QList<QUrl> folders;
    for (const QString& text : texts) {
        const QUrl url(text, QUrl::StrictMode);
        if (url.isValid() && QtPaths::fromUrl(url))
            folders.append(url);
    }
    return std::optional<QList<QUrl>>(folders);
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
    // Only the answer tells that the folders arrived.
    if (!socket.bytesAvailable() && !socket.waitForReadyRead(kTimeoutMs))
        return false;
    socket.disconnectFromServer();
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
        const auto read = [this, socket, buffer] {
            buffer->append(socket->readAll());
            const auto message = decode(*buffer);
            if (!message && buffer->size() <= kMaxMessageBytes + 4)
                return; // more to come
            socket->disconnect(this);
            if (message && *message) {
                socket->write("1", 1);
                socket->flush();
                emit foldersReceived(**message);
            }
            socket->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable())
            read();
    }
}

} // namespace kestrava::app
