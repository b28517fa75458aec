// A backup whose disk cannot take it, driven through the real window onto real small volumes: a
// tmpfs too small for the blocks of many small files (refused before the copy), one that fills up
// during the copy, a file larger than the process may write, an ext4 volume on a loop device whose
// write-back fails at the flush, and a restore into an iCloud folder whose volume fills up. None may
// leave a backup folder or an entry behind, and each tells the user.

#include "Helpers/CocoaAdditions.h"
#include "app/AppDelegate.h"
#include "app/Localizer.h"
#include "mainwindow/MainWindowController.h"
#include "support/Fakes.h"
#include "support/TempTree.h"
#include "support/WindowTest.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>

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
        QCOMPARE(main()->currentCountOfCopiedItems(), 0); // refused before the copy began
        checkNothingLeft(volume.path());
        return;
    }
    QVERIFY2(m_t->alerts.shown.isEmpty(), qPrintable(m_t->alerts.shown.value(0).informativeText));
    QCOMPARE(main()->backups().size(), 1);
    QCOMPARE(entriesOf(volume.path()), QStringList{"2026.12.18-14.07.09"});
    QCOMPARE(main()->currentCountOfCopiedItems(), 3000);
}

void FaultsBackupDiskTest::writeFailureStopsTheBackup_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::newRow("volume filled after the check") << "full" << L("alertNotEnoughDiskSpaceWarningMessage");
    QTest::newRow("a file larger than may be written") << "too large" << L("alertBackupNotWrittenMessage");
}

// The free-space check passes; then the copy meets a write that fails. It stops there: no file
// after it is tried, the unfinished folder goes, no entry is made and the user is told.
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
            const std::int64_t free = CocoaAdditions::determineFreeSpaceOnDeviceByPath(path, error);
            volume.fill(256 * 1024);
            return free;
        };
    }
    start();
    const bool ended = backUpAndWait();
    ::setrlimit(RLIMIT_FSIZE, before.rlim_cur == RLIM_INFINITY ? &unlimited : &before);
    if (fault == "too large")
        std::signal(SIGXFSZ, previous);
    QVERIFY(ended);
    qInfo("%d of %d files copied before the stop", int(main()->currentCountOfCopiedItems()),
          int(main()->totalCountOfItemsToCopy()));
    QCOMPARE(m_t->alerts.shown.size(), 1);
    QCOMPARE(m_t->alerts.shown.first().messageText, message);
    if (fault == "too large")
        QVERIFY2(
            m_t->alerts.shown.first().informativeText.contains(QString::fromLocal8Bit(std::strerror(EFBIG))),
            qPrintable(m_t->alerts.shown.first().informativeText));
    else
        QCOMPARE(m_t->alerts.shown.first().informativeText, L("alertNotEnoughDiskSpaceToBackUpInfo"));
    QVERIFY(main()->currentCountOfCopiedItems() < main()->totalCountOfItemsToCopy());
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
    QCOMPARE(main()->currentCountOfCopiedItems(), 12); // every file was copied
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
        const std::int64_t free = CocoaAdditions::determineFreeSpaceOnDeviceByPath(path, error);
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
    QVERIFY(main()->currentCountOfCopiedItems() < main()->totalCountOfItemsToCopy());
    QVERIFY(!main()->isiCloudBeingRestored());
    volume.unfill();
}

QTEST_MAIN(FaultsBackupDiskTest)
#include "FaultsBackupDisk_test.moc"
