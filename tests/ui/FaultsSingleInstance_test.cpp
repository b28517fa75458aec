// The single instance from outside, with real processes: a command handed to a window that shows an
// alert has its answer at once, and waits as long as the window says it still runs; another user
// who takes the shared temporary folder, the private folder, the lock or the socket first never
// answers in the window's place, and the window drops that user's connections; the channel goes by
// the settings file, whatever the environment says of the home and the runtime folder; the list a
// window writes keeps what another process wrote meanwhile; and a line without end is cut off.

#include "FaultsDriver.h"
#include "app/SingleInstance.h"
#include "common/Environment.h"
#include "common/Localizer.h"
#include "common/Settings.h"
#include "operations/ExitStatus.h"
#include "support/TempTree.h"

#include <QTest>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

using namespace stashwell;

using namespace faults;

namespace {

fs::path icloudIn(const QString& home) {
    return fs::path(QFile::encodeName(home).toStdString()) / "Library" / "Mobile Documents";
}
fs::path icloud() {
    return icloudIn(QDir::homePath());
}
void putDocument(const fs::path& icloudFolder) {
    fs::create_directories(icloudFolder / "com~apple~CloudDocs" / "Docs");
    fixture::writeFile(icloudFolder / "com~apple~CloudDocs" / "Docs" / "a.txt", "alpha");
}

QList<BackupEntryRef> catalogueIn(const QString& file) {
    Settings prefs(file);
    return prefs.backups().value_or(QList<BackupEntryRef>{});
}
QStringList foldersOf(const QList<BackupEntryRef>& entries) {
    QStringList folders;
    for (const BackupEntryRef& entry : entries)
        folders << QString::fromStdString(fs::path(entry->backupFolder).filename().string());
    return folders;
}

// Runs the real program with these arguments to its end (a minute at most) in environment.
struct Ran {
    bool ended = false;
    int status = -1;
    QString transcript;
};
Ran runCommand(const QStringList& arguments, const QProcessEnvironment& environment) {
    Run command(binaryPath());
    command.setEnvironment(environment);
    Ran ran;
    if (!command.start(arguments))
        return ran;
    ran.ended = command.waitForExit(60000);
    ran.status = command.exitCode();
    ran.transcript = command.transcript();
    return ran;
}

// The socket a window listens on: the one file of that kind in its runtime folder.
QString socketIn(const QString& folder) {
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::System | QDir::Files))
        if (info.fileName().endsWith(QLatin1String(".socket")))
            return info.filePath();
    return QString();
}

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// A folder all users may write to (as /tmp is), outside the test's own folder, which only root may
// enter; removed with what was made in it.
struct SharedFolder {
    QString path;
    SharedFolder() {
        QByteArray pattern("/tmp/stashwell-shared-XXXXXX");
        if (::mkdtemp(pattern.data()) && ::chmod(pattern.constData(), 01777) == 0)
            path = QString::fromLocal8Bit(pattern);
    }
    ~SharedFolder() {
        if (!path.isEmpty())
            tool(QStringLiteral("rm"), {QStringLiteral("-rf"), path});
    }
    std::string at(const QString& name) const { return (path + QLatin1Char('/') + name).toStdString(); }
};

// A process of the user nobody that does what another local user could: makes folders (with their
// modes) and listens on sockets, holding a lock beside each as Stashwell did, and answers every line
// it is sent with "exit 0". It tells the test "r" once it listens, "c" for a connection and "l" for
// a line it received.
class OtherUsersListener {
public:
    OtherUsersListener(std::vector<std::pair<std::string, mode_t>> folders,
                       std::vector<std::string> sockets) {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(pipeFds[0]);
            listen(folders, sockets, pipeFds[1]);
        }
        ::close(pipeFds[1]);
        m_tells = pipeFds[0];
    }
    ~OtherUsersListener() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_tells >= 0)
            ::close(m_tells);
    }
    // Waits for it to listen; false when it could not.
    bool ready() { return read(5000).contains('r'); }
    // Whether anything reached it (waiting a moment for what is on its way).
    bool wasContacted() { return read(200).contains('c'); }
    bool receivedALine() { return m_told.contains('l') || read(200).contains('l'); }

private:
    [[noreturn]] static void listen(const std::vector<std::pair<std::string, mode_t>>& folders,
                                    const std::vector<std::string>& sockets, int tell) {
        if (!fixture::becomeNobody())
            ::_exit(3);
        for (const auto& [folder, mode] : folders)
            if (::mkdir(folder.c_str(), mode) != 0 || ::chmod(folder.c_str(), mode) != 0)
                ::_exit(4);
        std::vector<pollfd> listening;
        for (const std::string& path : sockets) {
            const int lock = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const sockaddr_un address = addressOf(path);
            if (lock < 0 || ::flock(lock, LOCK_EX) != 0 ||
                ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                ::chmod(path.c_str(), 0777) != 0 || ::listen(fd, 8) != 0)
                ::_exit(5);
            listening.push_back({fd, POLLIN, 0});
        }
        [[maybe_unused]] ssize_t told = ::write(tell, "r", 1);
        for (;;) {
            if (::poll(listening.data(), listening.size(), -1) <= 0)
                continue;
            for (pollfd& fd : listening) {
                if (!(fd.revents & POLLIN))
                    continue;
                const int connection = ::accept(fd.fd, nullptr, nullptr);
                if (connection < 0)
                    continue;
                told = ::write(tell, "c", 1);
                char line[256];
                if (::read(connection, line, sizeof line) > 0)
                    told = ::write(tell, "l", 1);
                told = ::write(connection, "exit 0\n", 7);
                ::close(connection);
            }
        }
    }

    QByteArray read(int timeoutMs) {
        pollfd fd{m_tells, POLLIN, 0};
        while (m_tells >= 0 && ::poll(&fd, 1, timeoutMs) > 0) {
            char buffer[64];
            const ssize_t n = ::read(m_tells, buffer, sizeof buffer);
            if (n <= 0)
                break;
            m_told.append(buffer, n);
            timeoutMs = 0;
        }
        return m_told;
    }

    pid_t m_pid = -1;
    int m_tells = -1;
    QByteArray m_told;
};

// Whether the test may act as another user: it runs as root, and the user nobody exists.
QString whyNoOtherUser() {
    if (::geteuid() != 0)
        return QStringLiteral("needs root to act as another user");
    if (!fixture::outputOfChild(true, [] { return std::string("nobody"); }))
        return QStringLiteral("cannot become the user nobody");
    return QString();
}

} // namespace

class FaultsSingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void refusalIsAnsweredWhileItsAlertIsOpen_data();
    void refusalIsAnsweredWhileItsAlertIsOpen();
    void commandWaitsWhileTheInstanceSaysItRuns_data();
    void commandWaitsWhileTheInstanceSaysItRuns();
    void anotherUserNeverAnswers_data();
    void anotherUserNeverAnswers();
    void windowDropsAConnectionOfAnotherUser();
    void channelGoesBySettingsFile_data();
    void channelGoesBySettingsFile();
    void listKeepsWhatAnotherProcessWrote_data();
    void listKeepsWhatAnotherProcessWrote();
    void endlessLineIsCutOff();
};

void FaultsSingleInstanceTest::init() {
    Localizer::chooseUserLanguage();
    putDocument(icloud());
}

void FaultsSingleInstanceTest::cleanup() {
    std::error_code ignored;
    fs::remove_all(standardBackupRoot(), ignored);
    fs::remove_all(icloud(), ignored);
    fs::remove_all(QDir::homePath().toStdString() + "/.config", ignored);
    fs::remove_all(QDir::homePath().toStdString() + "/.local", ignored);
    QFile::remove(settingsFile());
    QFile::remove(SingleInstance::lockFileName());
}

// A refusal's alert waits for the user; a command handed to the window has the refusal's code all
// the same, also a second one while that alert is still open.
void FaultsSingleInstanceTest::refusalIsAnsweredWhileItsAlertIsOpen_data() {
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("alertKey");
    QTest::newRow("no iCloud Drive folder")
        << "no iCloud Drive" << code(ExitStatus::ICloudFolderMissing) << "alertiCloudDriveRequiredMessage";
    QTest::newRow("backups kept inside the iCloud folder")
        << "backups inside" << code(ExitStatus::Failed) << "alertBackupsOverlapiCloudMessage";
}

void FaultsSingleInstanceTest::refusalIsAnsweredWhileItsAlertIsOpen() {
    QFETCH(QString, refusal);
    QFETCH(int, expected);
    QFETCH(QString, alertKey);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (refusal == "no iCloud Drive")
        fs::remove_all(icloud() / "com~apple~CloudDocs");
    else
        environment.insert(QStringLiteral("XDG_DATA_HOME"),
                           QString::fromStdString((icloud() / "data").string()));
    Run window;
    window.setEnvironment(environment);
    QVERIFY(window.start({"--real-alerts"}));
    QVERIFY2(window.waitForLine("tidied"), qPrintable(window.transcript()));
    const QString alert = "alert " + L(alertKey.toLatin1().constData());
    for (int command = 1; command <= 2; ++command) {
        const Ran handed = runCommand({"--back-up"}, environment);
        QVERIFY2(handed.ended, qPrintable("the command still waits\n" + window.transcript()));
        QVERIFY2(handed.status == expected, qPrintable(handed.transcript + window.transcript()));
        QTRY_VERIFY2_WITH_TIMEOUT((window.running(), window.linesStartingWith(alert).size() == command),
                                  qPrintable(window.transcript()), 30000);
        QCOMPARE(window.linesStartingWith("command back-up").size(), command);
    }
    // The alerts are open still: nobody has closed them.
    QVERIFY2(window.running() && !window.hasLine("exit"), qPrintable(window.transcript()));
    QVERIFY(catalogueIn(settingsFile()).isEmpty());
}

// A command is given up only after silenceMs without a word from the instance, however long the
// instance says it still runs. The instance runs on a thread of this test.
void FaultsSingleInstanceTest::commandWaitsWhileTheInstanceSaysItRuns_data() {
    QTest::addColumn<int>("sayingItRunsMs"); // then it answers 6; -1: it never says anything
    QTest::addColumn<int>("expected");
    QTest::newRow("says it runs for longer than the bound") << 6000 << code(ExitStatus::FilesNotCopied);
    QTest::newRow("says nothing") << -1 << code(ExitStatus::Failed);
}

void FaultsSingleInstanceTest::commandWaitsWhileTheInstanceSaysItRuns() {
    QFETCH(int, sayingItRunsMs);
    QFETCH(int, expected);
    constexpr int silenceMs = 2000;
    QThread thread;
    thread.start();
    QObject context;
    context.moveToThread(&thread);
    SingleInstance* instance = nullptr;
    bool primary = false;
    QMetaObject::invokeMethod(
        &context,
        [&] {
            instance = new SingleInstance;
            primary = instance->becomePrimary();
            QObject::connect(instance, &SingleInstance::commandRequested, instance,
                             [instance, sayingItRunsMs](const HandOverMessage&, const CommandReply& reply) {
                                 if (sayingItRunsMs < 0)
                                     return;
                                 auto* timer = new QTimer(instance);
                                 auto clock = std::make_shared<QElapsedTimer>();
                                 clock->start();
                                 QObject::connect(timer, &QTimer::timeout, instance, [=] {
                                     if (clock->elapsed() < sayingItRunsMs) {
                                         reply.stillRunning();
                                         return;
                                     }
                                     reply.done(code(ExitStatus::FilesNotCopied));
                                     timer->stop();
                                 });
                                 timer->start(20);
                             });
        },
        Qt::BlockingQueuedConnection);
    const HandOverAnswer answer = SingleInstance::handOverCommand(HandOverMessage{}, silenceMs);
    QMetaObject::invokeMethod(
        &context, [&] { delete instance; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    QVERIFY(primary);
    QCOMPARE(answer.status, std::optional<int>(expected));
    QCOMPARE(answer.problem, sayingItRunsMs < 0 ? L("cliInstanceSilent").arg(silenceMs / 1000) : QString());
}

// Without XDG_RUNTIME_DIR (su, sudo -u, cron), another user listened where Stashwell put its socket in
// the shared temporary folder, and held its lock: a backup "succeeded" with nothing backed up. Now
// the socket is in a folder of the user's own and the lock beside the settings; whatever another user
// made in the way stops the command (1, saying what) or the window, and nothing reaches that user.
void FaultsSingleInstanceTest::anotherUserNeverAnswers_data() {
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<bool>("window"); // the window is started, not the command
    QTest::addColumn<bool>("refused");
    QTest::newRow("the shared temporary folder taken") << "" << false << false;
    QTest::newRow("XDG_RUNTIME_DIR of another user") << "foreign runtime" << false << false;
    QTest::newRow("the private folder made by another user") << "private folder" << false << true;
    QTest::newRow("the private folder made by another user: the window") << "private folder" << true << true;
    QTest::newRow("the private folder open to others") << "open private folder" << false << true;
    QTest::newRow("the lock file of another user") << "foreign lock" << false << true;
    QTest::newRow("the lock held, the socket another user's") << "foreign server" << false << true;
}

void FaultsSingleInstanceTest::anotherUserNeverAnswers() {
    QFETCH(QString, setUp);
    QFETCH(bool, window);
    QFETCH(bool, refused);
    if (const QString why = whyNoOtherUser(); !why.isEmpty())
        QSKIP(qPrintable(why));
    SharedFolder shared;
    QVERIFY(!shared.path.isEmpty());
    const QString uid = QString::number(::geteuid());
    const QString privateFolder = shared.path + "/stashwell-" + uid;
    // Where Stashwell listened and locked in the shared folder: another user is there first (and has
    // taken the runtime folder that Qt makes there, so that it is refused).
    std::vector<std::pair<std::string, mode_t>> folders{{shared.at("runtime-root"), 0700}};
    std::vector<std::string> sockets{shared.at("stashwell-" + uid + ".socket")};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("TMPDIR"), shared.path);
    if (setUp == "foreign runtime") {
        folders.push_back({shared.at("runtime-of-another"), 0700});
        sockets.push_back(shared.at("runtime-of-another/stashwell-" + uid + ".socket"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), shared.path + "/runtime-of-another");
    }
    if (setUp == "private folder")
        folders.push_back({privateFolder.toStdString(), 0700});
    OtherUsersListener other(folders, sockets);
    QVERIFY(other.ready());
    if (setUp == "open private folder") {
        QVERIFY(QDir().mkdir(privateFolder));
        QVERIFY(::chmod(QFile::encodeName(privateFolder).constData(), 0777) == 0);
    }
    const QString lock = SingleInstance::lockFileName();
    QVERIFY(QDir().mkpath(QFileInfo(lock).absolutePath()));
    if (setUp == "foreign lock") {
        fixture::writeFile(lock.toStdString(), "");
        QVERIFY(NobodyHome::chownToNobody(lock));
    }
    // This user's lock, held by this test, naming the other user's socket.
    const int held = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    const std::string record = sockets.front() + "\n";
    if (setUp == "foreign server")
        QVERIFY(held >= 0 && ::flock(held, LOCK_EX) == 0 &&
                ::write(held, record.data(), record.size()) == ssize_t(record.size()));

    Run run(window ? driverPath() : binaryPath());
    run.setEnvironment(environment);
    QVERIFY(run.start(window ? QStringList{} : QStringList{"--back-up"}));
    const bool ended = run.waitForExit(60000);
    ::close(held);
    QVERIFY2(ended, qPrintable(run.transcript()));
    QVERIFY2(!other.receivedALine(),
             qPrintable("the other user was handed the command\n" + run.transcript()));
    if (!refused) {
        QVERIFY2(run.exitCode() == 0, qPrintable(run.transcript()));
        QCOMPARE(catalogueIn(settingsFile()).size(), 1);
        QVERIFY2(!other.wasContacted(), qPrintable(run.transcript()));
        return;
    }
    const QString message = setUp == "foreign server"
                                ? L("instanceOfAnotherUser").arg(QString::fromStdString(sockets.front()))
                                : L("instanceNotPrivate").arg(setUp == "foreign lock" ? lock : privateFolder);
    QVERIFY2(run.exitCode() == code(ExitStatus::Failed), qPrintable(run.transcript()));
    QVERIFY2(run.transcript().contains(window ? "alert " + message : message), qPrintable(run.transcript()));
    QVERIFY2(!run.hasLine("primary"), qPrintable(run.transcript()));
    QVERIFY(catalogueIn(settingsFile()).isEmpty());
    QVERIFY(!fs::exists(standardBackupRoot()) || folderNames(standardBackupRoot()).isEmpty());
}

// A connection from another user is dropped unanswered, even when the window's socket could be
// reached (its folder and the socket opened to all by hand); a command of the user's own is carried
// out as before.
void FaultsSingleInstanceTest::windowDropsAConnectionOfAnotherUser() {
    if (const QString why = whyNoOtherUser(); !why.isEmpty())
        QSKIP(qPrintable(why));
    SharedFolder shared;
    const QString runtime = shared.path + "/runtime";
    QVERIFY(QDir().mkdir(runtime) && ::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    Run window;
    window.setEnvironment(environment);
    QVERIFY(window.start({}));
    QVERIFY2(window.waitForLine("tidied"), qPrintable(window.transcript()));
    const std::string socket = socketIn(runtime).toStdString();
    QVERIFY(!socket.empty());
    QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0755) == 0 && ::chmod(socket.c_str(), 0777) == 0);

    const std::optional<QByteArray> heard = fixture::outputOfChild(true, [socket] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const sockaddr_un address = addressOf(socket);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            return std::string("not connected");
        const char line[] = "command v1 back-up wait=0\n";
        if (::write(fd, line, sizeof line - 1) != ssize_t(sizeof line - 1))
            return std::string("not written");
        char answer[64];
        const ssize_t n = ::read(fd, answer, sizeof answer);
        return n > 0 ? "answered " + std::string(answer, static_cast<std::size_t>(n))
                     : std::string("dropped");
    });
    QVERIFY(heard.has_value());
    QCOMPARE(*heard, QByteArray("dropped"));
    QVERIFY2(window.running() && !window.hasLine("command"), qPrintable(window.transcript()));

    const Ran own = runCommand({"--back-up"}, environment);
    QVERIFY2(own.status == 0, qPrintable(own.transcript + window.transcript()));
    QVERIFY2(window.waitForLine("finished 1"), qPrintable(window.transcript()));
    QCOMPARE(window.linesStartingWith("command").size(), 1);
    window.signal(SIGTERM);
    QVERIFY(window.waitForExit());
}

// The window and a command meet when they would use one settings file, and only then: a command of
// another home backs up that home itself; one without XDG_RUNTIME_DIR is carried out by the window.
void FaultsSingleInstanceTest::channelGoesBySettingsFile_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("another home") << "another home";
    QTest::newRow("no XDG_RUNTIME_DIR") << "no runtime folder";
}

void FaultsSingleInstanceTest::channelGoesBySettingsFile() {
    QFETCH(QString, command);
    const bool anotherHome = command == "another home";
    QProcessEnvironment windowEnvironment = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment commandEnvironment = windowEnvironment;
    const QString otherHome = QDir::cleanPath(QDir::homePath() + "/../other-home");
    // The settings and the backups go by the home alone, as for a user who never sets them.
    const QString windowSettings =
        anotherHome ? QDir::homePath() + "/.config/Stashwell/Stashwell.conf" : settingsFile();
    const QString otherSettings = otherHome + "/.config/Stashwell/Stashwell.conf";
    if (anotherHome) {
        for (QProcessEnvironment* environment : {&windowEnvironment, &commandEnvironment}) {
            environment->remove(QStringLiteral("XDG_CONFIG_HOME"));
            environment->remove(QStringLiteral("XDG_DATA_HOME"));
        }
        commandEnvironment.insert(QStringLiteral("HOME"), otherHome);
        putDocument(icloudIn(otherHome));
    } else {
        commandEnvironment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    }
    Run window;
    window.setEnvironment(windowEnvironment);
    QVERIFY(window.start({}));
    QVERIFY2(window.waitForLine("tidied"), qPrintable(window.transcript()));

    const Ran ran = runCommand({"--back-up"}, commandEnvironment);
    QVERIFY2(ran.status == 0, qPrintable(ran.transcript + window.transcript()));
    if (anotherHome) {
        QVERIFY2(window.running() && !window.hasLine("command"), qPrintable(window.transcript()));
        QCOMPARE(catalogueIn(windowSettings).size(), 0);
        const QList<BackupEntryRef> other = catalogueIn(otherSettings);
        QCOMPARE(other.size(), 1);
        QVERIFY(QFile::decodeName(other.first()->backupFolder.c_str()).startsWith(otherHome));
    } else {
        QVERIFY2(window.waitForLine("command back-up") && window.waitForLine("finished 1"),
                 qPrintable(window.transcript()));
        QCOMPARE(catalogueIn(windowSettings).size(), 1);
        QCOMPARE(folderNames(standardBackupRoot()).size(), 1);
    }
    window.signal(SIGTERM);
    QVERIFY(window.waitForExit());
    fs::remove_all(otherHome.toStdString());
}

// An entry written to the settings behind the window's back (by a process of an older version, or by
// hand) is not thrown away by the window's next write, and one removed there does not come back.
void FaultsSingleInstanceTest::listKeepsWhatAnotherProcessWrote_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("expected"); // entries in the list after the window's backup
    QTest::newRow("an entry added") << "added" << 3;
    QTest::newRow("an entry removed") << "removed" << 1;
}

void FaultsSingleInstanceTest::listKeepsWhatAnotherProcessWrote() {
    QFETCH(QString, change);
    QFETCH(int, expected);
    QCOMPARE(runCommand({"--back-up"}, QProcessEnvironment::systemEnvironment()).status, 0);
    const QList<BackupEntryRef> first = catalogueIn(settingsFile());
    QCOMPARE(first.size(), 1);
    Run window;
    QVERIFY(window.start({}));
    QVERIFY2(window.waitForLine("tidied 1"), qPrintable(window.transcript()));
    const BackupEntryRef added = std::make_shared<const BackupEntry>(
        BackupEntry{QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC),
                    (standardBackupRoot() / "2020.01.02-03.04.05").string(), 4});
    {
        Settings prefs(settingsFile());
        QVERIFY(prefs.setBackups(change == "added" ? QList<BackupEntryRef>{added, first.first()}
                                                   : QList<BackupEntryRef>{}));
    }
    QCOMPARE(runCommand({"--back-up"}, QProcessEnvironment::systemEnvironment()).status, 0);
    QVERIFY2(window.waitForLine("command back-up") && window.waitForLine("finished"),
             qPrintable(window.transcript()));
    const QList<BackupEntryRef> after = catalogueIn(settingsFile());
    QVERIFY2(after.size() == expected, qPrintable(foldersOf(after).join(' ')));
    if (change == "added")
        QCOMPARE(foldersOf(after).mid(0, 2),
                 (QStringList{foldersOf({added}).first(), foldersOf(first).first()}));
    else
        QVERIFY(!foldersOf(after).contains(foldersOf(first).first()));
    // The window lists what it wrote.
    QVERIFY2(window.hasLine(QStringLiteral("finished %1").arg(expected)), qPrintable(window.transcript()));
    window.signal(SIGTERM);
    QVERIFY(window.waitForExit());
}

// A client that sends one line without end is dropped once the line is longer than any command; the
// window does not hold more of it, and answers the next command.
void FaultsSingleInstanceTest::endlessLineIsCutOff() {
    Run window;
    QVERIFY(window.start({}));
    QVERIFY2(window.waitForLine("tidied"), qPrintable(window.transcript()));
    const qint64 peakBefore = fixture::memoryKiB("VmHWM", window.pid());
    const std::string socket = socketIn(qEnvironmentVariable("XDG_RUNTIME_DIR")).toStdString();
    QVERIFY(!socket.empty());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(socket);
    QVERIFY(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
    const timeval stuck{30, 0}; // a window that neither reads nor drops it
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stuck, sizeof stuck);
    constexpr qint64 kOffered = 128 << 20;
    const std::string chunk(64 << 10, 'x');
    qint64 sent = 0;
    while (sent < kOffered) {
        const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
    const int error = errno;
    ::close(fd);
    QVERIFY2(sent < kOffered, "the window took the whole line");
    QVERIFY2(error == EPIPE || error == ECONNRESET, qPrintable(QString::fromLocal8Bit(::strerror(error))));
    const qint64 peakAfter = fixture::memoryKiB("VmHWM", window.pid());
    QVERIFY2(peakAfter - peakBefore < 16 * 1024,
             qPrintable(QStringLiteral("%1 KiB more").arg(peakAfter - peakBefore)));

    const Ran next = runCommand({"--back-up"}, QProcessEnvironment::systemEnvironment());
    QVERIFY2(next.status == 0, qPrintable(next.transcript + window.transcript()));
    QVERIFY2(window.waitForLine("finished 1"), qPrintable(window.transcript()));
    window.signal(SIGTERM);
    QVERIFY(window.waitForExit());
}

QTEST_MAIN(FaultsSingleInstanceTest)
#include "FaultsSingleInstance_test.moc"
