// A backup whose disk cannot take it, driven through the real window onto real small volumes: a
// tmpfs too small for the blocks of many small files (refused before the copy), one that fills up
// during the copy, a file larger than the process may write, an ext4 volume on a loop device whose
// write-back fails at the flush, and a restore into an iCloud folder whose volume fills up. None may
// leave a backup folder or an entry behind, and each tells the user. And the rule that deletes the
// oldest backups when the backup disk is low, after five backups that share all but one file on an
// ext4 volume: it deletes only as many as bring the disk to the space asked for, or none and says so.

#include "app/AppDelegate.h"
#include "catalogue/KeepingRule.h"
#include "common/Formatting.h"
#include "common/Localizer.h"
#include "engine/Volume.h"
#include "mainwindow/MainWindowController.h"
#include "operations/OperationProgressWindow.h"
#include "operations/OutcomeText.h"
#include "support/Fakes.h"
#include "support/TempTree.h"
#include "support/WindowTest.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {

// The entries of folder by name, the volume's filler file left out.
QStringList entriesOf(const fs::path& folder) {
    QStringList names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename() != ".filler")
            names << QString::fromStdString(e.path().filename().string());
    names.sort();
    return names;
}

// An ext4 volume of 64 MiB on a loop device whose backing file lies on a 4 MiB tmpfs: it takes
// writes into the page cache, and their write-back fails once the tmpfs is full.
class FailingWriteBackVolume {
public:
    explicit FailingWriteBackVolume(const fs::path& base)
        : m_backing(base / "backing"), m_path(base / "ext4") {
        m_backingVolume = std::make_unique<fixture::SmallVolume>(m_backing, "size=4m");
        if (!m_backingVolume->mounted()) {
            m_error = m_backingVolume->error();
            return;
        }
        const QString image = fixture::arg(m_backing / "image");
        fixture::makeDir(m_path);
        if (fixture::run("truncate", {"-s", "64M", image}).exitCode != 0 ||
            fixture::run("mkfs.ext4", {"-q", "-F", "-O", "^has_journal", image}).exitCode != 0) {
            m_error = "no mkfs.ext4";
            return;
        }
        const fixture::ProcessResult loop = fixture::run("losetup", {"-f", "--show", image});
        m_device = QString::fromLocal8Bit(loop.out).trimmed();
        if (loop.exitCode != 0 || m_device.isEmpty()) {
            m_error = "no loop device: " + loop.err.toStdString();
            return;
        }
        if (::mount(m_device.toLocal8Bit().constData(), m_path.c_str(), "ext4", 0, nullptr) != 0) {
            m_error = std::string("mount ext4: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
    }
    ~FailingWriteBackVolume() {
        if (m_mounted && ::umount2(m_path.c_str(), 0) != 0)
            ::umount2(m_path.c_str(), MNT_DETACH);
        if (!m_device.isEmpty())
            fixture::run("losetup", {"-d", m_device});
    }
    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_backing, m_path;
    std::unique_ptr<fixture::SmallVolume> m_backingVolume;
    QString m_device;
    bool m_mounted = false;
    std::string m_error;
};

} // namespace

class FaultsBackupDiskTest : public WindowTest {
    Q_OBJECT
private slots:
    void init();
    void smallFilesNeedTheirBlocks_data();
    void smallFilesNeedTheirBlocks();
    void writeFailureStopsTheBackup_data();
    void writeFailureStopsTheBackup();
    void failedFlushIsTold();
    void restoreOntoAFullVolumeStops();
    void lowDiskDeletesOnlyWhatFreesEnough_data();
    void lowDiskDeletesOnlyWhatFreesEnough();

private:
    bool backUpAndWait();
    void makeSmallFiles(int count, std::size_t size);
    // Nothing of a backup is left: no folder in the backup root, no entry shown or stored.
    void checkNothingLeft(const fs::path& backupRoot);
};

void FaultsBackupDiskTest::init() {
    WindowTest::init();
    m_t->fixedNow = QDateTime(QDate(2026, 12, 18), QTime(14, 7, 9));
    m_t->makeiCloudFolder();
}

bool FaultsBackupDiskTest::backUpAndWait() {
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    QTest::mouseClick(main()->backUpNowBtn(), Qt::LeftButton);
    return finished.count() > 0 || finished.wait(60000);
}

void FaultsBackupDiskTest::makeSmallFiles(int count, std::size_t size) {
    for (int folder = 0; folder < 10; ++folder) {
        const fs::path dir = docs() / ("folder" + std::to_string(folder));
        fixture::makeDir(dir);
        for (int i = folder; i < count; i += 10)
            fixture::writeRandomFile(dir / ("file" + std::to_string(i)), size, std::uint32_t(i + 1));
    }
}

void FaultsBackupDiskTest::checkNothingLeft(const fs::path& backupRoot) {
    QCOMPARE(entriesOf(backupRoot), QStringList());
    QVERIFY(main()->backups().isEmpty());
    m_t->reopenPrefs();
    QVERIFY(!m_t->prefs->backups().has_value() || m_t->prefs->backups()->isEmpty());
    QVERIFY(!main()->isiCloudBackingUp());
    QVERIFY(main()->backUpNowBtn()->isEnabled());
}

void FaultsBackupDiskTest::smallFilesNeedTheirBlocks_data() {
    QTest::addColumn<QString>("size");
    QTest::addColumn<bool>("fits");
    // 3,000 files of 100 bytes: 300 kB of data, 12 MB of 4 kB blocks.
    QTest::newRow("4 MiB volume: refused before the copy") << "size=4m" << false;
    QTest::newRow("16 MiB volume: backed up whole") << "size=16m" << true;
}

void FaultsBackupDiskTest::smallFilesNeedTheirBlocks() {
    QFETCH(QString, size);
    QFETCH(bool, fits);
    fixture::SmallVolume volume(m_t->env.backupRoot, size.toStdString());
    if (!volume.mounted())
        QSKIP(qPrintable("cannot mount a small volume here: " + QString::fromStdString(volume.error())));
    makeSmallFiles(3000, 100);
    start();
    QVERIFY(backUpAndWait());
    if (!fits) {
        QCOMPARE(m_t->alerts.shown.size(), 1);
        QCOMPARE(m_t->alerts.shown.first().messageText, L("alertNotEnoughDiskSpaceWarningMessage"));
        QCOMPARE(m_t->alerts.shown.first().informativeText, L("alertNotEnoughDiskSpaceToBackUpInfo"));
        QCOMPARE(main()->progress().filesDone, 0); // refused before the copy began
        checkNothingLeft(volume.path());
        return;
    }
    QVERIFY2(m_t->alerts.shown.isEmpty(), qPrintable(m_t->alerts.shown.value(0).informativeText));
    QCOMPARE(main()->backups().size(), 1);
    QCOMPARE(entriesOf(volume.path()), QStringList{"2026.12.18-14.07.09"});
    QCOMPARE(main()->progress().filesDone, 3000);
}

void FaultsBackupDiskTest::writeFailureStopsTheBackup_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("volume filled after the check") << "full" << L("alertNotEnoughDiskSpaceWarningMessage");
    QTest::newRow("a file larger than may be written") << "too large" << L("alertBackupNotWrittenMessage");
}

// The free-space check passes; then the copy meets a write that fails. It stops there: no file
// after it is tried, the unfinished folder goes, no entry is made and the user is told. Its removal
// runs beside the window: held where it begins, the window goes on, its progress still shown.
void FaultsBackupDiskTest::writeFailureStopsTheBackup() {
    QFETCH(QString, fault);
    QFETCH(QString, message);
    fixture::SmallVolume volume(m_t->env.backupRoot, "size=8m");
    if (!volume.mounted())
        QSKIP(qPrintable("cannot mount a small volume here: " + QString::fromStdString(volume.error())));
    makeSmallFiles(400, 8000);
    fixture::writeRandomFile(docs() / "folder0" / "large", 2 * 1024 * 1024, 77);
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    void (*previous)(int) = SIG_DFL;
    if (fault == "too large") {
        // Beyond the limit a write fails with EFBIG, as on a volume that holds no file that large.
        previous = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit oneMiB{1024 * 1024, before.rlim_max};
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &oneMiB), 0);
    } else {
        // Someone else takes the space between the check and the copy.
        m_t->env.freeSpace = [&volume](const fs::path& path, std::error_code* error) {
            const std::int64_t free = Volume::freeSpace(path, error);
            volume.fill(256 * 1024);
            return free;
        };
    }
    StageGate gate("remove");
    m_t->env.stageHold = gate.hold();
    gate.arm();
    start();
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    QTest::mouseClick(main()->backUpNowBtn(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(gate.reached(), 60000);
    QVERIFY(eventLoopTurns());
    QVERIFY(main()->isOperationRunning() && main()->operationProgressWindow()->isVisible());
    QCOMPARE(finished.count(), 0);
    gate.release();
    const bool ended = finished.count() > 0 || finished.wait(60000);
    ::setrlimit(RLIMIT_FSIZE, before.rlim_cur == RLIM_INFINITY ? &unlimited : &before);
    if (fault == "too large")
        std::signal(SIGXFSZ, previous);
    QVERIFY(ended);
    qInfo("%d of %d files copied before the stop", int(main()->progress().filesDone),
          int(main()->progress().filesTotal));
    QCOMPARE(m_t->alerts.shown.size(), 1);
    QCOMPARE(m_t->alerts.shown.first().messageText, message);
    if (fault == "too large")
        QVERIFY2(
            m_t->alerts.shown.first().informativeText.contains(QString::fromLocal8Bit(std::strerror(EFBIG))),
            qPrintable(m_t->alerts.shown.first().informativeText));
    else
        QCOMPARE(m_t->alerts.shown.first().informativeText, L("alertNotEnoughDiskSpaceToBackUpInfo"));
    QVERIFY(main()->progress().filesDone < main()->progress().filesTotal);
    checkNothingLeft(volume.path());
}

// The copy is in the page cache, whole; writing it back to the device fails. The flush says so,
// and the user hears of it.
void FaultsBackupDiskTest::failedFlushIsTold() {
    fixture::TempRoot base;
    FailingWriteBackVolume volume(base.path());
    if (!volume.mounted())
        QSKIP(qPrintable("no loop device with ext4 here: " + QString::fromStdString(volume.error())));
    m_t->env.backupRoot = volume.path() / "Stashwell";
    for (int i = 0; i < 12; ++i)
        fixture::writeRandomFile(docs() / ("part" + std::to_string(i)), 1024 * 1024, std::uint32_t(100 + i));
    start();
    QVERIFY(backUpAndWait());
    QCOMPARE(main()->progress().filesDone, 12); // every file was copied
    QCOMPARE(m_t->alerts.shown.size(), 1);
    // The device reports the write-back failure as an I/O error or as no space on the backing file.
    const AlertSpec& alert = m_t->alerts.shown.first();
    QCOMPARE(alert.messageText, L("alertBackupNotWrittenMessage"));
    QVERIFY2(alert.informativeText.startsWith(QString::fromLocal8Bit(std::strerror(EIO))) ||
                 alert.informativeText.startsWith(QString::fromLocal8Bit(std::strerror(ENOSPC))),
             qPrintable(alert.informativeText));
    checkNothingLeft(m_t->env.backupRoot);
}

// A restore whose iCloud volume fills up after its check stops at the first failing write and says
// that there was not enough space; it does not end as if it had succeeded.
void FaultsBackupDiskTest::restoreOntoAFullVolumeStops() {
    fs::remove_all(m_t->iCloudFolder());
    fixture::SmallVolume volume(m_t->iCloudFolder(), "size=8m");
    if (!volume.mounted())
        QSKIP(qPrintable("cannot mount a small volume here: " + QString::fromStdString(volume.error())));
    m_t->makeiCloudFolder();
    makeSmallFiles(400, 8000);
    start();
    QVERIFY(backUpAndWait());
    QCOMPARE(main()->backups().size(), 1);
    for (int folder = 0; folder < 10; ++folder)
        fs::remove_all(docs() / ("folder" + std::to_string(folder)));
    m_t->env.freeSpace = [&volume](const fs::path& path, std::error_code* error) {
        const std::int64_t free = Volume::freeSpace(path, error);
        volume.fill(256 * 1024);
        return free;
    };
    m_delegate.reset();
    start();
    m_t->alerts.enqueue(1000); // the confirmation
    main()->backupsTable()->selectRow(0);
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    QTest::mouseClick(main()->restoreFromBackupBtn(), Qt::LeftButton);
    QVERIFY(finished.count() > 0 || finished.wait(60000));
    QCOMPARE(m_t->alerts.shown.size(), 2);
    QCOMPARE(m_t->alerts.shown.last().messageText, L("alertNotEnoughDiskSpaceWarningMessage"));
    QCOMPARE(m_t->alerts.shown.last().informativeText, L("alertNotEnoughDiskSpaceToRestoreInfo"));
    // It stopped at the first failure: files after it were not tried.
    QVERIFY(main()->progress().filesDone < main()->progress().filesTotal);
    QVERIFY(!main()->isiCloudBeingRestored());
    volume.unfill();
}

void FaultsBackupDiskTest::lowDiskDeletesOnlyWhatFreesEnough_data() {
    QTest::addColumn<int>("volumeMiB");
    QTest::addColumn<bool>("reachable");
    // 1 GB is more than the volume holds: deleting backups cannot give it back.
    QTest::newRow("a small volume: none goes, the disk is low") << 64 << false;
    // Filled until it lacks more than the oldest backup holds alone and less than the two oldest do.
    QTest::newRow("a volume that lacks a little: the two oldest go") << 1200 << true;
}

void FaultsBackupDiskTest::lowDiskDeletesOnlyWhatFreesEnough() {
    QFETCH(int, volumeMiB);
    QFETCH(bool, reachable);
    fixture::TempRoot base;
    fixture::OtherVolume volume(base.path() / "ext4", "ext4", {"-q", "-F", "-m", "0", "-O", "^has_journal"},
                                volumeMiB);
    if (!volume.mounted())
        QSKIP(qPrintable("no ext4 volume on a loop device here: " + QString::fromStdString(volume.error())));
    m_t->env.backupRoot = volume.path() / "Stashwell";
    for (int i = 0; i < 20; ++i)
        fixture::writeRandomFile(docs() / ("same" + std::to_string(i)), 256 * 1024, std::uint32_t(i + 1));
    start();
    // Five backups, each with another version of one file, the rest shared: they start a minute
    // apart, well after the files last changed.
    const QDateTime first = QDateTime::currentDateTime().addSecs(60);
    std::vector<fs::path> folders;
    for (int i = 0; i < 6; ++i) {
        if (i == 5) {
            KeepingRule rule;
            rule.deleteOldestWhenLow = true;
            rule.minimumFreeGigabytes = 1;
            rule.writeTo(*m_t->prefs);
        }
        m_t->fixedNow = first.addSecs(60 * i);
        fixture::writeRandomFile(docs() / "changed", 300 * 1024, std::uint32_t(100 + i));
        if (i == 5 && reachable) {
            // What the oldest and the two oldest alone hold, as du counts it, and what the new
            // backup takes, as the oldest does: the volume keeps that much below 1 GB between both.
            const std::vector<std::uint64_t> oldest =
                fixture::duBytes({folders[1], folders[2], folders[3], folders[4], folders[0]});
            const std::vector<std::uint64_t> twoOldest =
                fixture::duBytes({folders[2], folders[3], folders[4], folders[0], folders[1]});
            const std::int64_t freedByOne = std::int64_t(oldest[4]);
            const std::int64_t freedByTwo = std::int64_t(twoOldest[3] + twoOldest[4]);
            QVERIFY(freedByTwo > freedByOne + 200 * 1024);
            const std::int64_t needed = (freedByOne + freedByTwo) / 2;
            std::error_code error;
            const std::int64_t free = Volume::freeSpace(volume.path(), &error);
            const std::int64_t filler = free - (1000LL * 1000 * 1000 - needed + freedByOne);
            const int fd = ::open((volume.path() / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            QVERIFY(fd >= 0 && filler > 0 && ::posix_fallocate(fd, 0, filler / 4096 * 4096) == 0);
            ::close(fd);
        }
        OperationResult outcome;
        const QMetaObject::Connection told =
            connect(main(), &MainWindowController::operationEndedWith, this,
                    [&outcome](const OperationResult& ended) { outcome = ended; });
        QVERIFY(backUpAndWait());
        disconnect(told);
        QVERIFY(outcome.recorded);
        folders.push_back(outcome.backupFolder);
        if (i < 5) {
            QVERIFY2(m_t->alerts.shown.isEmpty(), qPrintable(m_t->alerts.shown.value(0).messageText));
            continue;
        }
        const QString notice = outcomeText(outcome, main()->progress().bytesTotal).body;
        // The old backups that may go: none while the disk cannot be helped, the two oldest else.
        for (std::size_t kept = reachable ? 2 : 0; kept < folders.size(); ++kept)
            QVERIFY2(fs::is_directory(folders[kept]), folders[kept].c_str());
        // All but one file shared.
        QCOMPARE(fixture::lstatOf(folders[5] / "com~apple~CloudDocs" / "same0").st_ino,
                 fixture::lstatOf(folders[4] / "com~apple~CloudDocs" / "same0").st_ino);
        if (reachable) {
            QVERIFY2(m_t->alerts.shown.isEmpty(), qPrintable(m_t->alerts.shown.value(0).informativeText));
            QCOMPARE(outcome.thinnedOut.size(), 2);
            QVERIFY(!fixture::entryExists(folders[0]) && !fixture::entryExists(folders[1]));
            QCOMPARE(main()->backups().size(), 4);
            std::error_code error;
            QVERIFY(Volume::freeSpace(volume.path(), &error) >= 1000LL * 1000 * 1000);
            QVERIFY2(notice.contains(shortDateTimeText(first)), qPrintable(notice));
            continue;
        }
        // Nothing deleted: deleting all five old ones would give back only what they alone hold.
        const std::vector<std::uint64_t> du =
            fixture::duBytes({folders[5], folders[0], folders[1], folders[2], folders[3], folders[4]});
        const QString freeable = fileStyleByteCount(du[1] + du[2] + du[3] + du[4] + du[5]);
        QCOMPARE(main()->backups().size(), 6);
        QVERIFY(outcome.thinnedOut.isEmpty());
        QCOMPARE(m_t->alerts.shown.size(), 1);
        const AlertSpec& alert = m_t->alerts.shown.first();
        QCOMPARE(alert.messageText, L("alertBackupDiskLowMessage"));
        const QString noneDeleted = L("noticeBackupDiskLowNoneDeleted").arg(freeable);
        QVERIFY2(alert.informativeText.contains(noneDeleted),
                 qPrintable(alert.informativeText + " / " + noneDeleted));
        QVERIFY2(alert.informativeText.contains(fileStyleByteCount(1000ULL * 1000 * 1000)),
                 qPrintable(alert.informativeText));
        // The notification the desktop gets when the window is not in front says so too.
        QVERIFY2(notice.contains(noneDeleted), qPrintable(notice));
    }
}

QTEST_MAIN(FaultsBackupDiskTest)
#include "FaultsBackupDisk_test.moc"
