#pragma once
// One running Kestrava per user. A second launch hands the folders of its
// command line to the running instance through a per-user local socket and
// ends, the way a desktop reuses an application that is already open. An
// instance that is quitting takes nothing more; a launch that meets it waits
// for its end and then runs as the instance itself.
#include "kit/platform/FileAccessTypes.hpp"

#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <optional>

class QLocalSocket;

namespace kestrava::app {

/// The folders named on a command line (the arguments after the program's
/// name): paths, taken relative to `workingDirectory`, and "file:" URIs.
/// Arguments that begin with "-" are options, never folders, until a "--";
/// URIs of other schemes are left out. Whether each names a folder is not
/// checked here.
QList<QUrl> foldersFromArguments(const QStringList& arguments, const QString& workingDirectory);

class SingleInstance : public QObject {
    Q_OBJECT

  public:
    enum class Role {
        primary,    ///< no other instance answered: this one now takes hand-overs
        handedOver, ///< the running instance took the folders: this launch ends
    };

    /// The socket in the user's runtime folder.
    static QString defaultServerName();

    explicit SingleInstance(QString serverName, QObject* parent = nullptr);
    /// Gives up the socket (unless a launch took it over), then lets the
    /// launches kept waiting go on.
    ~SingleInstance() override;

    /// Hands `folders` to a running instance, or becomes the running instance,
    /// which always listens for later launches. An instance that says it is
    /// quitting is waited for while it keeps saying so; once it has ended or
    /// fallen silent, this one tries again. An instance that does not answer
    /// in time loses its socket to this one.
    Role start(const QList<QUrl>& folders);

    /// From now on every launch is told that this instance is quitting, and
    /// is kept waiting until this object (the process) ends.
    void refuseHandOvers();

  signals:
    /// A later launch handed these folders over (none when it was started
    /// without any: it only asks for the main window).
    void foldersReceived(const QList<QUrl>& folders);

  private:
    enum class Answer {
        taken,    ///< the folders arrived
        quitting, ///< the instance is quitting and took nothing
        silent,   ///< no answer in time: the instance hangs
        closed,   ///< the connection ended without an answer
    };

    Answer handOver(QLocalSocket& socket, const QList<QUrl>& folders);
    /// Takes the socket's name, under the launches' lock.
    void listen();
    /// Whether the socket at the name is still the one this instance put there.
    bool ownsName() const;
    void receive();
    /// Tells a launch that this instance is quitting and keeps it waiting.
    void holdOff(QLocalSocket* socket);

    QString m_name;
    QLocalServer m_server;
    // The socket file this instance put at the name.
    std::optional<FileAccess::FileID> m_socketFile;
    bool m_refusing = false;
    // The launches kept waiting, and the beat that tells them it still quits.
    QList<QPointer<QLocalSocket>> m_held;
    QTimer m_stillQuitting;
};

} // namespace kestrava::app
