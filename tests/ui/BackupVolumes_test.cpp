// A backup onto each kind of volume a user backs up to, through the real window: an exFAT and an
// NTFS drive through their FUSE drivers (NTFS also as Windows names go), a FAT32 one, XFS and btrfs
// images, and an sshfs mount of an sshd of the test's own. One tree holds what such volumes may not
// keep (two names of one file, a link, names that differ only in case, names Windows refuses, an
// extended attribute); each row says what its volume keeps, and everything else must be named in
// the end alert, none of it lost in silence. A restore from the backup then keeps every file that
// did not change, whatever step of times the volume keeps. And where the iCloud folder lies on a
// volume that shares extents (XFS, btrfs), a first backup of big files takes their blocks from the
// originals.

#include "common/Localizer.h"
#include "mainwindow/MainWindowController.h"
#include "operations/ExitStatus.h"
#include "operations/Operation.h"
#include "support/TempTree.h"
#include "support/WindowTest.h"

#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <map>
#include <sys/statvfs.h>
#include <sys/xattr.h>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {

const QString kTwinA = QStringLiteral("Notes.txt");
const QString kTwinB = QStringLiteral("notes.txt");

QStringList namesIn(const fs::path& folder) {
    QStringList names;
    for (const auto& entry : fs::directory_iterator(folder))
        names << QString::fromStdString(entry.path().filename().string());
    names.sort();
    return names;
}

std::uint64_t freeBytesOf(const fs::path& path) {
    struct statvfs volume {};
    ::statvfs(path.c_str(), &volume);
    return std::uint64_t(volume.f_bavail) * volume.f_frsize;
}

} // namespace

class BackupVolumesTest : public WindowTest {
    Q_OBJECT
private slots:
    void init();
    void eachVolumeKeepsWhatItCanAndTellsTheRest_data();
    void eachVolumeKeepsWhatItCanAndTellsTheRest();
    void commandLineNamesWhatTheDiskLeftOut();
    void spaceCheckCountsNoSharingWithoutHardLinks();
    void firstBackupOnTheSameVolumeClones_data();
    void firstBackupOnTheSameVolumeClones();

private:
    bool runAndWait(QPushButton* button, OperationResult* outcome);
};

void BackupVolumesTest::init() {
    WindowTest::init();
    m_t->fixedNow = QDateTime(QDate(2026, 12, 18), QTime(14, 7, 9));
}

bool BackupVolumesTest::runAndWait(QPushButton* button, OperationResult* outcome) {
    QSignalSpy ended(main(), &MainWindowController::operationEndedWith);
    QTest::mouseClick(button, Qt::LeftButton);
    if (ended.count() == 0 && !ended.wait(120000))
        return false;
    *outcome = ended.first().first().value<OperationResult>();
    return true;
}

void BackupVolumesTest::eachVolumeKeepsWhatItCanAndTellsTheRest_data() {
    QTest::addColumn<QString>("fileSystem");
    QTest::addColumn<QStringList>("mkfs");
    QTest::addColumn<int>("sizeMiB");
    QTest::addColumn<QString>("mountOptions");
    // What the volume keeps: two names of one file as one file, the link, both case twins, the
    // extended attribute; and the names it refuses.
    QTest::addColumn<bool>("hardLinks");
    QTest::addColumn<bool>("links");
    QTest::addColumn<bool>("twins");
    QTest::addColumn<bool>("attributes");
    QTest::addColumn<QStringList>("refused");
    QTest::newRow("exFAT (FUSE)") << "exfat-fuse" << QStringList{} << 64 << QString() << false << false
                                  << false << false << QStringList{"a:b.txt", "what?.txt"};
    QTest::newRow("FAT32") << "vfat" << QStringList{"-F", "32", "-S", "512", "-s", "1"} << 64 << QString()
                           << false << false << false << false
                           << QStringList{"a:b.txt", "what?.txt", "ends."};
    QTest::newRow("NTFS (ntfs-3g)") << "ntfs-3g" << QStringList{"-F", "-Q"} << 64 << QString() << true << true
                                    << true << true << QStringList{};
    QTest::newRow("NTFS with Windows names")
        << "ntfs-3g" << QStringList{"-F", "-Q"} << 64 << "windows_names" << true << true << true << true
        << QStringList{"a:b.txt", "what?.txt", "ends."};
    QTest::newRow("XFS") << "xfs" << QStringList{"-q", "-f"} << 320 << QString() << true << true << true
                         << true << QStringList{};
    QTest::newRow("btrfs") << "btrfs" << QStringList{"-q", "-f"} << 128 << QString() << true << true << true
                           << true << QStringList{};
    QTest::newRow("sshfs of a local sshd")
        << "sshfs" << QStringList{} << 0 << QString() << true << true << true << false << QStringList{};
}

void BackupVolumesTest::eachVolumeKeepsWhatItCanAndTellsTheRest() {
    QFETCH(QString, fileSystem);
    QFETCH(QStringList, mkfs);
    QFETCH(int, sizeMiB);
    QFETCH(QString, mountOptions);
    QFETCH(bool, hardLinks);
    QFETCH(bool, links);
    QFETCH(bool, twins);
    QFETCH(bool, attributes);
    QFETCH(QStringList, refused);

    m_t->makeiCloudFolder();
    fixture::writeFile(docs() / "plain.txt", "plain");
    fixture::writeFile(docs() / "linked-a.txt", "one file, two names");
    QCOMPARE(::link((docs() / "linked-a.txt").c_str(), (docs() / "linked-b.txt").c_str()), 0);
    fixture::makeSymlink("plain.txt", docs() / "link");
    fixture::writeFile(docs() / kTwinA.toStdString(), "capital");
    fixture::writeFile(docs() / kTwinB.toStdString(), "small");
    for (const char* name : {"a:b.txt", "what?.txt", "ends."})
        fixture::writeFile(docs() / name, name);
    fixture::writeFile(docs() / "tagged.txt", "tagged");
    if (::setxattr((docs() / "tagged.txt").c_str(), "user.tag", "x", 1, 0) != 0)
        QSKIP("the test's home does not take user. attributes");
    // Times no volume keeps to the nanosecond, as a file that came from elsewhere has them.
    for (const auto& entry : fs::directory_iterator(docs()))
        if (!entry.is_symlink())
            fixture::setMtime(entry.path(), 1'700'000'001, 987'654'321);

    fixture::OtherVolume volume(m_t->env.backupRoot, fileSystem.toStdString(), mkfs, sizeMiB,
                                mountOptions.toStdString());
    if (!volume.mounted())
        QSKIP(qPrintable("cannot mount " + fileSystem + " here: " + QString::fromStdString(volume.error())));
    start();
    OperationResult outcome;
    QVERIFY(runAndWait(main()->backUpNowBtn(), &outcome));
    QCOMPARE(main()->backups().size(), 1);
    const fs::path backup = fs::path(main()->backups().first()->backupFolder) / "com~apple~CloudDocs";
    QVERIFY(fs::is_directory(backup));

    // What is kept, is kept whole; what is not, the alert names, and the end is "done, some items not
    // copied".
    QStringList expectedLines;
    QStringList leftOut;
    QCOMPARE(fixture::readFile(backup / "plain.txt"), std::string("plain"));
    QCOMPARE(fixture::readFile(backup / "linked-a.txt"), std::string("one file, two names"));
    QCOMPARE(fixture::readFile(backup / "linked-b.txt"), std::string("one file, two names"));
    // By the link count where the files lie: sshfs tells a count it remembers, and numbers the
    // inodes of names on its own.
    const fs::path stored = volume.storedAt(backup);
    QCOMPARE(fixture::lstatOf(stored / "linked-a.txt").st_nlink, nlink_t(hardLinks ? 2 : 1));
    QCOMPARE(fixture::lstatOf(stored / "linked-a.txt").st_ino ==
                 fixture::lstatOf(stored / "linked-b.txt").st_ino,
             hardLinks);
    QCOMPARE(fixture::entryExists(backup / "link"), links);
    if (links)
        QCOMPARE(fs::read_symlink(backup / "link"), fs::path("plain.txt"));
    else {
        expectedLines << Localizer::localizedStringForCount("alertLinksNotKeptMessage", 1);
        leftOut << QString::fromStdString((docs() / "link").string());
    }
    const QStringList kept = namesIn(backup);
    QString otherTwin;
    if (twins) {
        QCOMPARE(fixture::readFile(backup / kTwinA.toStdString()), std::string("capital"));
        QCOMPARE(fixture::readFile(backup / kTwinB.toStdString()), std::string("small"));
    } else {
        // The first of the two in the listing is kept, under its own name; the other is named.
        std::vector<std::string> order = fixture::listingOrder(docs());
        std::erase_if(order, [](const std::string& n) {
            return n != kTwinA.toStdString() && n != kTwinB.toStdString();
        });
        QCOMPARE(order.size(), std::size_t(2));
        QVERIFY2(kept.contains(QString::fromStdString(order[0])) &&
                     !kept.contains(QString::fromStdString(order[1])),
                 qPrintable(kept.join(", ")));
        QCOMPARE(fixture::readFile(backup / order[0]),
                 order[0] == kTwinA.toStdString() ? "capital" : "small");
        expectedLines << Localizer::localizedStringForCount("alertTwinsNotKeptMessage", 1);
        leftOut << QString::fromStdString((docs() / order[1]).string());
        otherTwin = QString::fromStdString(order[1]);
    }
    for (const char* name : {"a:b.txt", "what?.txt", "ends."}) {
        QVERIFY2(kept.contains(name) != refused.contains(name), name);
        if (refused.contains(name))
            leftOut << QString::fromStdString((docs() / name).string());
        else
            QCOMPARE(fixture::readFile(backup / name), std::string(name));
    }
    if (!refused.isEmpty())
        expectedLines << Localizer::localizedStringForCount("alertNamesRefusedMessage", refused.size());
    char tag = 0;
    QCOMPARE(::getxattr((backup / "tagged.txt").c_str(), "user.tag", &tag, 1) == 1 && tag == 'x', attributes);
    if (!attributes)
        expectedLines << Localizer::localizedStringForCount("alertAttributesNotKeptMessage", 1);

    const bool problems = expectedLines.size() > (attributes ? 0 : 1);
    QCOMPARE(exitStatusFor(outcome), problems ? ExitStatus::FilesNotCopied : ExitStatus::Done);
    if (expectedLines.isEmpty()) {
        QVERIFY2(m_t->alerts.shown.isEmpty(), qPrintable(m_t->alerts.shown.value(0).messageText));
    } else {
        QCOMPARE(m_t->alerts.shown.size(), 1);
        const AlertSpec alert = m_t->alerts.shown.first();
        for (const QString& line : expectedLines)
            QVERIFY2(alert.messageText.contains(line), qPrintable(alert.messageText + "\nlacks: " + line));
        for (const QString& path : leftOut)
            QVERIFY2(alert.informativeText.contains(path + "\n"),
                     qPrintable(alert.informativeText + "\nlacks: " + path));
    }

    // A restore from it: what the backup holds and did not change stays as it is, at whatever step
    // of times the volume keeps (a link whose own time the volume could not keep may be made anew).
    std::map<std::string, ino_t> files;
    for (const QString& name : kept)
        if (S_ISREG(fixture::lstatOf(docs() / name.toStdString()).st_mode))
            files[name.toStdString()] = fixture::lstatOf(docs() / name.toStdString()).st_ino;
    m_t->alerts.shown.clear();
    m_t->alerts.enqueue(1000);
    main()->backupsTable()->selectRow(0);
    QVERIFY(runAndWait(main()->restoreFromBackupBtn(), &outcome));
    QVERIFY2(outcome.kind == OutcomeKind::Done, qPrintable(m_t->alerts.shown.value(1).messageText));
    for (const auto& [name, inode] : files)
        QVERIFY2(fixture::lstatOf(docs() / name).st_ino == inode, name.c_str());
    // The twin the backup did not keep stays too, as it was: the backup's volume answers for its
    // name with the other twin, so the restore takes it for present.
    QStringList restored = kept;
    if (!twins) {
        restored << otherTwin;
        restored.sort();
        QCOMPARE(fixture::readFile(docs() / otherTwin.toStdString()),
                 otherTwin == kTwinA ? "capital" : "small");
    }
    QCOMPARE(namesIn(docs()), restored);
    m_delegate.reset(); // nothing holds the volume when it goes
}

// The same from a terminal: `stashwell --back-up` onto exFAT names on stderr each item the disk could
// not hold, and ends with 6, the backup recorded.
void BackupVolumesTest::commandLineNamesWhatTheDiskLeftOut() {
    m_t->makeiCloudFolder();
    fixture::writeFile(docs() / "plain.txt", "plain");
    fixture::makeSymlink("plain.txt", docs() / "link");
    fixture::writeFile(docs() / kTwinA.toStdString(), "capital");
    fixture::writeFile(docs() / kTwinB.toStdString(), "small");
    fixture::OtherVolume volume(m_t->env.backupRoot, "exfat-fuse", {}, 16);
    if (!volume.mounted())
        QSKIP(qPrintable("cannot mount exfat here: " + QString::fromStdString(volume.error())));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        environment.remove(QString::fromLatin1(name));
    environment.insert("LANG", "C.UTF-8");
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(qEnvironmentVariable("STASHWELL_BINARY"), {"--back-up"});
    QVERIFY(program.waitForFinished(120000));
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitCode(), int(ExitStatus::FilesNotCopied));
    std::vector<std::string> order = fixture::listingOrder(docs());
    std::erase_if(
        order, [](const std::string& n) { return n != kTwinA.toStdString() && n != kTwinB.toStdString(); });
    for (const QString& expected : {Localizer::localizedStringForCount("alertLinksNotKeptMessage", 1),
                                    Localizer::localizedStringForCount("alertTwinsNotKeptMessage", 1),
                                    QString::fromStdString((docs() / "link").string()) + "\n",
                                    QString::fromStdString((docs() / order.at(1)).string()) + "\n"})
        QVERIFY2(err.contains(expected), qPrintable(err + "\nlacks: " + expected));
    m_t->reopenPrefs();
    QCOMPARE(m_t->prefs->backups().value_or(QList<BackupEntryRef>()).size(), 1);
}

// A second backup onto exFAT, whose files are all unchanged since the first: on a disk with hard
// links it would take almost nothing, but exFAT has none (nor the files' bits), so it needs the
// whole room again and is refused before its copy where the disk has less, instead of running out
// of space part-way.
void BackupVolumesTest::spaceCheckCountsNoSharingWithoutHardLinks() {
    m_t->makeiCloudFolder();
    for (int i = 0; i < 4; ++i)
        fixture::writeRandomFile(docs() / ("part" + std::to_string(i)), 3 << 20, std::uint32_t(i + 1));
    fixture::OtherVolume volume(m_t->env.backupRoot, "exfat-fuse", {}, 24);
    if (!volume.mounted())
        QSKIP(qPrintable("cannot mount exfat here: " + QString::fromStdString(volume.error())));
    // Backups that start well after the files were made: every file counts as unchanged since.
    m_t->fixedNow = QDateTime::currentDateTime().addDays(1);
    start();
    OperationResult outcome;
    QVERIFY(runAndWait(main()->backUpNowBtn(), &outcome));
    QCOMPARE(exitStatusFor(outcome), ExitStatus::Done);
    QVERIFY2(freeBytesOf(volume.path()) < 12u << 20, qPrintable(QString::number(freeBytesOf(volume.path()))));
    m_t->fixedNow = m_t->fixedNow.addSecs(3600);
    QVERIFY(runAndWait(main()->backUpNowBtn(), &outcome));
    QCOMPARE(outcome.kind, OutcomeKind::NotEnoughSpace);
    QVERIFY(outcome.stoppedBeforeCopyForSpace());
    QCOMPARE(main()->progress().filesDone, 0);
    QCOMPARE(main()->backups().size(), 1);
    m_delegate.reset();
}

void BackupVolumesTest::firstBackupOnTheSameVolumeClones_data() {
    QTest::addColumn<QString>("fileSystem");
    QTest::addColumn<int>("sizeMiB");
    QTest::newRow("XFS") << "xfs" << 320;
    QTest::newRow("btrfs") << "btrfs" << 256;
}

// The iCloud folder and the backups on one volume that shares extents: 48 MiB of files are backed
// up while the volume's free space moves by far less, and the copies are whole.
void BackupVolumesTest::firstBackupOnTheSameVolumeClones() {
    QFETCH(QString, fileSystem);
    QFETCH(int, sizeMiB);
    const fs::path library = m_t->home() / "Library";
    fixture::OtherVolume volume(library, fileSystem.toStdString(), {"-q", "-f"}, sizeMiB);
    if (!volume.mounted())
        QSKIP(qPrintable("cannot mount " + fileSystem + " here: " + QString::fromStdString(volume.error())));
    m_t->makeiCloudFolder();
    m_t->env.backupRoot = library / "Backups";
    constexpr std::size_t kFile = 16 << 20;
    for (int i = 0; i < 3; ++i)
        fixture::writeRandomFile(docs() / ("big" + std::to_string(i)), kFile, std::uint32_t(i + 1));
    QCOMPARE(fixture::run("sync", {"-f", fixture::arg(docs())}).exitCode, 0);
    const std::uint64_t before = freeBytesOf(library);
    start();
    OperationResult outcome;
    QVERIFY(runAndWait(main()->backUpNowBtn(), &outcome));
    QCOMPARE(exitStatusFor(outcome), ExitStatus::Done);
    QCOMPARE(fixture::run("sync", {"-f", fixture::arg(library)}).exitCode, 0);
    const std::uint64_t after = freeBytesOf(library);
    const fs::path backup = fs::path(main()->backups().first()->backupFolder) / "com~apple~CloudDocs";
    for (int i = 0; i < 3; ++i) {
        const std::string name = "big" + std::to_string(i);
        QCOMPARE(fixture::run("cmp", {fixture::arg(docs() / name), fixture::arg(backup / name)}).exitCode, 0);
    }
    const std::uint64_t taken = before > after ? before - after : 0;
    QVERIFY2(taken < 3 * kFile / 8, qPrintable(QString("the backup took %1 bytes").arg(taken)));
    m_delegate.reset();
}

QTEST_MAIN(BackupVolumesTest)
#include "BackupVolumes_test.moc"
