// The real program's commands, run as a script or a user would run them, without a display: the exit
// codes of each outcome, the progress on a terminal (a pty) and in a pipe, SIGINT and SIGTERM during
// a backup's copy, the list as text and as JSON, a restore previewed, declined and done, a removal by
// the window's rules, the hand-over to a running window and a window started during a command, and
// the backup disk told low when the keeping rule cannot free the space asked for.

#include "FaultsDriver.h"
#include "app/SingleInstance.h"
#include "catalogue/KeepingRule.h"
#include "common/Environment.h"
#include "common/Formatting.h"
#include "common/Localizer.h"
#include "common/Settings.h"
#include "common/SharingSetting.h"
#include "common/TrashSetting.h"
#include "engine/BackupFolders.h"
#include "engine/SharedFiles.h"
#include "operations/ExitStatus.h"
#include "support/TempTree.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QUrl>
#include <chrono>
#include <csignal>
#include <sys/mount.h>
#include <thread>

using namespace stashwell;

using namespace faults;

namespace {

// Runs the program on a terminal of its own (a pty, through script(1)); input is typed into it.
Result runOnTerminal(const QStringList& arguments, const QByteArray& input = {}) {
    // script hands the command to a shell, so each argument is put in single quotes: a date such
    // as "2020-01-02 03:04:05" stays one argument. No path or argument passed here may contain a
    // single quote itself.
    QString command = QStringLiteral("'") + binaryPath() + QStringLiteral("'");
    for (const QString& argument : arguments)
        command += QStringLiteral(" '") + argument + QStringLiteral("'");
    // With -e, script returns the program's own exit code, without which each run would look
    // successful. -q drops script's own messages, -f flushes the output at once, and the
    // typescript goes to /dev/null. On a pty stdout and stderr are one stream, so everything the
    // program prints arrives in out and err says nothing about it.
    return runProgram({QStringLiteral("-qefc"), command, QStringLiteral("/dev/null")}, input,
                      QStringLiteral("script"));
}

// A file with its folders.
void put(const fs::path& path, const std::string& bytes) {
    // Folders that already exist are left alone, so a test can call this repeatedly for files in
    // the same folder.
    fs::create_directories(path.parent_path());
    fixture::writeFile(path, bytes);
}

// The iCloud folder's items with their times; nothing when it is not there.
std::vector<QByteArray> listing(const fs::path& folder) {
    // Some tests remove the folder first. An empty listing before and after then compares equal,
    // which also shows that the program did not create the folder.
    return fs::exists(folder) ? fixture::findListing(folder) : std::vector<QByteArray>{};
}

// The path lies under the home folder of this process, which the program inherits through
// noDisplay(). The test that runs as another user has its own paths.
fs::path icloud() {
    return fs::path(QFile::encodeName(QDir::homePath()).toStdString()) / "Library" / "Mobile Documents";
}
fs::path docs() {
    return icloud() / "com~apple~CloudDocs";
}

QList<BackupEntryRef> catalogue() {
    Settings prefs(settingsFile());
    return prefs.backups().value_or(QList<BackupEntryRef>{});
}

// Large files, which cost a disk little to make and keep a copy running long enough to act during it.
void makeBulk() {
    // Eight files of 32 MiB each, 256 MiB in all. Each is filled with its own letter, from a to h,
    // so no two have the same contents.
    for (int i = 0; i < 8; ++i)
        put(docs() / "bulk" / std::to_string(i), std::string(32 << 20, static_cast<char>('a' + i)));
}

// The commands run in this time zone while it lives: local time then differs from UTC.
class TimeZoneSet {
public:
    explicit TimeZoneSet(const char* zone) { qputenv("TZ", zone); }
    ~TimeZoneSet() { qunsetenv("TZ"); }
};

// A process that the application sees as the application org.example.Writer, as a desktop starts it.
class WriterApplication {
public:
    WriterApplication() {
        // The shell writes its own process id into the variable and then replaces itself with
        // sleep through exec. The id stays the same, so the variable names the very process that
        // carries it. Without exec, sleep would run under another id than the one announced.
        m_process.start(
            QStringLiteral("sh"),
            {QStringLiteral("-c"),
             QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.example.Writer.desktop "
                            "GIO_LAUNCHED_DESKTOP_FILE_PID=$$ exec sleep 600")});
        m_process.waitForStarted(10000);
    }
    ~WriterApplication() {
        // Waiting after the kill makes sure the process is gone when the destructor returns. Tests
        // rely on this when they end the application and expect the next step to find it no longer
        // running.
        m_process.kill();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
};

// Reads the run's output until its transcript holds text.
bool waitForText(Run& run, const QString& text) {
    // At most 600 rounds of 50 ms, about 30 seconds.
    for (int i = 0; i < 600; ++i) {
        // Taken before the transcript is searched. If the program has just ended, its last output
        // is still looked at once before the wait gives up.
        const bool running = run.running();
        if (run.transcript().contains(text))
            return true;
        if (!running)
            return false;
        QTest::qWait(50);
    }
    return false;
}

// Whether the process pid waits for a file lock (the kernel lists waiters with "->").
bool waitForLockWaiter(qint64 pid) {
    // The spaces around the number keep process 123 from matching a line about process 1234.
    const QString own = QStringLiteral(" %1 ").arg(pid);
    for (int i = 0; i < 600; ++i) {
        // Opened again in each round, because the kernel writes the list at the time of reading.
        // The wait lasts about 30 seconds at most.
        QFile locks(QStringLiteral("/proc/locks"));
        if (locks.open(QIODevice::ReadOnly))
            for (const QString& line : QString::fromLatin1(locks.readAll()).split(QLatin1Char('\n')))
                if (line.contains(QLatin1String("->")) && line.contains(own))
                    return true;
        QTest::qWait(50);
    }
    return false;
}

} // namespace

class FaultsCommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void exitCodes_data();
    void exitCodes();
    void waitsForApplicationsThenBacksUp();
    void filesNotCopiedStillRecordTheBackup();
    void progressOnATerminalAndInAPipe();
    void signalDuringCopyRemovesTheBackup_data();
    void signalDuringCopyRemovesTheBackup();
    void listAndJson();
    void restorePreviewDeclineAndDo();
    void restoreNamesTheHiddenItemsItLeaves();
    void restoreOnlyChosenItems();
    void restoreChosenItemsElsewhere();
    void chosenPathsAreChecked_data();
    void chosenPathsAreChecked();
    void restoreKeepsWhatItReplacesInTheTrash();
    void pinKeepsABackupFromDeletion();
    void deleteByTheWindowsRules();
    void handedOverToTheRunningWindow();
    void noLinkCopiesEveryFile();
    void lowBackupDiskIsTold();
    void restoreAndDeleteHandedOver();
    void restoreOfItemsHandedOver();
    void handOverNamesOnlyTheWindowsCatalogue_data();
    void handOverNamesOnlyTheWindowsCatalogue();
    void windowStartedDuringACommandWaits();
    void helpNamesTheExitCodes();
    void commandsTidyTheBackupRootFirst_data();
    void commandsTidyTheBackupRootFirst();
    void deleteAsksOnATerminal_data();
    void deleteAsksOnATerminal();
    void printedDatesNameTheBackup_data();
    void printedDatesNameTheBackup();

private:
    void mountSmallBackupDisk();
    // Tells cleanup() that a file system lies over the backup root and must be taken off before
    // the folder can be removed.
    bool m_mounted = false;
};

void FaultsCommandLineTest::init() {
    // Loads the texts for L(), which the tests and their data rows compare with what the program
    // prints.
    Localizer::chooseUserLanguage();
    // Two files of 5 and 6 bytes. Later tests count on this: 11 bytes in all for a first backup,
    // and 5 bytes for a restore that brings back only a.txt. Changing the contents changes those
    // expected numbers.
    put(docs() / "Docs" / "a.txt", "alpha");
    put(docs() / "Docs" / "b.txt", "bravo!");
}

void FaultsCommandLineTest::cleanup() {
    // The unmount comes first because a folder that is a mount point cannot be removed. MNT_DETACH
    // takes it out of the tree even if something still uses it.
    if (m_mounted)
        ::umount2(standardBackupRoot().c_str(), MNT_DETACH);
    m_mounted = false;
    // With an error code remove_all does not throw, so cleanup goes on when a test has already
    // removed a folder. It also removes the plain file that one row puts in place of the backup
    // root.
    std::error_code ignored;
    fs::remove_all(standardBackupRoot(), ignored);
    fs::remove_all(icloud(), ignored);
    // The catalogue lives in this file. Left in place, its entries would be counted by the next
    // test, which expects to start with none.
    QFile::remove(settingsFile());
}

void FaultsCommandLineTest::mountSmallBackupDisk() {
    fs::create_directories(standardBackupRoot());
    // A file system of 1 MiB is full long before the 4 MiB file of the caller fits. Mounting needs
    // root rights, and the flag is set only once the mount has succeeded.
    QVERIFY2(::mount("tmpfs", standardBackupRoot().c_str(), "tmpfs", 0, "size=1m") == 0,
             "we are root: a tmpfs mounts");
    m_mounted = true;
}

void FaultsCommandLineTest::exitCodes_data() {
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("message"); // a text the command must print on stderr
    const QStringList backUp{"--back-up"};
    QTest::newRow("done") << "" << backUp << code(ExitStatus::Done) << L("noticeBackupDone");
    QTest::newRow("no iCloud folder") << "no iCloud folder" << backUp << code(ExitStatus::ICloudFolderMissing)
                                      << L("alertNotAvailableiCloudInYosemiteWarningMessage");
    QTest::newRow("no iCloud Drive folder")
        << "no iCloud Drive folder" << backUp << code(ExitStatus::ICloudFolderMissing)
        << L("alertiCloudDriveRequiredMessage");
    QTest::newRow("not enough space") << "small disk" << backUp << code(ExitStatus::NotEnoughSpace)
                                      << L("alertNotEnoughDiskSpaceWarningMessage");
    QTest::newRow("application that uses iCloud running")
        << "writer" << backUp << code(ExitStatus::ApplicationsRunning)
        << L("cliApplicationsStillRunning").section("%1", 0, 0) + "org.example.Writer";
    QTest::newRow("backup folder cannot be made")
        << "backup root is a file" << backUp << code(ExitStatus::NotWritten)
        << L("alertBackupFolderNotCreatedMessage");
    QTest::newRow("another command holds the lock")
        << "locked" << backUp << code(ExitStatus::Busy) << L("cliBusy");
    QTest::newRow("restore of no such backup")
        << "" << QStringList{"--restore", "1999-01-01 00:00:00", "--yes"} << code(ExitStatus::BackupNotFound)
        << L("cliNoSuchBackup").arg("1999-01-01 00:00:00");
    QTest::newRow("delete of no such backup")
        << "" << QStringList{"--delete", "nothing"} << code(ExitStatus::BackupNotFound)
        << L("cliNoSuchBackup").arg("nothing");
    QTest::newRow("restore declined: no terminal to ask on")
        << "backed up" << QStringList{"--restore", "BACKUP"} << code(ExitStatus::Canceled)
        << L("cliRestoreNeedsYes");
}

void FaultsCommandLineTest::exitCodes() {
    QFETCH(QString, setUp);
    QFETCH(QStringList, arguments);
    QFETCH(int, expected);
    QFETCH(QString, message);
    // Both objects are declared outside the conditions below so that they live until the function
    // ends. The application keeps running, and the lock stays held, during the run that is
    // checked.
    std::unique_ptr<WriterApplication> writer;
    SingleInstance lock;
    if (setUp == QLatin1String("no iCloud folder"))
        fs::remove_all(icloud());
    if (setUp == QLatin1String("no iCloud Drive folder"))
        fs::remove_all(docs());
    if (setUp == QLatin1String("small disk")) {
        // The file put into iCloud has 4 MiB and the disk for the backups 1 MiB, so the backup
        // cannot fit.
        mountSmallBackupDisk();
        put(docs() / "big", std::string(4 << 20, 'x'));
    }
    if (setUp == QLatin1String("writer")) {
        // The folder has the application's name with tildes for the dots, which is how
        // org.example.Writer is expected to be recognised as one that uses iCloud.
        fs::create_directories(icloud() / "iCloud~org~example~Writer");
        writer = std::make_unique<WriterApplication>();
    }
    if (setUp == QLatin1String("backup root is a file")) {
        fs::create_directories(standardBackupRoot().parent_path());
        put(standardBackupRoot(), "not a folder");
    }
    // This process takes the lock itself, in the way a command does, and keeps it while the
    // program runs.
    if (setUp == QLatin1String("locked"))
        QVERIFY(lock.becomePrimaryForCommand());
    if (setUp == QLatin1String("backed up")) {
        // The backup made here must succeed first, since the row needs an existing backup to
        // decline. The replacement respects case, so only the placeholder is changed.
        QCOMPARE(runProgram({"--back-up"}).status, 0);
        QCOMPARE(catalogue().size(), 1);
        arguments.replaceInStrings("BACKUP", QFile::decodeName(catalogue().first()->backupFolder.c_str()));
    }
    // Taken after the state is prepared, so that only changes made by the program can show up as a
    // difference at the end.
    const std::vector<QByteArray> icloudBefore = listing(icloud());

    const Result result = runProgram(arguments);
    QVERIFY2(result.status == expected, qPrintable(result.all()));
    QVERIFY2(result.err.contains(message), qPrintable(result.all()));
    // Also true for the usage rows that begin with this option. They go through the second branch
    // below, which checks that a refused command line left no entry and no folder.
    const bool backUp = arguments.first() == QLatin1String("--back-up");
    if (backUp && expected == 0) {
        // A backup the window then lists: its entry, its dated folder, its files.
        QCOMPARE(catalogue().size(), 1);
        // The folder must lie directly inside the backup root, since only such a folder is removed
        // by a later delete.
        const fs::path folder(catalogue().first()->backupFolder);
        QCOMPARE(folder.parent_path(), standardBackupRoot());
        QCOMPARE(fixture::readFile(folder / "com~apple~CloudDocs" / "Docs" / "b.txt"), std::string("bravo!"));
    } else if (backUp && setUp != QLatin1String("backup root is a file")) {
        // Refused or failed: no entry and nothing left in the backup root.
        QVERIFY(catalogue().isEmpty());
        // The root may be absent or empty, depending on how far the command got. On the small disk
        // it exists in any case, as the mount point, and must then hold no remains of the failed
        // copy.
        QVERIFY2(!fs::exists(standardBackupRoot()) || folderNames(standardBackupRoot()).isEmpty(),
                 qPrintable(folderNames(standardBackupRoot()).join(' ')));
    }
    QCOMPARE(listing(icloud()), icloudBefore); // no command but a restore writes there
}

// With --wait, the backup waits for the application to quit, names it, and then runs.
void FaultsCommandLineTest::waitsForApplicationsThenBacksUp() {
    fs::create_directories(icloud() / "iCloud~org~example~Writer");
    auto writer = std::make_unique<WriterApplication>();
    // The program's command line in the test driver, which sees only the applications this test started.
    Run command;
    command.setEnvironment(noDisplay());
    QVERIFY(command.start({"--back-up", "--wait", "120"}));
    // The message comes on stderr; stdout stays empty until the copy.
    QVERIFY2(waitForText(command, L("cliWaitingForApplications").arg("org.example.Writer")),
             qPrintable(command.transcript()));
    QVERIFY2(command.running() && catalogue().isEmpty(), qPrintable(command.transcript()));
    writer.reset();
    QVERIFY2(command.waitForExit(60000), qPrintable(command.transcript()));
    QVERIFY2(command.exitCode() == 0, qPrintable(command.transcript()));
    QCOMPARE(catalogue().size(), 1);
}

// Run as a user who may not read one of the files: the backup is made and recorded, the file named,
// and the code says that something is missing.
void FaultsCommandLineTest::filesNotCopiedStillRecordTheBackup() {
    NobodyHome nobody;
    if (const QString why = nobody.make(); !why.isEmpty())
        QSKIP(qPrintable(why));
    put(nobody.docs / "Docs" / "readable.txt", "r");
    put(nobody.docs / "Docs" / "secret.txt", "s");
    QVERIFY(NobodyHome::chownToNobody(nobody.base));
    QVERIFY(::chmod((nobody.docs / "Docs" / "secret.txt").c_str(), 0) == 0);
    QProcessEnvironment environment = noDisplay();
    environment.insert(QStringLiteral("HOME"), nobody.home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), nobody.config);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), nobody.data);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), nobody.runtime);
    environment.insert(QStringLiteral("TMPDIR"), nobody.base);
    Run run(QStringLiteral("setpriv"));
    run.setEnvironment(environment);
    QVERIFY(run.start({"--reuid=nobody", "--regid=nogroup", "--clear-groups", binaryPath(), "--back-up"}));
    QVERIFY2(run.waitForExit(60000), qPrintable(run.transcript()));
    QVERIFY2(run.exitCode() == code(ExitStatus::FilesNotCopied), qPrintable(run.transcript()));
    QVERIFY2(run.transcript().contains(Localizer::localizedStringForCount("alertFilesNotCopiedMessage", 1)),
             qPrintable(run.transcript()));
    QVERIFY2(run.transcript().contains(QFile::decodeName((nobody.docs / "Docs" / "secret.txt").c_str())),
             qPrintable(run.transcript()));
    Settings prefs(nobody.settingsFile());
    QCOMPARE(prefs.backups().value_or(QList<BackupEntryRef>{}).size(), 1);
}

void FaultsCommandLineTest::progressOnATerminalAndInAPipe() {
    // 40 files of 1000 bytes beside the two from init() make 42 files and 40 * 1000 + 11 = 40011
    // bytes, the numbers in the last progress line.
    for (int i = 0; i < 40; ++i)
        put(docs() / "many" / std::to_string(i), std::string(1000, 'm'));
    const QString total = fileStyleByteCount(40 * 1000 + 11);
    const QString last = L("cliProgress").arg(42).arg(42).arg(total, total);

    // Run through a pty, so that the program finds a terminal on its output. The sequence looked
    // for below goes back to the start of the line and clears it to the end before the new count.
    const Result terminal = runOnTerminal({"--back-up"});
    QVERIFY2(terminal.status == 0, qPrintable(terminal.all()));
    // Updated in place: each count rewrites the line.
    QVERIFY2(terminal.out.contains(QStringLiteral("\r\033[K") + last), qPrintable(terminal.all()));

    // The second backup shares unchanged files with the first, yet it is expected to count the
    // same 42 files and the same total.
    const Result pipe = runProgram({"--back-up"});
    QVERIFY2(pipe.status == 0, qPrintable(pipe.all()));
    // Output into a pipe ends up in logs and other programs, where a carriage return or an escape
    // sequence would be noise. Each count is a line of its own instead.
    QVERIFY2(!pipe.out.contains(QLatin1Char('\r')) && !pipe.out.contains(QLatin1Char('\033')),
             qPrintable(pipe.all()));
    const QStringList lines = pipe.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.last(), last);
    // The text before the colon does not depend on the counts, so it is the same for each progress
    // line. Anything else on stdout fails here.
    for (const QString& line : lines)
        QVERIFY2(line.startsWith(L("cliProgress").section(QLatin1Char(':'), 0, 0)), qPrintable(line));
    QCOMPARE(catalogue().size(), 2);
}

void FaultsCommandLineTest::signalDuringCopyRemovesTheBackup_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void FaultsCommandLineTest::signalDuringCopyRemovesTheBackup() {
    QFETCH(int, signalNumber);
    makeBulk();
    // The program's command line in the test driver, held once its first file is copied.
    Run command;
    command.setEnvironment(noDisplay());
    QVERIFY(command.start({"--hold", "copy", "--back-up"}));
    QVERIFY2(command.waitForLine("held copy"), qPrintable(command.transcript()));
    // The copy runs into its staging folder.
    const QStringList during = folderNames(standardBackupRoot());
    QVERIFY2(during.size() == 1 && isStagingName(during.first().toStdString()), qPrintable(during.join(' ')));
    command.signal(signalNumber);
    QVERIFY2(command.waitForExit(60000), qPrintable(command.transcript()));
    QVERIFY2(command.exitCode() == code(ExitStatus::Canceled), qPrintable(command.transcript()));
    QVERIFY2(folderNames(standardBackupRoot()).isEmpty(),
             qPrintable(folderNames(standardBackupRoot()).join(' ')));
    QVERIFY(catalogue().isEmpty());
    QVERIFY2(command.transcript().contains(L("noticeBackupCanceledBody")), qPrintable(command.transcript()));
}

void FaultsCommandLineTest::listAndJson() {
    QCOMPARE(runProgram({"--back-up"}).status, 0);
    // Adds 7 bytes, so the two backups have sizes of 11 and 18 bytes. The different sizes let the
    // last checks tell which entry comes first.
    put(docs() / "Docs" / "c.txt", "charlie");
    QCOMPARE(runProgram({"--back-up"}).status, 0);
    const QList<BackupEntryRef> entries = catalogue();
    QCOMPARE(entries.size(), 2);

    const Result json = runProgram({"--list", "--json"});
    QCOMPARE(json.status, 0);
    QJsonParseError error;
    // The whole of stdout is parsed, so a single line of other output beside the JSON would make
    // this fail.
    const QJsonArray rows = QJsonDocument::fromJson(json.out.toUtf8(), &error).array();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(json.out));
    QCOMPARE(rows.size(), 2);
    const Result text = runProgram({"--list"});
    QCOMPARE(text.status, 0);
    const QStringList lines = text.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject row = rows.at(i).toObject();
        // Compared as seconds since the epoch, so neither the time zone written in the text nor
        // fractions of a second matter.
        const QDateTime date = QDateTime::fromString(row.value("date").toString(), Qt::ISODate);
        QCOMPARE(date.toSecsSinceEpoch(), entries.at(i)->backupDate.toSecsSinceEpoch());
        QCOMPARE(row.value("size").toInteger(), qint64(entries.at(i)->backupSize));
        QCOMPARE(row.value("folder").toString(), QFile::decodeName(entries.at(i)->backupFolder.c_str()));
        // A line begins with the local time and ends with the folder, each set off by two spaces.
        // The time has the form that --restore and --delete take, so it can be copied from the
        // list into a command.
        QVERIFY(lines.at(i).startsWith(date.toLocalTime().toString("yyyy-MM-dd HH:mm:ss") + "  "));
        QVERIFY(lines.at(i).endsWith("  " + row.value("folder").toString()));
    }
    QCOMPARE(rows.at(0).toObject().value("size").toInteger(), 11);
    QCOMPARE(rows.at(1).toObject().value("size").toInteger(), 18); // oldest first
}

void FaultsCommandLineTest::restorePreviewDeclineAndDo() {
    QCOMPARE(runProgram({"--back-up"}).status, 0);
    const QString date = catalogue().first()->backupDate.toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
    // Three changes since the backup: a file is missing, a file is new, and a folder tree is new.
    // b.txt stays as it was, so the preview must not count it.
    fs::remove(docs() / "Docs" / "a.txt");
    put(docs() / "Docs" / "new.txt", "made later");
    put(docs() / "Later" / "deep" / "x", "x");
    const std::vector<QByteArray> changed = listing(icloud());

    const Result preview = runProgram({"--restore", date, "--dry-run"});
    QVERIFY2(preview.status == 0, qPrintable(preview.all()));
    // Two items, new.txt and Later. The new folder is counted once, as a whole, although it holds
    // another folder and a file.
    QVERIFY2(preview.out.contains(Localizer::localizedStringForCount("cliWouldRemove", 2)),
             qPrintable(preview.all()));
    QVERIFY(preview.out.contains("  - " + QFile::decodeName((docs() / "Docs" / "new.txt").c_str())));
    QVERIFY(preview.out.contains("  - " + QFile::decodeName((docs() / "Later").c_str())));
    // Only a.txt has to come back, with its 5 bytes.
    QVERIFY2(preview.out.contains(
                 Localizer::localizedStringForCount("cliWouldCopy", 1).arg(fileStyleByteCount(5))),
             qPrintable(preview.all()));
    QCOMPARE(listing(icloud()), changed);

    // Needs a terminal, because without one the command does not ask and is cancelled at once. The
    // question is looked for in out, where the pty delivers it.
    const Result declined = runOnTerminal({"--restore", date}, "n\n");
    QVERIFY2(declined.status == code(ExitStatus::Canceled), qPrintable(declined.all()));
    QVERIFY2(declined.out.contains(L("cliConfirmRestore").arg(date)), qPrintable(declined.all()));
    QCOMPARE(listing(icloud()), changed);

    const Result done = runOnTerminal({"--restore", date}, "y\n");
    QVERIFY2(done.status == 0, qPrintable(done.all()));
    QCOMPARE(fixture::readFile(docs() / "Docs" / "a.txt"), std::string("alpha"));
    QVERIFY(!fs::exists(docs() / "Docs" / "new.txt"));
    QVERIFY(!fs::exists(docs() / "Later"));
}

// Hidden items that differ from the backup are left as they are, and the command says which: the
// dry run counts and lists them, and so does the end of the restore.
void FaultsCommandLineTest::restoreNamesTheHiddenItemsItLeaves() {
    put(docs() / "Docs" / ".hidden.txt", "as backed up");
    QCOMPARE(runProgram({"--back-up"}).status, 0);
    const QString date = catalogue().first()->backupDate.toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
    put(docs() / "Docs" / ".hidden.txt", "changed since");
    put(docs() / ".cache" / "state", "new");
    const QString hidden = QFile::decodeName((docs() / "Docs" / ".hidden.txt").c_str());
    const QString cache = QFile::decodeName((docs() / ".cache").c_str());

    const Result preview = runProgram({"--restore", date, "--dry-run"});
    QVERIFY2(preview.status == 0, qPrintable(preview.all()));
    QVERIFY2(preview.out.contains(Localizer::localizedStringForCount("cliWouldLeaveHidden", 2) + "\n"),
             qPrintable(preview.all()));
    QVERIFY2(preview.out.contains("  = " + hidden + "\n"), qPrintable(preview.all()));
    QVERIFY2(preview.out.contains("  = " + cache + "\n"), qPrintable(preview.all()));

    const Result done = runProgram({"--restore", date, "--yes"});
    QVERIFY2(done.status == 0, qPrintable(done.all()));
    QVERIFY2(done.err.contains(Localizer::localizedStringForCount("noticeRestoreHiddenLeft", 2)),
             qPrintable(done.all()));
    QVERIFY2(done.err.contains("  " + cache + "\n  " + hidden + "\n"), qPrintable(done.all()));
    QCOMPARE(fixture::readFile(docs() / "Docs" / ".hidden.txt"), std::string("changed since"));
}

// --only restores the items named, relative to the iCloud folder or absolute inside it, each made as
// the backup holds it, after a dry run that says so; nothing else changes.
void FaultsCommandLineTest::restoreOnlyChosenItems() {
    put(docs() / "Other" / "o.txt", "other");
    QCOMPARE(runProgram({"--back-up"}).status, 0);
    const QString date = catalogue().first()->backupDate.toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
    put(docs() / "Docs" / "a.txt", "alpha, edited");
    put(docs() / "Docs" / "new.txt", "made later");
    fs::remove(docs() / "Docs" / "b.txt");
    put(docs() / "Other" / "o.txt", "other, edited");
    put(docs() / "Other" / "later.txt", "later");
    const std::vector<QByteArray> other = listing(docs() / "Other");

    const QStringList only{"--only", "com~apple~CloudDocs/Docs/a.txt",
                           QFile::decodeName((docs() / "Docs" / "b.txt").c_str())};
    const Result preview = runProgram(QStringList{"--restore", date, "--dry-run"} + only);
    QVERIFY2(preview.status == 0, qPrintable(preview.all()));
    QVERIFY2(preview.out.contains(Localizer::localizedStringForCount("cliWouldRemove", 0)),
             qPrintable(preview.all()));
    QVERIFY2(preview.out.contains(
                 Localizer::localizedStringForCount("cliWouldCopy", 2).arg(fileStyleByteCount(11))),
             qPrintable(preview.all()));
    QCOMPARE(fixture::readFile(docs() / "Docs" / "a.txt"), std::string("alpha, edited"));

    const Result done = runProgram(QStringList{"--restore", date, "--yes"} + only);
    QVERIFY2(done.status == 0, qPrintable(done.all()));
    QCOMPARE(fixture::readFile(docs() / "Docs" / "a.txt"), std::string("alpha"));
    QCOMPARE(fixture::readFile(docs() / "Docs" / "b.txt"), std::string("bravo!"));
    QCOMPARE(fixture::readFile(docs() / "Docs" / "new.txt"), std::string("made later")); // not chosen
    QCOMPARE(listing(docs() / "Other"), other);

    // A chosen folder is made as the backup holds it, with what it lacks removed.
    const Result folder = runProgram({"--restore", date, "--yes", "--only", "com~apple~CloudDocs/Other"});
    QVERIFY2(folder.status == 0, qPrintable(folder.all()));
    QCOMPARE(fixture::readFile(docs() / "Other" / "o.txt"), std::string("other"));
    QVERIFY(!fs::exists(docs() / "Other" / "later.txt"));
    QCOMPARE(fixture::readFile(docs() / "Docs" / "new.txt"), std::string("made later"));
}

// --to copies the items into a folder of the user's, beside what it holds, and removes nothing.
void FaultsCommandLineTest::restoreChosenItemsElsewhere() {
    QCOMPARE(runProgram({"--back-up"}).status, 0);
    const QString date = catalogue().first()->backupDate.toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
    const fs::path target = fs::path(QFile::encodeName(QDir::homePath()).toStdString()) / "Restored";
    put(target / "a.txt", "mine");
    const std::vector<QByteArray> icloudBefore = listing(icloud());
    const QString day = QDate::currentDate().toString(Qt::ISODate);

    const Result done = runProgram({"--restore", date, "--only", "com~apple~CloudDocs/Docs/a.txt",
                                    "com~apple~CloudDocs/Docs", "--to", QFile::decodeName(target.c_str())});
    QVERIFY2(done.status == 0, qPrintable(done.all()));
    QCOMPARE(fixture::readFile(target / "a.txt"), std::string("mine"));
    QCOMPARE(fixture::readFile(target / ("a (" + L("restoredNameMark").arg(day).toStdString() + ").txt")),
             std::string("alpha"));
    QCOMPARE(fixture::readFile(target / "Docs" / "b.txt"), std::string("bravo!"));
    QCOMPARE(listing(icloud()), icloudBefore);
}

// What --only names is checked before anything happens: a path the backup lacks is told with 12,
// one that leaves the iCloud folder is refused as a wrong command line.
void FaultsCommandLineTest::chosenPathsAreChecked_data() {
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("message");
    const QString outside =
        QFile::decodeName(fs::path(QFile::encodeName(QDir::homePath()).toStdString()).c_str());
    QTest::newRow("not in the backup")
        << QStringList{"--only", "com~apple~CloudDocs/Docs/none.txt", "--yes"}
        << code(ExitStatus::ItemNotInBackup) << L("alertItemNotInBackupMessage");
    QTest::newRow("not in the backup, dry run")
        << QStringList{"--only", "com~apple~CloudDocs/none", "--dry-run"} << code(ExitStatus::ItemNotInBackup)
        << L("alertItemNotInBackupMessage");
    QTest::newRow("not in the backup, elsewhere")
        << QStringList{"--only", "com~apple~CloudDocs/none", "--to", outside}
        << code(ExitStatus::ItemNotInBackup) << L("alertItemNotInBackupMessage");
    QTest::newRow("a parent step") << QStringList{"--only", "com~apple~CloudDocs/../../x", "--yes"}
                                   << code(ExitStatus::Usage)
                                   << L("cliItemPathParentStep").arg("com~apple~CloudDocs/../../x");
    QTest::newRow("outside")
        << QStringList{"--only", outside + "/.bashrc", "--yes"} << code(ExitStatus::Usage)
        << L("cliItemPathOutside").arg(outside + "/.bashrc", QFile::decodeName(icloud().c_str()));
    QTest::newRow("--to without --only") << QStringList{"--to", outside} << code(ExitStatus::Usage)
                                         << L("cliOptionGoesWith").arg("--to", "--restore --only");
}

void FaultsCommandLineTest::chosenPathsAreChecked() {
    QFETCH(QStringList, extra);
    QFETCH(int, expected);
    QFETCH(QString, message);
    QCOMPARE(runProgram({"--back-up"}).status, 0);
    const QString date = catalogue().first()->backupDate.toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
    put(docs() / "Docs" / "a.txt", "edited");
    const std::vector<QByteArray> before = listing(icloud());
    const Result result = runProgram(QStringList{"--restore", date} + extra);
    QVERIFY2(result.status == expected, qPrintable(result.all()));
    QVERIFY2(result.err.contains(message), qPrintable(result.all()));
    QCOMPARE(listing(icloud()), before);
}

// What a restore replaces goes to the home trash, and the end counts it. Where the Trash cannot take
// it (a file stands where the trash folder goes), --dry-run says so and --yes refuses (7) with
// nothing removed; with the setting off, it is removed for good as before.
void FaultsCommandLineTest::restoreKeepsWhatItReplacesInTheTrash() {
    QCOMPARE(runProgram({"--back-up"}).status, 0);
    const QString date = catalogue().first()->backupDate.toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
    const fs::path trash = homeTrashFolder();
    std::error_code ignored;
    fs::remove_all(trash, ignored);
    put(trash, "a file where the trash folder goes");
    put(docs() / "Docs" / "new.txt", "made later");
    QProcess findmnt;
    findmnt.start("findmnt", {"-n", "-f", "-o", "TARGET", "-T", text(docs())});
    QVERIFY(findmnt.waitForFinished(10000) && findmnt.exitCode() == 0);
    const QString volume = QString::fromLocal8Bit(findmnt.readAllStandardOutput()).trimmed();
    const QString told = Localizer::localizedStringForCount("alertRestoreNotTrashable", 1).arg(volume);

    const Result preview = runProgram({"--restore", date, "--dry-run"});
    QVERIFY2(preview.status == 0 && preview.out.contains(told + "\n"), qPrintable(preview.all()));
    const Result refused = runProgram({"--restore", date, "--yes"});
    QVERIFY2(refused.status == code(ExitStatus::NotWritten), qPrintable(refused.all()));
    QVERIFY2(refused.err.contains(told) && refused.err.contains(L("cliRestoreNotTrashableRefused")),
             qPrintable(refused.all()));
    QCOMPARE(fixture::readFile(docs() / "Docs" / "new.txt"), std::string("made later"));
    // The running window, handed the restore, refuses it too and says why in its own alert.
    {
        Run window;
        QVERIFY(window.start({}));
        QVERIFY2(window.waitForLine("tidied"), qPrintable(window.transcript()));
        const Result handed = runProgram({"--restore", date, "--yes"});
        QVERIFY2(handed.status == code(ExitStatus::NotWritten),
                 qPrintable(handed.all() + window.transcript()));
        QVERIFY2(window.waitForLine("alert"), qPrintable(window.transcript()));
        QCOMPARE(fixture::readFile(docs() / "Docs" / "new.txt"), std::string("made later"));
        window.signal(SIGTERM);
        QVERIFY(window.waitForExit());
    }

    fs::remove(trash);
    const Result done = runProgram({"--restore", date, "--yes"});
    QVERIFY2(done.status == 0, qPrintable(done.all()));
    QVERIFY2(done.err.contains(Localizer::localizedStringForCount("noticeRestoreTrashed", 1)),
             qPrintable(done.all()));
    QVERIFY(!fs::exists(docs() / "Docs" / "new.txt"));
    QCOMPARE(fixture::readFile(trash / "files" / "new.txt"), std::string("made later"));
    QVERIFY(
        fixture::readFile(trash / "info" / "new.txt.trashinfo")
            .find(
                "\nPath=" +
                QUrl::toPercentEncoding(text(fs::canonical(docs()) / "Docs" / "new.txt"), "/").toStdString() +
                "\n") != std::string::npos);

    put(docs() / "Docs" / "new.txt", "made again");
    fs::remove_all(trash);
    put(trash, "a file where the trash folder goes");
    Settings(settingsFile()).setPreference(kKeepReplacedInTrashKey, false);
    const Result off = runProgram({"--restore", date, "--yes"});
    QVERIFY2(off.status == 0 && !off.err.contains(told), qPrintable(off.all()));
    QVERIFY(!fs::exists(docs() / "Docs" / "new.txt"));
    fs::remove_all(trash);
}

// A backup shares the files unchanged since the previous one; --no-link shares none, run here and
// handed over to a running window alike, and the setting off shares none either.
// Five backups that share all but one file, on an ext4 volume of 64 MiB, with the rule to keep 1 GB
// free: deleting the old ones cannot give that back, so none goes, and each backup says so.
void FaultsCommandLineTest::lowBackupDiskIsTold() {
    fixture::OtherVolume volume(standardBackupRoot(), "ext4", {"-q", "-F", "-m", "0", "-O", "^has_journal"},
                                64);
    if (!volume.mounted())
        QSKIP(qPrintable("no ext4 volume on a loop device here: " + QString::fromStdString(volume.error())));
    for (int i = 0; i < 10; ++i)
        fixture::writeRandomFile(docs() / "Docs" / ("same" + std::to_string(i)), 100 * 1024,
                                 std::uint32_t(i + 1));
    {
        Settings prefs(settingsFile());
        KeepingRule rule;
        rule.deleteOldestWhenLow = true;
        rule.minimumFreeGigabytes = 1;
        rule.writeTo(prefs);
    }
    Result last;
    for (int i = 0; i < 5; ++i) {
        fixture::writeRandomFile(docs() / "Docs" / "changed", 50 * 1024, std::uint32_t(100 + i));
        last = runProgram({"--back-up"});
        QVERIFY2(last.status == 0, qPrintable(last.all()));
    }
    const QList<BackupEntryRef> entries = catalogue();
    QCOMPARE(entries.size(), 5);
    std::vector<fs::path> folders{entries.last()->backupFolder};
    for (qsizetype i = 0; i < 4; ++i)
        folders.emplace_back(entries.at(i)->backupFolder);
    for (const fs::path& folder : folders)
        QVERIFY(fs::is_directory(folder));
    const std::vector<std::uint64_t> du = fixture::duBytes(folders);
    const QString noneDeleted =
        L("noticeBackupDiskLowNoneDeleted").arg(fileStyleByteCount(du[1] + du[2] + du[3] + du[4]));
    QVERIFY2(last.err.contains(noneDeleted), qPrintable(last.all() + "\nexpected: " + noneDeleted));
    QVERIFY2(last.err.contains(L("noticeBackupDiskLow").section("%1", 0, 0)), qPrintable(last.all()));
}

void FaultsCommandLineTest::noLinkCopiesEveryFile() {
    const auto linksOfNewest = [] {
        const QList<BackupEntryRef> entries = catalogue();
        return fixture::lstatOf(fs::path(entries.last()->backupFolder) / "com~apple~CloudDocs" / "Docs" /
                                "a.txt")
            .st_nlink;
    };
    // Only a file unchanged since the previous backup started is shared: the tree was made further
    // back than a backup allows for a clock that steps.
    std::this_thread::sleep_for(kChangeTimeMargin + std::chrono::milliseconds(100));
    QCOMPARE(runProgram({"--back-up"}).status, 0);
    QCOMPARE(runProgram({"--back-up"}).status, 0);
    QCOMPARE(linksOfNewest(), nlink_t(2));
    const Result unshared = runProgram({"--back-up", "--no-link"});
    QVERIFY2(unshared.status == 0, qPrintable(unshared.all()));
    QCOMPARE(catalogue().size(), 3);
    QCOMPARE(linksOfNewest(), nlink_t(1));
    {
        Settings prefs(settingsFile());
        prefs.setPreference(kShareUnchangedFilesKey, false);
    }
    QCOMPARE(runProgram({"--back-up"}).status, 0);
    QCOMPARE(linksOfNewest(), nlink_t(1));
    {
        Settings prefs(settingsFile());
        prefs.setPreference(kShareUnchangedFilesKey, true);
    }

    Run window;
    QVERIFY(window.start({}));
    QVERIFY2(window.waitForLine("tidied"), qPrintable(window.transcript()));
    const Result handed = runProgram({"--back-up", "--no-link"});
    QVERIFY2(handed.status == 0, qPrintable(handed.all() + window.transcript()));
    QVERIFY2(window.waitForLine("finished 5"), qPrintable(window.transcript()));
    QCOMPARE(catalogue().size(), 5);
    QCOMPARE(linksOfNewest(), nlink_t(1));
    // The next one, without the option, shares again.
    const Result shared = runProgram({"--back-up"});
    QVERIFY2(shared.status == 0, qPrintable(shared.all() + window.transcript()));
    QVERIFY2(window.waitForLine("finished 6"), qPrintable(window.transcript()));
    QCOMPARE(catalogue().size(), 6);
    QCOMPARE(linksOfNewest(), nlink_t(2));
}

// --pin marks a backup Keep in the settings, here and handed to the running window alike; --delete
// --yes then refuses it (8) and leaves it; --unpin takes the mark off, and then it can be deleted.
void FaultsCommandLineTest::pinKeepsABackupFromDeletion() {
    QCOMPARE(runProgram({"--back-up"}).status, 0);
    const BackupEntryRef made = catalogue().first();
    const QString date = made->backupDate.toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
    const Result pinned = runProgram({"--pin", date});
    QVERIFY2(pinned.status == 0 &&
                 pinned.err.contains(L("cliBackupKept").arg(date, text(made->backupFolder))),
             qPrintable(pinned.all()));
    QVERIFY(catalogue().first()->pinned);
    const Result refused = runProgram({"--delete", date, "--yes"});
    QVERIFY2(refused.status == code(ExitStatus::Canceled) &&
                 refused.err.contains(L("cliDeleteKeptNeedsUnpin").arg(date)),
             qPrintable(refused.all()));
    QVERIFY(fs::exists(made->backupFolder));

    Run window;
    QVERIFY(window.start({}));
    QVERIFY2(window.waitForLine("tidied"), qPrintable(window.transcript()));
    const Result unpinned = runProgram({"--unpin", date});
    QVERIFY2(unpinned.status == 0, qPrintable(unpinned.all() + window.transcript()));
    QVERIFY(!catalogue().first()->pinned);
    window.signal(SIGTERM);
    QVERIFY(window.waitForExit());

    const Result deleted = runProgram({"--delete", date, "--yes"});
    QVERIFY2(deleted.status == 0, qPrintable(deleted.all()));
    QVERIFY(!fs::exists(made->backupFolder));
}

// Only a folder directly inside the backup root is removed; an entry that names another place loses
// its entry and nothing else.
void FaultsCommandLineTest::deleteByTheWindowsRules() {
    QCOMPARE(runProgram({"--back-up"}).status, 0);
    const BackupEntryRef made = catalogue().first();
    const fs::path outside = fs::path(QFile::encodeName(QDir::homePath()).toStdString()) / "precious";
    put(outside / "keep.txt", "keep");
    {
        Settings prefs(settingsFile());
        QList<BackupEntryRef> entries = catalogue();
        entries.append(std::make_shared<const BackupEntry>(
            BackupEntry{QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)), outside.string(), 4}));
        QVERIFY(prefs.setBackups(entries));
    }
    const Result foreign = runProgram({"--delete", "2020-01-02 03:04:05", "--yes"});
    QVERIFY2(foreign.status == 0, qPrintable(foreign.all()));
    QCOMPARE(fixture::readFile(outside / "keep.txt"), std::string("keep"));
    QCOMPARE(catalogue().size(), 1);

    const Result own =
        runProgram({"--delete", QFile::decodeName(fs::path(made->backupFolder).filename().c_str()), "--yes"});
    QVERIFY2(own.status == 0, qPrintable(own.all()));
    QVERIFY(!fs::exists(made->backupFolder));
    QVERIFY(catalogue().isEmpty());
    fs::remove_all(outside);
}

// With the window open, the command runs in it (its progress window shows the copy) and returns the
// outcome's code.
void FaultsCommandLineTest::handedOverToTheRunningWindow() {
    makeBulk();
    Run window;
    QVERIFY(window.start({}));
    QVERIFY2(window.waitForLine("tidied"), qPrintable(window.transcript()));
    const Result handed = runProgram({"--back-up"});
    QVERIFY2(handed.status == 0, qPrintable(handed.all() + window.transcript()));
    QVERIFY2(window.waitForLine("finished 1"), qPrintable(window.transcript()));
    QVERIFY2(window.hasLine("command back-up") && window.hasLine("phase copy"),
             qPrintable(window.transcript()));
    QVERIFY2(handed.out.isEmpty(), qPrintable(handed.all())); // no copy of its own
    QCOMPARE(catalogue().size(), 1);

    // A scheduled run handed over records its outcome beside what the window wrote.
    const Result scheduled = runProgram({"--back-up", "--scheduled"});
    QVERIFY2(scheduled.status == 0, qPrintable(scheduled.all() + window.transcript()));
    QVERIFY2(window.waitForLine("finished 2"), qPrintable(window.transcript()));
    QCOMPARE(catalogue().size(), 2);
    {
        Settings prefs(settingsFile());
        QCOMPARE(prefs.lastScheduledBackupOutcome(), 0);
        QVERIFY(prefs.lastScheduledBackupDate().has_value());
    }

    // A refusal comes back as its code: the window said why in its alert.
    fs::remove_all(icloud());
    const Result refused = runProgram({"--back-up"});
    QVERIFY2(refused.status == code(ExitStatus::ICloudFolderMissing),
             qPrintable(refused.all() + window.transcript()));
    QVERIFY2(window.waitForLine("alert " + L("alertNotAvailableiCloudInYosemiteWarningMessage")),
             qPrintable(window.transcript()));
    QCOMPARE(catalogue().size(), 2);

    // Applications that use iCloud: the window waits for them as long as the command may, then the
    // request is abandoned, and a later command is not refused as a second backup.
    fs::create_directories(docs());
    fs::create_directories(icloud() / "iCloud~org~example~Writer");
    {
        WriterApplication writer;
        const Result running = runProgram({"--back-up", "--wait", "1"});
        QVERIFY2(running.status == code(ExitStatus::ApplicationsRunning),
                 qPrintable(running.all() + window.transcript()));
    }
    const Result after = runProgram({"--back-up"});
    QVERIFY2(after.status == 0, qPrintable(after.all() + window.transcript()));
    QCOMPARE(catalogue().size(), 3);
    window.signal(SIGTERM);
    QVERIFY(window.waitForExit());
}

// With the window open, a restore (confirmed by --yes) and a removal run in it, without its own
// questions, and return their codes; the folder has a space in its name, which the hand-over keeps.
void FaultsCommandLineTest::restoreAndDeleteHandedOver() {
    QCOMPARE(runProgram({"--back-up"}).status, 0);
    const BackupEntryRef made = catalogue().first();
    const fs::path spaced = standardBackupRoot() / "made by hand 1";
    fs::rename(made->backupFolder, spaced);
    {
        Settings prefs(settingsFile());
        QVERIFY(prefs.setBackups({std::make_shared<const BackupEntry>(
            BackupEntry{made->backupDate, spaced.string(), made->backupSize})}));
    }
    fs::remove(docs() / "Docs" / "a.txt");
    put(docs() / "Docs" / "new.txt", "made later");

    Run window;
    QVERIFY(window.start({}));
    QVERIFY2(window.waitForLine("tidied 1"), qPrintable(window.transcript()));
    const Result restored = runProgram({"--restore", QFile::decodeName(spaced.c_str()), "--yes"});
    QVERIFY2(restored.status == 0, qPrintable(restored.all() + window.transcript()));
    QVERIFY2(window.waitForLine("finished 1") && window.hasLine("command restore"),
             qPrintable(window.transcript()));
    QVERIFY2(!window.hasLine("alert"), qPrintable(window.transcript())); // confirmed on the command line
    QCOMPARE(fixture::readFile(docs() / "Docs" / "a.txt"), std::string("alpha"));
    QVERIFY(!fs::exists(docs() / "Docs" / "new.txt"));

    const Result deleted = runProgram({"--delete", QFile::decodeName(spaced.filename().c_str()), "--yes"});
    QVERIFY2(deleted.status == 0, qPrintable(deleted.all() + window.transcript()));
    QVERIFY2(window.waitForLine("command delete"), qPrintable(window.transcript()));
    QVERIFY2(!window.hasLine("alert"), qPrintable(window.transcript()));
    QVERIFY(!fs::exists(spaced));
    QVERIFY(catalogue().isEmpty());
    window.signal(SIGTERM);
    QVERIFY(window.waitForExit());
}

// With the window open, --only asks on the terminal and the window restores just those items,
// without asking again; an item the backup lacks is refused there with 12.
void FaultsCommandLineTest::restoreOfItemsHandedOver() {
    QCOMPARE(runProgram({"--back-up"}).status, 0);
    const QString date = catalogue().first()->backupDate.toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
    put(docs() / "Docs" / "a.txt", "alpha, edited");
    put(docs() / "Docs" / "b.txt", "bravo, edited");

    Run window;
    QVERIFY(window.start({}));
    QVERIFY2(window.waitForLine("tidied"), qPrintable(window.transcript()));
    const Result restored =
        runProgram({"--restore", date, "--yes", "--only", "com~apple~CloudDocs/Docs/a.txt"});
    QVERIFY2(restored.status == 0, qPrintable(restored.all() + window.transcript()));
    QVERIFY2(window.waitForLine("finished 1") && window.hasLine("command restore"),
             qPrintable(window.transcript()));
    QVERIFY2(!window.hasLine("alert"), qPrintable(window.transcript())); // confirmed on the command line
    QCOMPARE(fixture::readFile(docs() / "Docs" / "a.txt"), std::string("alpha"));
    QCOMPARE(fixture::readFile(docs() / "Docs" / "b.txt"), std::string("bravo, edited"));

    const Result missing = runProgram({"--restore", date, "--yes", "--only", "com~apple~CloudDocs/none.txt"});
    QVERIFY2(missing.status == code(ExitStatus::ItemNotInBackup),
             qPrintable(missing.all() + window.transcript()));
    window.signal(SIGTERM);
    QVERIFY(window.waitForExit());
}

// A folder the command finds in the settings but the running window does not have in its catalogue
// is refused by the window (9), and nothing is removed or restored.
void FaultsCommandLineTest::handOverNamesOnlyTheWindowsCatalogue() {
    QFETCH(QStringList, arguments);
    QCOMPARE(runProgram({"--back-up"}).status, 0);
    const BackupEntryRef made = catalogue().first();
    const fs::path other = standardBackupRoot() / "written later";
    fs::copy(made->backupFolder, other, fs::copy_options::recursive);
    fs::remove(docs() / "Docs" / "a.txt");
    const std::vector<QByteArray> before = listing(icloud());

    Run window;
    QVERIFY(window.start({}));
    QVERIFY2(window.waitForLine("tidied 1"), qPrintable(window.transcript()));
    {
        // Written behind the window's back: only the command sees this entry.
        Settings prefs(settingsFile());
        QList<BackupEntryRef> entries = catalogue();
        entries.append(std::make_shared<const BackupEntry>(
            BackupEntry{QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)), other.string(), 4}));
        QVERIFY(prefs.setBackups(entries));
    }
    const Result refused = runProgram(arguments);
    QVERIFY2(refused.status == code(ExitStatus::BackupNotFound),
             qPrintable(refused.all() + window.transcript()));
    QVERIFY2(window.waitForLine("command " + arguments.first().mid(2)), qPrintable(window.transcript()));
    QCOMPARE(fixture::readFile(other / "com~apple~CloudDocs" / "Docs" / "a.txt"), std::string("alpha"));
    QVERIFY(fs::exists(made->backupFolder));
    QCOMPARE(listing(icloud()), before);
    QCOMPARE(catalogue().size(), 2);
    window.signal(SIGTERM);
    QVERIFY(window.waitForExit());
}

void FaultsCommandLineTest::handOverNamesOnlyTheWindowsCatalogue_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("restore") << QStringList{"--restore", "2020-01-02 03:04:05", "--yes"};
    QTest::newRow("delete") << QStringList{"--delete", "2020-01-02 03:04:05", "--yes"};
}

// A window started while a command runs waits for the lock, then starts and lists the new backup.
void FaultsCommandLineTest::windowStartedDuringACommandWaits() {
    makeBulk();
    // The program's command line in the test driver, held once its first file is copied.
    Run command;
    command.setEnvironment(noDisplay());
    QVERIFY(command.start({"--hold", "copy", "--back-up"}));
    QVERIFY2(command.waitForLine("held copy"), qPrintable(command.transcript()));
    Run window;
    QVERIFY(window.start({}));
    // The kernel lists the window as waiting for the lock the command holds.
    QVERIFY2(waitForLockWaiter(window.pid()), qPrintable(window.transcript()));
    QVERIFY2(command.running(), "the command ended before the window waited; the check says nothing");
    window.running();
    QVERIFY2(!window.hasLine("primary"), qPrintable(window.transcript()));
    command.release();
    QVERIFY2(command.waitForExit(120000), qPrintable(command.transcript()));
    QVERIFY2(command.exitCode() == 0, qPrintable(command.transcript()));
    // Then it starts, and lists the backup the command made.
    QVERIFY2(window.waitForLine("launched 1"), qPrintable(window.transcript()));
    QVERIFY2(!window.hasLine("exit"), qPrintable(window.transcript()));
    window.signal(SIGTERM);
    QVERIFY(window.waitForExit());
}

void FaultsCommandLineTest::helpNamesTheExitCodes() {
    const Result help = runProgram({"--help"});
    QCOMPARE(help.status, 0);
    for (const char* option :
         {"--back-up", "--wait <seconds>", "--scheduled", "--list", "--json", "--restore <date-or-folder>",
          "--dry-run", "--yes", "--delete <date-or-folder>", "--only <path>", "--to <directory>"})
        QVERIFY2(help.out.contains(QLatin1String(option)), option);
    for (const auto& [status, key] : {std::pair{ExitStatus::ICloudFolderMissing, "exitICloudFolderMissing"},
                                      {ExitStatus::NotEnoughSpace, "exitNotEnoughSpace"},
                                      {ExitStatus::ApplicationsRunning, "exitApplicationsRunning"},
                                      {ExitStatus::FilesNotCopied, "exitFilesNotCopied"},
                                      {ExitStatus::NotWritten, "exitNotWritten"},
                                      {ExitStatus::Canceled, "exitCanceled"},
                                      {ExitStatus::BackupDiskNotConnected, "exitBackupDiskNotConnected"},
                                      {ExitStatus::ItemNotInBackup, "exitItemNotInBackup"}})
        QVERIFY2(help.out.contains(QStringLiteral("%1  %2").arg(code(status), 2).arg(L(key))), key);
}

void FaultsCommandLineTest::commandsTidyTheBackupRootFirst_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("backup") << QStringList{"--back-up"};
    QTest::newRow("scheduled backup") << QStringList{"--back-up", "--scheduled"};
    QTest::newRow("restore") << QStringList{"--restore", "LISTED", "--yes"};
    QTest::newRow("restore of the backup found") << QStringList{"--restore", "2020-01-02 03:04:05", "--yes"};
    QTest::newRow("delete") << QStringList{"--delete", "LISTED", "--yes"};
}

// What a killed backup left goes and a backup without an entry is listed again, by a command as by
// the window's start, before the command itself runs (which can then name the backup found).
void FaultsCommandLineTest::commandsTidyTheBackupRootFirst() {
    QFETCH(QStringList, arguments);
    QCOMPARE(runProgram({"--back-up"}).status, 0);
    const BackupEntryRef listed = catalogue().first();
    const fs::path found = standardBackupRoot() / "2020.01.02-03.04.05";
    fs::copy(listed->backupFolder, found, fs::copy_options::recursive);
    const fs::path leftover = standardBackupRoot() / ".2020.01.01-00.00.00.incomplete";
    put(leftover / "com~apple~CloudDocs" / "half.txt", "half");
    arguments.replaceInStrings("LISTED", QFile::decodeName(listed->backupFolder.c_str()));

    const Result result = runProgram(arguments);
    QVERIFY2(result.status == 0, qPrintable(result.all()));
    QVERIFY2(!fs::exists(leftover), qPrintable(folderNames(standardBackupRoot()).join(' ')));
    QVERIFY2(result.err.contains(L("alertBackupsFoundAgainMessage")), qPrintable(result.all()));
    const QList<BackupEntryRef> entries = catalogue();
    const auto entry = std::find_if(entries.begin(), entries.end(), [&found](const BackupEntryRef& e) {
        return fs::path(e->backupFolder) == found;
    });
    QVERIFY2(entry != entries.end(), qPrintable(result.all()));
    QCOMPARE((*entry)->backupDate, QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)));
    QVERIFY(fs::exists(found));
}

void FaultsCommandLineTest::deleteAsksOnATerminal_data() {
    QTest::addColumn<bool>("windowOpen");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("removed");
    QTest::newRow("answered no") << false << true << QByteArray("n\n") << false;
    QTest::newRow("answered yes") << false << true << QByteArray("y\n") << true;
    QTest::newRow("no terminal") << false << false << QByteArray() << false;
    QTest::newRow("window open, answered no") << true << true << QByteArray("n\n") << false;
    QTest::newRow("window open, answered yes") << true << true << QByteArray("y\n") << true;
    QTest::newRow("window open, no terminal") << true << false << QByteArray() << false;
}

// --delete asks as --restore does, also before it hands the removal to the open window; with no
// terminal to ask on and no --yes it removes nothing.
void FaultsCommandLineTest::deleteAsksOnATerminal() {
    QFETCH(bool, windowOpen);
    QFETCH(bool, terminal);
    QFETCH(QByteArray, answer);
    QFETCH(bool, removed);
    QCOMPARE(runProgram({"--back-up"}).status, 0);
    const BackupEntryRef made = catalogue().first();
    const QString date = made->backupDate.toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
    std::optional<Run> window;
    if (windowOpen) {
        window.emplace();
        QVERIFY(window->start({}));
        QVERIFY2(window->waitForLine("tidied 1"), qPrintable(window->transcript()));
    }

    const QStringList arguments{"--delete", date};
    const Result result = terminal ? runOnTerminal(arguments, answer) : runProgram(arguments);
    QVERIFY2(result.status == code(removed ? ExitStatus::Done : ExitStatus::Canceled),
             qPrintable(result.all()));
    if (terminal)
        QVERIFY2(result.out.contains(
                     L("cliConfirmDelete").arg(date, QFile::decodeName(made->backupFolder.c_str()))),
                 qPrintable(result.all()));
    else
        QVERIFY2(result.err.contains(L("cliDeleteNeedsYes")), qPrintable(result.all()));
    QCOMPARE(fs::exists(made->backupFolder), !removed);
    QCOMPARE(catalogue().size(), removed ? 0 : 1);
    if (window) {
        if (removed)
            QVERIFY2(window->waitForLine("command delete"), qPrintable(window->transcript()));
        window->signal(SIGTERM);
        QVERIFY(window->waitForExit());
        QVERIFY2(removed || !window->hasLine("command"), qPrintable(window->transcript()));
    }
}

void FaultsCommandLineTest::printedDatesNameTheBackup_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<bool>("names");
    QTest::newRow("--list date") << "list date" << true;
    QTest::newRow("--list date with a T") << "list date with a T" << true;
    QTest::newRow("--list folder") << "list folder" << true;
    QTest::newRow("folder name") << "folder name" << true;
    QTest::newRow("--list --json date") << "json date" << true;
    QTest::newRow("--list --json date with milliseconds") << "json date with milliseconds" << true;
    QTest::newRow("the same moment in another zone") << "json date at +01:00" << true;
    QTest::newRow("--list --json folder") << "json folder" << true;
    QTest::newRow("a second later") << "json date a second later" << false;
    QTest::newRow("milliseconds that differ") << "json date with other milliseconds" << false;
    QTest::newRow("UTC without its zone") << "json date without its zone" << false;
}

// What --list (local time) and --list --json (UTC) print names the backup to --restore and
// --delete, in a time zone where local time is not UTC.
void FaultsCommandLineTest::printedDatesNameTheBackup() {
    QFETCH(QString, form);
    QFETCH(bool, names);
    const TimeZoneSet zone("Asia/Kolkata");
    QCOMPARE(runProgram({"--back-up"}).status, 0);
    const BackupEntryRef made = catalogue().first();
    const Result list = runProgram({"--list"});
    const Result json = runProgram({"--list", "--json"});
    QVERIFY2(list.status == 0 && json.status == 0, qPrintable(list.all() + json.all()));
    const QString listDate = list.out.left(19);
    const QString listFolder = list.out.trimmed().section("  ", -1);
    const QJsonObject row = QJsonDocument::fromJson(json.out.toUtf8()).array().first().toObject();
    const QString jsonDate = row.value("date").toString();
    // The zones the help names: --list in local time (+05:30 here), --list --json in UTC.
    const QDateTime moment = QDateTime::fromString(jsonDate, Qt::ISODate);
    QVERIFY2(jsonDate.endsWith('Z') && moment.toSecsSinceEpoch() == made->backupDate.toSecsSinceEpoch(),
             qPrintable(jsonDate));
    QCOMPARE(listDate, moment.toOffsetFromUtc(19800).toString("yyyy-MM-dd HH:mm:ss"));
    const int ms = made->backupDate.time().msec();
    const QHash<QString, QString> forms{
        {"list date", listDate},
        {"list date with a T", QString(listDate).replace(' ', 'T')},
        {"list folder", listFolder},
        {"folder name", QFile::decodeName(fs::path(made->backupFolder).filename().c_str())},
        {"json date", jsonDate},
        {"json date with milliseconds", made->backupDate.toUTC().toString(Qt::ISODateWithMs)},
        {"json date at +01:00", moment.toOffsetFromUtc(3600).toString(Qt::ISODate)},
        {"json folder", row.value("folder").toString()},
        {"json date a second later", moment.addSecs(1).toString(Qt::ISODate)},
        {"json date with other milliseconds",
         made->backupDate.addMSecs(ms == 999 ? -1 : 1).toUTC().toString(Qt::ISODateWithMs)},
        {"json date without its zone", QString(jsonDate).remove('Z')},
    };
    const QString target = forms.value(form);
    QVERIFY(!target.isEmpty());

    const int expected = code(names ? ExitStatus::Done : ExitStatus::BackupNotFound);
    const Result preview = runProgram({"--restore", target, "--dry-run"});
    QVERIFY2(preview.status == expected, qPrintable(target + '\n' + preview.all()));
    const Result deleted = runProgram({"--delete", target, "--yes"});
    QVERIFY2(deleted.status == expected, qPrintable(target + '\n' + deleted.all()));
    QCOMPARE(catalogue().isEmpty(), names);
}

// The test process needs an event loop for its waits but no window of its own, so it runs without
// a display as well.
QTEST_GUILESS_MAIN(FaultsCommandLineTest)
#include "FaultsCommandLine_test.moc"
