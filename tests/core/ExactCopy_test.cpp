// What a backup and a restore keep beyond bytes, bits and times, on real volumes: a sparse file's
// holes, names of one file as names of one file, extended attributes and ACLs (and the loss of them
// said where the destination cannot hold them, never granting more), and an unchanged restore from
// a volume that keeps whole seconds rewriting nothing.

#include "engine/FileCopy.h"
#include "engine/TreeCopy.h"
#include "engine/TreeScan.h"
#include "support/TempTree.h"

#include <QtTest>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <map>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;
using namespace fixture;

namespace {

TreeCopyReport backUp(const fs::path& source, const fs::path& destination) {
    std::atomic<bool> stop{false};
    TreeCopyReport report;
    copyDirectoryTree(source, destination, stop, {}, &report);
    return report;
}

// A restore as the window runs it: its first pass, then the copy with the plan's options.
struct Restored {
    TreeCopyReport report;
    std::int64_t measured = 0; // files the measurement counted, those to replace included
    std::int64_t steps = 0;    // files the copy attempted
};

Restored restore(const fs::path& backup, const fs::path& icloud) {
    std::atomic<bool> canceled{false};
    makeDir(icloud);
    const RestorePlan plan = pruneForRestore(icloud, backup, canceled);
    Restored restored;
    restored.measured = measureMissingForRestore(backup, icloud, plan, canceled).count;
    std::atomic<bool> stop{false};
    copyDirectoryTree(
        backup, icloud, stop, [&](const fs::path&, std::uint64_t) { ++restored.steps; }, &restored.report,
        plan.copyOptions());
    return restored;
}

// Writes length bytes of pattern at offset, leaving what is not written a hole.
bool writeAt(const fs::path& path, off_t offset, std::size_t length) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>('a' + (offset + off_t(i)) % 26);
    const bool written =
        ::pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && written;
}

std::int64_t allocated(const fs::path& path) {
    return std::int64_t(lstatOf(path).st_blocks) * 512;
}

// The user-namespace attributes and ACLs of path, by name.
std::map<std::string, std::string> attributesOf(const fs::path& path) {
    std::map<std::string, std::string> found;
    char names[4096];
    const ssize_t length = ::llistxattr(path.c_str(), names, sizeof names);
    for (const char* name = names; length > 0 && name < names + length; name += std::strlen(name) + 1) {
        const std::string key = name;
        if (key.rfind("user.", 0) != 0 && key.rfind("system.posix_acl_", 0) != 0)
            continue;
        char value[4096];
        const ssize_t size = ::lgetxattr(path.c_str(), name, value, sizeof value);
        if (size >= 0)
            found[key] = std::string(value, std::size_t(size));
    }
    return found;
}

QString acl(const fs::path& path, bool defaults = false) {
    QStringList arguments{"-c", "-n"};
    if (defaults)
        arguments << "-d";
    return QString::fromUtf8(run("getfacl", arguments << arg(path)).out);
}

bool setUserAttribute(const fs::path& path, const char* name, const std::string& value) {
    return ::lsetxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// A volume of the kind a row names under root: the temporary root itself ("disk"), a tmpfs, an xfs
// image (which clones), or nothing when it cannot be mounted (then why).
struct RowVolume {
    std::unique_ptr<SmallVolume> tmpfs;
    std::unique_ptr<OtherVolume> image;
    fs::path path;
    std::string refused;
};

RowVolume volumeFor(const QString& kind, const fs::path& root) {
    RowVolume volume;
    volume.path = root;
    if (kind == "tmpfs") {
        volume.tmpfs = std::make_unique<SmallVolume>(root / "tmpfs", "size=256m");
        if (!volume.tmpfs->mounted())
            volume.refused = volume.tmpfs->error();
        volume.path = root / "tmpfs";
    } else if (kind == "xfs") {
        volume.image = std::make_unique<OtherVolume>(root / "xfs", "xfs", QStringList{"-q", "-f"}, 320);
        if (!volume.image->mounted())
            volume.refused = volume.image->error();
        volume.path = root / "xfs";
    }
    return volume;
}

// Whether every data extent of path is shared with another file: what a clone leaves.
bool allExtentsShared(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    constexpr unsigned kMost = 64;
    std::vector<char> buffer(sizeof(struct fiemap) + kMost * sizeof(struct fiemap_extent), 0);
    auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kMost;
    const bool asked = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0;
    ::close(fd);
    if (!asked || map->fm_mapped_extents == 0)
        return false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i)
        if (!(map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED))
            return false;
    return true;
}

} // namespace

class ExactCopyTest : public QObject {
    Q_OBJECT

private slots:
    void sparseFileKeepsItsHoles_data() {
        QTest::addColumn<QString>("volume");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<qint64>>("regions"); // offset, length, offset, length…
        for (const char* volume : {"disk", "tmpfs", "xfs"}) {
            const QString v = QString::fromLatin1(volume);
            QTest::addRow("%s: hole, 8 KiB of data, hole", volume)
                << v << qint64(64 << 20) << QList<qint64>{3 << 20, 8192};
            QTest::addRow("%s: data, then a hole to the end", volume)
                << v << qint64(32 << 20) << QList<qint64>{0, 65536};
            QTest::addRow("%s: nothing but a hole", volume) << v << qint64(16 << 20) << QList<qint64>{};
            QTest::addRow("%s: three regions, ending in data", volume)
                << v << qint64(24 << 20)
                << QList<qint64>{4096, 4096, 5 << 20, 200000, (24 << 20) - 12345, 12345};
        }
    }

    // The backup and a restore of it take about what the original takes, not its length, and hold
    // its bytes.
    void sparseFileKeepsItsHoles() {
        QFETCH(QString, volume);
        QFETCH(qint64, size);
        QFETCH(QList<qint64>, regions);
        TempRoot dir;
        const RowVolume where = volumeFor(volume, dir.path());
        if (!where.refused.empty())
            QSKIP(qPrintable("cannot mount the volume here: " + QString::fromStdString(where.refused)));
        const fs::path icloud = where.path / "ic";
        makeDir(icloud);
        const fs::path original = icloud / "disk.img";
        writeFile(original, "");
        for (int i = 0; i + 1 < regions.size(); i += 2)
            QVERIFY(writeAt(original, regions[i], std::size_t(regions[i + 1])));
        QCOMPARE(::truncate(original.c_str(), size), 0);
        const std::int64_t block = lstatOf(original).st_blksize;
        QVERIFY2(allocated(original) < size / 4, "the volume does not keep holes");

        QCOMPARE(backUp(icloud, where.path / "backup").filesNotCopied, 0);
        const Restored restored = restore(where.path / "backup", where.path / "restored");
        QCOMPARE(restored.report.filesNotCopied, 0);

        for (const fs::path& copy :
             {where.path / "backup" / "disk.img", where.path / "restored" / "disk.img"}) {
            QCOMPARE(std::int64_t(lstatOf(copy).st_size), std::int64_t(size));
            QVERIFY2(std::abs(allocated(copy) - allocated(original)) <= 2 * block,
                     qPrintable(QString("%1 takes %2 bytes, the original %3")
                                    .arg(arg(copy))
                                    .arg(allocated(copy))
                                    .arg(allocated(original))));
            QVERIFY(readFile(copy) == readFile(original));
            // Where the volume shares extents, the copy still shares them: the fast paths stay (the
            // clone, or the in-kernel copy, which xfs makes a clone of as well).
            if (volume == "xfs" && !regions.isEmpty())
                QVERIFY2(allExtentsShared(copy),
                         qPrintable(arg(copy) + " shares no extents with its original"));
        }
    }

    void namesOfOneFileStayOneFile_data() {
        QTest::addColumn<QStringList>("names"); // names of one file inside the tree
        QTest::addColumn<bool>("nameOutside");  // and one more outside it
        QTest::newRow("two names in one folder") << QStringList{"a", "b"} << false;
        QTest::newRow("three names in three folders") << QStringList{"a", "x/b", "x/y/c"} << false;
        QTest::newRow("two names inside, a third outside") << QStringList{"x/a", "b"} << true;
    }

    // In the backup and after a restore, the names are names of one file, not the original.
    void namesOfOneFileStayOneFile() {
        QFETCH(QStringList, names);
        QFETCH(bool, nameOutside);
        TempRoot dir;
        const fs::path icloud = dir.path() / "ic";
        makeDir(icloud / "x" / "y");
        writeFile(icloud / "plain", "one name only");
        writeFile(icloud / names[0].toStdString(), "shared bytes", 0640);
        setMtime(icloud / names[0].toStdString(), 1600000000, 123456789);
        for (int i = 1; i < names.size(); ++i)
            QCOMPARE(
                ::link((icloud / names[0].toStdString()).c_str(), (icloud / names[i].toStdString()).c_str()),
                0);
        if (nameOutside)
            QCOMPARE(::link((icloud / names[0].toStdString()).c_str(), (dir.path() / "outside").c_str()), 0);
        const ino_t originalInode = lstatOf(icloud / names[0].toStdString()).st_ino;

        QCOMPARE(backUp(icloud, dir.path() / "backup").filesNotCopied, 0);
        const Restored restored = restore(dir.path() / "backup", dir.path() / "restored");
        QCOMPARE(restored.report.filesNotCopied, 0);
        QCOMPARE(restored.steps, qint64(names.size() + 1));

        for (const fs::path& tree : {dir.path() / "backup", dir.path() / "restored"}) {
            const struct stat first = lstatOf(tree / names[0].toStdString());
            QVERIFY(first.st_ino != originalInode);
            QCOMPARE(int(first.st_nlink), int(names.size()));
            QCOMPARE(int(first.st_mode & 07777), 0640);
            QCOMPARE(std::int64_t(first.st_mtim.tv_nsec), std::int64_t(123456789));
            for (const QString& name : names) {
                QCOMPARE(lstatOf(tree / name.toStdString()).st_ino, first.st_ino);
                QCOMPARE(readFile(tree / name.toStdString()), std::string("shared bytes"));
            }
            QCOMPARE(int(lstatOf(tree / "plain").st_nlink), 1);
        }
    }

    // Once the first name is copied, its folder in the destination is swapped for a link to a folder
    // outside holding a file of the same name: the second name is a copy of its own, and the file
    // outside gets no name in the destination.
    void linkingNeverReachesThroughALink() {
        TempRoot dir;
        const fs::path icloud = dir.path() / "ic";
        const fs::path backup = dir.path() / "backup";
        const fs::path outside = dir.path() / "outside";
        makeDir(icloud / "p");
        makeDir(icloud / "q");
        makeDir(outside);
        writeFile(icloud / "p" / "same", "shared bytes");
        QCOMPARE(::link((icloud / "p" / "same").c_str(), (icloud / "q" / "same").c_str()), 0);
        writeFile(outside / "same", "outside's own");
        std::atomic<bool> stop{false};
        TreeCopyReport report;
        QString swapped;
        copyDirectoryTree(
            icloud, backup, stop,
            [&](const fs::path& source, std::uint64_t) {
                if (!swapped.isEmpty())
                    return;
                swapped = arg(source.parent_path().filename());
                const fs::path folder = backup / source.parent_path().filename();
                fs::rename(folder, folder.string() + ".moved");
                makeSymlink(outside.string(), folder);
            },
            &report);
        QCOMPARE(report.filesNotCopied, 0);
        QVERIFY(!swapped.isEmpty());
        const fs::path second = backup / (swapped == "p" ? "q" : "p") / "same";
        QCOMPARE(readFile(second), std::string("shared bytes"));
        QVERIFY(lstatOf(second).st_ino != lstatOf(outside / "same").st_ino);
        QCOMPARE(int(lstatOf(outside / "same").st_nlink), 1);
    }

    void attributesAndAclsSurviveARoundTrip_data() {
        QTest::addColumn<QString>("volume");
        QTest::newRow("disk") << "disk";
        QTest::newRow("tmpfs") << "tmpfs";
    }

    // user. attributes (one with bytes that are not text), a file's access ACL with a named user and
    // a mask wider than its group entry, and a folder's access and default ACLs.
    void attributesAndAclsSurviveARoundTrip() {
        QFETCH(QString, volume);
        if (run("setfacl", {"--version"}).exitCode != 0)
            QSKIP("setfacl is missing (Debian's acl package)");
        TempRoot dir;
        const RowVolume where = volumeFor(volume, dir.path());
        if (!where.refused.empty())
            QSKIP(qPrintable("cannot mount a tmpfs here: " + QString::fromStdString(where.refused)));
        const fs::path icloud = where.path / "ic";
        makeDir(icloud / "shared");
        const fs::path file = icloud / "shared" / "notes.txt";
        writeFile(file, "notes", 0640);
        writeFile(icloud / "plain", "nothing extra", 0600);
        if (!setUserAttribute(file, "user.tag", "blue") ||
            !setUserAttribute(file, "user.binary", std::string("\0\1\2\xff", 4)))
            QSKIP(qPrintable("this volume does not take user. attributes: " +
                             QString::fromLocal8Bit(std::strerror(errno))));
        if (run("setfacl", {"-m", "u:nobody:rw-,g::r--,m::rw-", arg(file)}).exitCode != 0 ||
            run("setfacl", {"-m", "u:nobody:r-x", arg(icloud / "shared")}).exitCode != 0 ||
            run("setfacl", {"-d", "-m", "u:nobody:r-x,g::r-x", arg(icloud / "shared")}).exitCode != 0)
            QSKIP("this volume does not take POSIX ACLs");
        const QRegularExpression namedUser("^user:[0-9]+:rw-$", QRegularExpression::MultilineOption);
        QVERIFY2(acl(file).contains(namedUser), qPrintable(acl(file)));
        QVERIFY(acl(file).contains("mask::rw-"));
        QVERIFY(acl(icloud / "shared", true)
                    .contains(QRegularExpression("^user:[0-9]+:r-x$", QRegularExpression::MultilineOption)));

        QCOMPARE(backUp(icloud, where.path / "backup").attributesNotKept, 0);
        const Restored restored = restore(where.path / "backup", where.path / "restored");
        QCOMPARE(restored.report.attributesNotKept, 0);

        for (const fs::path& tree : {where.path / "backup", where.path / "restored"}) {
            const fs::path copy = tree / "shared" / "notes.txt";
            QCOMPARE(attributesOf(copy), attributesOf(file));
            QCOMPARE(acl(copy), acl(file));
            QCOMPARE(int(lstatOf(copy).st_mode & 07777), int(lstatOf(file).st_mode & 07777));
            QCOMPARE(acl(tree / "shared"), acl(icloud / "shared"));
            QCOMPARE(acl(tree / "shared", true), acl(icloud / "shared", true));
            QVERIFY(attributesOf(tree / "plain").empty());
            // The folder's default ACL came after its contents: it reached none of them.
            QCOMPARE(acl(tree / "plain"), acl(icloud / "plain"));
        }
    }

    // To a volume without extended attributes (ramfs) every file is copied, the files and folders
    // that lose attributes are counted and named, the others not; a file whose ACL is lost grants
    // its group what the ACL's group entry granted, not the mask.
    void lossOfAttributesIsReported() {
        if (run("setfacl", {"--version"}).exitCode != 0)
            QSKIP("setfacl is missing (Debian's acl package)");
        TempRoot dir;
        const fs::path icloud = dir.path() / "ic";
        makeDir(icloud / "folder");
        writeFile(icloud / "plain", "plain", 0664);
        writeFile(icloud / "tagged", "tagged", 0644);
        writeFile(icloud / "folder" / "shared", "shared", 0640);
        if (!setUserAttribute(icloud / "tagged", "user.tag", "red"))
            QSKIP("the temporary folder's volume does not take user. attributes");
        if (run("setfacl", {"-m", "u:nobody:rw-,g::r--,m::rw-", arg(icloud / "folder" / "shared")})
                    .exitCode != 0 ||
            run("setfacl", {"-d", "-m", "u:nobody:rwx", arg(icloud / "folder")}).exitCode != 0)
            QSKIP("the temporary folder's volume does not take POSIX ACLs");
        QCOMPARE(int(lstatOf(icloud / "folder" / "shared").st_mode & 07777), 0660); // the mask shows

        OtherVolume ramfs(dir.path() / "ramfs", "ramfs");
        if (!ramfs.mounted())
            QSKIP(qPrintable("cannot mount a ramfs here: " + QString::fromStdString(ramfs.error())));
        QVERIFY(!setUserAttribute(ramfs.path(), "user.probe", "x")); // it holds none indeed

        const TreeCopyReport report = backUp(icloud, ramfs.path() / "backup");

        QCOMPARE(report.filesNotCopied, 0);
        for (const char* name : {"plain", "tagged", "folder/shared"})
            QCOMPARE(readFile(ramfs.path() / "backup" / name), readFile(icloud / name));
        QCOMPARE(report.attributesNotKept, 3);
        QStringList named;
        for (const fs::path& path : report.attributesNotKeptAt)
            named << arg(path);
        named.sort();
        QCOMPARE(named, QStringList({arg(icloud / "folder"), arg(icloud / "folder" / "shared"),
                                     arg(icloud / "tagged")}));
        QCOMPARE(int(lstatOf(ramfs.path() / "backup" / "folder" / "shared").st_mode & 07777), 0640);
        QCOMPARE(int(lstatOf(ramfs.path() / "backup" / "plain").st_mode & 07777), 0664);
        QCOMPARE(int(lstatOf(ramfs.path() / "backup" / "tagged").st_mode & 07777), 0644);
    }

    void unchangedRestoreFromWholeSecondsRewritesNothing_data() {
        QTest::addColumn<bool>("changeOne"); // one file edited a day after the backup
        QTest::newRow("unchanged") << false;
        QTest::newRow("one file changed a day later") << true;
    }

    // A backup on ext2 with 128-byte inodes keeps whole seconds; restoring it onto the folder it
    // came from, whose times have nanoseconds, replaces only what changed.
    void unchangedRestoreFromWholeSecondsRewritesNothing() {
        QFETCH(bool, changeOne);
        TempRoot dir;
        OtherVolume seconds(dir.path() / "seconds", "ext2", {"-q", "-F", "-I", "128"});
        if (!seconds.mounted())
            QSKIP(qPrintable("cannot mount an ext2 image here: " + QString::fromStdString(seconds.error())));
        const fs::path icloud = dir.path() / "ic";
        // sub/ holds a changed file and an unchanged one: the copy compares times there too.
        const std::vector<std::string> files{"a.txt", "sub/b.txt", "sub/beside.txt", "sub/deeper/c.txt"};
        makeDir(icloud / "sub" / "deeper");
        long nanoseconds = 111111111;
        for (const std::string& name : files) {
            writeFile(icloud / name, "contents of " + name);
            setMtime(icloud / name, 1600000000, nanoseconds += 111111111);
        }
        makeSymlink("a.txt", icloud / "link");
        QCOMPARE(timeGranularityOf(seconds.path()), std::int64_t(1000000000));
        QCOMPARE(timeGranularityOf(icloud), std::int64_t(1));
        QCOMPARE(backUp(icloud, seconds.path() / "backup").filesNotCopied, 0);
        QCOMPARE(std::int64_t(lstatOf(seconds.path() / "backup" / "a.txt").st_mtim.tv_nsec), std::int64_t(0));

        std::map<std::string, ino_t> inodes;
        for (const std::string& name : files)
            inodes[name] = lstatOf(icloud / name).st_ino;
        const fs::path changed = icloud / "sub" / "b.txt";
        if (changeOne) {
            writeFile(changed, "edited later");
            setMtime(changed, 1600086400, 5);
        }

        const Restored restored = restore(seconds.path() / "backup", icloud);

        QCOMPARE(restored.report.filesNotCopied, 0);
        QCOMPARE(restored.measured, changeOne ? 1 : 0);
        QCOMPARE(restored.steps, changeOne ? 1 : 0);
        for (const std::string& name : files) {
            const bool replaced = changeOne && icloud / name == changed;
            QCOMPARE(lstatOf(icloud / name).st_ino != inodes[name], replaced);
            QCOMPARE(readFile(icloud / name), "contents of " + name);
        }
        QVERIFY(fs::is_symlink(icloud / "link"));
    }
};

QTEST_GUILESS_MAIN(ExactCopyTest)
#include "ExactCopy_test.moc"
