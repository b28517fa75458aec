// Folder measurement, free space and the real home folder, checked against the file system as
// outside programs (find, df, getent) see it.

#include "engine/FolderMeasurement.h"
#include "engine/TreeCount.h"
#include "engine/Volume.h"
#include "support/TempTree.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;
using namespace fixture;

namespace {

// Each case builds its tree below root and returns the folder to measure.
using Builder = std::function<fs::path(const fs::path& root)>;

const std::map<QString, Builder>& measurementCases() {
    static const std::map<QString, Builder> cases = {
        {"only .DS_Store files at any depth",
         [](const fs::path& root) {
             makeDir(root / "m" / "a" / "b");
             writeFile(root / "m" / ".DS_Store", "1234");
             writeFile(root / "m" / "a" / ".DS_Store", "1234");
             writeFile(root / "m" / "a" / "b" / ".DS_Store", "1234");
             return root / "m";
         }},
        {".DS_Store folder holding two files",
         [](const fs::path& root) {
             makeDir(root / "m" / "x" / ".DS_Store");
             writeFile(root / "m" / "x" / ".DS_Store" / "one", "1");
             writeFile(root / "m" / "x" / ".DS_Store" / "two", "22");
             return root / "m";
         }},
        {"missing root", [](const fs::path& root) { return root / "not-there"; }},
        {"link to a folder counts once and is not walked",
         [](const fs::path& root) {
             makeDir(root / "m");
             makeDir(root / "outside");
             writeFile(root / "outside" / "big", std::string(1000, 'x'));
             writeFile(root / "outside" / "other", "y");
             makeSymlink("../outside", root / "m" / "link"); // 10 bytes of target text
             return root / "m";
         }},
        {"hidden file counts, empty folders add nothing",
         [](const fs::path& root) {
             makeDir(root / "m" / "empty" / "emptier");
             makeDir(root / "m" / ".hidden-folder");
             writeFile(root / "m" / ".hidden-folder" / ".h", "abc");
             return root / "m";
         }},
        {"alias file left out, near misses counted",
         [](const fs::path& root) {
             makeDir(root / "m");
             makeAliasFile(root / "m" / "alias");                                 // not counted
             writeFile(root / "m" / "exactly16", aliasSignature());               // not counted
             writeFile(root / "m" / "prefix15", aliasSignature().substr(0, 15));  // 15
             writeFile(root / "m" / "capital", "B" + aliasSignature().substr(1)); // 16
             writeFile(root / "m" / "late", "x" + aliasSignature());              // 17
             makeSymlink("alias", root / "m" / "link-to-alias");                  // 5
             return root / "m";
         }},
        {"fifo counts with its size",
         [](const fs::path& root) {
             makeDir(root / "m");
             makeFifo(root / "m" / "pipe");
             writeFile(root / "m" / "f", "1234567");
             return root / "m";
         }},
        {"root given as a link is measured through it",
         [](const fs::path& root) {
             makeDir(root / "real" / "sub");
             writeFile(root / "real" / "sub" / "f", "12345");
             makeSymlink("real", root / "m");
             return root / "m";
         }},
        {"tree deeper than PATH_MAX",
         [](const fs::path& root) {
             makeDir(root / "m");
             makeDeepChain(root / "m", 80, 60, "at the bottom"); // 80 * 61 bytes of path: beyond 4096
             writeFile(root / "m" / "top", "t");
             return root / "m";
         }},
    };
    return cases;
}

// The measurement rule walked the plain way, one entry after the other with std::filesystem: what
// every shared or batched walk must give. Folders that cannot be listed add nothing; a regular file
// that cannot be read cannot show the signature and counts.
TreeCount oracleCount(const fs::path& root) {
    TreeCount total;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || path.filename() == ".DS_Store")
            continue;
        if (S_ISREG(st.st_mode) && st.st_size >= 16) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
            char head[16];
            const bool alias = fd >= 0 && ::pread(fd, head, sizeof head, 0) == 16 &&
                               std::string(head, sizeof head) == aliasSignature();
            if (fd >= 0)
                ::close(fd);
            if (alias)
                continue;
        }
        ++total.files;
        total.bytes += static_cast<std::uint64_t>(st.st_size);
    }
    return total;
}

// Many folders, each with alias files, some with more files than one batch of the ring holds
// (aliases on both sides of the batch boundary), and every kind of entry the rule treats apart.
void buildHostileTree(const fs::path& root) {
    for (int a = 0; a < 10; ++a) {
        for (int b = 0; b < 5; ++b) {
            const fs::path folder = root / ("app" + std::to_string(a)) / ("f" + std::to_string(b));
            makeDir(folder / "inner");
            const int files = (a * 5 + b) % 7 == 0 ? 70 : 3 + (a + b) % 5;
            for (int c = 0; c < files; ++c) {
                const fs::path file = folder / ("file" + std::to_string(c));
                if (c == 31 || c == 32 || c == 65)
                    makeAliasFile(file);
                else
                    writeFile(file, std::string(std::size_t(c * 13 + a), 'x'));
            }
            makeAliasFile(folder / ("alias " + std::to_string(a * 5 + b)));
            makeAliasFile(folder / "inner" / "alias");
            writeFile(folder / "inner" / ".DS_Store", "junk-junk-junk-junk");
            writeFile(folder / "inner" / ".hidden", "h");
        }
    }
    const fs::path odd = root / "app1" / "odd";
    makeDir(odd);
    writeFile(odd / "exactly16", aliasSignature());                           // an alias file
    writeFile(odd / "prefix15", aliasSignature().substr(0, 15));              // counted
    writeFile(odd / "big alias", aliasSignature() + std::string(40000, 'p')); // an alias, read beyond 16 KiB
    writeFile(odd / "big", std::string(40000, 'b'));                          // counted, 40000 bytes
    writeFile(odd / "empty", "");
    writeFile(odd / "unreadable", std::string(100, 'u'), 0000);
    makeSymlink("../f0", odd / "link to folder");
    makeSymlink("nowhere", odd / "dangling");
    makeSymlink("exactly16", odd / "link to alias");
    makeFifo(odd / "pipe");
    makeDir(odd / ".DS_Store" / "in");
    writeFile(odd / ".DS_Store" / "in" / "counted", "12345");
    makeDir(odd / "closed");
    writeFile(odd / "closed" / "hidden away", "secret");
    ::chmod((odd / "closed").c_str(), 0000);
    makeDir(odd / "search only");
    writeFile(odd / "search only" / "not listed", "secret");
    ::chmod((odd / "search only").c_str(), 0311);
}

// Runs walk and the oracle of root in a child process without root's right to read everything (as
// nobody when the test runs as root), so that folders and files closed to others are closed to both.
// Answers {walked, expected}, or nothing when the child could not be made.
std::optional<std::pair<TreeCount, TreeCount>> countUnprivileged(const std::function<TreeCount()>& walk,
                                                                 const fs::path& root) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::getuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(2);
        const TreeCount answer[2] = {walk(), oracleCount(root)};
        const bool written =
            ::write(pipeFds[1], answer, sizeof answer) == static_cast<ssize_t>(sizeof answer);
        ::_exit(written ? 0 : 3);
    }
    ::close(pipeFds[1]);
    TreeCount answer[2];
    const bool read = ::read(pipeFds[0], answer, sizeof answer) == static_cast<ssize_t>(sizeof answer);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return std::make_pair(answer[0], answer[1]);
}

} // namespace

class DirectoryUtilityTest : public QObject {
    Q_OBJECT

private slots:
    void standardTreeMatchesFind() {
        TempRoot dir;
        const fs::path& root = dir.path();
        buildStandardTree(root);

        // What find sees: every non-folder not named .DS_Store with its size; the one alias file
        // of the tree is then taken out by hand.
        const ProcessResult found =
            run("find", {arg(root), "-not", "-type", "d", "-not", "-name", ".DS_Store", "-printf", "%s\\n"});
        QCOMPARE(found.exitCode, 0);
        int files = 0;
        std::uint64_t bytes = 0;
        for (const QByteArray& line : found.out.split('\n'))
            if (!line.isEmpty())
                ++files, bytes += line.toULongLong();
        const std::uint64_t aliasSize =
            fs::file_size(root / "com~apple~CloudDocs" / "Projects" / "alias to plan");
        QCOMPARE(files - 1, kStandardTreeFiles);
        QCOMPARE(bytes - aliasSize, kStandardTreeBytes);

        const MeasurementResult result = FolderMeasurement::measure(root);
        QCOMPARE(result.totalFilesCount, kStandardTreeFiles);
        QCOMPARE(result.totalSize, kStandardTreeBytes);
    }

    void edgeCases_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<quint64>("bytes");
        QTest::newRow("only .DS_Store files at any depth") << 0 << quint64(0);
        QTest::newRow(".DS_Store folder holding two files") << 2 << quint64(3);
        QTest::newRow("missing root") << 0 << quint64(0);
        QTest::newRow("link to a folder counts once and is not walked") << 1 << quint64(10);
        QTest::newRow("hidden file counts, empty folders add nothing") << 1 << quint64(3);
        QTest::newRow("alias file left out, near misses counted") << 4 << quint64(15 + 16 + 17 + 5);
        QTest::newRow("fifo counts with its size") << 2 << quint64(7);
        QTest::newRow("root given as a link is measured through it") << 1 << quint64(5);
        QTest::newRow("tree deeper than PATH_MAX") << 2 << quint64(14);
    }

    void edgeCases() {
        QFETCH(int, files);
        QFETCH(quint64, bytes);
        TempRoot dir;
        const fs::path& root = dir.path();
        const fs::path measured = measurementCases().at(QString::fromUtf8(QTest::currentDataTag()))(root);
        const MeasurementResult result = FolderMeasurement::measure(measured);
        QCOMPARE(result.totalFilesCount, files);
        QCOMPARE(result.totalSize, bytes);
    }

    // Enough folders for the walk to be shared out between threads: the totals do not depend on how
    // many take part, and match what the tree was built with.
    void sharedWalkCountsAsOneThread_data() {
        QTest::addColumn<unsigned>("workers");
        QTest::newRow("one thread") << 1u;
        QTest::newRow("two threads") << 2u;
        QTest::newRow("eight threads") << 8u;
        QTest::newRow("as many as help") << 0u;
    }

    void sharedWalkCountsAsOneThread() {
        QFETCH(unsigned, workers);
        TempRoot dir;
        const fs::path& root = dir.path();
        int files = 0;
        std::uint64_t bytes = 0;
        for (int a = 0; a < 12; ++a) {
            for (int b = 0; b < 6; ++b) {
                const fs::path folder =
                    root / ("app" + std::to_string(a)) / ("f" + std::to_string(b)) / "inner";
                makeDir(folder);
                for (int c = 0; c <= (a + b) % 4; ++c) {
                    const std::string bytesOfFile(std::size_t(a * 7 + b * 3 + c), 'x');
                    writeFile(folder / ("file" + std::to_string(c)), bytesOfFile);
                    ++files, bytes += bytesOfFile.size();
                }
                writeFile(folder.parent_path() / ".DS_Store", "junk");
                if ((a + b) % 5 == 0)
                    makeAliasFile(folder / "alias");
            }
        }
        makeDir(root / "app3" / ".DS_Store" / "in");
        writeFile(root / "app3" / ".DS_Store" / "in" / "counted", "12345");
        ++files, bytes += 5;
        makeDeepChain(root / "app5", 40, 100, "deep");
        ++files, bytes += 4;

        const TreeCount count = countTreeItems(root, nullptr, nullptr, workers);
        QCOMPARE(count.files, std::int64_t(files));
        QCOMPARE(count.bytes, bytes);
        std::atomic<bool> canceled{true};
        QCOMPARE(countTreeItems(root, nullptr, &canceled, workers).files, std::int64_t(0));
    }

    // The shared and batched walks against the plain walk of the rule on a hostile tree, as root and
    // as a user who cannot read all of it.
    void walkMatchesPlainWalk_data() {
        QTest::addColumn<unsigned>("workers");
        QTest::addColumn<bool>("ring");
        for (const unsigned workers : {1u, 2u, 8u, 0u})
            for (const bool ring : {true, false})
                QTest::addRow("%u threads, %s", workers, ring ? "ring" : "one file at a time")
                    << workers << ring;
    }

    void walkMatchesPlainWalk() {
        QFETCH(unsigned, workers);
        QFETCH(bool, ring);
        // Its own folder under /tmp, open to others, so that the unprivileged child can walk it.
        char pattern[] = "/tmp/stashwell-walk-XXXXXX";
        QVERIFY(::mkdtemp(pattern) != nullptr);
        const fs::path root(pattern);
        // Removed whatever the outcome, the closed folders opened first.
        struct RemovedAtEnd {
            fs::path root;
            ~RemovedAtEnd() {
                for (const char* folder : {"closed", "search only"})
                    ::chmod((root / "app1" / "odd" / folder).c_str(), 0755);
                std::error_code ignored;
                fs::remove_all(root, ignored);
            }
        } removedAtEnd{root};
        ::chmod(root.c_str(), 0755);
        buildHostileTree(root);
        // Folders the unprivileged user owns holding files it does not: the folders open with
        // O_NOATIME, the files refuse it.
        if (::getuid() == 0) {
            QCOMPARE(::lchown(root.c_str(), 65534, 65534), 0);
            for (const auto& entry : fs::recursive_directory_iterator(root))
                if (entry.symlink_status().type() == fs::file_type::directory)
                    QCOMPARE(::lchown(entry.path().c_str(), 65534, 65534), 0);
        }
        const auto walk = [&] { return countTreeItems(root, nullptr, nullptr, workers, ring); };

        const TreeCount asRoot = walk();
        const TreeCount plain = oracleCount(root);
        QCOMPARE(asRoot.files, plain.files);
        QCOMPARE(asRoot.bytes, plain.bytes);
        QVERIFY(plain.files > 600); // the tree is there, links, fifo and the 40000-byte file included

        const auto unprivileged = countUnprivileged(walk, root);
        QVERIFY2(unprivileged.has_value(), "the unprivileged child failed");
        QCOMPARE(unprivileged->first.files, unprivileged->second.files);
        QCOMPARE(unprivileged->first.bytes, unprivileged->second.bytes);
        if (::getuid() == 0) // nobody cannot list the two closed folders: their two files are missing
            QCOMPARE(unprivileged->second.files, plain.files - 2);
    }

    void realHomeDirectoryIsTheAccountsNotHome() {
        const ProcessResult entry = run("getent", {"passwd", QString::number(::getuid())});
        QCOMPARE(entry.exitCode, 0);
        const QList<QByteArray> fields = entry.out.trimmed().split(':');
        QVERIFY(fields.size() >= 7);
        // The account's folder, whatever HOME says.
        const QByteArray savedHome = qgetenv("HOME");
        qputenv("HOME", "/elsewhere/entirely");
        const fs::path home = FolderMeasurement::realHomeDirectory();
        qputenv("HOME", savedHome);
        QCOMPARE(QByteArray::fromStdString(home.string()), fields.at(5));
    }

    void freeSpaceOfAVolume() {
        QTemporaryDir dir;
        std::error_code error = std::make_error_code(std::errc::io_error);
        const std::int64_t free = Volume::freeSpace(dir.path().toStdString(), &error);
        QVERIFY2(!error, error.message().c_str());
        const ProcessResult df = run("df", {"-B1", "--output=avail", dir.path()});
        QCOMPARE(df.exitCode, 0);
        const std::int64_t reported = df.out.split('\n').value(1).trimmed().toLongLong();
        QVERIFY(reported > 0);
        // Others write to the same disk meanwhile: the two readings agree to within 256 MiB.
        QVERIFY2(std::llabs(free - reported) < (std::int64_t(256) << 20),
                 qPrintable(QString("%1 vs %2").arg(free).arg(reported)));
        // Without an error out-parameter the answer is the same kind of number.
        QVERIFY(Volume::freeSpace(dir.path().toStdString(), nullptr) > 0);
    }

    void freeSpaceOfAMissingPathIsAnError() {
        QTemporaryDir dir;
        std::error_code error;
        const fs::path missing = fs::path(dir.path().toStdString()) / "gone" / "away";
        QCOMPARE(Volume::freeSpace(missing, &error), std::int64_t(0));
        QCOMPARE(error, std::make_error_code(std::errc::no_such_file_or_directory));
        QCOMPARE(Volume::freeSpace(missing, nullptr), std::int64_t(0));
    }

    void whetherAVolumeWentAway_data() {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("folderThen"); // "kept", "replaced" (another folder at its path), "removed"
        QTest::addColumn<bool>("identityKnown");
        QTest::addColumn<bool>("wentAway");
        QTest::newRow("connection lost") << int(ENOTCONN) << "kept" << true << true;
        QTest::newRow("device gone") << int(ENODEV) << "kept" << true << true;
        QTest::newRow("no such device or address") << int(ENXIO) << "kept" << true << true;
        QTest::newRow("stale handle") << int(ESTALE) << "kept" << true << true;
        QTest::newRow("I/O error, the folder still there") << int(EIO) << "kept" << true << false;
        QTest::newRow("read-only, the folder still there") << int(EROFS) << "kept" << true << false;
        QTest::newRow("I/O error, another folder at its path") << int(EIO) << "replaced" << true << true;
        QTest::newRow("read-only, its path gone") << int(EROFS) << "removed" << true << true;
        QTest::newRow("I/O error, the folder not known") << int(EIO) << "removed" << false << false;
        QTest::newRow("no space, its path gone") << int(ENOSPC) << "removed" << true << false;
    }

    // A folder that is no longer at its path stands for a volume unmounted under the walk.
    void whetherAVolumeWentAway() {
        QFETCH(int, error);
        QFETCH(QString, folderThen);
        QFETCH(bool, identityKnown);
        QFETCH(bool, wentAway);
        QTemporaryDir dir;
        const fs::path folder = fs::path(dir.path().toStdString()) / "backups";
        fs::create_directory(folder);
        struct stat st;
        QCOMPARE(::stat(folder.c_str(), &st), 0);
        if (folderThen != "kept")
            fs::rename(folder, folder.string() + ".aside");
        if (folderThen == "replaced")
            fs::create_directory(folder);
        QCOMPARE(
            Volume::wentAway(error, folder, identityKnown ? st.st_dev : 0, identityKnown ? st.st_ino : 0),
            wentAway);
    }
};

QTEST_GUILESS_MAIN(DirectoryUtilityTest)
#include "FolderMeasurement_test.moc"
