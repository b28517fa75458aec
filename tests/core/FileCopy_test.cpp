// The one-entry copy: content, permission bits and nanosecond times kept, links copied as links,
// nothing overwritten, special files refused, and a copy that fails part-way leaves nothing behind.

#include "engine/FileCopy.h"
#include "support/TempTree.h"

#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;
using namespace fixture;

// Exercises copyEntry, and in the last test the lower-level copyOpenFile, on real files, links,
// folders, fifos and sockets, then checks the outcome through the file system. Qt Test runs a slot
// that has a matching _data function once per row, and each run builds its own TempRoot, so no
// state passes between runs through members. Most tests follow one path: build a source, copy it,
// compare the returned error code, then look at what is or is not at the destination. QCOMPARE and
// QVERIFY return from the slot on failure, so process-wide settings have to be restored before the
// checks on the result.
class FileCopyTest : public QObject {
    Q_OBJECT

private slots:
    void regularFile_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("mode");
        QTest::newRow("empty, rw-r--r--") << 0 << 0644;
        QTest::newRow("one byte, rw-------") << 1 << 0600;
        QTest::newRow("3 MiB, rwxr-x---") << (3 << 20) << 0750;
        // The size is 65537, one byte past a 64 KiB boundary, and the mode has no write bit for
        // anyone, the owner included.
        QTest::newRow("64 KiB + 1, read-only") << (65536 + 1) << 0444;
    }

    void regularFile() {
        QFETCH(int, size);
        QFETCH(int, mode);
        TempRoot dir;
        const fs::path source = dir.path() / "source";
        const fs::path copy = dir.path() / "copy";
        // Content comes first, then the mode, then the times: an unprivileged owner could not open
        // a 0444 file for writing, and writing would move the modification time.
        writeRandomFile(source, static_cast<std::size_t>(size), 7);
        ::chmod(source.c_str(), static_cast<mode_t>(mode));
        // utimensat takes the access time first and the modification time second. The two differ
        // in seconds and nanoseconds, so a copy that swapped or truncated them would fail.
        struct timespec times[2] = {{1234567890, 123456789}, {1400000000, 987654321}};
        QCOMPARE(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

        QCOMPARE(copyEntry(source, copy), std::error_code());

        const struct stat st = lstatOf(copy); // before reading it, which moves its access time
        QVERIFY(readFile(copy) == readFile(source));
        QVERIFY(S_ISREG(st.st_mode));
        // The mask 07777 takes in the set-ID and sticky bits besides rwx, so an extra bit on the
        // copy fails too.
        QCOMPARE(int(st.st_mode & 07777), mode);
        QCOMPARE(std::int64_t(st.st_atim.tv_sec), std::int64_t(1234567890));
        QCOMPARE(st.st_atim.tv_nsec, 123456789L);
        QCOMPARE(std::int64_t(st.st_mtim.tv_sec), std::int64_t(1400000000));
        QCOMPARE(st.st_mtim.tv_nsec, 987654321L);
        // The oracle agrees: stat(1) prints the same bits and modification time for both.
        const ProcessResult stat = run("stat", {"-c", "%a %y", arg(source), arg(copy)});
        QCOMPARE(stat.exitCode, 0);
        const QList<QByteArray> lines = stat.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(1), lines.at(0));
    }

    // A pseudo-file reports no size, so the kernel copy moves nothing: plain reads must take over.
    void fileWithoutAKnownSize() {
        TempRoot dir;
        // Establishes the precondition: the reported size is 0 although reading yields text.
        QCOMPARE(fs::file_size("/proc/self/status"), std::uintmax_t(0));
        QCOMPARE(copyEntry("/proc/self/status", dir.path() / "status"), std::error_code());
        const std::string copied = readFile(dir.path() / "status");
        // A search that may only start at position 0 is a starts-with test. The content is checked
        // by its markers, since this pseudo-file is generated anew on reading and may differ
        // between two reads.
        QVERIFY(copied.rfind("Name:", 0) == 0);
        // The leading newline ties the match to a line start, so "PPid:" does not satisfy it.
        QVERIFY(copied.find("\nPid:") != std::string::npos);
    }

    // Between two file systems neither a clone nor (between different kinds) the kernel copy may
    // be possible; the content arrives all the same.
    void acrossFileSystems() {
        TempRoot dir;
        struct stat here, shm;
        // The device numbers are compared only once both stat calls have succeeded. Equal numbers
        // mean a single file system, which would not exercise this case.
        if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &here) != 0 ||
            here.st_dev == shm.st_dev)
            QSKIP("no second file system at /dev/shm");
        QTemporaryDir other("/dev/shm/stashwell-copy-XXXXXX");
        QVERIFY(other.isValid());
        writeRandomFile(dir.path() / "big", (2 << 20) + 17, 5);
        setMtime(dir.path() / "big", 1450000000, 31);
        const fs::path copy = fs::path(other.path().toStdString()) / "big";
        QCOMPARE(copyEntry(dir.path() / "big", copy), std::error_code());
        // The cast comes before the multiplication because the product, about 1.45e18, fits 64
        // bits but not an int.
        QCOMPARE(mtimeNs(copy), std::int64_t(1450000000) * 1000000000 + 31);
        QVERIFY(readFile(copy) == readFile(dir.path() / "big"));
    }

    void setIdBitsAreDropped() {
        TempRoot dir;
        writeFile(dir.path() / "tool", "#!/bin/sh\n", 0755);
        // The source ends up with mode 06755; the copy must have 0755, keeping the rwx bits and
        // losing both set-ID bits.
        QCOMPARE(::chmod((dir.path() / "tool").c_str(), 04755 | S_ISGID), 0);
        QCOMPARE(copyEntry(dir.path() / "tool", dir.path() / "copy"), std::error_code());
        QCOMPARE(int(lstatOf(dir.path() / "copy").st_mode & 07777), 0755);
    }

    void linkIsCopiedAsLink_data() {
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("to a folder") << QByteArray("folder");
        QTest::newRow("dangling") << QByteArray("../nowhere/at/all");
        QTest::newRow("to a file") << QByteArray("folder/inside");
    }

    void linkIsCopiedAsLink() {
        QFETCH(QByteArray, target);
        TempRoot dir;
        makeDir(dir.path() / "folder");
        writeFile(dir.path() / "folder" / "inside", "x");
        makeSymlink(target.toStdString(), dir.path() / "link");
        // The time belongs to the link itself: in the dangling row there is no target to carry
        // one.
        setMtime(dir.path() / "link", 1300000000, 42);

        QCOMPARE(copyEntry(dir.path() / "link", dir.path() / "copy"), std::error_code());

        const struct stat st = lstatOf(dir.path() / "copy");
        QVERIFY(S_ISLNK(st.st_mode));
        // read_symlink returns the stored text unresolved, so a relative target must arrive byte
        // for byte, even where it leads nowhere.
        QCOMPARE(QByteArray::fromStdString(fs::read_symlink(dir.path() / "copy").string()), target);
        QCOMPARE(mtimeNs(dir.path() / "copy"), std::int64_t(1300000000) * 1000000000 + 42);
    }

    // Whatever is at the destination, a file, a folder or a dangling link, stays as it was.
    void neverOverwrites_data() {
        QTest::addColumn<QString>("occupant");
        QTest::newRow("file") << "file";
        QTest::newRow("dangling link") << "link";
        QTest::newRow("folder") << "folder";
    }

    void neverOverwrites() {
        QFETCH(QString, occupant);
        TempRoot dir;
        const fs::path copy = dir.path() / "copy";
        writeFile(dir.path() / "source", "new content");
        if (occupant == "file")
            writeFile(copy, "old");
        else if (occupant == "link")
            makeSymlink("missing-target", copy);
        else
            makeDir(copy);
        const std::int64_t before = mtimeNs(copy);

        QCOMPARE(copyEntry(dir.path() / "source", copy), std::make_error_code(std::errc::file_exists));

        // For the folder this also shows that nothing was put inside it, since a new entry would
        // update its modification time.
        QCOMPARE(mtimeNs(copy), before);
        if (occupant == "file")
            QCOMPARE(readFile(copy), std::string("old"));
        if (occupant == "link") {
            QCOMPARE(fs::read_symlink(copy).string(), std::string("missing-target"));
            QVERIFY(!entryExists(dir.path() / "missing-target")); // not written through the link
        }
    }

    void specialFilesAreRefused() {
        TempRoot dir;
        makeFifo(dir.path() / "pipe");
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(sock >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = (dir.path() / "sock").string();
        // Strictly smaller, so that a zero byte from the zero-initialised address still ends the
        // path after the copy below.
        QVERIFY(socketPath.size() < sizeof address.sun_path);
        std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
        // Binding is what creates the socket's entry in the file system.
        QCOMPARE(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

        // Nothing holds this fifo open for writing, so an ordinary blocking open for reading would
        // wait forever instead of returning an error.
        QCOMPARE(copyEntry(dir.path() / "pipe", dir.path() / "pipe-copy"),
                 std::make_error_code(std::errc::operation_not_supported));
        QCOMPARE(copyEntry(dir.path() / "sock", dir.path() / "sock-copy"),
                 std::make_error_code(std::errc::operation_not_supported));
        QCOMPARE(copyEntry(dir.path() / "missing", dir.path() / "missing-copy"),
                 std::make_error_code(std::errc::no_such_file_or_directory));
        ::close(sock);
        QVERIFY(!entryExists(dir.path() / "pipe-copy"));
        QVERIFY(!entryExists(dir.path() / "sock-copy"));
        QVERIFY(!entryExists(dir.path() / "missing-copy"));
    }

    // A write that fails part-way (here: the file-size limit, which makes the kernel refuse the
    // bytes beyond 1 MiB as a full disk would) removes the half-written copy.
    void failedWriteLeavesNothing() {
        TempRoot dir;
        const fs::path source = dir.path() / "big";
        writeRandomFile(source, 3 << 20, 11);
        struct rlimit saved;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // The default action of SIGXFSZ ends the process. Ignored, it lets the write beyond the
        // limit fail with EFBIG, which the copy can report.
        const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = saved;
        // Only the soft limit drops, to 1048576 bytes against a source of 3145728. The hard limit
        // stays, so an unprivileged process may raise the soft one again.
        limited.rlim_cur = 1 << 20;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);

        // The result is kept and compared only after limit and handler are restored, because both
        // apply to the whole process and a failed comparison leaves the function at once.
        const std::error_code result = copyEntry(source, dir.path() / "copy");

        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, savedHandler);
        QCOMPARE(result, std::make_error_code(std::errc::file_too_large));
        QVERIFY(!entryExists(dir.path() / "copy"));
        QCOMPARE(fs::file_size(source), std::uintmax_t(3 << 20));
    }

    void unreadableSourceCreatesNothing() {
        if (::geteuid() == 0)
            QSKIP("the superuser reads any file; the tree-copy test covers this as an unprivileged user");
        TempRoot dir;
        // Mode 0000 denies reading even to the owner, but not to the superuser, hence the skip
        // above.
        writeFile(dir.path() / "secret", "x", 0000);
        QCOMPARE(copyEntry(dir.path() / "secret", dir.path() / "copy"),
                 std::make_error_code(std::errc::permission_denied));
        QVERIFY(!entryExists(dir.path() / "copy"));
    }

    void folderIsNotAnEntryCopy() {
        TempRoot dir;
        makeDir(dir.path() / "folder");
        QCOMPARE(copyEntry(dir.path() / "folder", dir.path() / "copy"),
                 std::make_error_code(std::errc::is_a_directory));
        QVERIFY(!entryExists(dir.path() / "copy"));
    }

    // A failure says which side it was on: only the copy's side tells of the destination volume.
    void failureSide_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("writing");
        // In this row 200000 bytes go to a volume of 64k, so the space runs out part-way through
        // the copy.
        QTest::newRow("the destination volume is full") << "full" << int(ENOSPC) << true;
        QTest::newRow("the destination name is taken") << "taken" << int(EEXIST) << true;
        QTest::newRow("the source cannot be read") << "unreadable" << int(EBADF) << false;
    }

    void failureSide() {
        QFETCH(QString, fault);
        QFETCH(int, error);
        QFETCH(bool, writing);
        TempRoot dir;
        writeRandomFile(dir.path() / "source", 200000, 3);
        SmallVolume volume(dir.path() / "volume", "size=64k");
        if (!volume.mounted())
            QSKIP(qPrintable("cannot mount a small volume here: " + QString::fromStdString(volume.error())));
        if (fault == "taken")
            writeFile(volume.path() / "copy", "there");
        // Opened for writing only, the source's descriptor cannot be read.
        const int in = ::open((dir.path() / "source").c_str(), fault == "unreadable" ? O_WRONLY : O_RDONLY);
        QVERIFY(in >= 0);
        struct stat st;
        QCOMPARE(::fstat(in, &st), 0);
        // The unreadable row copies into the ordinary temporary folder, so a lack of space on the
        // small volume cannot be mistaken for the read error.
        const fs::path target = fault == "full" || fault == "taken" ? volume.path() : dir.path();
        const int dstFd = ::open(target.c_str(), O_RDONLY | O_DIRECTORY);
        CopyContext context;
        // Starts as the opposite of the expected answer, so the check below passes only if
        // copyOpenFile really sets it, in either direction.
        bool onCopySide = !writing;
        const int result = copyOpenFile(in, st, dstFd, "copy", st.st_dev, false, context, &onCopySide);
        ::close(dstFd);
        ::close(in);
        QCOMPARE(result, error);
        QCOMPARE(onCopySide, writing);
        // In the taken row "copy" is the file that was there beforehand, so its presence is right.
        if (fault != "taken")
            QVERIFY(!entryExists(target / "copy")); // nothing partial stays
    }
};

// Supplies a main() without a GUI application, so the test needs no display.
QTEST_GUILESS_MAIN(FileCopyTest)
#include "FileCopy_test.moc"
