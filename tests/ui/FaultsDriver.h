#pragma once
// What the fault tests share: a run of the test driver (the real program taking commands from its
// command line, tests/driver) or of the real program, read line by line with the moment each line
// arrived; and the outside checks of what such a run left behind (diff of trees, the settings file
// as QSettings reads it).

#include "common/Environment.h"
#include "common/Settings.h"
#include "support/TempTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace stashwell;

namespace faults {

namespace fs = std::filesystem;

inline QString driverPath() {
    return qEnvironmentVariable("STASHWELL_TEST_DRIVER");
}
inline QString binaryPath() {
    return qEnvironmentVariable("STASHWELL_BINARY");
}
inline QString settingsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Stashwell/Stashwell.conf");
}
inline QString text(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// The environment of a terminal without a desktop, in English.
inline QProcessEnvironment noDisplay() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return environment;
}

struct Line {
    qint64 ms; // when it was written, from the start of the program (as it says), else when it was read
    QString text;
};

// One run of a program, its standard output kept as lines.
class Run {
public:
    explicit Run(const QString& program = driverPath()) : m_program(program) {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    }
    ~Run() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    void setEnvironment(const QProcessEnvironment& env) { m_process.setProcessEnvironment(env); }

    bool start(const QStringList& arguments, const QString& program = {}) {
        m_clock.start();
        m_process.start(program.isEmpty() ? m_program : program, arguments);
        return m_process.waitForStarted(10000);
    }
    qint64 pid() const { return m_process.processId(); }
    qint64 elapsed() const { return m_clock.elapsed(); }

    // Waits until a line starting with prefix has arrived; answers whether it did.
    bool waitForLine(const QString& prefix, int timeoutMs = 30000) {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            if (hasLine(prefix))
                return true;
            const qint64 left = timeoutMs - waited.elapsed();
            if (left <= 0 || m_process.state() == QProcess::NotRunning)
                return hasLine(prefix);
            m_process.waitForReadyRead(static_cast<int>(std::min<qint64>(left, 100)));
            readLines();
        }
    }
    std::optional<Line> line(const QString& prefix) const {
        for (const Line& l : m_lines)
            if (l.text.startsWith(prefix))
                return l;
        return std::nullopt;
    }
    bool hasLine(const QString& prefix) const { return line(prefix).has_value(); }
    QStringList linesStartingWith(const QString& prefix) const {
        QStringList found;
        for (const Line& l : m_lines)
            if (l.text.startsWith(prefix))
                found << l.text;
        return found;
    }
    const std::vector<Line>& lines() const { return m_lines; }
    QString transcript() const {
        QStringList all;
        for (const Line& l : m_lines)
            all << QStringLiteral("%1 %2").arg(l.ms).arg(l.text);
        return all.join(QLatin1Char('\n')) + QStringLiteral("\nstderr: ") + QString::fromLocal8Bit(m_stderr);
    }

    void signal(int sig) { ::kill(static_cast<pid_t>(m_process.processId()), sig); }
    // Lets a run started with --hold go on from the moment it is held at (the driver waits for a line).
    void release() {
        m_process.write("\n");
        m_process.waitForBytesWritten(10000);
    }
    // Waits for the end; answers whether it ended by itself (not by a signal) within the time.
    bool waitForExit(int timeoutMs = 30000) {
        QElapsedTimer waited;
        waited.start();
        while (m_process.state() != QProcess::NotRunning && waited.elapsed() < timeoutMs) {
            m_process.waitForFinished(100);
            readLines();
        }
        readLines();
        return m_process.state() == QProcess::NotRunning && m_process.exitStatus() == QProcess::NormalExit;
    }
    // QProcess learns of the end only while it is waited for, so this looks without waiting.
    bool running() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.waitForFinished(0);
            readLines();
        }
        return m_process.state() != QProcess::NotRunning;
    }
    int exitCode() const { return m_process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }

    // The last phase the run reported: "launched", "started", "phase copy", "phase record", "finished".
    QString lastPhase() const {
        QString phase = QStringLiteral("not launched");
        for (const Line& l : m_lines) {
            for (const char* p : {"launched", "started", "phase copy", "phase record", "finished"})
                if (l.text.startsWith(QLatin1String(p)))
                    phase = QString::fromLatin1(p);
        }
        return phase;
    }

private:
    void readLines() {
        m_stderr += m_process.readAllStandardError();
        m_pending += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            QString text = QString::fromUtf8(m_pending.left(end));
            qint64 ms = m_clock.elapsed();
            const qsizetype tab = text.lastIndexOf(QLatin1Char('\t'));
            bool stamped = false;
            if (tab >= 0) {
                const qint64 said = text.mid(tab + 1).toLongLong(&stamped);
                if (stamped) {
                    ms = said;
                    text.truncate(tab);
                }
            }
            m_lines.push_back({ms, text});
            m_pending.remove(0, end + 1);
        }
    }

    QString m_program;
    QProcess m_process;
    QElapsedTimer m_clock;
    QByteArray m_pending;
    QByteArray m_stderr;
    std::vector<Line> m_lines;
};

struct Result {
    int status = -1;
    QString out;
    QString err;
    QString all() const {
        return QStringLiteral("status %1\nstdout:\n%2\nstderr:\n%3").arg(status).arg(out, err);
    }
};

// Runs the program to its end; the event loop keeps running meanwhile (a server of this process may
// have to answer it).
inline Result runProgram(const QStringList& arguments, const QByteArray& input = {},
                         const QString& program = binaryPath()) {
    QProcess process;
    process.setProcessEnvironment(noDisplay());
    process.start(program, arguments);
    Result result;
    if (!process.waitForStarted(10000))
        return result;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    QElapsedTimer waited;
    waited.start();
    while (process.state() != QProcess::NotRunning && waited.elapsed() < 120000) {
        QCoreApplication::processEvents();
        process.waitForFinished(20);
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// The bytes of the file at path; empty when it cannot be read.
inline QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Tool {
    int exitCode;
    QString output;
};

inline Tool tool(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000))
        return {-1, QStringLiteral("timed out")};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

// diff -r without following links; excluded are names (diff -x) left out on both sides.
inline Tool diffTrees(const fs::path& a, const fs::path& b, const QStringList& excludedNames = {}) {
    QStringList args{QStringLiteral("-r"), QStringLiteral("--no-dereference")};
    for (const QString& name : excludedNames)
        args << QStringLiteral("-x") << name;
    args << text(a) << text(b);
    return tool(QStringLiteral("diff"), args);
}

// A copy (cp -a) of the iCloud folder in the home folder, less what a backup of the standard tree
// leaves out: what every backup and restore of it must equal. Empty when the copy failed.
inline fs::path referenceCopyOf(const fs::path& icloud) {
    const fs::path reference = fs::path(QDir::homePath().toStdString()) / "reference";
    if (tool(QStringLiteral("cp"), {QStringLiteral("-a"), text(icloud), text(reference)}).exitCode != 0)
        return {};
    for (const std::string& excluded : fixture::standardTreeExcluded())
        fs::remove_all(reference / excluded);
    return reference;
}

// Folder modes and names, from find, for the comparison diff does not make.
inline QString folderModes(const fs::path& root) {
    return tool(QStringLiteral("sh"),
                {QStringLiteral("-c"), QStringLiteral("cd '%1' && find . -mindepth 1 -type d ! -name "
                                                      ".DS_Store -printf '%P %m\\n' | LC_ALL=C sort")
                                           .arg(text(root))})
        .output;
}

// The settings file as a new launch reads it: parseable, not set aside, and its catalogue.
struct SettingsState {
    bool exists = false;
    QSettings::Status status = QSettings::NoError;
    bool setAside = false;
    QList<BackupEntryRef> backups;
};

inline SettingsState readSettings(const QString& file = settingsFile()) {
    SettingsState state;
    state.exists = QFile::exists(file);
    {
        QSettings raw(file, QSettings::IniFormat);
        state.status = raw.status();
    }
    // Settings sets a damaged file aside on opening; on a copy, so that the original stays.
    const QString copy = file + QStringLiteral(".probe");
    QFile::remove(copy);
    if (state.exists)
        QFile::copy(file, copy);
    Settings prefs(copy);
    state.setAside = !prefs.corruptCopyPath().isEmpty();
    state.backups = prefs.backups().value_or(QList<BackupEntryRef>{});
    if (!prefs.corruptCopyPath().isEmpty())
        QFile::remove(prefs.corruptCopyPath());
    QFile::remove(copy);
    return state;
}

inline bool sameEntry(const BackupEntry& a, const BackupEntry& b) {
    return a.backupDate == b.backupDate && a.backupFolder == b.backupFolder && a.backupSize == b.backupSize;
}

// The folders directly inside folder, by name.
inline QStringList folderNames(const fs::path& folder) {
    QStringList names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names << QString::fromStdString(e.path().filename().string());
    names.sort();
    return names;
}

// A home, settings, data and runtime folders of nobody's own under /tmp (outside the test's own
// folder, which only root may enter), for runs of the driver as nobody; removed again at the end.
struct NobodyHome {
    QString base, home, config, data, runtime;
    fs::path docs; // the iCloud Drive container, made empty

    // Answers why it cannot be had, or an empty string.
    QString make() {
        if (::geteuid() != 0 || tool(QStringLiteral("setpriv"),
                                     {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                      QStringLiteral("--clear-groups"), QStringLiteral("true")})
                                        .exitCode != 0)
            return QStringLiteral("needs root and setpriv to run the program as nobody");
        QByteArray pattern("/tmp/stashwell-nobody-XXXXXX");
        if (!::mkdtemp(pattern.data()))
            return QStringLiteral("mkdtemp failed");
        base = QString::fromLocal8Bit(pattern);
        home = base + QStringLiteral("/home");
        config = base + QStringLiteral("/config");
        data = base + QStringLiteral("/data");
        runtime = base + QStringLiteral("/runtime");
        docs = fs::path(home.toStdString()) / "Library" / "Mobile Documents" / "com~apple~CloudDocs";
        std::error_code ec;
        fs::create_directories(docs, ec);
        for (const QString& dir : {config + QStringLiteral("/Stashwell"), data + QStringLiteral("/Stashwell"),
                                   runtime, base + QStringLiteral("/cache")})
            fs::create_directories(dir.toStdString(), ec);
        ::chmod(pattern.constData(), 0755);
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        return chownToNobody(base) ? QString() : QStringLiteral("chown to nobody failed");
    }
    ~NobodyHome() {
        if (!base.isEmpty())
            tool(QStringLiteral("rm"), {QStringLiteral("-rf"), base});
    }
    static bool chownToNobody(const QString& path) {
        return tool(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("nobody:nogroup"), path})
                   .exitCode == 0;
    }
    QString settingsFile() const { return config + QStringLiteral("/Stashwell/Stashwell.conf"); }

    // Starts the driver as nobody with these folders as its own.
    bool start(Run& run, const QStringList& arguments) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        env.insert(QStringLiteral("XDG_DATA_HOME"), data);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), base + QStringLiteral("/cache"));
        env.insert(QStringLiteral("TMPDIR"), base);
        run.setEnvironment(env);
        return run.start(QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                                     QStringLiteral("--clear-groups"), driverPath()} +
                             arguments,
                         QStringLiteral("setpriv"));
    }
};

} // namespace faults
