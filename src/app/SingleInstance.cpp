// The per-user socket that hands a second launch's folders to the running instance.
#include "app/SingleInstance.hpp"

#include "app/model/QtPaths.hpp"
#include "kit/platform/FileAccess.hpp"

#include <QDataStream>
#include <QDir>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QUuid>

#include <memory>
#include <optional>
#include <utility>

namespace kestrava::app {

namespace {

// A hand-over carries a few paths; anything larger is no launch of ours.
constexpr qint64 kMaxMessageBytes = 1 << 20;
constexpr int kTimeoutMs = 3000;
// A launch holds the lock for one connection and its answer at most.
constexpr int kLockWaitMs = 4 * kTimeoutMs;
// A quitting instance says so again well within the time a launch waits.
constexpr int kStillQuittingMs = kTimeoutMs / 3;
constexpr char kTaken = '1';
constexpr char kQuitting = '0';

// A hand-over: the size of the message, then the folders' URLs as a list of
// texts. The running instance answers with one byte once it has the folders;
// a quitting one answers that it quits, again and again, until it has ended.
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

bool isClosed(const QLocalSocket& socket) {
    return socket.state() != QLocalSocket::ConnectedState;
}

// Waits while a quitting instance keeps saying that it quits: true once its
// end closed the connection, false when it fell silent.
bool waitForEnd(QLocalSocket& socket) {
    for (;;) {
        socket.readAll();
        if (isClosed(socket))
            return true;
        if (!socket.waitForReadyRead(kTimeoutMs))
            return isClosed(socket);
    }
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
    connect(&m_stillQuitting, &QTimer::timeout, this, [this] {
        m_held.removeAll(nullptr);
        for (QLocalSocket* socket : std::as_const(m_held))
            if (socket->state() == QLocalSocket::ConnectedState)
                socket->write(&kQuitting, 1);
    });
}

SingleInstance::~SingleInstance() {
    if (m_server.isListening()) {
        // Under the launches' lock, so that no launch takes over meanwhile. A
        // launch that took over while this one hung has its own socket there.
        QLockFile lock(m_name + QStringLiteral(".lock"));
        lock.tryLock(kTimeoutMs);
        if (ownsName())
            QLocalServer::removeServer(m_name);
        m_server.close();
    }
    for (QLocalSocket* socket : std::as_const(m_held))
        delete socket;
}

SingleInstance::Role SingleInstance::start(const QList<QUrl>& folders) {
    bool closedBefore = false;
    for (;;) {
        // Two launches at the same moment must not both take over the socket.
        QLockFile lock(m_name + QStringLiteral(".lock"));
        lock.tryLock(kLockWaitMs);
        QLocalSocket socket;
        socket.connectToServer(m_name);
        if (!socket.waitForConnected(kTimeoutMs)) {
            listen();
            return Role::primary;
        }
        switch (handOver(socket, folders)) {
        case Answer::taken:
            return Role::handedOver;
        case Answer::quitting:
            // Other launches meet it too; the lock only guards the take-over.
            lock.unlock();
            // Once it has ended or fallen silent, once more: another launch
            // may have taken over by then, or it still does not answer.
            waitForEnd(socket);
            closedBefore = false;
            break;
        case Answer::closed:
            // An instance in its last moments takes no hand-over; once more,
            // and the one that closes is an instance that refuses this launch.
            if (!std::exchange(closedBefore, true))
                break;
            [[fallthrough]];
        case Answer::silent:
            // An instance that takes nothing must not leave later launches
            // running beside this one: this one takes the socket over.
            listen();
            return Role::primary;
        }
    }
}

void SingleInstance::refuseHandOvers() {
    if (std::exchange(m_refusing, true))
        return;
    m_stillQuitting.start(kStillQuittingMs);
}

SingleInstance::Answer SingleInstance::handOver(QLocalSocket& socket, const QList<QUrl>& folders) {
    socket.write(encode(folders));
    if (!socket.waitForBytesWritten(kTimeoutMs))
        return isClosed(socket) ? Answer::closed : Answer::silent;
    // Only the answer tells that the folders arrived.
    if (!socket.bytesAvailable() && !socket.waitForReadyRead(kTimeoutMs))
        return isClosed(socket) ? Answer::closed : Answer::silent;
    char answer = 0;
    socket.getChar(&answer);
    if (answer == kQuitting)
        return Answer::quitting;
    socket.disconnectFromServer();
    return Answer::taken;
}

void SingleInstance::listen() {
    // Closing a server removes the file at the name it listened at. This one
    // listens at a name of its own that then takes the shared name's place,
    // so that its close never removes the socket of a launch that took over.
    const QString own = m_name + QLatin1Char('.') + QUuid::createUuid().toString(QUuid::Id128).left(8);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(own))
        return;
    FileAccess::FileSystem& fs = FileAccess::real();
    const auto socketFile = fs.resourceValues(QtPaths::toEngine(own));
    // The socket of an instance that died or hangs answers no launch.
    QLocalServer::removeServer(m_name);
    if (!socketFile || !fs.renameNoReplace(QtPaths::toEngine(own), QtPaths::toEngine(m_name)).ok()) {
        m_server.close();
        return;
    }
    m_socketFile = socketFile->fileID();
}

bool SingleInstance::ownsName() const {
    const auto socketFile = FileAccess::real().resourceValues(QtPaths::toEngine(m_name));
    return m_socketFile && socketFile && socketFile->fileID() == m_socketFile;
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
            if (message && *message && m_refusing) {
                holdOff(socket);
                return;
            }
            if (message && *message) {
                socket->write(&kTaken, 1);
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

void SingleInstance::holdOff(QLocalSocket* socket) {
    // The connection stays open until this process ends: its close tells the
    // launch that it can take over.
    socket->write(&kQuitting, 1);
    socket->flush();
    m_held.append(socket);
}

} // namespace kestrava::app
