#include "app/SingleInstance.h"

#include "app/ExitStatus.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
// How long a second launch waits for the instance that holds the lock to start listening.
constexpr int kHandOverAttempts = 50;
constexpr useconds_t kHandOverPauseUs = 100'000;
const QByteArray kBusy = QByteArrayLiteral("busy\n");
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

SingleInstance::HandOver SingleInstance::handOverReopen(const QString& name) {
    QLocalSocket probe;
    probe.connectToServer(name);
    if (!probe.waitForConnected(1000))
        return HandOver::NoAnswer;
    probe.write("reopen\n");
    probe.waitForBytesWritten(1000);
    // A window takes it and hangs up; a command that holds the lock says it is busy.
    if (probe.waitForReadyRead(1000) && probe.readAll().startsWith(kBusy))
        return HandOver::Busy;
    probe.disconnectFromServer();
    return HandOver::Reopened;
}

std::optional<int> SingleInstance::handOverCommand(const QString& command) {
    const QString name = serverName();
    for (int attempt = 0; attempt < kHandOverAttempts; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (!socket.waitForConnected(1000)) {
            ::usleep(kHandOverPauseUs); // it holds the lock and will listen in a moment
            continue;
        }
        socket.write("command " + command.toUtf8() + '\n');
        socket.waitForBytesWritten(1000);
        QByteArray answer;
        // The command may run for hours: its end is waited for, however long.
        while (!answer.contains('\n') && (socket.waitForReadyRead(-1) || socket.bytesAvailable() > 0))
            answer += socket.readAll();
        if (answer.startsWith(kBusy))
            return code(ExitStatus::Busy);
        if (answer.startsWith("exit ")) {
            bool ok = false;
            const int status = answer.mid(5).trimmed().toInt(&ok);
            if (ok)
                return status;
        }
        return code(ExitStatus::Failed); // it went away without an answer
    }
    return std::nullopt;
}

bool SingleInstance::takeLock(const QString& name, bool wait) {
    m_lockFd = ::open(QFile::encodeName(name + QStringLiteral(".lock")).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd < 0)
        return true; // without a lock file (the folder is not writable) only the socket can tell
    if (::flock(m_lockFd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0)
        return true;
    ::close(m_lockFd);
    m_lockFd = -1;
    return false;
}

bool SingleInstance::becomePrimary() {
    const QString name = serverName();
    if (!takeLock(name, false)) {
        // Another instance runs, or has just started and will listen in a moment.
        for (int attempt = 0; attempt < kHandOverAttempts; ++attempt) {
            switch (handOverReopen(name)) {
            case HandOver::Reopened:
                return false;
            case HandOver::Busy:
                // A command runs: the window comes once it has ended.
                if (!takeLock(name, true))
                    return false;
                listen(name);
                return true;
            case HandOver::NoAnswer:
                ::usleep(kHandOverPauseUs);
                break;
            }
        }
        return false; // it never answered; a second writer of the catalogue would be worse
    }
    if (m_lockFd < 0 && handOverReopen(name) != HandOver::NoAnswer)
        return false;
    listen(name);
    return true;
}

bool SingleInstance::becomePrimaryForCommand() {
    const QString name = serverName();
    if (!takeLock(name, false))
        return false;
    if (m_lockFd < 0) {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(1000))
            return false;
    }
    m_busy = true;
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
                if (!socket->canReadLine())
                    return;
                const QByteArray line = socket->readLine().trimmed();
                if (m_busy) {
                    socket->write(kBusy);
                    socket->flush();
                    socket->disconnectFromServer();
                } else if (line.startsWith("command ")) {
                    QPointer<QLocalSocket> waiting(socket);
                    emit commandRequested(QString::fromUtf8(line.mid(8)), [waiting](int status) {
                        if (!waiting)
                            return;
                        waiting->write("exit " + QByteArray::number(status) + '\n');
                        waiting->flush();
                        waiting->disconnectFromServer();
                    });
                } else {
                    if (line.startsWith("reopen"))
                        emit reopenRequested();
                    socket->disconnectFromServer();
                }
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}
