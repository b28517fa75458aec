// Backups on a disk of the user's choice, two real loop-mounted ext4 volumes: through the real command
// line a backup goes into the chosen folder's "Stashwell Backups" and remembers its disk; with the
// disk unplugged (its mount point left as an empty folder of the system disk) or its folder gone, a
// backup is refused with exit code 11 and nothing is written anywhere, while the backups on it stay
// listed and can be neither restored nor deleted until it is back. Through the real window: the row
// of such a backup is greyed and says where it is, its buttons are off, Back Up says the disk is not
// connected, and once the disk is mounted again the row comes back by itself.
//
// Files are read with readBytes, which answers empty where a file is missing: a throw would end the
// run before the disks are unmounted.

#include "FaultsDriver.h"
#include "catalogue/BackupLocation.h"
#include "common/Localizer.h"
#include "mainwindow/BackupTableModel.h"
#include "operations/ExitStatus.h"
#include "platform/VolumeIdentity.h"
#include "support/WindowTest.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace stashwell;
using namespace faults;

namespace {

const QString kDiskLabel = QStringLiteral("Travel Disk");

// The dated folders in root, by name.
QStringList datedIn(const fs::path& root) {
    QStringList names;
    for (const QString& name : folderNames(root))
        if (!name.startsWith(QLatin1Char('.')))
            names << name;
    return names;
}

// Everything below folder, as find lists it (empty when nothing is there).
QString treeOf(const fs::path& folder) {
    return tool(QStringLiteral("find"), {text(folder), QStringLiteral("-mindepth"), QStringLiteral("1")})
        .output;
}

} // namespace

class FaultsBackupDiskAwayTest : public WindowTest {
    Q_OBJECT
private:
    // Two disks under the test's own folder, the first with a label, and an iCloud folder to back up.
    bool makeDisks() {
        m_temp = std::make_unique<fixture::TempRoot>();
        m_first = std::make_unique<fixture::OtherVolume>(m_temp->path() / "first", "ext4",
                                                         QStringList{"-q", "-L", kDiskLabel});
        m_second =
            std::make_unique<fixture::OtherVolume>(m_temp->path() / "second", "ext4", QStringList{"-q"});
        m_t->makeiCloudFolder();
        fixture::writeFile(docs() / "notes.txt", "the notes");
        return m_first->mounted() && m_second->mounted();
    }
    QString skipReason() const { return QString::fromStdString(m_first->error() + " " + m_second->error()); }
    fs::path firstBackups() const { return m_first->path() / kBackupsFolderName; }

    std::unique_ptr<fixture::TempRoot> m_temp;
    std::unique_ptr<fixture::OtherVolume> m_first;
    std::unique_ptr<fixture::OtherVolume> m_second;

private slots:
    void cleanup() {
        m_delegate.reset();
        m_first.reset();
        m_second.reset();
        m_temp.reset();
        WindowTest::cleanup();
    }

    // A backup to a chosen folder lands in its "Stashwell Backups", its entry naming the disk; the
    // settings' folder is taken without the option. The user's other files there stay as they are.
    void backsUpToTheChosenDisk() {
        if (!makeDisks())
            QSKIP(qPrintable(skipReason()));
        fixture::writeFile(m_first->path() / "holiday.jpg", "mine");
        const Result made = runProgram({"--back-up", "--backup-folder", text(m_first->path())});
        QVERIFY2(made.status == 0, qPrintable(made.all()));
        QCOMPARE(datedIn(firstBackups()).size(), 1);
        QCOMPARE(readBytes(text(firstBackups() / datedIn(firstBackups()).first().toStdString() /
                                "com~apple~CloudDocs" / "notes.txt")),
                 QByteArray("the notes"));
        QCOMPARE(readBytes(text(m_first->path() / "holiday.jpg")), QByteArray("mine"));
        QVERIFY(datedIn(standardBackupRoot()).isEmpty());

        QSettings raw(settingsFile(), QSettings::IniFormat);
        QCOMPARE(raw.value("Backups/1/BackupVolume").toString(), VolumeIdentity::of(m_first->path())->id);
        QCOMPARE(raw.value("Backups/1/BackupVolumeName").toString(), kDiskLabel);
        // A command's folder is for that command only.
        QVERIFY(!raw.contains("BackupLocation"));

        // The settings' folder, with no volume remembered yet, takes the one its first backup went to.
        raw.setValue("BackupLocation", text(m_second->path()));
        raw.sync();
        const Result second = runProgram({"--back-up"});
        QVERIFY2(second.status == 0, qPrintable(second.all()));
        QCOMPARE(datedIn(m_second->path() / kBackupsFolderName).size(), 1);
        raw.sync();
        QCOMPARE(raw.value("BackupLocationVolume").toString(), VolumeIdentity::of(m_second->path())->id);
    }

    // The disk away: unplugged, its mount point an empty folder of the system disk; or its mount
    // point gone too. The backup is refused with 11 and writes nothing, anywhere; the backup on it
    // stays listed, and is neither restored nor deleted; mounted again, it is restored.
    void refusesADiskThatIsAway_data() {
        QTest::addColumn<bool>("mountPointRemoved");
        QTest::newRow("mount point left empty") << false;
        QTest::newRow("folder gone") << true;
    }
    void refusesADiskThatIsAway() {
        QFETCH(bool, mountPointRemoved);
        if (!makeDisks())
            QSKIP(qPrintable(skipReason()));
        const std::optional<VolumeIdentity> volume = VolumeIdentity::of(m_first->path());
        QVERIFY(volume);
        m_t->prefs->setBackupLocation(Settings::BackupLocation{m_first->path(), volume->id, volume->name});
        const Result made = runProgram({"--back-up"});
        QVERIFY2(made.status == 0, qPrintable(made.all()));
        QCOMPARE(datedIn(firstBackups()).size(), 1);
        // By its path: the backup made on the other disk below may have the same dated name.
        const QString backup = text(firstBackups() / datedIn(firstBackups()).first().toStdString());
        const QByteArray settingsBefore = readBytes(settingsFile());

        QVERIFY(m_first->unmount());
        if (mountPointRemoved)
            QVERIFY(::rmdir(m_first->path().c_str()) == 0);
        const Result refused = runProgram({"--back-up"});
        QCOMPARE(refused.status, code(ExitStatus::BackupDiskNotConnected));
        QVERIFY2(refused.err.contains(QStringLiteral("The backup disk %1 is not connected").arg(kDiskLabel)),
                 qPrintable(refused.all()));
        // Nothing on the system disk in the disk's place, nothing in the default folder, the settings
        // as they were.
        if (mountPointRemoved)
            QVERIFY(!fixture::entryExists(m_first->path()));
        else
            QCOMPARE(treeOf(m_first->path()), QString());
        QVERIFY(datedIn(standardBackupRoot()).isEmpty());
        QCOMPARE(readBytes(settingsFile()), settingsBefore);

        // Listed, and said to be away; neither restored nor deleted, and still listed after.
        const Result listed = runProgram({"--list"});
        QCOMPARE(listed.status, 0);
        QVERIFY2(listed.out.contains(QStringLiteral("on %1, not connected").arg(kDiskLabel)),
                 qPrintable(listed.all()));
        const Result json = runProgram({"--list", "--json"});
        const QJsonObject row = QJsonDocument::fromJson(json.out.toUtf8()).array().at(0).toObject();
        QCOMPARE(row.value("connected").toBool(true), false);
        QCOMPARE(row.value("volume").toString(), kDiskLabel);
        for (const char* command : {"--restore", "--delete"}) {
            const Result result = runProgram({command, backup, "--yes"});
            QVERIFY2(result.status == code(ExitStatus::BackupDiskNotConnected), qPrintable(result.all()));
        }
        QCOMPARE(readBytes(settingsFile()), settingsBefore);

        // Another disk is no obstacle meanwhile.
        const Result elsewhere = runProgram({"--back-up", "--backup-folder", text(m_second->path())});
        QVERIFY2(elsewhere.status == 0, qPrintable(elsewhere.all()));

        if (mountPointRemoved)
            fixture::makeDir(m_first->path());
        QVERIFY(m_first->plugBackIn());
        const Result back = runProgram({"--list"});
        QVERIFY2(!back.out.contains(QStringLiteral("not connected")), qPrintable(back.all()));
        fs::remove(docs() / "notes.txt");
        const Result restored = runProgram({"--restore", backup, "--yes"});
        QVERIFY2(restored.status == 0, qPrintable(restored.all()));
        QCOMPARE(readBytes(text(docs() / "notes.txt")), QByteArray("the notes"));
    }

    // A backup of a disk the settings no longer name is deleted from that disk's own folder; an
    // entry that names any other folder there (a hand edit) loses its entry, never the folder.
    void deletesOnlyTheBackupsOfAKnownDisk() {
        if (!makeDisks())
            QSKIP(qPrintable(skipReason()));
        const Result made = runProgram({"--back-up", "--backup-folder", text(m_first->path())});
        QVERIFY2(made.status == 0, qPrintable(made.all()));
        const fs::path backup = firstBackups() / datedIn(firstBackups()).first().toStdString();
        const fs::path precious = firstBackups() / "precious";
        fixture::makeDir(precious);
        fixture::writeFile(precious / "keep.txt", "keep");
        {
            QList<BackupEntryRef> entries = readSettings().backups;
            QCOMPARE(entries.size(), 1);
            BackupEntry edited = *entries.first();
            edited.backupFolder = precious.string();
            entries.append(std::make_shared<const BackupEntry>(edited));
            Settings prefs(settingsFile());
            QVERIFY(prefs.setBackups(entries));
            prefs.setBackupLocation(Settings::BackupLocation{m_second->path(), {}, {}});
        }
        for (const fs::path& folder : {backup, precious}) {
            const Result deleted = runProgram({"--delete", text(folder), "--yes"});
            QVERIFY2(deleted.status == 0, qPrintable(deleted.all()));
        }
        QVERIFY(!fixture::entryExists(backup));
        QCOMPARE(readBytes(text(precious / "keep.txt")), QByteArray("keep"));
        QVERIFY(readSettings().backups.isEmpty());
    }

    // A disk unplugged after the checks passed, while the backup scans the iCloud folder: the backup
    // stops with 11 before it makes anything, and the mount point it leaves stays empty.
    void diskUnpluggedBeforeTheCopyGetsNothing() {
        if (!makeDisks())
            QSKIP(qPrintable(skipReason()));
        Run command;
        QVERIFY(command.start({"--hold", "scan", "--back-up", "--backup-folder", text(m_first->path())}));
        QVERIFY2(command.waitForLine("held scan"), qPrintable(command.transcript()));
        QVERIFY(m_first->unmount());
        command.release();
        QVERIFY2(command.waitForExit(60000), qPrintable(command.transcript()));
        QCOMPARE(command.exitCode(), code(ExitStatus::BackupDiskNotConnected));
        QCOMPARE(treeOf(m_first->path()), QString());
        QVERIFY(readSettings().backups.isEmpty());
    }

    // The real window: the backup on the disk that is away is greyed, says where it is, and its
    // buttons and menu items are off; Back Up says the disk is not connected and writes nothing; once
    // the disk is mounted again, the mount watch brings the row back.
    void windowGreysTheBackupOfADiskThatIsAway() {
        if (!makeDisks())
            QSKIP(qPrintable(skipReason()));
        const Result here = runProgram({"--back-up"});
        QVERIFY2(here.status == 0, qPrintable(here.all()));
        const std::optional<VolumeIdentity> volume = VolumeIdentity::of(m_first->path());
        m_t->prefs->setBackupLocation(Settings::BackupLocation{m_first->path(), volume->id, volume->name});
        const Result there = runProgram({"--back-up"});
        QVERIFY2(there.status == 0, qPrintable(there.all()));
        QVERIFY(m_first->unmount());
        m_t->reopenPrefs();
        start();

        CustomTableView* table = main()->backupsTable();
        QCOMPARE(table->model()->rowCount(), 2);
        const QModelIndex away = table->model()->index(1, 2);
        QCOMPARE(away.data().toString(), QStringLiteral("on %1, not connected").arg(kDiskLabel));
        QCOMPARE(table->model()->index(1, 0).data(Qt::ForegroundRole).value<QBrush>().color(),
                 QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text));
        QVERIFY(!table->model()->index(0, 0).data(Qt::ForegroundRole).isValid());
        table->selectRow(1);
        QVERIFY(!main()->restoreFromBackupBtn()->isEnabled());
        QVERIFY(!main()->deleteBackupBtn()->isEnabled());
        QVERIFY(!main()->showInFinderBtn()->isEnabled());
        QVERIFY(main()->isSelectedBackupAway());
        table->selectRow(0);
        QVERIFY(main()->restoreFromBackupBtn()->isEnabled());
        QVERIFY(main()->deleteBackupBtn()->isEnabled());
        QVERIFY(main()->showInFinderBtn()->isEnabled());

        // The Delete key on the greyed row removes nothing: it says why.
        table->selectRow(1);
        main()->deleteBackup();
        QCOMPARE(m_t->alerts.shown.size(), 1);
        QCOMPARE(m_t->alerts.shown.last().messageText,
                 QStringLiteral("The backup disk %1 is not connected.").arg(kDiskLabel));
        QCOMPARE(main()->backups().size(), 2);

        QSignalSpy refused(main(), &MainWindowController::exitStatusDecided);
        QTest::mouseClick(main()->backUpNowBtn(), Qt::LeftButton);
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused.first().first().value<ExitStatus>(), ExitStatus::BackupDiskNotConnected);
        QCOMPARE(m_t->alerts.shown.size(), 2);
        QCOMPARE(m_t->alerts.shown.last().messageText,
                 QStringLiteral("The backup disk %1 is not connected.").arg(kDiskLabel));
        QVERIFY(!main()->isOperationRunning());
        QCOMPARE(treeOf(m_first->path()), QString());
        QCOMPARE(main()->backups().size(), 2);

        QSignalSpy checked(main(), &MainWindowController::backupVolumesChecked);
        QVERIFY(m_first->plugBackIn());
        QVERIFY(checked.wait(30000));
        QCOMPARE(table->model()->index(1, 2).data().toString().contains(QStringLiteral("not connected")),
                 false);
        QVERIFY(!table->model()->index(1, 0).data(Qt::ForegroundRole).isValid());
        // What it adds on its disk is measured again, now that the disk is there to ask.
        QTRY_VERIFY_WITH_TIMEOUT(!table->model()->index(1, 2).data().toString().isEmpty(), 30000);
        table->selectRow(1);
        QVERIFY(main()->restoreFromBackupBtn()->isEnabled());
        QVERIFY(main()->deleteBackupBtn()->isEnabled());
        QVERIFY(main()->showInFinderBtn()->isEnabled());
    }

    // A command handed to the running window: with the settings' disk away it gets 11 and says
    // why, the window's alert telling it too; with --backup-folder the window backs up there.
    void handedOverBackupFollowsTheDisk() {
        if (!makeDisks())
            QSKIP(qPrintable(skipReason()));
        const std::optional<VolumeIdentity> volume = VolumeIdentity::of(m_first->path());
        m_t->prefs->setBackupLocation(Settings::BackupLocation{m_first->path(), volume->id, volume->name});
        QVERIFY(m_first->unmount());
        Run window;
        QVERIFY(window.start({}));
        QVERIFY2(window.waitForLine("tidied"), qPrintable(window.transcript()));
        const Result refused = runProgram({"--back-up"});
        QVERIFY2(refused.status == code(ExitStatus::BackupDiskNotConnected), qPrintable(refused.all()));
        QVERIFY2(refused.err.contains(QStringLiteral("The backup disk %1 is not connected").arg(kDiskLabel)),
                 qPrintable(refused.all()));
        QVERIFY2(
            window.waitForLine(QStringLiteral("alert The backup disk %1 is not connected").arg(kDiskLabel)),
            qPrintable(window.transcript()));
        QCOMPARE(treeOf(m_first->path()), QString());

        const Result elsewhere = runProgram({"--back-up", "--backup-folder", text(m_second->path())});
        QVERIFY2(elsewhere.status == 0, qPrintable(elsewhere.all() + window.transcript()));
        QCOMPARE(datedIn(m_second->path() / kBackupsFolderName).size(), 1);
        window.signal(SIGTERM);
        QVERIFY(window.waitForExit());
    }

    // A scheduled run whose disk was away: recorded as 11 and told once; the window says so, and
    // makes the backup up as soon as the disk is mounted again.
    void scheduledRunMissedForItsDiskIsMadeUp() {
        if (!makeDisks())
            QSKIP(qPrintable(skipReason()));
        const std::optional<VolumeIdentity> volume = VolumeIdentity::of(m_first->path());
        m_t->prefs->setBackupLocation(Settings::BackupLocation{m_first->path(), volume->id, volume->name});
        QVERIFY(m_first->unmount());
        const Result missed = runProgram({"--back-up", "--scheduled"});
        QCOMPARE(missed.status, code(ExitStatus::BackupDiskNotConnected));
        m_t->reopenPrefs();
        QCOMPARE(m_t->prefs->lastScheduledBackupOutcome(), code(ExitStatus::BackupDiskNotConnected));
        QCOMPARE(treeOf(m_first->path()), QString());

        start();
        QVERIFY(main()->lastScheduledBackupLabel()->isVisible());
        QVERIFY2(main()->lastScheduledBackupLabel()->text().endsWith(
                     QStringLiteral(" — the backup disk is not connected")),
                 qPrintable(main()->lastScheduledBackupLabel()->text()));

        QSignalSpy ended(main(), &MainWindowController::operationEndedWith);
        QVERIFY(m_first->plugBackIn());
        QVERIFY(ended.wait(60000));
        QCOMPARE(datedIn(firstBackups()).size(), 1);
        QCOMPARE(main()->backups().size(), 1);
        QCOMPARE(m_t->prefs->lastScheduledBackupOutcome(), code(ExitStatus::Done));
        QVERIFY(!main()->lastScheduledBackupLabel()->text().contains(QStringLiteral("not connected")));
    }
};

QTEST_MAIN(FaultsBackupDiskAwayTest)
#include "FaultsBackupDiskAway_test.moc"
