#pragma once
// One running Kestrava per user. A second launch hands the folders of its
// command line to the running instance through a per-user local socket and
// ends, the way a desktop reuses an application that is already open.
#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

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

    /// Hands `folders` to a running instance, or becomes the running instance.
    Role start(const QList<QUrl>& folders);

  signals:
    /// A later launch handed these folders over (none when it was started
    /// without any: it only asks for the main window).
    void foldersReceived(const QList<QUrl>& folders);

  private:
    bool handOver(QLocalSocket& socket, const QList<QUrl>& folders);
    void listen();
    void receive();

    QString m_name;
    QLocalServer m_server;
};

} // namespace kestrava::app
