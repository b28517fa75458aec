// The mount table as the kernel writes it (escaped names, bind and stacked mounts, optional fields),
// and which volume a folder lies on, on real loop-mounted ext4 images: two disks are told apart, a
// disk is known again once mounted anew, its label names it, and the empty mount point it leaves on
// the system disk is never taken for it. The watch of the mount table tells each mount and unmount.

#include "platform/MountTable.h"
#include "platform/MountWatch.h"
#include "platform/VolumeIdentity.h"
#include "support/TempTree.h"

#include <QSignalSpy>
#include <QTest>

using namespace stashwell;

namespace fs = std::filesystem;

class VolumeIdentityTest : public QObject {
    Q_OBJECT
private slots:
    void parsesMountInfoLines_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("mountPoint");
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("root");
        QTest::newRow("plain") << QByteArray("32 2 254:0 / / rw,relatime - ext4 /dev/vda rw,discard") << "/"
                               << "ext4"
                               << "/dev/vda"
                               << "/";
        QTest::newRow("optional fields")
            << QByteArray("36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 shared:7 - ext3 /dev/root rw")
            << "/mnt/parent"
            << "ext3"
            << "/dev/root"
            << "/mnt1";
        QTest::newRow("escaped names")
            << QByteArray("112 32 7:3 / /media/Backup\\040Disk\\011two\\134x rw - ext4 /dev/loop3 rw")
            << "/media/Backup Disk\ttwo\\x"
            << "ext4"
            << "/dev/loop3"
            << "/";
        QTest::newRow("a line break in the name")
            << QByteArray("113 32 7:4 / /media/a\\012b rw - vfat /dev/sdc1 rw") << "/media/a\nb"
            << "vfat"
            << "/dev/sdc1"
            << "/";
        QTest::newRow("fuse")
            << QByteArray("120 32 0:61 / /home/u/net rw,nosuid,nodev - fuse.sshfs u@host:/srv rw,user_id=0")
            << "/home/u/net"
            << "fuse.sshfs"
            << "u@host:/srv"
            << "/";
        QTest::newRow("no super options") << QByteArray("50 32 0:44 / /tmp/x rw - tmpfs tmpfs") << "/tmp/x"
                                          << "tmpfs"
                                          << "tmpfs"
                                          << "/";
        QTest::newRow("cut short before its source") << QByteArray("50 32 0:44 / /tmp/x rw - tmpfs") << ""
                                                     << ""
                                                     << ""
                                                     << "";
    }
    void parsesMountInfoLines() {
        QFETCH(QByteArray, line);
        QFETCH(QString, mountPoint);
        QFETCH(QString, fileSystem);
        QFETCH(QString, source);
        QFETCH(QString, root);
        const std::vector<Mount> mounts = MountTable::parse(line.toStdString());
        if (mountPoint.isEmpty()) {
            // The type and the source are both needed: a line cut short names no volume.
            QVERIFY(mounts.empty());
            return;
        }
        QCOMPARE(mounts.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(mounts[0].mountPoint), mountPoint);
        QCOMPARE(QString::fromStdString(mounts[0].fileSystem), fileSystem);
        QCOMPARE(QString::fromStdString(mounts[0].source), source);
        QCOMPARE(QString::fromStdString(mounts[0].root), root);
    }

    // The longest mount point that holds a path, the latest of those stacked at one place; a name
    // that merely begins like a mount point is not below it.
    void findsTheMountThatHoldsAPath() {
        const std::vector<Mount> mounts = MountTable::parse("1 0 254:0 / / rw - ext4 /dev/vda rw\n"
                                                            "2 1 7:1 / /media/disk rw - ext4 /dev/loop1 rw\n"
                                                            "3 2 7:2 / /media/disk rw - xfs /dev/loop2 rw\n"
                                                            "4 1 0:50 / /media/disk2 rw - tmpfs tmpfs rw\n");
        QCOMPARE(mounts.size(), std::size_t(4));
        QCOMPARE(MountTable::holding(mounts, "/media/disk/Stashwell Backups")->source,
                 std::string("/dev/loop2"));
        QCOMPARE(MountTable::holding(mounts, "/media/disk")->source, std::string("/dev/loop2"));
        QCOMPARE(MountTable::holding(mounts, "/media/disk2/x")->source, std::string("tmpfs"));
        QCOMPARE(MountTable::holding(mounts, "/media/disks")->source, std::string("/dev/vda"));
        QVERIFY(!MountTable::holding({}, "/x"));
    }

    // Two ext4 disks, one with a label: each known by its own UUID and name; the disk unmounted
    // leaves its mount point on the volume beneath, which is another volume; mounted again, it is
    // known as before.
    void tellsRealVolumesApart() {
        fixture::TempRoot temp;
        fixture::OtherVolume first(temp.path() / "first", "ext4", {"-q", "-L", "My Backups"});
        fixture::OtherVolume second(temp.path() / "second", "ext4", {"-q"});
        if (!first.mounted() || !second.mounted())
            QSKIP(qPrintable(QString::fromStdString(first.error() + second.error())));
        const std::optional<VolumeIdentity> a = VolumeIdentity::of(first.path());
        const std::optional<VolumeIdentity> b = VolumeIdentity::of(second.path());
        QVERIFY(a && b);
        QVERIFY2(a->id.startsWith(QLatin1String("uuid:")), qPrintable(a->id));
        QVERIFY(b->id.startsWith(QLatin1String("uuid:")));
        QVERIFY(a->id != b->id);
        QCOMPARE(a->name, QStringLiteral("My Backups"));
        QCOMPARE(b->name, QStringLiteral("second")); // no label: its mount point's name
        QCOMPARE(a->mountPoint, first.path());

        // What the kernel says of the UUID is what blkid reads from the disk itself.
        const fixture::ProcessResult blkid = fixture::run(
            "blkid", {"-o", "value", "-s", "UUID", fixture::arg(first.path().string() + ".img")});
        if (blkid.exitCode == 0)
            QCOMPARE(a->id, QStringLiteral("uuid:") + QString::fromUtf8(blkid.out.trimmed()));

        fixture::makeDir(first.path() / "Stashwell Backups");
        QVERIFY(VolumeIdentity::holds(a->id, first.path() / "Stashwell Backups"));
        QVERIFY(first.unmount());
        QVERIFY(fs::is_directory(first.path()));
        const std::optional<VolumeIdentity> beneath = VolumeIdentity::of(first.path());
        QVERIFY(beneath);
        QVERIFY(beneath->id != a->id);
        QVERIFY(!VolumeIdentity::holds(a->id, first.path()));
        QVERIFY(!VolumeIdentity::holds(a->id, first.path() / "Stashwell Backups"));
        QVERIFY(first.plugBackIn());
        const std::optional<VolumeIdentity> again = VolumeIdentity::of(first.path() / "Stashwell Backups");
        QVERIFY(again);
        QCOMPARE(again->id, a->id);
        QCOMPARE(again->name, a->name);
    }

    // A volume without a UUID (ramfs; tmpfs makes one up per mount on newer kernels) is known by its
    // source, type and mount point.
    void knowsAVolumeWithoutUuidByItsMount() {
        fixture::TempRoot temp;
        fixture::OtherVolume volume(temp.path() / "share", "ramfs");
        if (!volume.mounted())
            QSKIP(volume.error().c_str());
        const std::optional<VolumeIdentity> identity = VolumeIdentity::of(volume.path());
        QVERIFY(identity);
        QCOMPARE(identity->id, QStringLiteral("mount:stashwell-test ramfs ") +
                                   QString::fromStdString(volume.path().string()));
        QCOMPARE(identity->name, QStringLiteral("share"));
    }

    void watchTellsMountsAndUnmounts() {
        fixture::TempRoot temp;
        MountWatch watch;
        QVERIFY(watch.isWatching());
        QSignalSpy changed(&watch, &MountWatch::mountsChanged);
        fixture::OtherVolume volume(temp.path() / "disk", "ext4", {"-q"});
        if (!volume.mounted())
            QSKIP(volume.error().c_str());
        QVERIFY(changed.wait(30000));
        changed.clear();
        QVERIFY(volume.unmount());
        QVERIFY(changed.wait(30000));
    }
};

QTEST_GUILESS_MAIN(VolumeIdentityTest)
#include "VolumeIdentity_test.moc"
