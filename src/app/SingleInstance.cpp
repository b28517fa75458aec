#include "app/SingleInstance.h"

#include "app/HandOverMessage.h"
#include "common/Localizer.h"
#include "common/Logging.h"
#include "common/Settings.h"
#include "operations/ExitStatus.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stashwell {

namespace {
// How long a second launch waits for the instance that holds the lock to start listening.
constexpr int kHandOverAttempts = 50;
constexpr useconds_t kHandOverPauseUs = 100'000;

// The settings file the instance is the one writer of, named as one place however it is reached.
QString settingsKey() {
    const QFileInfo settings(Settings::standardFileName());
    QString folder = QFileInfo(settings.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(settings.absolutePath());
    const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + settings.fileName());
    return QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(16));
}

QString notPrivate(const QString& path) {
    return L("instanceNotPrivate").arg(path);
}

// Whether path is a folder of this user's alone: not a link, this user's, and nobody else may enter it.
bool isPrivateFolder(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The folder the socket lies in: $XDG_RUNTIME_DIR when it is the user's alone (after su or sudo it
// may still name another user's), else a folder of the user's own in the temporary folder, made for
// it; empty, with *problem set, when that one is not the user's alone.
QString runtimeFolder(QString* problem) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime))
        return QDir::cleanPath(runtime);
    const QString own = QDir::tempPath() + QStringLiteral("/stashwell-%1").arg(::geteuid());
    ::mkdir(QFile::encodeName(own).constData(), 0700);
    if (isPrivateFolder(own))
        return own;
    *problem = notPrivate(own);
    return QString();
}

QString socketIn(const QString& folder) {
    return folder + QStringLiteral("/stashwell-") + settingsKey() + QStringLiteral(".socket");
}

// Opens the lock file at path; -1 when it cannot be opened, with *problem set when what is there is
// not the user's own (a link, another user's file, a file others may write).
int openLockFile(const QString& path, int flags, QString* problem) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        if (errno == ELOOP)
            *problem = notPrivate(path);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 022) != 0) {
        ::close(fd);
        *problem = notPrivate(path);
        return -1;
    }
    return fd;
}

// Where the lock is kept when the settings folder cannot hold it (read-only, full): in the private
// folder, by the same key.
QString fallbackLockFileName(QString* problem) {
    const QString folder = runtimeFolder(problem);
    return folder.isEmpty()
               ? QString()
               : folder + QStringLiteral("/stashwell-") + settingsKey() + QStringLiteral(".lock");
}

// The socket the holder of the lock wrote into it once it listened; empty when none is written yet.
QString recordedServer(QString* problem) {
    int fd = openLockFile(SingleInstance::lockFileName(), O_RDONLY, problem);
    if (fd < 0 && problem->isEmpty()) {
        const QString fallback = fallbackLockFileName(problem);
        if (!fallback.isEmpty())
            fd = openLockFile(fallback, O_RDONLY, problem);
    }
    if (fd < 0)
        return QString();
    char buffer[4096];
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    ::close(fd);
    const QByteArray text(buffer, n > 0 ? static_cast<qsizetype>(n) : 0);
    const qsizetype end = text.indexOf('\n');
    return end > 0 ? QFile::decodeName(text.left(end)) : QString();
}

// Whether the other end of the connected socket fd runs as this user.
bool peerIsThisUser(qintptr fd) {
    struct ucred peer {};
    socklen_t length = sizeof peer;
    return ::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
           peer.uid == ::geteuid();
}

enum class Reached { No, Yes, Refused };

// Connects socket to the instance that holds the lock, if it is this user's.
Reached reachInstance(QLocalSocket& socket, QString* problem) {
    const QString server = recordedServer(problem);
    if (!problem->isEmpty())
        return Reached::Refused;
    if (server.isEmpty())
        return Reached::No;
    socket.connectToServer(server);
    if (!socket.waitForConnected(1000))
        return Reached::No;
    if (!peerIsThisUser(socket.socketDescriptor())) {
        *problem = L("instanceOfAnotherUser").arg(server);
        return Reached::Refused;
    }
    return Reached::Yes;
}
} // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() {
    if (m_lockFd < 0)
        return;
    // The socket goes with this process; nobody is to look for it any longer.
    if (m_holdsLock && m_server && m_server->isListening() && ::ftruncate(m_lockFd, 0) != 0)
        qCWarning(lcApp, "could not clear the single-instance lock: %s", ::strerror(errno));
    ::close(m_lockFd);
}

QString SingleInstance::serverName() {
    QString problem;
    const QString folder = runtimeFolder(&problem);
    return folder.isEmpty() ? QString() : socketIn(folder);
}

QString SingleInstance::lockFileName() {
    return Settings::standardFileName() + QStringLiteral(".instance");
}

SingleInstance::HandOver SingleInstance::handOverReopen(QString* problem) {
    QLocalSocket probe;
    switch (reachInstance(probe, problem)) {
    case Reached::No:
        return HandOver::NoAnswer;
    case Reached::Refused:
        return HandOver::Refused;
    case Reached::Yes:
        break;
    }
    probe.write("reopen\n");
    probe.waitForBytesWritten(1000);
    // A window takes it and hangs up; a command that holds the lock says it is busy.
    if (probe.waitForReadyRead(1000) &&
        probe.readAll().startsWith(HandOverReply{HandOverReply::Kind::Busy}.serialize()))
        return HandOver::Busy;
    probe.disconnectFromServer();
    return HandOver::Reopened;
}

HandOverAnswer SingleInstance::handOverCommand(const HandOverMessage& message, int silenceMs) {
    for (int attempt = 0; attempt < kHandOverAttempts; ++attempt) {
        QLocalSocket socket;
        QString problem;
        const Reached reached = reachInstance(socket, &problem);
        if (reached == Reached::Refused)
            return {code(ExitStatus::Failed), problem};
        if (reached == Reached::No) {
            ::usleep(kHandOverPauseUs); // it holds the lock and will listen in a moment
            continue;
        }
        socket.write("command " + message.serialize() + '\n');
        socket.waitForBytesWritten(1000);
        // The command may run for hours, so the total is not bounded, only the time without a word:
        // while it runs, the instance says so every few seconds.
        QByteArray pending;
        std::optional<int> otherVersion;
        QElapsedTimer silence;
        silence.start();
        for (;;) {
            qsizetype end;
            while ((end = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(end);
                pending.remove(0, end + 1);
                silence.restart();
                const std::optional<HandOverReply> reply = HandOverReply::parse(line);
                if (!reply)
                    continue;
                if (reply->kind == HandOverReply::Kind::Busy)
                    return {code(ExitStatus::Busy), {}};
                if (reply->kind == HandOverReply::Kind::OtherVersion)
                    otherVersion = reply->value;
                if (reply->kind == HandOverReply::Kind::Exit)
                    return {reply->value, otherVersion ? L("cliInstanceOtherVersion") : QString()};
            }
            const qint64 left = silenceMs - silence.elapsed();
            if (left <= 0)
                return {code(ExitStatus::Failed), L("cliInstanceSilent").arg(silenceMs / 1000)};
            const bool arrived = socket.waitForReadyRead(static_cast<int>(left));
            pending += socket.readAll();
            if (!arrived && socket.state() != QLocalSocket::ConnectedState && !pending.contains('\n'))
                return {code(ExitStatus::Failed), {}}; // it went away without an answer
        }
    }
    return {};
}

bool SingleInstance::takeLock(bool wait) {
    QString lock = lockFileName();
    QDir().mkpath(QFileInfo(lock).absolutePath());
    m_lockFd = openLockFile(lock, O_RDWR | O_CREAT, &m_refusal);
    if (m_lockFd < 0 && m_refusal.isEmpty()) {
        const int error = errno;
        lock = fallbackLockFileName(&m_refusal);
        if (!lock.isEmpty())
            m_lockFd = openLockFile(lock, O_RDWR | O_CREAT, &m_refusal);
        if (m_lockFd < 0 && m_refusal.isEmpty())
            m_refusal =
                L("instanceLockNotMade").arg(lockFileName(), QString::fromLocal8Bit(::strerror(error)));
    }
    if (m_lockFd < 0)
        return false;
    if (::flock(m_lockFd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) {
        m_holdsLock = true;
        return true;
    }
    ::close(m_lockFd);
    m_lockFd = -1;
    return false;
}

bool SingleInstance::becomePrimary() {
    if (takeLock(false))
        return listen();
    if (!m_refusal.isEmpty())
        return false;
    // Another instance runs, or has just started and will listen in a moment.
    for (int attempt = 0; attempt < kHandOverAttempts; ++attempt) {
        switch (handOverReopen(&m_refusal)) {
        case HandOver::Reopened:
        case HandOver::Refused:
            return false;
        case HandOver::Busy:
            // A command runs: the window comes once it has ended.
            return takeLock(true) && listen();
        case HandOver::NoAnswer:
            ::usleep(kHandOverPauseUs);
            break;
        }
    }
    return false; // it never answered; a second writer of the catalogue would be worse
}

bool SingleInstance::becomePrimaryForCommand() {
    if (!takeLock(false))
        return false;
    m_busy = true;
    return listen();
}

bool SingleInstance::listen() {
    const QString folder = runtimeFolder(&m_refusal);
    if (folder.isEmpty())
        return false;
    const QString name = socketIn(folder);
    // This process is the one instance: whatever socket file is there was left by one that ended.
    QLocalServer::removeServer(name);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(name))
        return true; // Without the socket this instance still runs; only the hand-over is lost.
    const QByteArray record = QFile::encodeName(name) + '\n';
    if (::ftruncate(m_lockFd, 0) != 0 ||
        ::pwrite(m_lockFd, record.constData(), record.size(), 0) != record.size())
        qCWarning(lcApp, "could not name the socket in the single-instance lock: %s", ::strerror(errno));
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!peerIsThisUser(socket->socketDescriptor())) {
                qCWarning(lcApp, "dropped a connection to the single-instance socket from another user");
                socket->abort();
                socket->deleteLater();
                continue;
            }
            // What a line may take is held, and no more: a longer one ends the connection.
            socket->setReadBufferSize(kMaxLineBytes);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
        }
    });
    return true;
}

void SingleInstance::answer(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() >= kMaxLineBytes) {
            qCWarning(lcApp, "dropped a connection to the single-instance socket: its line is too long");
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    // One line a connection.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    const QByteArray line = socket->readLine().trimmed();
    if (m_busy) {
        socket->write(HandOverReply{HandOverReply::Kind::Busy}.serialize());
        socket->flush();
        socket->disconnectFromServer();
    } else if (line.startsWith("command ")) {
        QPointer<QLocalSocket> waiting(socket);
        const CommandReply reply{
            [waiting] {
                if (!waiting)
                    return;
                waiting->write(HandOverReply{HandOverReply::Kind::StillRunning}.serialize());
                waiting->flush();
            },
            [waiting](int status) {
                if (!waiting)
                    return;
                waiting->write(HandOverReply{HandOverReply::Kind::Exit, status}.serialize());
                waiting->flush();
                waiting->disconnectFromServer();
            }};
        int version = 0;
        const std::optional<HandOverMessage> message = HandOverMessage::parse(line.mid(8), &version);
        if (message) {
            emit commandRequested(*message, reply);
            return;
        }
        // A command of another version is told which one this window reads, so that it can say why.
        qCWarning(lcApp, "refused a command handed over: %s", line.left(200).constData());
        if (version != 0 && version != HandOverMessage::kVersion)
            socket->write(
                HandOverReply{HandOverReply::Kind::OtherVersion, HandOverMessage::kVersion}.serialize());
        reply.done(code(ExitStatus::Failed));
    } else {
        if (line.startsWith("reopen"))
            emit reopenRequested();
        socket->disconnectFromServer();
    }
}

} // namespace stashwell
