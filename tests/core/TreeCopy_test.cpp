// The tree copy: what it skips, what it reports, how it stops, and a full copy judged by diff and
// find against the source; failures through the copy seam and through real permissions.

#include "engine/FileCopy.h"
#include "engine/TreeCopy.h"
#include "support/TempTree.h"

#include <QCoreApplication>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;
using namespace fixture;

namespace {

struct Outcome {
    bool completed = false;
    std::vector<std::string> reported; // source paths relative to the source root, in order
    std::uint64_t reportedBytes = 0;
    TreeCopyReport report;
    std::vector<std::string> failed; // relative as well
};

std::string relativeTo(const fs::path& root, const fs::path& path) {
    return path.lexically_relative(root).string();
}

Outcome copyTree(const fs::path& source, const fs::path& destination, const TreeCopyOptions& options = {},
                 std::function<void(int reportedSoFar)> afterEach = {},
                 const std::atomic<bool>* stopFlag = nullptr) {
    static std::atomic<bool> neverStop{false};
    Outcome outcome;
    outcome.completed = copyDirectoryTree(
        source, destination, stopFlag ? *stopFlag : neverStop,
        [&](const fs::path& path, std::uint64_t size) {
            outcome.reported.push_back(relativeTo(source, path));
            outcome.reportedBytes += size;
            if (afterEach)
                afterEach(int(outcome.reported.size()));
        },
        &outcome.report, options);
    for (const fs::path& path : outcome.report.failedSources)
        outcome.failed.push_back(relativeTo(source, path));
    return outcome;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

QStringList qt(const std::vector<std::string>& v) {
    QStringList out;
    for (const std::string& s : v)
        out << QString::fromStdString(s);
    return out;
}

int regularFilesBelow(const fs::path& root) {
    const ProcessResult found = run("find", {arg(root), "-type", "f", "-printf", "x"});
    return found.exitCode == 0 ? int(found.out.size()) : -1;
}

// Skip rules: each case builds src and dst, names the files the copy must report and the ones
// that must fail, and checks the destination afterwards.
struct SkipCase {
    std::function<void(const fs::path& src, const fs::path& dst)> build;
    std::function<void(const fs::path& dst)> check;
};

const std::map<QString, SkipCase>& skipCases() {
    static const std::map<QString, SkipCase> cases = {
        {"file already present is left alone",
         {[](const fs::path& src, const fs::path& dst) {
              writeFile(src / "a.txt", "new content");
              writeFile(src / "b.txt", "b");
              makeDir(dst);
              writeFile(dst / "a.txt", "old");
              setMtime(dst / "a.txt", 1000000000, 1);
          },
          [](const fs::path& dst) {
              QCOMPARE(readFile(dst / "a.txt"), std::string("old"));
              QCOMPARE(mtimeNs(dst / "a.txt"), std::int64_t(1000000000) * 1000000000 + 1);
              QCOMPARE(readFile(dst / "b.txt"), std::string("b"));
          }}},
        {"dangling link at the destination counts as present",
         {[](const fs::path& src, const fs::path& dst) {
              writeFile(src / "a.txt", "new content");
              makeDir(dst);
              makeSymlink("nowhere", dst / "a.txt");
          },
          [](const fs::path& dst) {
              QCOMPARE(fs::read_symlink(dst / "a.txt").string(), std::string("nowhere"));
              QVERIFY(!entryExists(dst / "nowhere"));
          }}},
        {"alias file is neither copied nor counted",
         {[](const fs::path& src, const fs::path&) {
              makeDir(src / "x");
              makeAliasFile(src / "x" / "alias");
              writeFile(src / "x" / "real", "r");
          },
          [](const fs::path& dst) {
              QVERIFY(!entryExists(dst / "x" / "alias"));
              QVERIFY(entryExists(dst / "x" / "real"));
          }}},
        {".DS_Store folder skipped with its contents, files at any depth too",
         {[](const fs::path& src, const fs::path&) {
              makeDir(src / "x" / ".DS_Store" / "inner");
              writeFile(src / "x" / ".DS_Store" / "inner" / "f", "f");
              makeDir(src / "y" / "z");
              writeFile(src / ".DS_Store", "junk");
              writeFile(src / "y" / "z" / ".DS_Store", "junk");
              writeFile(src / "y" / "z" / "kept", "k");
          },
          [](const fs::path& dst) {
              QVERIFY(entryExists(dst / "x"));
              QVERIFY(!entryExists(dst / "x" / ".DS_Store"));
              QVERIFY(!entryExists(dst / ".DS_Store"));
              QVERIFY(!entryExists(dst / "y" / "z" / ".DS_Store"));
              QCOMPARE(readFile(dst / "y" / "z" / "kept"), std::string("k"));
          }}},
        {"link to a folder is copied as a link, not entered",
         {[](const fs::path& src, const fs::path&) {
              makeDir(src / "real");
              writeFile(src / "real" / "f", "f");
              makeSymlink("real", src / "link");
          },
          [](const fs::path& dst) {
              QVERIFY(fs::is_symlink(dst / "link"));
              QCOMPARE(fs::read_symlink(dst / "link").string(), std::string("real"));
              QVERIFY(fs::is_directory(fs::symlink_status(dst / "real")));
          }}},
        {"special file counts as a failed copy and is not made",
         {[](const fs::path& src, const fs::path&) {
              makeFifo(src / "pipe");
              writeFile(src / "f", "f");
          },
          [](const fs::path& dst) {
              QVERIFY(!entryExists(dst / "pipe"));
              QVERIFY(entryExists(dst / "f"));
          }}},
        {"folder blocked by a file at the destination: its files fail, the walk goes on",
         {[](const fs::path& src, const fs::path& dst) {
              makeDir(src / "sub" / "deeper");
              writeFile(src / "sub" / "f", "ff");
              writeFile(src / "sub" / "deeper" / "g", "g");
              writeFile(src / "top", "t");
              makeDir(dst);
              writeFile(dst / "sub", "I am a file");
          },
          [](const fs::path& dst) {
              QCOMPARE(readFile(dst / "sub"), std::string("I am a file"));
              QCOMPARE(readFile(dst / "top"), std::string("t"));
          }}},
    };
    return cases;
}

// The child half of unreadableEntriesAreReported: run as an unprivileged user, it copies and
// prints what it saw.
void runCopyAsChild(const char* source, const char* destination) {
    std::atomic<bool> stop{false};
    TreeCopyReport report;
    std::string out;
    const bool completed = copyDirectoryTree(
        source, destination, stop,
        [&out](const fs::path& path, std::uint64_t size) {
            out += "copied " + path.string() + " " + std::to_string(size) + "\n";
        },
        &report);
    for (const fs::path& path : report.failedSources)
        out += "failed " + path.string() + "\n";
    for (const fs::path& path : report.unreadFolders)
        out += "unread " + path.string() + "\n";
    out += "counts " + std::to_string(report.filesNotCopied) + " " + std::to_string(report.foldersNotRead) +
           "\n";
    out += completed ? "result true\n" : "result false\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::_Exit(0);
}

} // namespace

class TreeCopyTest : public QObject {
    Q_OBJECT

public:
    static void initMain() {
        const char* source = std::getenv("STASHWELL_COPY_CHILD_SOURCE");
        const char* destination = std::getenv("STASHWELL_COPY_CHILD_DESTINATION");
        if (source && destination)
            runCopyAsChild(source, destination);
    }

private slots:
    void skipRules_data() {
        QTest::addColumn<QStringList>("reported");
        QTest::addColumn<QStringList>("failed");
        QTest::newRow("file already present is left alone") << QStringList{"b.txt"} << QStringList{};
        QTest::newRow("dangling link at the destination counts as present") << QStringList{} << QStringList{};
        QTest::newRow("alias file is neither copied nor counted") << QStringList{"x/real"} << QStringList{};
        QTest::newRow(".DS_Store folder skipped with its contents, files at any depth too")
            << QStringList{"y/z/kept"} << QStringList{};
        QTest::newRow("link to a folder is copied as a link, not entered")
            << QStringList{"link", "real/f"} << QStringList{};
        QTest::newRow("special file counts as a failed copy and is not made")
            << QStringList{"f", "pipe"} << QStringList{"pipe"};
        QTest::newRow("folder blocked by a file at the destination: its files fail, the walk goes on")
            << QStringList{"sub/deeper/g", "sub/f", "top"} << QStringList{"sub/deeper/g", "sub/f"};
    }

    void skipRules() {
        QFETCH(QStringList, reported);
        QFETCH(QStringList, failed);
        TempRoot dir;
        const fs::path src = dir.path() / "src";
        const fs::path dst = dir.path() / "dst";
        makeDir(src);
        const SkipCase& skipCase = skipCases().at(QString::fromUtf8(QTest::currentDataTag()));
        skipCase.build(src, dst);

        const Outcome outcome = copyTree(src, dst);

        QVERIFY(outcome.completed);
        QCOMPARE(qt(sorted(outcome.reported)), reported);
        QCOMPARE(qt(sorted(outcome.failed)), failed);
        QCOMPARE(outcome.report.filesNotCopied, std::int64_t(failed.size()));
        skipCase.check(dst);
    }

    void emptyOrMissingSource_data() {
        QTest::addColumn<bool>("sourceExists");
        QTest::newRow("empty source") << true;
        QTest::newRow("missing source") << false;
    }

    void emptyOrMissingSource() {
        QFETCH(bool, sourceExists);
        TempRoot dir;
        if (sourceExists)
            makeDir(dir.path() / "src");
        const fs::path dst = dir.path() / "made" / "with" / "parents";
        const Outcome outcome = copyTree(dir.path() / "src", dst);
        QVERIFY(outcome.completed);
        QVERIFY(outcome.reported.empty());
        QVERIFY(fs::is_directory(dst));
        QVERIFY(fs::is_empty(dst));
    }

    // A stop request is looked at only after a file copy: a tree of folders alone is made whole.
    void foldersOnlyIgnoreAStopRequest() {
        TempRoot dir;
        const fs::path src = dir.path() / "src";
        makeDir(src / "a" / "b" / "c");
        makeDir(src / "d");
        makeDir(src / "a" / "e");
        std::atomic<bool> stop{true};
        const Outcome outcome = copyTree(src, dir.path() / "dst", {}, {}, &stop);
        QVERIFY(outcome.completed);
        QVERIFY(outcome.reported.empty());
        QCOMPARE(findListing(dir.path() / "dst"), findListing(src));
    }

    void stopFromTheProgressCallback_data() {
        QTest::addColumn<int>("stopAfter");
        QTest::newRow("after the first file") << 1;
        QTest::newRow("after the second file") << 2;
        QTest::newRow("after the fourth file") << 4;
        QTest::newRow("after the last file") << 7;
    }

    // The copy made after the request stays and is not reported; nothing else happens at any level.
    void stopFromTheProgressCallback() {
        QFETCH(int, stopAfter);
        TempRoot dir;
        const fs::path src = dir.path() / "src";
        makeDir(src / "A" / "B");
        makeDir(src / "C");
        for (const char* file : {"f1", "f2", "A/f3", "A/f4", "A/B/f5", "A/B/f6", "C/f7"})
            writeFile(src / file, file);
        std::atomic<bool> stop{false};
        TreeCopyOptions oneWorker; // with more, see stopUnderLoad
        oneWorker.workers = 1;
        const Outcome outcome = copyTree(
            src, dir.path() / "dst", oneWorker, [&](int reported) { stop = reported == stopAfter || stop; },
            &stop);

        if (stopAfter == 7) {
            QVERIFY(outcome.completed); // nothing was left to copy after the request
            QCOMPARE(regularFilesBelow(dir.path() / "dst"), 7);
            return;
        }
        QVERIFY(!outcome.completed);
        QCOMPARE(int(outcome.reported.size()), stopAfter);
        QCOMPARE(regularFilesBelow(dir.path() / "dst"), stopAfter + 1);
        for (const std::string& path : outcome.reported)
            QCOMPARE(readFile(dir.path() / "dst" / path), path);
    }

    // The whole standard tree plus odd names, a multi-MiB file and folders with their own bits and
    // times, judged against the source by diff and find.
    void roundTripMatchesOutsideOracle() {
        TempRoot dir;
        const fs::path src = dir.path() / "src";
        buildStandardTree(src);
        const fs::path docs = src / "com~apple~CloudDocs";
        makeDir(docs / "Odd files");
        for (const std::string& name : oddNames())
            writeFile(docs / "Odd files" / name, "odd");
        makeDir(docs / "Odd names");
        for (const std::string& name : oddNames())
            makeDir(docs / "Odd names" / name);
        writeFile(docs / "Odd names" / nonUtf8Name() / "in a folder", "in");
        writeRandomFile(docs / "big.bin", 3 << 20, 3);
        makeDir(docs / "Group only");
        writeFile(docs / "Group only" / "g.txt", "gg", 0640);
        makeDir(docs / "Read only");
        writeFile(docs / "Read only" / "r.txt", "r", 0444);
        setMtime(docs / "big.bin", 1500000000, 999999999);
        setMtime(docs / "link-to-dir", 1200000000, 1);
        // Folder times and bits last: adding entries would move them.
        setMtime(docs / "Group only", 1600000000, 123456789);
        setMtime(docs / "Projects" / "deep", 1100000000, 5);
        ::chmod((docs / "Group only").c_str(), 0750);
        ::chmod((docs / "Read only").c_str(), 0555);

        const fs::path copy = dir.path() / "copy";
        const Outcome outcome = copyTree(src, copy);

        QVERIFY(outcome.completed);
        QCOMPARE(outcome.report.filesNotCopied, std::int64_t(0));
        const int extraFiles = 4 + 1 + 1 + 1 + 1;
        const std::uint64_t extraBytes = 4 * 3 + 2 + (3 << 20) + 2 + 1;
        QCOMPARE(int(outcome.reported.size()), kStandardTreeCopiedFiles + extraFiles);
        QCOMPARE(outcome.reportedBytes, kStandardTreeCopiedBytes + extraBytes);

        // Content and link targets: the source copied by cp -a, without what the copy leaves out.
        const fs::path reference = dir.path() / "reference";
        QCOMPARE(run("cp", {"-a", arg(src), arg(reference)}).exitCode, 0);
        for (const std::string& left : standardTreeExcluded())
            QCOMPARE(run("rm", {"-rf", arg(reference / left)}).exitCode, 0);
        const ProcessResult diff = run("diff", {"-r", "--no-dereference", arg(reference), arg(copy)});
        QVERIFY2(diff.exitCode == 0, diff.out.constData());

        // Types, permission bits and modification times to the nanosecond, folders included.
        const std::vector<QByteArray> expected = findListing(src, standardTreeExcluded());
        const std::vector<QByteArray> actual = findListing(copy);
        QCOMPARE(actual.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            QCOMPARE(actual[i], expected[i]);
    }

    // A copy that fails for itself alone (here refused, through the copy seam) is reported and the
    // walk goes on; its progress step still comes. (A full volume stops the walk: TreeCopyFaults_test.)
    void injectedFailureIsReported() {
        TempRoot dir;
        const fs::path src = dir.path() / "src";
        buildStandardTree(src);
        TreeCopyOptions options;
        options.copyEntry = [](int srcDirFd, const char* srcName, int dstDirFd, const char* dstName,
                               const fs::path&) {
            const std::string name = srcName;
            if (name == "plan.md" || name == "n1.txt" || name == "link-to-dir")
                return EACCES;
            return copyEntryAt(srcDirFd, srcName, dstDirFd, dstName);
        };
        const Outcome outcome = copyTree(src, dir.path() / "dst", options);

        QVERIFY(outcome.completed);
        QCOMPARE(outcome.report.filesNotCopied, std::int64_t(3));
        QCOMPARE(qt(sorted(outcome.failed)),
                 (QStringList{"com~apple~CloudDocs/Projects/plan.md", "com~apple~CloudDocs/link-to-dir",
                              "iCloud~com~example~notes/Notes/n1.txt"}));
        // In the order attempted, as the progress steps came.
        std::vector<std::string> failedInStepOrder;
        for (const std::string& path : outcome.reported)
            if (std::find(outcome.failed.begin(), outcome.failed.end(), path) != outcome.failed.end())
                failedInStepOrder.push_back(path);
        QCOMPARE(qt(failedInStepOrder), qt(outcome.failed));
        QCOMPARE(int(outcome.reported.size()), kStandardTreeCopiedFiles);
        QCOMPARE(outcome.reportedBytes, kStandardTreeCopiedBytes);
        QCOMPARE(regularFilesBelow(dir.path() / "dst"), kStandardTreeCopiedFiles - 2 - 2); // minus the links
        for (const std::string& path : outcome.failed)
            QVERIFY(!entryExists(dir.path() / "dst" / path));
        QCOMPARE(readFile(dir.path() / "dst" / "com~apple~CloudDocs" / "readme.txt"), std::string("hello"));
    }

    // A file and folders that the copying user may not read: the file is reported as not copied
    // (its step still comes, with its size); a folder that cannot be opened is made but stays empty
    // and is reported as not read; in a folder that can be listed but not entered, every file is
    // reported as not copied.
    void unreadableEntriesAreReported() {
        std::unique_ptr<QTemporaryDir> base;
        fs::path root;
        TempRoot local;
        const bool asRoot = ::geteuid() == 0;
        if (asRoot) {
            // The test's own temporary folder is closed to other users; this one is not.
            base = std::make_unique<QTemporaryDir>("/tmp/stashwell-unreadable-XXXXXX");
            QVERIFY(base->isValid());
            root = base->path().toStdString();
            ::chmod(root.c_str(), 0755);
        } else {
            root = local.path();
        }
        const fs::path src = root / "src";
        const fs::path dst = root / "dst";
        makeDir(src / "sub");
        makeDir(src / "locked");
        makeDir(dst);
        writeFile(src / "a.txt", "a");
        writeFile(src / "sub" / "b.txt", "bb");
        writeFile(src / "secret.txt", "hidden", 0600);
        writeFile(src / "locked" / "c.txt", "c");
        ::chmod((src / "locked").c_str(), 0700);
        makeDir(src / "listonly" / "inner");
        writeFile(src / "listonly" / "d.txt", "dd");
        makeDir(src / "searchonly");
        writeFile(src / "searchonly" / "e.txt", "e");
        // Read but not search, search but not read: for the owner, or for everybody else.
        ::chmod((src / "listonly").c_str(), asRoot ? 0744 : 0400);
        ::chmod((src / "searchonly").c_str(), asRoot ? 0711 : 0100);

        QByteArray lines;
        if (asRoot) {
            const struct passwd* nobody = ::getpwnam("nobody");
            if (!nobody)
                QSKIP("no user nobody to copy as");
            QCOMPARE(::chown(dst.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
            const ProcessResult child = run("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                                        "env", "STASHWELL_COPY_CHILD_SOURCE=" + arg(src),
                                                        "STASHWELL_COPY_CHILD_DESTINATION=" + arg(dst),
                                                        QCoreApplication::applicationFilePath()});
            if (child.exitCode != 0 || !child.out.contains("result "))
                QSKIP(qPrintable("cannot run the copy as nobody here: " + QString::fromLocal8Bit(child.err)));
            lines = child.out;
        } else {
            ::chmod((src / "secret.txt").c_str(), 0000);
            ::chmod((src / "locked").c_str(), 0000);
            std::atomic<bool> stop{false};
            TreeCopyReport report;
            const bool completed = copyDirectoryTree(
                src, dst, stop,
                [&lines](const fs::path& path, std::uint64_t size) {
                    lines += QByteArray::fromStdString("copied " + path.string() + " " +
                                                       std::to_string(size) + "\n");
                },
                &report);
            for (const fs::path& path : report.failedSources)
                lines += QByteArray::fromStdString("failed " + path.string() + "\n");
            for (const fs::path& path : report.unreadFolders)
                lines += QByteArray::fromStdString("unread " + path.string() + "\n");
            lines += QByteArray::fromStdString("counts " + std::to_string(report.filesNotCopied) + " " +
                                               std::to_string(report.foldersNotRead) + "\n");
            lines += completed ? "result true\n" : "result false\n";
            ::chmod((src / "locked").c_str(), 0700);
            ::chmod((src / "listonly").c_str(), 0755);
            ::chmod((src / "searchonly").c_str(), 0755);
        }

        QStringList got;
        for (const QByteArray& line : lines.split('\n'))
            if (!line.isEmpty())
                got << QString::fromUtf8(line).replace(QString::fromStdString(src.string() + "/"), "");
        got.sort();
        QCOMPARE(got, (QStringList{"copied a.txt 1", "copied listonly/d.txt 0", "copied secret.txt 6",
                                   "copied sub/b.txt 2", "counts 2 3", "failed listonly/d.txt",
                                   "failed secret.txt", "result true", "unread listonly/inner",
                                   "unread locked", "unread searchonly"}));
        QVERIFY(fs::is_empty(dst / "searchonly"));
        QVERIFY(!entryExists(dst / "listonly" / "d.txt"));
        QCOMPARE(readFile(dst / "a.txt"), std::string("a"));
        QCOMPARE(readFile(dst / "sub" / "b.txt"), std::string("bb"));
        QVERIFY(!entryExists(dst / "secret.txt"));
        QVERIFY(fs::is_directory(dst / "locked"));
        if (!asRoot) {
            // The made folder carries the source's bits, here none at all.
            QCOMPARE(int(fs::status(dst / "locked").permissions()), 0);
            ::chmod((dst / "locked").c_str(), 0700);
        }
        QVERIFY(fs::is_empty(dst / "locked"));
    }

    void permissionBitsKept_data() {
        QTest::addColumn<bool>("defaultAcl");
        QTest::addColumn<bool>("destinationThere");
        QTest::newRow("below a plain folder") << false << false;
        QTest::newRow("below a folder whose default ACL takes others' bits") << true << false;
        QTest::newRow("into an empty plain folder") << false << true;
        QTest::newRow("into an empty folder that inherited the default ACL") << true << true;
    }

    // Bits the creation mask would take (group and others' write), bits a default ACL would take,
    // and none at all: each copy ends with its source's bits whatever the folder above it does.
    void permissionBitsKept() {
        QFETCH(bool, defaultAcl);
        QFETCH(bool, destinationThere);
        TempRoot dir;
        const fs::path src = dir.path() / "src";
        makeDir(src / "sub");
        const std::pair<const char*, unsigned> files[] = {{"rw-r--r--", 0644},
                                                          {"rw-rw-rw-", 0666},
                                                          {"rwxrwxr-x", 0775},
                                                          {"none", 0000},
                                                          {"sub/rw-rw-r--", 0664}};
        for (const auto& [name, mode] : files)
            writeFile(src / name, name, mode);
        ::chmod((src / "sub").c_str(), 0775);
        const fs::path parent = dir.path() / "parent";
        makeDir(parent);
        if (defaultAcl) {
            // version 2; user:: rwx, group:: rwx, other:: none (ACL_USER_OBJ, ACL_GROUP_OBJ, ACL_OTHER)
            const unsigned char acl[] = {2,    0,    0,    0, 0x01, 0,    7,    0,    0xff, 0xff,
                                         0xff, 0xff, 0x04, 0, 7,    0,    0xff, 0xff, 0xff, 0xff,
                                         0x20, 0,    0,    0, 0xff, 0xff, 0xff, 0xff};
            if (::setxattr(parent.c_str(), "system.posix_acl_default", acl, sizeof acl, 0) != 0)
                QSKIP(qPrintable(QString("no default ACLs here: ") + std::strerror(errno)));
        }
        const fs::path copy = parent / "backup";
        if (destinationThere)
            makeDir(copy); // as the backup folder is made before its copy starts
        QVERIFY(copyTree(src, copy).completed);
        if (destinationThere) // the folder that was there keeps its own bits, everything in it is compared
            QCOMPARE(findListing(copy, {""}), findListing(src, {""}));
        else
            QCOMPARE(findListing(copy), findListing(src));
    }

    // A copy that dies part-way (here its process ends inside a progress step) leaves the folders it
    // had made with their source's bits, so that a later copy into them, which leaves folders that
    // are there as they are, gives the same bits as an uninterrupted one. (A folder whose owner may
    // not write into it gets its own bits only once its copy is done.)
    void interruptedCopyLeavesFoldersWithTheirBits() {
        TempRoot dir;
        const fs::path src = dir.path() / "src";
        for (const char* folder : {"a", "a/b", "c", "e"}) {
            makeDir(src / folder);
            for (int i = 0; i < 3; ++i)
                writeFile(src / folder / ("f" + std::to_string(i)), "x");
        }
        ::chmod((src / "a" / "b").c_str(), 0750);
        ::chmod((src / "c").c_str(), 0711);
        ::chmod((src / "a").c_str(), 0775);
        const fs::path dst = dir.path() / "dst";
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            std::atomic<bool> stop{false};
            int steps = 0;
            TreeCopyOptions oneWorker; // so that the seventh step is the seventh file there
            oneWorker.workers = 1;
            copyDirectoryTree(
                src, dst, stop,
                [&](const fs::path&, std::uint64_t) {
                    if (++steps == 7)
                        std::_Exit(0);
                },
                nullptr, oneWorker);
            std::_Exit(1);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QCOMPARE(regularFilesBelow(dst), 7); // some folders were made, some left unfinished

        QVERIFY(copyTree(src, dst).completed); // the next copy fills in the rest
        QCOMPARE(regularFilesBelow(dst), 12);
        const ProcessResult expected =
            run("find", {arg(src), "-mindepth", "1", "-type", "d", "-printf", "%P %m\\n"});
        const ProcessResult actual =
            run("find", {arg(dst), "-mindepth", "1", "-type", "d", "-printf", "%P %m\\n"});
        QCOMPARE(expected.exitCode, 0);
        QList<QByteArray> want = expected.out.split('\n'), got = actual.out.split('\n');
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        QCOMPARE(got, want);
    }

    // Backing a folder up into a folder inside it copies the rest once and never itself.
    void destinationInsideTheSource() {
        TempRoot dir;
        const fs::path src = dir.path() / "src";
        makeDir(src / "a");
        writeFile(src / "a" / "f", "f");
        writeFile(src / "top", "t");
        const Outcome outcome = copyTree(src, src / "backups" / "one");
        QVERIFY(outcome.completed);
        QCOMPARE(qt(sorted(outcome.reported)), (QStringList{"a/f", "top"}));
        QVERIFY(fs::is_empty(src / "backups" / "one" / "backups"));
    }

    // A restore replaces the files its pruning named, and only those: another that differs from its
    // source in the same folder stays, as does a named one that matches it now.
    void replacesOnlyTheNamedFiles() {
        TempRoot dir;
        const fs::path src = dir.path() / "backup";
        const fs::path dst = dir.path() / "icloud";
        makeDir(src / "docs");
        makeDir(dst / "docs");
        for (const char* name : {"named", "unnamed", "same"}) {
            writeFile(src / "docs" / name, "from the backup");
            writeFile(dst / "docs" / name, std::string("in the folder: ") + name);
        }
        writeFile(dst / "docs" / "same", "from the backup");
        setMtime(dst / "docs" / "same", 1'500'000'000, 0);
        setMtime(src / "docs" / "same", 1'500'000'000, 0);
        struct stat folder;
        QCOMPARE(::stat((dst / "docs").c_str(), &folder), 0);
        auto replaced = std::make_shared<ReplacedFiles>();
        (*replaced)[{folder.st_dev, folder.st_ino}] = {"named", "same"};
        TreeCopyOptions options;
        options.replaceIn = replaced;
        const Outcome outcome = copyTree(src, dst, options);
        QVERIFY(outcome.completed);
        QCOMPARE(qt(outcome.reported), QStringList{"docs/named"});
        QCOMPARE(readFile(dst / "docs" / "named"), std::string("from the backup"));
        QCOMPARE(readFile(dst / "docs" / "unnamed"), std::string("in the folder: unnamed"));
        QCOMPARE(readFile(dst / "docs" / "same"), std::string("from the backup"));
    }

    // Deeper than PATH_MAX and than the walk keeps folders open for: copied whole, with a bounded
    // number of descriptors open at the bottom.
    void deepTree() {
        TempRoot dir;
        const fs::path src = dir.path() / "src";
        makeDir(src);
        const std::vector<std::string> chain = makeDeepChain(src, 100, 60, "the bottom");
        writeFile(src / "top.txt", "top");
        const int before = openDescriptorCount();
        int mostOpen = 0;
        const Outcome outcome = copyTree(src, dir.path() / "dst", {},
                                         [&](int) { mostOpen = std::max(mostOpen, openDescriptorCount()); });

        QVERIFY(outcome.completed);
        QCOMPARE(int(outcome.reported.size()), 2);
        QCOMPARE(readFileAlong(dir.path() / "dst", chain, "bottom.txt"), std::string("the bottom"));
        QCOMPARE(readFile(dir.path() / "dst" / "top.txt"), std::string("top"));
        QVERIFY2(mostOpen - before <= 70, qPrintable(QString("%1 descriptors open").arg(mostOpen - before)));
        QCOMPARE(openDescriptorCount(), before);
    }
};

QTEST_GUILESS_MAIN(TreeCopyTest)
#include "TreeCopy_test.moc"
