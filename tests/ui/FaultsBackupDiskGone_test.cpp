// A backup disk that goes away in the middle of an operation, for real: an ext4 image on a loop
// device unmounted lazily and then shut down (I/O errors) or turned read-only by a forced error,
// and an exFAT image whose FUSE daemon is killed. Each is caught at a named moment of the
// operation. A backup then stops, records nothing and leaves the iCloud folder as it was; what it
// left on the disk goes once the disk is back. A restore stops where it is, says how far it came
// and removes nothing more from the iCloud folder. And once through the real command line: exit 11.

#include "FaultsDriver.h"
#include "common/Localizer.h"
#include "mainwindow/MainWindowController.h"
#include "operations/ExitStatus.h"
#include "support/Fakes.h"
#include "support/TempTree.h"
#include "support/WindowTest.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <set>

using namespace stashwell;
using Unplug = fixture::OtherVolume::Unplug;

namespace fs = std::filesystem;

namespace {

// The volume a row unplugs: ext4 for the kernel's errors, exFAT through FUSE for a killed daemon.
std::unique_ptr<fixture::OtherVolume> volumeFor(const fs::path& mountPoint, Unplug how) {
    if (how == Unplug::DaemonKilled)
        return std::make_unique<fixture::OtherVolume>(mountPoint, "exfat-fuse", QStringList{}, 64);
    return std::make_unique<fixture::OtherVolume>(mountPoint, "ext4", QStringList{"-q", "-F"}, 64,
                                                  how == Unplug::ReadOnlyAfterError ? "errors=remount-ro"
                                                                                    : "");
}

// The folders in a volume's root, its lost+found left out.
QStringList foldersOnVolume(const fs::path& root) {
    QStringList names = faults::folderNames(root);
    names.removeAll(QStringLiteral("lost+found"));
    return names;
}

// A copy of the iCloud folder as it is now, made afresh.
fs::path referenceNow(const fs::path& icloud) {
    std::error_code ignored;
    fs::remove_all(fs::path(QDir::homePath().toStdString()) / "reference", ignored);
    return faults::referenceCopyOf(icloud);
}

// Every path below root, relative to it.
std::set<std::string> pathsBelow(const fs::path& root) {
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        paths.insert(entry.path().lexically_relative(root).string());
    return paths;
}

void addUnplugRows() {
    QTest::addColumn<int>("how");
    QTest::newRow("ext4 unmounted and shut down: EIO") << int(Unplug::IoErrors);
    QTest::newRow("ext4 unmounted, read-only after an error: EROFS") << int(Unplug::ReadOnlyAfterError);
    QTest::newRow("exFAT through FUSE, its daemon killed: ENOTCONN") << int(Unplug::DaemonKilled);
}

} // namespace

class FaultsBackupDiskGoneTest : public WindowTest {
    Q_OBJECT
private slots:
    void init();
    void backupStopsWhenTheDiskGoes_data();
    void backupStopsWhenTheDiskGoes();
    void restoreStopsWhenTheDiskGoes_data();
    void restoreStopsWhenTheDiskGoes();
    void commandLineExitsWithBackupDiskNotConnected();

private:
    void makeFiles(const fs::path& folder, int count);
    bool clickAndWait(QPushButton* button);
};

void FaultsBackupDiskGoneTest::init() {
    WindowTest::init();
    m_t->fixedNow = QDateTime(QDate(2026, 12, 18), QTime(14, 7, 9));
    m_t->makeiCloudFolder();
}

void FaultsBackupDiskGoneTest::makeFiles(const fs::path& folder, int count) {
    for (int i = 0; i < 10; ++i)
        fixture::makeDir(folder / ("folder" + std::to_string(i)));
    for (int i = 0; i < count; ++i)
        fixture::writeRandomFile(folder / ("folder" + std::to_string(i % 10)) / ("file" + std::to_string(i)),
                                 64 * 1024, std::uint32_t(i + 1));
}

bool FaultsBackupDiskGoneTest::clickAndWait(QPushButton* button) {
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    QTest::mouseClick(button, Qt::LeftButton);
    return finished.count() > 0 || finished.wait(120000);
}

void FaultsBackupDiskGoneTest::backupStopsWhenTheDiskGoes_data() {
    addUnplugRows();
}

// Held once the copy's first file is counted, the disk goes; the copy stops, nothing is listed or
// stored, the iCloud folder is as it was. Back, the disk loses what the backup left at the next start.
void FaultsBackupDiskGoneTest::backupStopsWhenTheDiskGoes() {
    QFETCH(int, how);
    fixture::TempRoot base;
    auto volume = volumeFor(base.path() / "disk", Unplug(how));
    if (!volume->mounted())
        QSKIP(qPrintable("no such volume here: " + QString::fromStdString(volume->error())));
    m_t->env.backupRoot = volume->path() / "Stashwell";
    makeFiles(docs(), 200);
    const fs::path reference = referenceNow(m_t->iCloudFolder());
    QVERIFY(!reference.empty());
    StageGate gate("copy");
    m_t->env.stageHold = gate.hold();
    gate.arm();
    start();
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    QTest::mouseClick(main()->backUpNowBtn(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(gate.reached(), 60000);
    QVERIFY2(volume->unplug(Unplug(how)), volume->error().c_str());
    gate.release();
    QVERIFY(finished.count() > 0 || finished.wait(120000));

    QCOMPARE(m_t->alerts.shown.size(), 1);
    QCOMPARE(m_t->alerts.shown.first().messageText, L("alertBackupDiskGoneMessage"));
    QVERIFY(main()->progress().filesDone < main()->progress().filesTotal);
    QVERIFY(main()->backups().isEmpty());
    m_t->reopenPrefs();
    QVERIFY(!m_t->prefs->backups().has_value() || m_t->prefs->backups()->isEmpty());
    const faults::Tool diff = faults::diffTrees(m_t->iCloudFolder(), reference);
    QVERIFY2(diff.exitCode == 0, qPrintable(diff.output));

    // The disk back: the staging folder it left is there, and the next start removes it.
    m_delegate.reset();
    QVERIFY2(volume->plugBackIn(), volume->error().c_str());
    const QStringList left = faults::folderNames(m_t->env.backupRoot);
    QVERIFY2(left.size() == 1 && left.first().startsWith(QLatin1Char('.')), qPrintable(left.join(' ')));
    m_t->env.stageHold = {};
    start();
    QTRY_VERIFY_WITH_TIMEOUT(faults::folderNames(m_t->env.backupRoot).isEmpty(), 60000);
    QVERIFY(main()->backups().isEmpty());
}

void FaultsBackupDiskGoneTest::restoreStopsWhenTheDiskGoes_data() {
    QTest::addColumn<QString>("stage");
    QTest::newRow("before the preview") << "scan";
    QTest::newRow("with the pruning under way") << "prune";
    QTest::newRow("during the copy back") << "copy";
}

// A backup on an exFAT disk through FUSE; the iCloud folder then lacks half of it and holds a file
// and an alias file it does not. The daemon is killed at the stage: the restore stops there, says
// so, and nothing the iCloud folder held at that moment is removed (an alias file, which a pruning
// removes whatever the backup holds, included).
void FaultsBackupDiskGoneTest::restoreStopsWhenTheDiskGoes() {
    QFETCH(QString, stage);
    fixture::TempRoot base;
    auto volume = volumeFor(base.path() / "disk", Unplug::DaemonKilled);
    if (!volume->mounted())
        QSKIP(qPrintable("no such volume here: " + QString::fromStdString(volume->error())));
    m_t->env.backupRoot = volume->path() / "Stashwell";
    makeFiles(docs(), 200);
    StageGate gate(stage.toStdString());
    m_t->env.stageHold = gate.hold();
    start();
    QVERIFY(clickAndWait(main()->backUpNowBtn()));
    QCOMPARE(main()->backups().size(), 1);
    for (int i = 0; i < 200; i += 2)
        fs::remove(docs() / ("folder" + std::to_string(i % 10)) / ("file" + std::to_string(i)));
    fixture::writeFile(docs() / "not in the backup.txt", "kept");
    fixture::makeAliasFile(m_t->iCloudFolder() / "an alias");

    m_t->alerts.shown.clear();
    gate.arm();
    main()->backupsTable()->selectRow(0);
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    QTest::mouseClick(main()->restoreFromBackupBtn(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(gate.reached(), 60000);
    const std::set<std::string> atTheMoment = pathsBelow(m_t->iCloudFolder());
    QVERIFY2(volume->unplug(Unplug::DaemonKilled), volume->error().c_str());
    gate.release();
    QVERIFY(finished.count() > 0 || finished.wait(120000));

    const std::set<std::string> after = pathsBelow(m_t->iCloudFolder());
    for (const std::string& path : atTheMoment)
        QVERIFY2(after.count(path) == 1, path.c_str());
    QCOMPARE(m_t->alerts.shown.last().messageText, L("alertRestoreDiskGoneMessage"));
    if (stage != "copy") {
        QCOMPARE(after, atTheMoment);
        QVERIFY(atTheMoment.count("an alias") == 1);
    } else {
        QVERIFY(main()->progress().filesDone < main()->progress().filesTotal);
    }
    QVERIFY(!main()->isiCloudBeingRestored());
}

// The program's own command line, held at its copy: the disk goes, the command exits with 11,
// nothing is recorded and the iCloud folder is as it was. With the disk back, the next backup
// removes what the first one left and is whole.
void FaultsBackupDiskGoneTest::commandLineExitsWithBackupDiskNotConnected() {
    m_delegate.reset();
    const fs::path root = standardBackupRoot();
    fixture::OtherVolume volume(root, "ext4", {"-q", "-F"}, 64);
    if (!volume.mounted())
        QSKIP(qPrintable("no ext4 volume on a loop device here: " + QString::fromStdString(volume.error())));
    makeFiles(docs(), 200);
    const fs::path reference = referenceNow(m_t->iCloudFolder());
    QVERIFY(!reference.empty());
    faults::Run command;
    command.setEnvironment(faults::noDisplay());
    QVERIFY(command.start({"--hold", "copy", "--back-up"}));
    QVERIFY2(command.waitForLine("held copy"), qPrintable(command.transcript()));
    QVERIFY2(volume.unplug(Unplug::IoErrors), volume.error().c_str());
    command.release();
    QVERIFY2(command.waitForExit(120000), qPrintable(command.transcript()));
    QVERIFY2(command.exitCode() == code(ExitStatus::BackupDiskNotConnected),
             qPrintable(command.transcript()));
    QVERIFY2(command.transcript().contains(L("alertBackupDiskGoneMessage")),
             qPrintable(command.transcript()));
    QVERIFY(faults::readSettings().backups.isEmpty());
    const faults::Tool diff = faults::diffTrees(m_t->iCloudFolder(), reference);
    QVERIFY2(diff.exitCode == 0, qPrintable(diff.output));

    QVERIFY2(volume.plugBackIn(), volume.error().c_str());
    QCOMPARE(foldersOnVolume(root).size(), 1); // the staging folder left
    faults::Run again;
    again.setEnvironment(faults::noDisplay());
    QVERIFY(again.start({"--back-up"}));
    QVERIFY2(again.waitForExit(120000), qPrintable(again.transcript()));
    QVERIFY2(again.exitCode() == code(ExitStatus::Done), qPrintable(again.transcript()));
    const QStringList folders = foldersOnVolume(root);
    QVERIFY2(folders.size() == 1 && !folders.first().startsWith(QLatin1Char('.')),
             qPrintable(folders.join(' ')));
    QCOMPARE(faults::readSettings().backups.size(), 1);
}

QTEST_MAIN(FaultsBackupDiskGoneTest)
#include "FaultsBackupDiskGone_test.moc"
