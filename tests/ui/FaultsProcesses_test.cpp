// Real processes: SIGTERM and SIGINT during each stage of a backup and a restore end the program as a
// quit answered Yes would (the copy stopped and waited for, an unfinished backup folder removed, or
// what a moment did not take of it left for the next start, exit status 0); a second instance started while
// the first backs up hands "reopen" over and exits without touching the catalogue; instances started all at
// once leave exactly one running; and a quit while a backup that is not kept is being removed ends the
// program at once, the rest of it left under its staging name for the next start.

#include "FaultsDriver.h"
#include "app/SingleInstance.h"
#include "common/SharingSetting.h"
#include "engine/BackupFolders.h"
#include "support/TempTree.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <csignal>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

using namespace stashwell;

using namespace faults;

namespace {

struct FileState {
    bool exists = false;
    QByteArray bytes;
    ino_t inode = 0;
    std::int64_t mtimeNs = 0;
    bool operator==(const FileState&) const = default;
};

FileState fileState(const QString& path) {
    FileState state;
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return state;
    state.exists = true;
    state.inode = st.st_ino;
    state.mtimeNs = std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        state.bytes = file.readAll();
    return state;
}

} // namespace

class FaultsProcessesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void terminationSignalQuitsCleanly_data();
    void terminationSignalQuitsCleanly();
    void realProgramEndsOnTerminationSignals_data();
    void realProgramEndsOnTerminationSignals();
    void secondInstanceWhileBackingUp_data();
    void secondInstanceWhileBackingUp();
    void simultaneousLaunchesLeaveOne();
    void quitDuringTheRemovalOfAnUnfinishedBackup();

private:
    fs::path icloud() const {
        return fs::path(QDir::homePath().toStdString()) / "Library" / "Mobile Documents";
    }
    fs::path docs() const { return icloud() / "com~apple~CloudDocs"; }
    void makeFiles(int folders, int filesPerFolder, const std::string& prefix);
    fs::path m_reference;
};

void FaultsProcessesTest::makeFiles(int folders, int filesPerFolder, const std::string& prefix) {
    for (int folder = 1; folder <= folders; ++folder) {
        const fs::path dir = docs() / (prefix + std::to_string(folder));
        fixture::makeDir(dir);
        for (int file = 1; file <= filesPerFolder; ++file)
            fixture::writeRandomFile(dir / ("f" + std::to_string(file)),
                                     static_cast<std::size_t>((file * 53) % 1500),
                                     static_cast<std::uint32_t>(folder * 10000 + file));
    }
}

void FaultsProcessesTest::initTestCase() {
    QVERIFY2(!driverPath().isEmpty() && QFile::exists(driverPath()),
             "STASHWELL_TEST_DRIVER names no program");
    QVERIFY2(!binaryPath().isEmpty() && QFile::exists(binaryPath()), "STASHWELL_BINARY names no program");
    fixture::buildStandardTree(icloud());
    // Files inside a ".DS_Store" folder are counted by the scan but never copied; without them the
    // driver can tell when the copy has done its last file.
    fs::remove_all(icloud() / "iCloud~com~example~notes" / ".DS_Store");
    // Folders and files for every stage to have work; each row holds the stage it aims at.
    makeFiles(20, 50, "folder");
    m_reference = referenceCopyOf(icloud());
    QVERIFY(!m_reference.empty());
    // The backup every restore below reads.
    Run run;
    QVERIFY(run.start({"--backup-now", "--quit-when-done"}));
    QVERIFY2(run.waitForExit(60000) && run.exitCode() == 0 && run.hasLine("finished 1"),
             qPrintable(run.transcript()));
}

void FaultsProcessesTest::terminationSignalQuitsCleanly_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("waitFor"); // the report after which the signals go
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QList<int>>("signalsSent");
    // The operation is held at the moment the signals aim at ("held STAGE"), so that they reach it there.
    const auto backup = [](const char* stage) { return QStringList{"--backup-now", "--hold", stage}; };
    const auto restore = [](const char* stage) { return QStringList{"--restore-row", "0", "--hold", stage}; };
    const QList<int> term{SIGTERM}, interrupt{SIGINT}, hangUp{SIGHUP};
    QTest::newRow("SIGTERM while idle") << QStringList{} << "launched" << 0 << term;
    QTest::newRow("SIGHUP while idle") << QStringList{} << "launched" << 0 << hangUp;
    QTest::newRow("SIGHUP while copying") << backup("copy") << "held copy" << 0 << hangUp;
    QTest::newRow("SIGTERM while scanning") << backup("scan") << "held scan" << 0 << term;
    QTest::newRow("SIGINT while scanning") << backup("scan") << "held scan" << 0 << interrupt;
    QTest::newRow("SIGTERM while copying") << backup("copy") << "held copy" << 0 << term;
    QTest::newRow("SIGINT while copying") << backup("copy") << "held copy" << 0 << interrupt;
    QTest::newRow("SIGTERM then SIGINT while copying")
        << backup("copy") << "held copy" << 0 << QList<int>{SIGTERM, SIGINT};
    QTest::newRow("SIGTERM while flushing") << backup("flush") << "held flush" << 0 << term;
    QTest::newRow("SIGTERM while pruning") << restore("prune") << "held prune" << 0 << term;
    QTest::newRow("SIGINT while restoring") << restore("copy") << "held copy" << 0 << interrupt;
    QTest::newRow("SIGTERM with the restore confirmation on screen")
        << QStringList{"--restore-row", "0", "--real-alerts"} << "alert" << 200 << term;
}

void FaultsProcessesTest::terminationSignalQuitsCleanly() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, waitFor);
    QFETCH(int, delayMs);
    QFETCH(QList<int>, signalsSent);
    const bool restoring = arguments.contains("--restore-row");
    if (restoring) {
        // Work for the restore: folders to prune and to bring back.
        fs::remove_all(docs() / "folder3");
        fs::remove_all(docs() / "folder17");
        fixture::makeDir(docs() / "not in the backup");
        fixture::writeFile(docs() / "not in the backup" / "x", "x");
    }
    // The copy must last beyond the signal: nothing of it is shared with the backup there.
    if (arguments.contains("--backup-now"))
        Settings(settingsFile()).setPreference(kShareUnchangedFilesKey, false);
    const SettingsState before = readSettings();
    const QStringList foldersBefore = folderNames(standardBackupRoot());
    const Tool icloudBefore = diffTrees(m_reference, icloud(), {".DS_Store", "alias to plan"});

    Run run;
    QVERIFY(run.start(arguments));
    QVERIFY2(run.waitForLine(waitFor), qPrintable(run.transcript()));
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    const QString phase = waitFor.startsWith("held") ? waitFor : run.lastPhase();
    for (int sig : signalsSent)
        run.signal(sig);
    QVERIFY2(run.waitForExit(30000), qPrintable(run.transcript()));
    QVERIFY2(run.exitCode() == 0 && run.hasLine("exit 0"), qPrintable(run.transcript()));
    qInfo("signalled in phase \"%s\"", qPrintable(phase));

    const SettingsState after = readSettings();
    QCOMPARE(after.status, QSettings::NoError);
    QVERIFY(!after.setAside);
    QVERIFY(after.backups.size() >= before.backups.size());
    for (qsizetype i = 0; i < before.backups.size(); ++i)
        QVERIFY(sameEntry(*before.backups.at(i), *after.backups.at(i)));
    // A backup stopped before its end leaves neither entry nor folder; one whose copy had already
    // finished when the signal came may be recorded, and is then complete.
    QStringList recordedNow;
    for (qsizetype i = before.backups.size(); i < after.backups.size(); ++i) {
        const Tool diff = diffTrees(m_reference, after.backups.at(i)->backupFolder);
        QVERIFY2(diff.exitCode == 0, qPrintable(diff.output));
        recordedNow << QString::fromStdString(
            fs::path(after.backups.at(i)->backupFolder).filename().string());
    }
    QStringList expectedFolders = foldersBefore + recordedNow;
    expectedFolders.sort();
    // What the quit's moment for removals did not take keeps its staging name, which the next start
    // removes.
    QStringList foldersAfter = folderNames(standardBackupRoot());
    QStringList leftovers;
    for (const QString& name : foldersAfter)
        if (isStagingName(name.toStdString()))
            leftovers << name;
    for (const QString& name : leftovers)
        foldersAfter.removeOne(name);
    QCOMPARE(foldersAfter, expectedFolders);
    if (!leftovers.isEmpty()) {
        Run next;
        QVERIFY(next.start({"--quit-when-done"}));
        QVERIFY2(next.waitForExit(60000) && next.exitCode() == 0, qPrintable(next.transcript()));
        QCOMPARE(folderNames(standardBackupRoot()), expectedFolders);
    }
    if (phase == "held scan" || phase == "held copy")
        QVERIFY2(recordedNow.isEmpty(), "a backup stopped during its scan or copy was recorded");
    // The backup a restore read is as it was.
    const Tool backupIntact = diffTrees(m_reference, before.backups.first()->backupFolder);
    QVERIFY2(backupIntact.exitCode == 0, qPrintable(backupIntact.output));
    if (waitFor == "alert") {
        // The confirmation was never answered: nothing was restored.
        const Tool icloudAfter = diffTrees(m_reference, icloud(), {".DS_Store", "alias to plan"});
        QCOMPARE(icloudAfter.output, icloudBefore.output);
    }
    if (restoring) {
        // Put the iCloud folder back for the next row.
        Run complete;
        QVERIFY(complete.start({"--restore-row", "0", "--quit-when-done"}));
        QVERIFY2(complete.waitForExit(60000) && complete.exitCode() == 0, qPrintable(complete.transcript()));
    }
}

void FaultsProcessesTest::realProgramEndsOnTerminationSignals_data() {
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void FaultsProcessesTest::realProgramEndsOnTerminationSignals() {
    QFETCH(int, sig);
    const QString socket = SingleInstance::serverName();
    QFile::remove(socket); // whatever an earlier row left
    Run program(binaryPath());
    QVERIFY(program.start({}));
    // The program listens for a second launch once it handles these signals.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket) || !program.running(), 30000);
    QVERIFY2(program.running(), qPrintable(program.transcript()));
    program.signal(sig);
    QVERIFY2(program.waitForExit(30000), "ended by the signal itself, not by quitting");
    QCOMPARE(program.exitCode(), 0);
    // It closed what it had opened on its way out.
    QVERIFY(!QFileInfo::exists(socket));
}

void FaultsProcessesTest::secondInstanceWhileBackingUp_data() {
    QTest::addColumn<bool>("realProgram");
    QTest::newRow("the real program started again") << true;
    QTest::newRow("a second driver asked to back up") << false;
}

void FaultsProcessesTest::secondInstanceWhileBackingUp() {
    QFETCH(bool, realProgram);
    // A backup long enough to start a second instance during it: large files, which cost a disk
    // little to make and to remove again.
    fixture::makeDir(docs() / "bulk");
    for (int i = 0; i < 6; ++i)
        if (!fs::exists(docs() / "bulk" / std::to_string(i)))
            fixture::writeFile(docs() / "bulk" / std::to_string(i),
                               std::string(24 << 20, static_cast<char>('a' + i)));
    const SettingsState before = readSettings();
    const QStringList foldersBefore = folderNames(standardBackupRoot());
    Run first;
    QVERIFY(first.start({"--backup-now", "--quit-when-done", "--hold", "copy"}));
    QVERIFY2(first.waitForLine("held copy"), qPrintable(first.transcript()));
    const FileState settingsBefore = fileState(settingsFile());

    Run second(realProgram ? binaryPath() : driverPath());
    QVERIFY(second.start(realProgram ? QStringList{} : QStringList{"--backup-now", "--quit-when-done"}));
    QVERIFY2(second.waitForExit(10000), qPrintable(second.transcript()));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(!second.hasLine("primary") && !second.hasLine("started"), qPrintable(second.transcript()));
    QVERIFY2(first.waitForLine("reopen", 5000), qPrintable(first.transcript()));
    const bool firstStillCopying = first.running() && !first.hasLine("finished");
    QVERIFY2(firstStillCopying,
             "the first backup ended before the second instance was done; the check says nothing");
    QVERIFY(fileState(settingsFile()) == settingsBefore);
    QCOMPARE(folderNames(standardBackupRoot()).size(), foldersBefore.size() + 1);

    first.release();
    QVERIFY2(first.waitForExit(120000) && first.exitCode() == 0, qPrintable(first.transcript()));
    const SettingsState after = readSettings();
    QCOMPARE(after.backups.size(), before.backups.size() + 1);
    QCOMPARE(folderNames(standardBackupRoot()).size(), foldersBefore.size() + 1);
}

void FaultsProcessesTest::simultaneousLaunchesLeaveOne() {
    // posix_spawn, not QProcess, so that the launches follow each other within a millisecond or so.
    const QByteArray program = QFile::encodeName(binaryPath());
    char* const argv[] = {const_cast<char*>(program.constData()), nullptr};
    const int rounds = 12, perRound = 8;
    int extraInstances = 0, handedOver = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<pid_t> pids;
        for (int i = 0; i < perRound; ++i) {
            pid_t pid = 0;
            QCOMPARE(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
            pids.push_back(pid);
        }
        // Those that are not the one instance hand over and exit; they are waited for until one is
        // left, however slow the machine (a second instance that stays is still there at the bound).
        std::vector<pid_t> running = pids;
        QDeadlineTimer bound(60000);
        while (running.size() > 1 && !bound.hasExpired()) {
            QTest::qSleep(20);
            std::vector<pid_t> still;
            for (pid_t pid : running) {
                int status = 0;
                if (::waitpid(pid, &status, WNOHANG) == 0) {
                    still.push_back(pid);
                    continue;
                }
                QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
                         "a second instance did not exit with status 0");
                ++handedOver;
            }
            running = still;
        }
        QVERIFY2(!running.empty(), "no instance kept running");
        extraInstances += static_cast<int>(running.size()) - 1;
        for (pid_t pid : running) {
            ::kill(pid, SIGTERM);
            int status = 0;
            QCOMPARE(::waitpid(pid, &status, 0), pid);
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
        }
    }
    qInfo("%d rounds of %d launches at once: %d handed over and exited, %d instances more than one kept "
          "running",
          rounds, perRound, handedOver, extraInstances);
    QCOMPARE(extraInstances, 0);
}

// A file larger than the program may write stops the copy, so that the backup is not kept; its
// removal is held where it begins (--hold remove), for as long as it is not told to stop, as a big
// tree would hold it. The quit tells it to.
void FaultsProcessesTest::quitDuringTheRemovalOfAnUnfinishedBackup() {
    const fs::path tooLarge = docs() / "too large";
    fixture::writeRandomFile(tooLarge, 2 * 1024 * 1024, 5);
    const QStringList foldersBefore = folderNames(standardBackupRoot());
    const SettingsState before = readSettings();
    rlimit limits{};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &limits), 0);
    const rlimit oneMiB{1024 * 1024, limits.rlim_max};
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &oneMiB), 0);
    Run run;
    const bool started = run.start({"--backup-now", "--hold", "remove"});
    ::setrlimit(RLIMIT_FSIZE, &limits);
    std::signal(SIGXFSZ, previous);
    QVERIFY(started);
    QVERIFY2(run.waitForLine("held remove", 60000), qPrintable(run.transcript()));
    run.signal(SIGTERM);
    QVERIFY2(run.waitForExit(30000), qPrintable(run.transcript()));
    QVERIFY2(run.exitCode() == 0 && run.hasLine("exit 0"), qPrintable(run.transcript()));
    qInfo("the program ended %lld ms after its removal was held",
          static_cast<long long>(run.line("exit")->ms - run.line("held remove")->ms));

    // Not listed, and left under its staging name, which no backup can have.
    QCOMPARE(readSettings().backups.size(), before.backups.size());
    QStringList added = folderNames(standardBackupRoot());
    for (const QString& name : foldersBefore)
        added.removeOne(name);
    QCOMPARE(added.size(), 1);
    QVERIFY2(isStagingName(added.first().toStdString()), qPrintable(added.first()));
    fs::remove(tooLarge);

    // The next start removes it.
    Run next;
    QVERIFY(next.start({"--quit-when-done"}));
    QVERIFY2(next.waitForExit(60000) && next.exitCode() == 0 && next.hasLine("tidied"),
             qPrintable(next.transcript()));
    QCOMPARE(folderNames(standardBackupRoot()), foldersBefore);
}

QTEST_GUILESS_MAIN(FaultsProcessesTest)
#include "FaultsProcesses_test.moc"
