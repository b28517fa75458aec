#include "app/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
// How long a second launch waits for the instance that holds the lock to start listening.
constexpr int kHandOverAttempts = 50;
constexpr useconds_t kHandOverPauseUs = 100'000;
} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() {
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::serverName() {
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath();
    return runtime + QStringLiteral("/stashwell-%1.socket").arg(::getuid());
}

bool SingleInstance::handOverReopen(const QString& name) {
    QLocalSocket probe;
    probe.connectToServer(name);
    if (!probe.waitForConnected(1000))
        return false;
    probe.write("reopen\n");
    probe.waitForBytesWritten(1000);
    probe.disconnectFromServer();
    return true;
}

bool SingleInstance::becomePrimary() {
    const QString name = serverName();
    m_lockFd = ::open(QFile::encodeName(name + QStringLiteral(".lock")).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd >= 0 && ::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        // Another instance runs, or has just started and will listen in a moment.
        ::close(m_lockFd);
        m_lockFd = -1;
        for (int attempt = 0; attempt < kHandOverAttempts; ++attempt) {
            if (handOverReopen(name))
                return false;
            ::usleep(kHandOverPauseUs);
        }
        return false; // it never answered; a second writer of the catalogue would be worse
    }
    // Without a lock file (the folder is not writable) only the socket can tell.
    if (m_lockFd < 0 && handOverReopen(name))
        return false;
    listen(name);
    return true;
}

void SingleInstance::listen(const QString& name) {
    // This process is the one instance: whatever socket file is there was left by one that ended.
    QLocalServer::removeServer(name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name))
        return; // Without the socket this instance still runs; only the hand-over is lost.
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().startsWith("reopen"))
                    emit reopenRequested();
                socket->disconnectFromServer();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}
