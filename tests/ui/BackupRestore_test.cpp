// Back up and restore driven through the main window: the exact copy on disk checked by outside
// tools, the catalogue entry, the refusals, cancel, quit during a copy, and the restore's result.

#include "app/AppDelegate.h"
#include "common/Localizer.h"
#include "engine/FolderMeasurement.h"
#include "engine/TreeScan.h"
#include "mainwindow/MainWindowController.h"
#include "operations/OperationProgressWindow.h"
#include "operations/RestoreOperation.h"
#include "support/Fakes.h"
#include "support/TempTree.h"
#include "support/WindowTest.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {
// What run() gathers from a finished program. exitCode is -1 when the program crashed instead of
// exiting, which none of the checks for 0 can mistake for success.
struct ToolResult {
    int exitCode;
    QString output;
};

// Starts the program and blocks until it ends, for at most 60 seconds. Error output is merged into
// the normal output, so a failed diff or find explains itself in the text a check prints. The
// arguments go straight to the program without a shell, so callers that need pipes or cd pass them
// to "sh -c".
ToolResult run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

// The outside oracle: names, types, permission bits, sizes, link targets and nanosecond mtimes.
QString statListing(const fs::path& root) {
    // %P gives paths relative to root, so trees in two places compare equal, and the C-locale sort
    // removes the arbitrary order in which find visits entries. Folders are left out: their own
    // times and sizes play no part in the comparison.
    const ToolResult r = run(
        "sh",
        {"-c",
         QString("cd '%1' && find . -mindepth 1 ! -type d -printf '%P %y %m %s %l %T@\\n' | LC_ALL=C sort")
             .arg(QString::fromStdString(root.string()))});
    return r.output;
}

// The same without what no backup holds: ".DS_Store" items and what is in them.
QString statListingWithoutDSStore(const fs::path& root) {
    QStringList lines = statListing(root).split('\n');
    lines.removeIf([](const QString& line) {
        const QString path = line.section(' ', 0, 0);
        return path.startsWith(".DS_Store") || path.contains("/.DS_Store");
    });
    return lines.join('\n');
}

// The names directly below root, sorted because directory_iterator promises no order. The
// error_code overload turns a missing root into an empty list instead of an exception, so tests
// can ask for "no backups" whether or not the root was ever made.
QStringList backupFolders(const fs::path& root) {
    QStringList names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root, ec))
        names << QString::fromStdString(e.path().filename().string());
    names.sort();
    return names;
}
} // namespace

class BackupRestoreTest : public WindowTest {
    Q_OBJECT
private slots:
    void init();
    void backupIsExactAndRecorded();
    void backupTakesTheMeasuredSizeWhileItIsTrue();
    void backupRefusedWithoutFolders_data();
    void backupRefusedWithoutFolders();
    void notEnoughSpace_data();
    void notEnoughSpace();
    void cancelDuringScanLeavesNothing();
    void cancelDuringCopyLeavesNothing();
    void quitDuringCopyRemovesPartialBackup();
    void quitAnsweredNoKeepsRunning();
    void twoBackupsInOneSecondGetTwoFolders();
    void filesThatCannotBeCopiedAreReported();
    void attributesTheBackupCannotHoldAreReported();
    void restoreBringsBackTheBackup();
    void restoreAfterChangesAtTheConfirmation_data();
    void restoreAfterChangesAtTheConfirmation();
    void restoreKeepsThePreviewWhileNothingChanged_data();
    void restoreKeepsThePreviewWhileNothingChanged();
    void restoreDeclinedChangesNothing();
    void restoreWithoutSelectionOrFolder();
    void restoreReportsWhatItLeaves();
    void restoreNeverWritesThroughSwappedLinks();

private:
    bool watcherSettled();
    bool backUpAndWait();
    bool restoreRowAndWait(int row);
};

// The clock stands still at 14:07:09, so a backup folder's name is known in advance as
// "2026.12.18-14.07.09", and all backups of one test fall in the same second.
void BackupRestoreTest::init() {
    WindowTest::init();
    m_t->fixedNow = QDateTime(QDate(2026, 12, 18), QTime(14, 7, 9));
}

// Every change the watcher saw is handed over and measured: it watches, and tells the restore so.
bool BackupRestoreTest::watcherSettled() {
    return main()->folderEvents()->deliverPending() && !main()->isCalculatingiCloudSizeInProgress();
}

// True means only that operationFinished arrived within 30 seconds, not that a backup was made: a
// cancelled backup and one refused for lack of space also return true. Callers therefore check
// backups() or the disk as well.
bool BackupRestoreTest::backUpAndWait() {
    // The spy must exist before the click. If the signal is emitted during the click, wait() would
    // sit out its whole timeout for a second one, so the count is looked at first.
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    QTest::mouseClick(main()->backUpNowBtn(), Qt::LeftButton);
    return finished.count() > 0 || finished.wait(30000);
}

// Selects the row and clicks restore. The confirmation's answer must already be queued by the
// caller. As with backUpAndWait(), true says that the operation ended, not how.
bool BackupRestoreTest::restoreRowAndWait(int row) {
    main()->backupsTable()->selectRow(row);
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    QTest::mouseClick(main()->restoreFromBackupBtn(), Qt::LeftButton);
    return finished.count() > 0 || finished.wait(30000);
}

void BackupRestoreTest::backupIsExactAndRecorded() {
    fixture::buildStandardTree(m_t->iCloudFolder());
    fixture::writeFile(docs() / "big.bin", std::string(3 * 1024 * 1024 + 17, 'B'));
    fixture::makeDir(docs() / ".DS_Store-folder-sibling");
    fixture::setMtime(docs() / "readme.txt", 1'400'000'000, 123456789);
    start();
    QVERIFY(backUpAndWait());

    const fs::path expectedFolder = m_t->env.backupRoot / "2026.12.18-14.07.09";
    QCOMPARE(backupFolders(m_t->env.backupRoot), QStringList{"2026.12.18-14.07.09"});
    // The expected tree is the source without ".DS_Store" entries and alias files.
    const fs::path reference = m_t->home() / "reference";
    QCOMPARE(run("cp", {"-a", QString::fromStdString(m_t->iCloudFolder().string()),
                        QString::fromStdString(reference.string())})
                 .exitCode,
             0);
    QCOMPARE(run("sh", {"-c", QString("cd '%1' && find . -name .DS_Store -prune -exec rm -rf {} + ; rm -f "
                                      "'com~apple~CloudDocs/Projects/alias to plan'")
                                  .arg(QString::fromStdString(reference.string()))})
                 .exitCode,
             0);
    const ToolResult diff = run("diff", {"-r", "--no-dereference", QString::fromStdString(reference.string()),
                                         QString::fromStdString(expectedFolder.string())});
    QVERIFY2(diff.exitCode == 0, qPrintable(diff.output));
    QCOMPARE(statListing(expectedFolder), statListing(reference));
    QVERIFY(statListing(expectedFolder).contains("readme.txt f 644 5  1400000000.1234567890"));

    QCOMPARE(main()->backups().size(), 1);
    const BackupEntry& entry = *main()->backups().first();
    QCOMPARE(entry.backupFolder, expectedFolder.string());
    QCOMPARE(entry.backupDate, m_t->fixedNow);
    const MeasurementResult measured = FolderMeasurement::measure(m_t->iCloudFolder());
    QCOMPARE(entry.backupSize, measured.totalSize);
    QCOMPARE(main()->progress().filesDone, fixture::kStandardTreeCopiedFiles + 1);
    QCOMPARE(measured.totalFilesCount, fixture::kStandardTreeFiles + 1);
    QSettings raw(m_t->settingsFile(), QSettings::IniFormat);
    QCOMPARE(raw.beginReadArray("Backups"), 1);
    raw.setArrayIndex(0);
    QCOMPARE(raw.value("BackupFolder").toString(), QString::fromStdString(expectedFolder.string()));
    raw.endArray();
    QVERIFY(!main()->operationProgressWindow()->isVisible());
    QVERIFY(main()->backUpNowBtn()->isEnabled());
    QVERIFY(main()->restoreFromBackupBtn()->isEnabled());
    QVERIFY(!main()->isiCloudBackingUp());
    QVERIFY(m_t->alerts.shown.isEmpty());
}

void BackupRestoreTest::backupTakesTheMeasuredSizeWhileItIsTrue() {
    // The backup takes the size display's totals in place of its scan while every change the watcher
    // saw is measured. A file of the folder that is a second name of one outside it shows which it
    // took: writing through the outside name escapes the watcher, as in the size display's own test.
    fixture::buildStandardTree(m_t->iCloudFolder());
    const fs::path outside = m_t->home() / "elsewhere" / "linked.bin";
    fixture::makeDir(outside.parent_path());
    fixture::writeFile(outside, std::string(1500, 'l'));
    fs::create_hard_link(outside, docs() / "linked.bin");
    start();
    // Every change the watcher saw measured (the first walk reports the folders just made, after its
    // latency, which is not waited for).
    const auto settled = [&] {
        return main()->folderEvents()->deliverPending() && !main()->isCalculatingiCloudSizeInProgress();
    };
    QTRY_VERIFY(settled());
    const MeasurementResult measured = FolderMeasurement::measure(m_t->iCloudFolder());
    fixture::writeFile(outside, std::string(4000, 'L'));
    QVERIFY(backUpAndWait());
    QCOMPARE(main()->progress().filesTotal, measured.totalFilesCount);
    QCOMPARE(main()->progress().bytesTotal, measured.totalSize);

    // A change made just before the next backup is still held for the watcher's latency: it is
    // measured first, so the backup scans, and counts the folder as it is.
    QTRY_VERIFY(settled());
    fixture::writeFile(docs() / "new.bin", std::string(5000, 'n'));
    m_t->fixedNow = m_t->fixedNow.addSecs(60);
    QVERIFY(backUpAndWait());
    const MeasurementResult now = FolderMeasurement::measure(m_t->iCloudFolder());
    QCOMPARE(main()->progress().filesTotal, now.totalFilesCount);
    QCOMPARE(main()->progress().bytesTotal, now.totalSize);
}

// The setup column is a key that the test turns into files. "none" matches neither of its
// branches, so the home stays without an iCloud folder.
void BackupRestoreTest::backupRefusedWithoutFolders_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("message");
    QTest::newRow("no iCloud folder") << "none" << L("alertNotAvailableiCloudInYosemiteWarningMessage");
    QTest::newRow("iCloud folder is a file")
        << "file" << L("alertNotAvailableiCloudInYosemiteWarningMessage");
    QTest::newRow("no iCloud Drive container") << "nodrive" << L("alertiCloudDriveRequiredMessage");
}

void BackupRestoreTest::backupRefusedWithoutFolders() {
    QFETCH(QString, setup);
    QFETCH(QString, message);
    if (setup == "file") {
        fixture::makeDir(m_t->home() / "Library");
        fixture::writeFile(m_t->iCloudFolder(), "not a folder");
    } else if (setup == "nodrive") {
        // The iCloud folder exists and holds another application's container, but not
        // com~apple~CloudDocs, which gives a different message from a missing iCloud folder.
        fixture::makeDir(m_t->iCloudFolder() / "iCloud~com~example~notes");
    }
    start();
    QTest::mouseClick(main()->backUpNowBtn(), Qt::LeftButton);
    // The refusal is raised within the click itself, so there is no signal to wait for.
    QCOMPARE(m_t->alerts.shown.size(), 1);
    QCOMPARE(m_t->alerts.shown.first().messageText, message);
    QVERIFY(!main()->isiCloudBackingUp());
    QVERIFY(!main()->operationProgressWindow()->isVisible());
    // A refused backup must not even create the folder that holds the backups.
    QVERIFY(!fs::exists(m_t->env.backupRoot));
}

void BackupRestoreTest::notEnoughSpace_data() {
    QTest::addColumn<bool>("backup");
    QTest::newRow("backup") << true;
    QTest::newRow("restore") << false;
}

// Both rows need 100 bytes or more and are told that 99 are free. The backup row then goes on to
// find the exact limit at which a backup is accepted.
void BackupRestoreTest::notEnoughSpace() {
    QFETCH(bool, backup);
    m_t->makeiCloudFolder();
    fixture::writeFile(docs() / "a.txt", std::string(100, 'a'));
    start();
    // A restore needs a backup, made here while space is still plentiful. The file is then deleted
    // because a restore of an unchanged folder copies nothing and would need no space.
    if (!backup) {
        QVERIFY(backUpAndWait());
        fs::remove(docs() / "a.txt");
        m_t->alerts.enqueue(1000); // the restore confirmation
    }
    m_t->freeSpace = 99;
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    if (backup)
        QTest::mouseClick(main()->backUpNowBtn(), Qt::LeftButton);
    else {
        main()->backupsTable()->selectRow(0);
        QTest::mouseClick(main()->restoreFromBackupBtn(), Qt::LeftButton);
    }
    QVERIFY(finished.wait(10000));
    // last(), not first(): in the restore row the confirmation can come before this alert.
    const AlertSpec& alert = m_t->alerts.shown.last();
    QCOMPARE(alert.messageText, L("alertNotEnoughDiskSpaceWarningMessage"));
    QCOMPARE(alert.informativeText,
             L(backup ? "alertNotEnoughDiskSpaceToBackUpInfo" : "alertNotEnoughDiskSpaceToRestoreInfo"));
    // A refused backup leaves no folder and no entry. In the restore row the one backup made
    // earlier must survive the refusal.
    QCOMPARE(backupFolders(m_t->env.backupRoot).size(), backup ? 0 : 1);
    QCOMPARE(main()->backups().size(), backup ? 0 : 1);
    QVERIFY(!main()->isiCloudBackingUp());
    QVERIFY(!main()->isiCloudBeingRestored());
    QVERIFY(main()->backUpNowBtn()->isEnabled());
    // Exactly as much free space as the copy takes is enough: the file's whole block on the backup
    // volume, and a block for each folder made (the backup's own, the container).
    if (backup) {
        // The volume is asked through the parent folder, since the backups' folder itself may not
        // exist after a refusal.
        struct statvfs volume;
        QCOMPARE(::statvfs(m_t->env.backupRoot.parent_path().c_str(), &volume), 0);
        // Three blocks are needed: one for the 100-byte file and one for each of the two folders.
        // With blocks of 4096 bytes, 12,287 free bytes are refused and 12,288 are enough.
        const std::int64_t block = std::int64_t(volume.f_frsize);
        m_t->freeSpace = 3 * block - 1;
        // This returns true although the backup is refused; the alert and the empty list below
        // show the refusal.
        QVERIFY(backUpAndWait());
        QCOMPARE(m_t->alerts.shown.last().messageText, L("alertNotEnoughDiskSpaceWarningMessage"));
        QCOMPARE(main()->backups().size(), 0);
        m_t->freeSpace = 3 * block;
        QVERIFY(backUpAndWait());
        QCOMPARE(main()->backups().size(), 1);
    }
}

void BackupRestoreTest::cancelDuringScanLeavesNothing() {
    m_t->makeiCloudFolder();
    for (int i = 0; i < 200; ++i)
        fixture::writeFile(docs() / ("f" + std::to_string(i)), "x");
    start();
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    QTest::mouseClick(main()->backUpNowBtn(), Qt::LeftButton);
    QVERIFY(main()->operationProgressWindow()->isVisible());
    QTest::mouseClick(main()->operationProgressWindow()->cancelCopyingBtn(), Qt::LeftButton);
    // The label and the disabled button have to be checked before waiting, as the progress window
    // is hidden once the operation has ended.
    QCOMPARE(main()->operationProgressWindow()->operationInfoLabel()->text(), L("operationCanceling"));
    QVERIFY(!main()->operationProgressWindow()->cancelCopyingBtn()->isEnabled());
    QVERIFY(finished.wait(10000));
    QVERIFY(backupFolders(m_t->env.backupRoot).isEmpty());
    QVERIFY(main()->backups().isEmpty());
    QVERIFY(!main()->operationProgressWindow()->isVisible());
    QVERIFY(main()->backUpNowBtn()->isEnabled());
    QVERIFY(main()->restoreFromBackupBtn()->isEnabled());
    QVERIFY(!main()->isiCloudBackingUp());
}

void BackupRestoreTest::cancelDuringCopyLeavesNothing() {
    m_t->makeiCloudFolder();
    for (int i = 0; i < 50; ++i)
        fixture::writeFile(docs() / ("f" + std::to_string(i)), "data");
    start();
    // The free-space question comes just before the copy starts: cancel there, so the copy stops
    // after its first file.
    m_t->env.freeSpace = [this](const fs::path&, std::error_code* error) -> std::int64_t {
        error->clear();
        main()->cancelCopying();
        return std::int64_t(1) << 40;
    };
    m_delegate.reset();
    start();
    QVERIFY(backUpAndWait());
    QVERIFY(backupFolders(m_t->env.backupRoot).isEmpty());
    QVERIFY(main()->backups().isEmpty());
    QVERIFY(!m_t->prefs->backups().has_value() || m_t->prefs->backups()->isEmpty());
    QVERIFY(main()->progress().filesDone < 50);
    QVERIFY(main()->backUpNowBtn()->isEnabled());
}

void BackupRestoreTest::quitDuringCopyRemovesPartialBackup() {
    m_t->makeiCloudFolder();
    for (int i = 0; i < 50; ++i)
        fixture::writeFile(docs() / ("f" + std::to_string(i)), "data");
    int terminated = 0;
    m_t->env.freeSpace = [this, &terminated](const fs::path&, std::error_code* error) -> std::int64_t {
        error->clear();
        m_t->alerts.enqueue(1000); // Yes, quit
        m_delegate->confirmQuit([&terminated] { ++terminated; });
        return std::int64_t(1) << 40;
    };
    start();
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    QTest::mouseClick(main()->backUpNowBtn(), Qt::LeftButton);
    QVERIFY(finished.wait(10000));
    QCOMPARE(terminated, 1);
    QCOMPARE(m_t->alerts.shown.first().messageText, L("alertiCloudIsBeingBackedUpMsg"));
    QVERIFY(backupFolders(m_t->env.backupRoot).isEmpty());
    QVERIFY(main()->backups().isEmpty());
}

void BackupRestoreTest::quitAnsweredNoKeepsRunning() {
    m_t->makeiCloudFolder();
    fixture::writeFile(docs() / "f", "data");
    int terminated = 0;
    m_t->env.freeSpace = [this, &terminated](const fs::path&, std::error_code* error) -> std::int64_t {
        error->clear();
        m_t->alerts.enqueue(1001); // No
        const int answer = m_delegate->confirmQuit([&terminated] { ++terminated; });
        QTest::qVerify(answer == 0, "answer == 0", "quit answered No must not end at once", __FILE__,
                       __LINE__);
        return std::int64_t(1) << 40;
    };
    start();
    QVERIFY(backUpAndWait());
    QCOMPARE(terminated, 0);
    QCOMPARE(main()->backups().size(), 1);
}

// With the clock fixed, both backups would get the same name; the second has "-2" appended instead
// of being written into the first one's folder.
void BackupRestoreTest::twoBackupsInOneSecondGetTwoFolders() {
    m_t->makeiCloudFolder();
    fixture::writeFile(docs() / "f", "data");
    start();
    QVERIFY(backUpAndWait());
    QVERIFY(backUpAndWait());
    QCOMPARE(backupFolders(m_t->env.backupRoot),
             (QStringList{"2026.12.18-14.07.09", "2026.12.18-14.07.09-2"}));
    QCOMPARE(main()->backups().size(), 2);
    QVERIFY(main()->backups().at(0)->backupFolder != main()->backups().at(1)->backupFolder);
    QVERIFY(fs::exists(fs::path(main()->backups().at(1)->backupFolder) / "com~apple~CloudDocs" / "f"));
}

void BackupRestoreTest::filesThatCannotBeCopiedAreReported() {
    m_t->makeiCloudFolder();
    fixture::writeFile(docs() / "good.txt", "fine");
    // A pipe has no contents to copy, and opening one to read normally blocks until a writer
    // appears. The backup must pass over it, still be recorded, and name it in the alert.
    const fs::path fifo = docs() / "a-pipe";
    QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
    start();
    QVERIFY(backUpAndWait());
    QCOMPARE(main()->backups().size(), 1);
    QCOMPARE(m_t->alerts.shown.size(), 1);
    QCOMPARE(m_t->alerts.shown.first().messageText,
             Localizer::localizedStringForCount("alertFilesNotCopiedMessage", 1));
    QVERIFY(m_t->alerts.shown.first().informativeText.contains(QString::fromStdString(fifo.string())));
    QVERIFY(
        fs::exists(fs::path(main()->backups().first()->backupFolder) / "com~apple~CloudDocs" / "good.txt"));
}

// The backups' folder on a ramfs, which holds no extended attributes: the backup is made and
// recorded, and its alert says once how many files lost theirs, naming the first.
void BackupRestoreTest::attributesTheBackupCannotHoldAreReported() {
    m_t->makeiCloudFolder();
    fixture::writeFile(docs() / "plain.txt", "plain");
    const fs::path tagged = docs() / "tagged.txt";
    fixture::writeFile(tagged, "tagged");
    // Two attributes on one file, while the alert is expected to count 1: it counts files, not
    // attributes.
    for (const char* name : {"user.one", "user.two"})
        if (::setxattr(tagged.c_str(), name, "x", 1, 0) != 0)
            QSKIP("the test's home does not take user. attributes");
    // Mounted before the application starts, so the backup is written to it from the first folder
    // on. The object has to outlive every check that reads the backup.
    fixture::OtherVolume ramfs(m_t->env.backupRoot, "ramfs");
    if (!ramfs.mounted())
        QSKIP(qPrintable("cannot mount a ramfs here: " + QString::fromStdString(ramfs.error())));
    m_t->freeSpace = std::int64_t(1) << 30; // a ramfs reports no free space at all
    start();
    QVERIFY(backUpAndWait());
    QCOMPARE(main()->backups().size(), 1);
    QCOMPARE(m_t->alerts.shown.size(), 1);
    QCOMPARE(m_t->alerts.shown.first().messageText,
             Localizer::localizedStringForCount("alertAttributesNotKeptMessage", 1));
    // The line break after the path makes sure that the whole path stands at the end of its line,
    // not as the beginning of a longer one.
    QVERIFY2(
        m_t->alerts.shown.first().informativeText.contains(QString::fromStdString(tagged.string()) + "\n"),
        qPrintable(m_t->alerts.shown.first().informativeText));
    QVERIFY(!m_t->alerts.shown.first().informativeText.contains("plain.txt"));
    QCOMPARE(fixture::readFile(fs::path(main()->backups().first()->backupFolder) / "com~apple~CloudDocs" /
                               "tagged.txt"),
             std::string("tagged"));
    m_delegate.reset(); // nothing holds the ramfs when it goes
}

void BackupRestoreTest::restoreBringsBackTheBackup() {
    fixture::buildStandardTree(m_t->iCloudFolder());
    fixture::writeFile(docs() / "changed.txt", "original");
    fixture::writeFile(docs() / "Projects" / "deleted.txt", "will be deleted");
    start();
    QVERIFY(backUpAndWait());
    const fs::path backup = main()->backups().first()->backupFolder;
    // Change the iCloud folder after the backup.
    fixture::writeFile(docs() / "changed.txt", "edited afterwards");
    fixture::setMtime(docs() / "changed.txt", 1'700'000'000, 5);
    fs::remove(docs() / "Projects" / "deleted.txt");
    fixture::writeFile(docs() / "new-since.txt", "new");
    fixture::makeDir(docs() / "NewFolder");
    fixture::writeFile(docs() / "NewFolder" / "inside.txt", "x");
    fixture::writeFile(docs() / ".hidden-new", "stays");
    fixture::makeAliasFile(docs() / "new alias");

    m_t->alerts.enqueue(1000);
    QVERIFY(restoreRowAndWait(0));
    QCOMPARE(m_t->alerts.shown.first().messageText, L("alertRestoreWarningMessage"));
    QVERIFY(fs::exists(docs() / ".hidden-new"));
    fs::remove(docs() / ".hidden-new");
    // What is left must now equal the backup: .DS_Store files (kept by the restore as hidden) and the
    // alias of the original tree are outside what a backup holds.
    const ToolResult diff = run("diff", {"-r", "--no-dereference", "-x", ".DS_Store", "-x", "alias to plan",
                                         QString::fromStdString(backup.string()),
                                         QString::fromStdString(m_t->iCloudFolder().string())});
    QVERIFY2(diff.exitCode == 0, qPrintable(diff.output));
    QCOMPARE(fixture::readFile(docs() / "changed.txt"), std::string("original"));
    QVERIFY(!fs::exists(docs() / "new alias"));
    QVERIFY(!fs::exists(docs() / "NewFolder"));
    QVERIFY(!main()->isiCloudBeingRestored());
    QVERIFY(!main()->operationProgressWindow()->isVisible());

    // A second restore of the same backup copies nothing.
    m_t->alerts.enqueue(1000);
    QVERIFY(restoreRowAndWait(0));
    QCOMPARE(main()->progress().filesTotal, 0);
    QCOMPARE(main()->progress().filesDone, 0);
}

void BackupRestoreTest::restoreAfterChangesAtTheConfirmation_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("nothing") << "nothing";
    QTest::newRow("a file written in a folder") << "written";
    QTest::newRow("a new file") << "new";
    QTest::newRow("a removed folder") << "removed";
    QTest::newRow("a renamed folder") << "renamed";
}

// The folder changes while the confirmation is on screen, after the preview: the restore still makes
// it the backup, and counts what a walk of it as it is then would count.
void BackupRestoreTest::restoreAfterChangesAtTheConfirmation() {
    QFETCH(QString, change);
    fixture::buildStandardTree(m_t->iCloudFolder());
    start();
    QVERIFY(backUpAndWait());
    const fs::path backup = main()->backups().first()->backupFolder;
    // Something for the preview to decide in each way: a file to replace, one to copy back, a file
    // and a folder to remove.
    fixture::writeFile(docs() / "readme.txt", "edited afterwards");
    fs::remove(docs() / "Projects" / "plan.md");
    fixture::writeFile(docs() / "new-since.txt", "new");
    fixture::makeDir(docs() / "stray");
    fixture::writeFile(docs() / "stray" / "inside.txt", "x");
    QTRY_VERIFY(watcherSettled());

    std::int32_t freshCount = -1;
    m_t->alerts.onShow = [&](const AlertSpec& spec) {
        if (spec.messageText != L("alertRestoreWarningMessage"))
            return; // the end's notice
        if (change == "written")
            fixture::writeFile(docs() / "Projects" / "deep" / "deeper" / "bottom.bin", "rewritten, longer");
        else if (change == "new")
            fixture::writeFile(docs() / "Projects" / "late.txt", "late");
        else if (change == "removed")
            fs::remove_all(docs() / "Projects" / "deep");
        else if (change == "renamed")
            fs::rename(docs() / "Projects", docs() / "Projects moved");
        // Counted as a walk now would count, with the times' step given: probing it would write in
        // the folder, which the watcher would report.
        const std::atomic<bool> canceled{false};
        PruneOptions options;
        options.aliases = RestoreOperation::aliasesOf(nullptr);
        options.timeGranularity = 1;
        freshCount = previewRestore(m_t->iCloudFolder(), backup, canceled, 4096, options).copied.count;
    };
    m_t->alerts.enqueue(1000);
    QVERIFY(restoreRowAndWait(0));
    QCOMPARE(m_t->alerts.shown.first().messageText, L("alertRestoreWarningMessage"));
    QCOMPARE(main()->progress().filesTotal, freshCount);
    QCOMPARE(main()->progress().filesDone, freshCount);
    const ToolResult diff = run("diff", {"-r", "--no-dereference", "-x", ".DS_Store", "-x", "alias to plan",
                                         QString::fromStdString(backup.string()),
                                         QString::fromStdString(m_t->iCloudFolder().string())});
    QVERIFY2(diff.exitCode == 0, qPrintable(diff.output));
    QCOMPARE(statListingWithoutDSStore(m_t->iCloudFolder()), statListingWithoutDSStore(backup));
}

void BackupRestoreTest::restoreKeepsThePreviewWhileNothingChanged_data() {
    QTest::addColumn<bool>("seenChange");
    QTest::newRow("nothing the watcher sees changed") << false;
    QTest::newRow("a file added beside it") << true;
}

// With nothing in the folder changed since the preview as the watcher tells, the restore takes the
// preview's decisions and walks nothing again. A file of the folder that is a second name of one
// outside it shows which it did: written through the outside name at the confirmation, the watcher
// does not see it, and only a fresh walk finds that it differs from the backup now.
void BackupRestoreTest::restoreKeepsThePreviewWhileNothingChanged() {
    QFETCH(bool, seenChange);
    fixture::buildStandardTree(m_t->iCloudFolder());
    const fs::path outside = m_t->home() / "elsewhere" / "linked.bin";
    fixture::makeDir(outside.parent_path());
    fixture::writeFile(outside, "as backed up");
    fs::create_hard_link(outside, docs() / "linked.bin");
    start();
    QVERIFY(backUpAndWait());
    fixture::writeFile(docs() / "new-since.txt", "new");
    QTRY_VERIFY(watcherSettled());

    m_t->alerts.onShow = [&](const AlertSpec& spec) {
        if (spec.messageText != L("alertRestoreWarningMessage"))
            return; // the end's notice
        fixture::writeFile(outside, "written through the other name");
        if (seenChange)
            fixture::writeFile(docs() / "Projects" / "late.txt", "late");
    };
    m_t->alerts.enqueue(1000);
    QVERIFY(restoreRowAndWait(0));
    QVERIFY(!fs::exists(docs() / "new-since.txt"));
    QVERIFY(!fs::exists(docs() / "Projects" / "late.txt"));
    if (seenChange) {
        QCOMPARE(fixture::readFile(docs() / "linked.bin"), std::string("as backed up"));
        QCOMPARE(main()->progress().filesTotal, 1);
    } else {
        QCOMPARE(fixture::readFile(docs() / "linked.bin"), std::string("written through the other name"));
        QCOMPARE(main()->progress().filesTotal, 0);
    }
}

void BackupRestoreTest::restoreDeclinedChangesNothing() {
    m_t->makeiCloudFolder();
    fixture::writeFile(docs() / "f", "data");
    start();
    QVERIFY(backUpAndWait());
    // This file is the telltale: a restore that went ahead would remove it as new since the
    // backup.
    fixture::writeFile(docs() / "later", "new");
    main()->backupsTable()->selectRow(0);
    m_t->alerts.enqueue(1001);
    QSignalSpy ended(main(), &MainWindowController::operationFinished);
    // The finished signal is sent after a declined restore too, which is what the wait below
    // relies on.
    QTest::mouseClick(main()->restoreFromBackupBtn(), Qt::LeftButton);
    // The confirmation comes once the preview is done.
    QVERIFY(ended.wait(20000));
    QVERIFY(fs::exists(docs() / "later"));
    QVERIFY(!main()->isiCloudBeingRestored());
    QVERIFY(!main()->operationProgressWindow()->isVisible());
}

void BackupRestoreTest::restoreWithoutSelectionOrFolder() {
    m_t->makeiCloudFolder();
    fixture::writeFile(docs() / "f", "data");
    start();
    QVERIFY(backUpAndWait());
    main()->backupsTable()->clearSelection();
    // Called directly, and both refusals come before it returns. Neither reaches the confirmation,
    // so no answer is queued and the total stays at two alerts.
    main()->restoreFromBackup();
    QCOMPARE(m_t->alerts.shown.last().messageText, L("alertNoBackupSelectedWarningMessage"));
    // Only the folder goes; its entry stays in the table and can still be selected, which leads to
    // the second refusal.
    fs::remove_all(main()->backups().first()->backupFolder);
    main()->backupsTable()->selectRow(0);
    main()->restoreFromBackup();
    QCOMPARE(m_t->alerts.shown.last().messageText, L("alertBackupNotFoundMessage"));
    QCOMPARE(m_t->alerts.shown.size(), 2);
    QVERIFY(fs::exists(docs() / "f"));
    QVERIFY(!main()->isiCloudBeingRestored());
}

// After a backup, the iCloud folder gets a hidden folder swapped for a link to a folder outside, an
// immutable new file, a fifo in place of a file, and a file of another date. The restore replaces
// the last, writes nothing outside, leaves the other three and names them in its alert, with the
// file below the link that it could not copy.
void BackupRestoreTest::restoreReportsWhatItLeaves() {
    m_t->makeiCloudFolder();
    fixture::writeFile(docs() / "changed.txt", "original");
    fixture::writeFile(docs() / "was-a-file", "a file");
    fixture::makeDir(docs() / ".settings");
    fixture::writeFile(docs() / ".settings" / "prefs", "backed up");
    start();
    QVERIFY(backUpAndWait());
    const fs::path outside = m_t->home() / "outside";
    fixture::makeDir(outside);
    fixture::writeFile(outside / "other", "outside's own");
    const QString outsideBefore = statListing(outside);
    fs::remove_all(docs() / ".settings");
    fixture::makeSymlink(outside.string(), docs() / ".settings");
    fixture::writeFile(docs() / "changed.txt", "edited afterwards");
    fixture::setMtime(docs() / "changed.txt", 1'700'000'000, 5);
    fs::remove(docs() / "was-a-file");
    QCOMPARE(::mkfifo((docs() / "was-a-file").c_str(), 0600), 0);
    const fs::path locked = docs() / "new-and-immutable";
    fixture::writeFile(locked, "new");
    if (run("chattr", {"+i", QString::fromStdString(locked.string())}).exitCode != 0)
        QSKIP("chattr +i does not work on this file system");

    m_t->alerts.enqueue(1000);
    const bool finished = restoreRowAndWait(0);
    run("chattr", {"-i", QString::fromStdString(locked.string())});
    QVERIFY(finished);

    QCOMPARE(statListing(outside), outsideBefore);
    QCOMPARE(fixture::readFile(outside / "other"), std::string("outside's own"));
    QVERIFY(!fs::exists(outside / "prefs"));
    QVERIFY(fs::is_symlink(docs() / ".settings"));
    QVERIFY(fs::exists(locked));
    struct stat st;
    QVERIFY(::lstat((docs() / "was-a-file").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    QCOMPARE(fixture::readFile(docs() / "changed.txt"), std::string("original"));
    QCOMPARE(m_t->alerts.shown.size(), 2); // the confirmation, then the report
    const AlertSpec& report = m_t->alerts.shown.last();
    // The file it replaced is in the Trash, which is told with the rest.
    QCOMPARE(report.messageText, Localizer::localizedStringForCount("alertFilesNotCopiedMessage", 1) + " " +
                                     Localizer::localizedStringForCount("alertItemsLeftInPlaceMessage", 3) +
                                     " " + Localizer::localizedStringForCount("noticeRestoreTrashed", 1));
    for (const fs::path& path : {docs() / ".settings", locked, docs() / "was-a-file"})
        QVERIFY2(report.informativeText.contains(QString::fromStdString(path.string()) + "\n"),
                 qPrintable(report.informativeText));
}

// Another thread swaps the visible folders of the iCloud folder for links to a folder outside, and
// back, over and over, while restores run from the window: nothing is ever written outside.
void BackupRestoreTest::restoreNeverWritesThroughSwappedLinks() {
    // 16 folders of 20 files, 320 in all, give each restore many chances to meet a folder in the
    // middle of a swap.
    m_t->makeiCloudFolder();
    std::vector<fs::path> folders;
    for (int i = 0; i < 16; ++i) {
        folders.push_back(docs() / ("F" + std::to_string(i)));
        fixture::makeDir(folders.back());
        for (int k = 0; k < 20; ++k)
            fixture::writeFile(folders.back() / ("f" + std::to_string(k)), "data");
    }
    start();
    QVERIFY(backUpAndWait());
    const fs::path outside = m_t->home() / "outside";
    fixture::makeDir(outside);
    fixture::writeFile(outside / "sentinel", "outside");
    const QString before = statListing(outside);

    bool allFinished = true;
    int swaps = 0;
    {
        // The swapper lives only in this block, so the final listing of the outside folder is
        // taken after it is gone.
        fixture::FolderLinkSwapper swapper(folders, outside);
        for (int round = 0; round < 4; ++round) {
            // Deletes the even-numbered files, 10 in each folder. When a folder is a link at that
            // moment, unlink finds no such name outside and fails, which is ignored: the outside
            // folder holds only "sentinel".
            for (const fs::path& folder : folders) // files the copy must write back
                for (int k = 0; k < 20; k += 2)
                    ::unlink((folder / ("f" + std::to_string(k))).c_str());
            m_t->alerts.enqueue(1000);
            // The restore stands first in the expression, so an earlier failure cannot
            // short-circuit it and every round is run.
            allFinished = restoreRowAndWait(0) && allFinished;
        }
        swaps = swapper.swaps();
    }

    QVERIFY(allFinished);
    // Without a single swap the comparison below would pass while proving nothing.
    QVERIFY2(swaps > 0, "the folders were never swapped");
    QCOMPARE(statListing(outside), before);
}

QTEST_MAIN(BackupRestoreTest)
#include "BackupRestore_test.moc"
