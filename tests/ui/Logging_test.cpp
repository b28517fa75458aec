// The real program's log lines, by category: on standard error as "category: message" where no journal
// runs, and as journal entries (identifier, priority, category and path fields) where one does; debug
// lines only for a category QT_LOGGING_RULES switches on. The program runs in a mount namespace of its
// own (unshare), where /run/systemd/journal holds either nothing or this test's own socket, so that
// neither the machine's journal nor its absence decides what is seen.

#include "common/BackupEntry.h"
#include "common/Settings.h"
#include "engine/Log.h"
#include "support/TempTree.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <map>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {

using Fields = std::map<QByteArray, QByteArray>;

// Puts the journal folder of a tmpfs in the place of /run/systemd, with the socket $1 bound into it
// when given, then runs the rest of the command line.
const char* const kOwnJournal = R"(set -e
socket=$1; shift
if [ -d /run/systemd ]; then top=/run/systemd; else top=/run; fi
mount -t tmpfs -o mode=755 tmpfs "$top"
mkdir -p /run/systemd/journal
if [ -n "$socket" ]; then
  : > /run/systemd/journal/socket
  mount --bind "$socket" /run/systemd/journal/socket
fi
exec "$@")";

// One entry of the journal's native protocol: "KEY=VALUE\n" fields, or "KEY\n", the value's length
// as 64 bits little-endian, the value and "\n" for a value that holds a line break.
Fields parseEntry(const QByteArray& datagram) {
    Fields fields;
    qsizetype at = 0;
    while (at < datagram.size()) {
        const qsizetype end = datagram.indexOf('\n', at);
        if (end < 0)
            break;
        const QByteArray line = datagram.mid(at, end - at);
        at = end + 1;
        const qsizetype equals = line.indexOf('=');
        if (equals >= 0) {
            fields[line.left(equals)] = line.mid(equals + 1);
            continue;
        }
        quint64 length = 0;
        for (int i = 0; i < 8 && at + i < datagram.size(); ++i)
            length |= quint64(quint8(datagram[at + i])) << (8 * i);
        fields[line] = datagram.mid(at + 8, qsizetype(length));
        at += 8 + qsizetype(length) + 1;
    }
    return fields;
}

// A datagram socket at a path, as journald listens.
class JournalSocket {
public:
    explicit JournalSocket(const fs::path& path) : m_path(path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.native().size() >= sizeof address.sun_path)
            return;
        path.native().copy(address.sun_path, path.native().size());
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~JournalSocket() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool valid() const { return m_fd >= 0; }
    const fs::path& path() const { return m_path; }

    // Takes what has arrived; a sender blocks once a few datagrams wait, so this runs while it runs.
    void drain() {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n < 0)
                return;
            m_entries.push_back(parseEntry(QByteArray(buffer, n)));
        }
    }
    const std::vector<Fields>& entries() const { return m_entries; }

private:
    fs::path m_path;
    int m_fd = -1;
    std::vector<Fields> m_entries;
};

enum class Journal { Machine, None, Own };

// One user's folders, and the program run as that user.
class User {
public:
    User() : m_base(m_root.path()) {
        for (const char* folder : {"home", "config", "data", "runtime", "cache"})
            fs::create_directories(m_base / folder);
        fs::permissions(m_base / "runtime", fs::perms::owner_all);
    }

    fs::path home() const { return m_base / "home"; }
    fs::path iCloud() const { return home() / "Library" / "Mobile Documents"; }
    QString settingsFile() const {
        return QFile::decodeName((m_base / "config" / "Stashwell" / "Stashwell.conf").c_str());
    }
    fs::path socketPath() const { return m_base / "journal.socket"; }

    struct Result {
        int status = -1;
        QString err;
    };
    Result run(const QStringList& arguments, const QString& rules, Journal journal,
               JournalSocket* socket = nullptr) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL", "LC_MESSAGES", "LANGUAGE",
              "QT_LOGGING_RULES", "QT_FORCE_STDERR_LOGGING", "QT_MESSAGE_PATTERN"})
            environment.remove(QString::fromLatin1(name));
        environment.insert("LANG", "C.UTF-8");
        environment.insert("HOME", QFile::decodeName(home().c_str()));
        environment.insert("XDG_CONFIG_HOME", QFile::decodeName((m_base / "config").c_str()));
        environment.insert("XDG_DATA_HOME", QFile::decodeName((m_base / "data").c_str()));
        environment.insert("XDG_RUNTIME_DIR", QFile::decodeName((m_base / "runtime").c_str()));
        environment.insert("XDG_CACHE_HOME", QFile::decodeName((m_base / "cache").c_str()));
        if (!rules.isEmpty())
            environment.insert("QT_LOGGING_RULES", rules);

        QProcess process;
        process.setProcessEnvironment(environment);
        const QString program = qEnvironmentVariable("STASHWELL_BINARY");
        if (journal == Journal::Machine) {
            process.start(program, arguments);
        } else {
            const QString socketPath = socket ? QFile::decodeName(socket->path().c_str()) : QString();
            process.start("unshare", QStringList{"--user", "--map-root-user", "--mount", "sh", "-c",
                                                 kOwnJournal, "sh", socketPath, program} +
                                         arguments);
        }
        Result result;
        if (!process.waitForStarted(10000))
            return result;
        process.closeWriteChannel();
        QElapsedTimer waited;
        waited.start();
        while (!process.waitForFinished(20) && waited.elapsed() < 120000)
            if (socket)
                socket->drain();
        if (socket)
            socket->drain();
        result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.err = QString::fromLocal8Bit(process.readAllStandardError());
        return result;
    }

private:
    fixture::TempRoot m_root;
    fs::path m_base;
};

// What a scene makes the program do, once its user's folders are set up for it.
struct Scene {
    QStringList arguments;
    int status = 0; // the exit status of a run that did what the line is about
    fs::path path;  // the file its line is about
    QString failure;
};

Scene setUp(const QString& name, const User& user) {
    const fs::path note = user.iCloud() / "com~apple~CloudDocs" / "note.txt";
    fs::create_directories(note.parent_path());
    fixture::writeFile(note, "twelve bytes");
    if (name == QLatin1String("backup"))
        return {{"--back-up"}, 0, {}, {}};
    if (name == QLatin1String("delete an entry outside")) {
        // An entry edited to name a folder outside the backup folder: only the entry goes.
        const fs::path outside = user.home() / "precious";
        fixture::makeDir(outside);
        Settings prefs(user.settingsFile());
        if (!prefs.setBackups({std::make_shared<const BackupEntry>(
                BackupEntry{QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)), outside.string(), 4})}))
            return {{}, 0, {}, "the settings could not be written"};
        return {{"--delete", "2020-01-02 03:04:05", "--yes"}, 0, outside, {}};
    }
    if (name != QLatin1String("restore over a fifo"))
        return {{}, 0, {}, "no such scene"};
    // A fifo where the backup holds a file stays, which the engine logs; the restore says so at the
    // end (not every item restored).
    const User::Result backup = user.run({"--back-up"}, {}, Journal::Machine);
    const auto entries = Settings(user.settingsFile()).backups();
    if (backup.status != 0 || !entries || entries->size() != 1)
        return {{}, 0, {}, "no backup to restore: " + backup.err};
    fs::remove(note);
    fixture::makeFifo(note);
    return {{"--restore", QFile::decodeName(entries->first()->backupFolder.c_str()), "--yes"}, 6, note, {}};
}

QRegularExpression lineOf(const QString& pattern, const Scene& scene) {
    QString expression = pattern;
    expression.replace("{path}", QRegularExpression::escape(QFile::decodeName(scene.path.c_str())));
    return QRegularExpression(QLatin1Char('^') + expression + QLatin1Char('$'));
}

} // namespace

class LoggingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void toStandardError_data() { addLines(); }
    void toStandardError();
    void toJournal_data() { addLines(); }
    void toJournal();

private:
    static void addLines();

    bool m_namespaces = false;
};

void LoggingTest::initTestCase() {
    QVERIFY(QFileInfo(qEnvironmentVariable("STASHWELL_BINARY")).isExecutable());
    QProcess probe;
    probe.start("unshare", {"--user", "--map-root-user", "--mount", "true"});
    m_namespaces =
        probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    if (!m_namespaces)
        qInfo("no user and mount namespaces: the journal's socket cannot be replaced");
}

void LoggingTest::addLines() {
    QTest::addColumn<QString>("scene");
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QString>("category");
    QTest::addColumn<int>("priority");
    QTest::addColumn<QString>("message"); // a regular expression; {path} stands for the scene's file
    QTest::addColumn<bool>("written");

    const QString workers =
        QStringLiteral(R"(copy workers: \d+ of \d+ usable processors(, one for a rotating disk)?)");
    QTest::newRow("a warning of the catalogue, about a file")
        << "delete an entry outside"
        << ""
        << "stashwell.catalogue" << 4 << "not removing {path}: it is not inside the backup folder" << true;
    QTest::newRow("warnings of the catalogue switched off")
        << "delete an entry outside"
        << "stashwell.catalogue.warning=false"
        << "stashwell.catalogue" << 4 << "not removing {path}: it is not inside the backup folder" << false;
    QTest::newRow("a warning of the engine, from a restore's thread")
        << "restore over a fifo"
        << ""
        << "stashwell.engine" << 4
        << "left {path} as it is: a special file stands where the backup holds a file" << true;
    QTest::newRow("the engine's debug lines are off by default")
        << "backup"
        << ""
        << "stashwell.engine" << 7 << workers << false;
    QTest::newRow("the engine's debug lines switched on") << "backup"
                                                          << "stashwell.engine.debug=true"
                                                          << "stashwell.engine" << 7 << workers << true;
    QTest::newRow("the engine's debug lines stay off for another category's rule")
        << "backup"
        << "stashwell.operations.debug=true"
        << "stashwell.engine" << 7 << workers << false;
    QTest::newRow("the operations' debug lines are off by default")
        << "backup"
        << ""
        << "stashwell.operations" << 7 << "backup of .* begins" << false;
    QTest::newRow("every category's debug lines switched on")
        << "backup"
        << "stashwell.*.debug=true"
        << "stashwell.operations" << 7 << "backup of .* begins" << true;
}

// Without a journal, a line is "category: message" on standard error, as Qt writes its own there.
void LoggingTest::toStandardError() {
    QFETCH(QString, scene);
    QFETCH(QString, rules);
    QFETCH(QString, category);
    QFETCH(QString, message);
    QFETCH(bool, written);
    Journal journal = Journal::None;
    if (!m_namespaces) {
        if (QFileInfo::exists("/run/systemd/journal/socket"))
            QSKIP("a journal runs here and cannot be hidden from the program");
        journal = Journal::Machine;
    }
    User user;
    const Scene made = setUp(scene, user);
    QVERIFY2(made.failure.isEmpty(), qPrintable(made.failure));

    const User::Result result = user.run(made.arguments, rules, journal);
    // The run did what the line is about, so that a line not written is one left out.
    QVERIFY2(result.status == made.status, qPrintable(QString::number(result.status) + '\n' + result.err));
    const QRegularExpression line = lineOf(category + QStringLiteral(": ") + message, made);
    bool found = false;
    for (const QString& printed : result.err.split(QLatin1Char('\n')))
        found = found || line.match(printed).hasMatch();
    QVERIFY2(found == written, qPrintable(line.pattern() + QStringLiteral("\nin:\n") + result.err));
}

// Where a journal runs, the line is an entry of its own there, and standard error does not repeat it.
void LoggingTest::toJournal() {
    QFETCH(QString, scene);
    QFETCH(QString, rules);
    QFETCH(QString, category);
    QFETCH(int, priority);
    QFETCH(QString, message);
    QFETCH(bool, written);
    if (!LogWriter::journalSupported())
        QSKIP("built without libsystemd: every line goes to standard error");
    if (!m_namespaces)
        QSKIP("no user and mount namespaces: the journal's socket cannot be replaced");
    User user;
    const Scene made = setUp(scene, user);
    QVERIFY2(made.failure.isEmpty(), qPrintable(made.failure));
    JournalSocket socket(user.socketPath());
    QVERIFY(socket.valid());

    const User::Result result = user.run(made.arguments, rules, Journal::Own, &socket);
    QVERIFY2(result.status == made.status, qPrintable(QString::number(result.status) + '\n' + result.err));
    const QRegularExpression line = lineOf(message, made);
    const Fields* entry = nullptr;
    QStringList seen;
    for (const Fields& fields : socket.entries()) {
        const auto text = fields.find("MESSAGE");
        if (text == fields.end())
            continue;
        const QByteArray categoryField =
            fields.count("STASHWELL_CATEGORY") ? fields.at("STASHWELL_CATEGORY") : "";
        seen << QString::fromUtf8(categoryField + ": " + text->second);
        if (categoryField == category.toUtf8() && line.match(QString::fromUtf8(text->second)).hasMatch())
            entry = &fields;
    }
    QVERIFY2((entry != nullptr) == written,
             qPrintable(line.pattern() + QStringLiteral("\nin:\n") + seen.join('\n')));
    // No entry goes to standard error as well.
    QVERIFY2(!result.err.contains(category + QStringLiteral(": ")), qPrintable(result.err));
    if (!entry)
        return;
    QCOMPARE(entry->at("SYSLOG_IDENTIFIER"), QByteArray("stashwell"));
    QCOMPARE(entry->at("PRIORITY"), QByteArray::number(priority));
    if (made.path.empty())
        QVERIFY(!entry->count("STASHWELL_PATH"));
    else
        QCOMPARE(entry->at("STASHWELL_PATH"), QByteArray(made.path.c_str()));
}

QTEST_GUILESS_MAIN(LoggingTest)
#include "Logging_test.moc"
