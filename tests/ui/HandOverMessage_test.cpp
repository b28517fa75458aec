// The hand-over between a command run from a terminal and the open window: every command and
// argument form comes back as it was sent, anything else is refused, and a message of another
// version is answered with the version the window reads.

#include "app/HandOverMessage.h"
#include "app/SingleInstance.h"
#include "common/Localizer.h"
#include "operations/ExitStatus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>
#include <QThread>

using namespace stashwell;

Q_DECLARE_METATYPE(stashwell::HandOverMessage)
Q_DECLARE_METATYPE(stashwell::HandOverReply)

namespace {
HandOverMessage backUp(int waitSeconds, bool noLink) {
    HandOverMessage message;
    message.waitSeconds = waitSeconds;
    message.noLink = noLink;
    return message;
}

HandOverMessage naming(HandOverMessage::Command command, std::string folder) {
    HandOverMessage message;
    message.command = command;
    message.folder = std::move(folder);
    return message;
}

// The longest folder whose message still fits in the single instance's line: every byte of it
// encoded as three.
std::string longestFolder(HandOverMessage::Command command) {
    const qsizetype room = HandOverMessage::kMaxBytes - naming(command, {}).serialize().size();
    return "/" + std::string(static_cast<std::size_t>(room / 3 - 1), '\xff');
}

// An instance of this test's own settings, on a thread of its own, that answers every command it
// takes with 0 and keeps the last one.
class Window {
public:
    Window() {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [this] {
                m_instance = new SingleInstance;
                m_primary = m_instance->becomePrimary();
                QObject::connect(m_instance, &SingleInstance::commandRequested, m_instance,
                                 [this](const HandOverMessage& message, const CommandReply& reply) {
                                     m_taken = message;
                                     reply.done(0);
                                 });
            },
            Qt::BlockingQueuedConnection);
    }
    ~Window() {
        QMetaObject::invokeMethod(
            &m_context, [this] { delete m_instance; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool primary() const { return m_primary; }
    // Read once the reply has come, after which the instance's thread no longer writes it.
    const std::optional<HandOverMessage>& taken() const { return m_taken; }

private:
    QThread m_thread;
    QObject m_context;
    SingleInstance* m_instance = nullptr;
    bool m_primary = false;
    std::optional<HandOverMessage> m_taken;
};

// A window of another build as the command finds it: named in the lock file, listening on the
// socket, answering the one line it takes with replies, on a thread of its own.
class OtherWindow {
public:
    explicit OtherWindow(QByteArray replies) {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [this, replies] {
                m_server = new QLocalServer;
                QLocalServer::removeServer(SingleInstance::serverName());
                m_listening = m_server->listen(SingleInstance::serverName());
                QObject::connect(m_server, &QLocalServer::newConnection, m_server, [this, replies] {
                    QLocalSocket* socket = m_server->nextPendingConnection();
                    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, replies] {
                        if (!socket->canReadLine())
                            return;
                        m_heard = socket->readLine();
                        socket->write(replies);
                        socket->flush();
                        socket->disconnectFromServer();
                    });
                });
            },
            Qt::BlockingQueuedConnection);
        QFile lock(SingleInstance::lockFileName());
        QDir().mkpath(QFileInfo(lock).absolutePath());
        m_recorded = lock.open(QIODevice::WriteOnly) &&
                     lock.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                     lock.write(QFile::encodeName(SingleInstance::serverName()) + '\n') > 0;
    }
    ~OtherWindow() {
        QMetaObject::invokeMethod(
            &m_context, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    bool ready() const { return m_listening && m_recorded; }
    // Read once the command has its answer, after which the thread no longer writes it.
    const QByteArray& heard() const { return m_heard; }

private:
    QThread m_thread;
    QObject m_context;
    QLocalServer* m_server = nullptr;
    bool m_listening = false;
    bool m_recorded = false;
    QByteArray m_heard;
};
} // namespace

class HandOverMessageTest : public QObject {
    Q_OBJECT
private slots:
    void roundTrips_data();
    void roundTrips();
    void refusesWhatItDoesNotRead_data();
    void refusesWhatItDoesNotRead();
    void repliesRoundTrip_data();
    void repliesRoundTrip();
    void refusesMalformedReplies_data();
    void refusesMalformedReplies();
    void longestMessageReachesTheWindow();
    void otherVersionIsToldWhichOneTheWindowReads();
    void commandSaysWhenTheWindowIsOfAnotherVersion_data();
    void commandSaysWhenTheWindowIsOfAnotherVersion();
};

void HandOverMessageTest::roundTrips_data() {
    using Command = HandOverMessage::Command;
    QTest::addColumn<HandOverMessage>("message");
    QTest::newRow("back up") << backUp(0, false);
    QTest::newRow("back up, waiting") << backUp(300, false);
    QTest::newRow("back up, no link") << backUp(5, true);
    QTest::newRow("back up, the longest wait") << backUp(std::numeric_limits<int>::max(), true);
    for (const bool noLink : {false, true}) {
        // --backup-folder: a folder of any bytes, as for the others.
        HandOverMessage toFolder = backUp(5, noLink);
        toFolder.folder = "/media/u/Travel Disk/b\xff no-link to=%2F";
        QTest::newRow(noLink ? "back up to a folder, no link" : "back up to a folder") << toFolder;
    }
    for (const Command command : {Command::Restore, Command::Delete}) {
        const QByteArray name = HandOverMessage::commandName(command);
        QTest::newRow(name + ", plain folder")
            << naming(command, "/home/u/Backups/iCloud Drive Backup 2026-12-18 140709");
        QTest::newRow(name + ", spaces at the ends") << naming(command, "  /a b/  ");
        QTest::newRow(name + ", line ends") << naming(command, "/a\nb\r\nc\n");
        QTest::newRow(name + ", not UTF-8") << naming(command, "/b\xff\xfe\x80/\xc3(");
        QTest::newRow(name + ", percent signs and words of the line")
            << naming(command, "/%41%zz v1 back-up wait=0 no-link");
        QTest::newRow(name + ", every byte but NUL") << naming(command, [] {
            std::string all;
            for (int byte = 1; byte < 256; ++byte)
                all += static_cast<char>(byte);
            return all;
        }());
        QTest::newRow(name + ", the longest that fits") << naming(command, longestFolder(command));
    }
    HandOverMessage items = naming(Command::Restore, "/home/u/b");
    items.items = {"com~apple~CloudDocs/a b.txt", "iCloud~x/item=%41 v1\n\xff"};
    QTest::newRow("restore of chosen items") << items;
}

void HandOverMessageTest::roundTrips() {
    QFETCH(HandOverMessage, message);
    const QByteArray line = message.serialize();
    QVERIFY(line.size() <= HandOverMessage::kMaxBytes);
    for (const char c : line)
        QVERIFY2(c > ' ' - 1 && c < 127, line.left(80).constData()); // one line of printable ASCII
    QVERIFY(line.startsWith("v1 "));
    int version = 0;
    const std::optional<HandOverMessage> parsed = HandOverMessage::parse(line, &version);
    QVERIFY2(parsed.has_value(), line.left(80).constData());
    QCOMPARE(version, HandOverMessage::kVersion);
    QVERIFY(*parsed == message);
}

void HandOverMessageTest::refusesWhatItDoesNotRead_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("version"); // what the line says it is, 0 when it says nothing readable
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("without a version (as before)") << QByteArray("back-up wait=0") << 0;
    QTest::newRow("a newer version") << QByteArray("v2 back-up wait=0") << 2;
    QTest::newRow("a newer version, other words") << QByteArray("v7 frobnicate") << 7;
    QTest::newRow("version with a leading zero") << QByteArray("v01 back-up wait=0") << 0;
    QTest::newRow("version in capitals") << QByteArray("V1 back-up wait=0") << 0;
    QTest::newRow("version alone") << QByteArray("v1") << 1;
    QTest::newRow("unknown command") << QByteArray("v1 frobnicate x") << 1;
    QTest::newRow("reopen is no command") << QByteArray("v1 reopen") << 1;
    QTest::newRow("back up without its wait") << QByteArray("v1 back-up") << 1;
    QTest::newRow("wait without seconds") << QByteArray("v1 back-up wait=") << 1;
    QTest::newRow("negative wait") << QByteArray("v1 back-up wait=-1") << 1;
    QTest::newRow("signed wait") << QByteArray("v1 back-up wait=+1") << 1;
    QTest::newRow("wait beyond an int") << QByteArray("v1 back-up wait=2147483648") << 1;
    QTest::newRow("wait not a number") << QByteArray("v1 back-up wait=5s") << 1;
    QTest::newRow("unknown word after the wait") << QByteArray("v1 back-up wait=5 yes") << 1;
    QTest::newRow("word after no-link") << QByteArray("v1 back-up wait=5 no-link no-link") << 1;
    QTest::newRow("backup folder before no-link") << QByteArray("v1 back-up wait=5 to=%2Fa no-link") << 1;
    QTest::newRow("backup folder empty") << QByteArray("v1 back-up wait=5 to=") << 1;
    QTest::newRow("backup folder not encoded") << QByteArray("v1 back-up wait=5 to=/a") << 1;
    QTest::newRow("two spaces") << QByteArray("v1 back-up  wait=5") << 1;
    QTest::newRow("trailing space") << QByteArray("v1 back-up wait=5 ") << 1;
    QTest::newRow("restore without a folder") << QByteArray("v1 restore") << 1;
    QTest::newRow("restore of an empty folder") << QByteArray("v1 restore ") << 1;
    QTest::newRow("restore of two folders") << QByteArray("v1 restore %2Fa %2Fb") << 1;
    QTest::newRow("folder not encoded") << QByteArray("v1 restore /home/u/b") << 1;
    QTest::newRow("folder badly encoded") << QByteArray("v1 delete %2Fa%zz") << 1;
    QTest::newRow("folder encoded in small letters") << QByteArray("v1 delete %2fa") << 1;
    QTest::newRow("delete with a line end") << QByteArray("v1 delete %2Fa\n") << 1;
    QTest::newRow("delete of an item") << QByteArray("v1 delete %2Fa item=b") << 1;
    QTest::newRow("item not encoded") << QByteArray("v1 restore %2Fa item=b/c") << 1;
    QTest::newRow("empty item") << QByteArray("v1 restore %2Fa item=") << 1;
    QTest::newRow("word that is no item") << QByteArray("v1 restore %2Fa items=b") << 1;
    QTest::newRow("longer than the line holds") << [] {
        HandOverMessage message;
        message.command = HandOverMessage::Command::Delete;
        message.folder = longestFolder(message.command) + "\xff";
        return message.serialize();
    }() << 1;
}

void HandOverMessageTest::refusesWhatItDoesNotRead() {
    QFETCH(QByteArray, line);
    QFETCH(int, version);
    int said = -1;
    QVERIFY(!HandOverMessage::parse(line, &said).has_value());
    QCOMPARE(said, version);
}

void HandOverMessageTest::repliesRoundTrip_data() {
    QTest::addColumn<HandOverReply>("reply");
    QTest::addColumn<QByteArray>("line");
    using Kind = HandOverReply::Kind;
    QTest::newRow("still running") << HandOverReply{Kind::StillRunning, 0} << QByteArray("running\n");
    QTest::newRow("busy") << HandOverReply{Kind::Busy, 0} << QByteArray("busy\n");
    QTest::newRow("exit 0") << HandOverReply{Kind::Exit, 0} << QByteArray("exit 0\n");
    QTest::newRow("exit 6") << HandOverReply{Kind::Exit, code(ExitStatus::FilesNotCopied)}
                            << "exit " + QByteArray::number(code(ExitStatus::FilesNotCopied)) + '\n';
    QTest::newRow("other version") << HandOverReply{Kind::OtherVersion, 1} << QByteArray("version 1\n");
}

void HandOverMessageTest::repliesRoundTrip() {
    QFETCH(HandOverReply, reply);
    QFETCH(QByteArray, line);
    QCOMPARE(reply.serialize(), line);
    const std::optional<HandOverReply> parsed = HandOverReply::parse(line.chopped(1));
    QVERIFY(parsed.has_value());
    QVERIFY(*parsed == reply);
}

void HandOverMessageTest::refusesMalformedReplies_data() {
    QTest::addColumn<QByteArray>("line");
    for (const char* line : {"", "exit", "exit ", "exit x", "exit -1", "exit 1 2", "running now", "Busy",
                             "version", "version v1", "reopen"})
        QTest::newRow(line) << QByteArray(line);
}

void HandOverMessageTest::refusesMalformedReplies() {
    QFETCH(QByteArray, line);
    QVERIFY(!HandOverReply::parse(line).has_value());
}

// The longest message goes through the real single instance as it is.
void HandOverMessageTest::longestMessageReachesTheWindow() {
    const Window window;
    QVERIFY(window.primary());
    const HandOverMessage message =
        naming(HandOverMessage::Command::Restore, longestFolder(HandOverMessage::Command::Restore));
    const HandOverAnswer answer = SingleInstance::handOverCommand(message);
    QCOMPARE(answer.status, std::optional<int>(0));
    QCOMPARE(answer.problem, QString());
    QVERIFY(window.taken().has_value());
    QVERIFY(*window.taken() == message);
}

// A command of a later version hears which version the window reads before its exit code, so that
// it can say why instead of guessing; the window takes nothing from it.
void HandOverMessageTest::otherVersionIsToldWhichOneTheWindowReads() {
    const Window window;
    QVERIFY(window.primary());
    QLocalSocket socket;
    socket.connectToServer(SingleInstance::serverName());
    QVERIFY(socket.waitForConnected(5000));
    socket.write("command v2 back-up wait=0 yes\n");
    QVERIFY(socket.waitForBytesWritten(5000));
    QByteArray heard;
    while (socket.state() == QLocalSocket::ConnectedState && socket.waitForReadyRead(30000))
        heard += socket.readAll();
    heard += socket.readAll();
    const QByteArray expected =
        HandOverReply{HandOverReply::Kind::OtherVersion, HandOverMessage::kVersion}.serialize() +
        HandOverReply{HandOverReply::Kind::Exit, code(ExitStatus::Failed)}.serialize();
    QCOMPARE(heard, expected);
    QVERIFY(!window.taken().has_value());
}

// The command sends its message in the single instance's line and says why when the window reads
// another version; other lines it does not know are passed over.
void HandOverMessageTest::commandSaysWhenTheWindowIsOfAnotherVersion_data() {
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("otherVersion");
    QTest::newRow("same version") << QByteArray("running\nexit 0\n") << 0 << false;
    QTest::newRow("unknown lines passed over") << QByteArray("hello\nexit 6\n") << 6 << false;
    QTest::newRow("another version") << QByteArray("version 2\nexit 1\n") << 1 << true;
}

void HandOverMessageTest::commandSaysWhenTheWindowIsOfAnotherVersion() {
    QFETCH(QByteArray, replies);
    QFETCH(int, status);
    QFETCH(bool, otherVersion);
    const OtherWindow window(replies);
    QVERIFY(window.ready());
    const HandOverMessage message = backUp(5, true);
    const HandOverAnswer answer = SingleInstance::handOverCommand(message);
    QCOMPARE(answer.status, std::optional<int>(status));
    QCOMPARE(answer.problem, otherVersion ? L("cliInstanceOtherVersion") : QString());
    QCOMPARE(window.heard(), "command " + message.serialize() + '\n');
}

QTEST_MAIN(HandOverMessageTest)
#include "HandOverMessage_test.moc"
