// A copy with a reference: a file unchanged since the reference is another name of the reference's
// file, anything changed (content, time, bits, an extended attribute) is a copy of its own, and a
// reference that cannot be linked from (a link or a folder under the name, another volume, an
// immutable file, a file with as many names as its volume takes, a reference that is not there) gives copies,
// never a missing file. Every copy equals its source as `find` and `diff` see it.

#include "engine/SharedFiles.h"
#include "engine/TreeCopy.h"
#include "support/TempTree.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;
using namespace fixture;

namespace {

// A small tree with a file of each kind the rule looks at, the same names in each test.
void buildTree(const fs::path& root) {
    makeDir(root / "docs" / "deep");
    writeFile(root / "same.txt", "unchanged");
    writeFile(root / "content.txt", "old bytes");
    writeFile(root / "time.txt", "stays");
    writeFile(root / "mode.txt", "stays", 0644);
    writeFile(root / "attribute.txt", "stays");
    writeFile(root / "docs" / "deep" / "nested.txt", "deep down");
    writeFile(root / "docs" / "grown.txt", "short");
    makeSymlink("same.txt", root / "link");
    // Attributes that stay, and one that goes.
    writeFile(root / "tagged.txt", "stays");
    writeFile(root / "untagged.txt", "stays");
    for (const char* name : {"tagged.txt", "untagged.txt"})
        QVERIFY(::setxattr((root / name).c_str(), "user.tag", "blue", 4, 0) == 0);
    for (const char* name :
         {"same.txt", "content.txt", "time.txt", "mode.txt", "attribute.txt", "tagged.txt", "untagged.txt"})
        setMtime(root / name, 1700000000, 123456789);
    setMtime(root / "docs" / "deep" / "nested.txt", 1700000000, 5);
    setMtime(root / "docs" / "grown.txt", 1700000000, 5);
}

// Content of the same size under the same time, another time, other bits, an attribute, another size.
void changeTree(const fs::path& root) {
    writeFile(root / "content.txt", "new bytes");
    setMtime(root / "content.txt", 1700000001, 0);
    setMtime(root / "time.txt", 1700000002, 0);
    ::chmod((root / "mode.txt").c_str(), 0600);
    QVERIFY(::setxattr((root / "attribute.txt").c_str(), "user.tag", "red", 3, 0) == 0);
    QVERIFY(::removexattr((root / "untagged.txt").c_str(), "user.tag") == 0);
    writeFile(root / "docs" / "grown.txt", "much longer now");
    setMtime(root / "docs" / "grown.txt", 1700000000, 5);
}

ino_t inode(const fs::path& path) {
    return lstatOf(path).st_ino;
}

bool copyTree(const fs::path& src, const fs::path& dst, const fs::path& reference, TreeCopyReport* report) {
    std::atomic<bool> stop{false};
    TreeCopyOptions options;
    options.reference = reference;
    // A reference that started after every change the test makes: what decides here is the rest
    // of the rule (a change since the start is looked at by the backup's own test).
    options.referenceStarted = std::chrono::system_clock::now() + std::chrono::hours(24);
    options.timeGranularity = timeGranularityOf(dst.parent_path());
    return copyDirectoryTree(
        src, dst, stop, [](const fs::path&, std::uint64_t) {}, report, options);
}

// The copy equals its source: names, kinds, bits, times and bytes.
void verifyEqual(const fs::path& src, const fs::path& dst) {
    QCOMPARE(findListing(dst), findListing(src));
    const ProcessResult diff = run("diff", {"-r", "--no-dereference", arg(src), arg(dst)});
    QVERIFY2(diff.exitCode == 0, diff.out.constData());
}

void verifyAllCopied(const TreeCopyReport& report) {
    QCOMPARE(report.filesNotCopied, std::int64_t(0));
    QCOMPARE(report.foldersNotRead, std::int64_t(0));
    QCOMPARE(report.writeError, 0);
}

bool chattr(const char* flag, const fs::path& path) {
    return run("chattr", {flag, arg(path)}).exitCode == 0;
}

} // namespace

class SharedFilesTest : public QObject {
    Q_OBJECT
private slots:
    void unchangedFilesShareTheReferencesFile();
    void withoutAReferenceEveryFileIsACopy();
    void whatCannotBeLinkedIsCopied_data();
    void whatCannotBeLinkedIsCopied();
    void tooManyLinksOnADiskVolumeGiveACopy();
    void whatABackupAddsOnTheDisk();
    void aUserWhoCannotReadTheReferenceGetsCopies();
};

void SharedFilesTest::unchangedFilesShareTheReferencesFile() {
    TempRoot dir;
    const fs::path src = dir.path() / "src";
    buildTree(src);
    const fs::path first = dir.path() / "backups" / "first";
    TreeCopyReport report;
    QVERIFY(copyTree(src, first, {}, &report));
    verifyAllCopied(report);
    changeTree(src);
    const fs::path second = dir.path() / "backups" / "second";
    QVERIFY(copyTree(src, second, first, &report));
    verifyAllCopied(report);
    verifyEqual(src, second);

    for (const char* name : {"same.txt", "docs/deep/nested.txt", "tagged.txt"}) {
        QCOMPARE(inode(second / name), inode(first / name));
        QCOMPARE(lstatOf(second / name).st_nlink, nlink_t(2));
    }
    for (const char* name :
         {"content.txt", "time.txt", "mode.txt", "attribute.txt", "untagged.txt", "docs/grown.txt"}) {
        QVERIFY2(inode(second / name) != inode(first / name), name);
        QCOMPARE(lstatOf(first / name).st_nlink, nlink_t(1));
    }
    QCOMPARE(readFile(first / "content.txt"), std::string("old bytes")); // the reference kept its own
    char value[8] = {};
    QCOMPARE(::getxattr((second / "tagged.txt").c_str(), "user.tag", value, sizeof value), ssize_t(4));
    QCOMPARE(std::string(value, 4), std::string("blue"));
    QCOMPARE(::getxattr((second / "attribute.txt").c_str(), "user.tag", value, sizeof value), ssize_t(3));
    QVERIFY(::getxattr((second / "untagged.txt").c_str(), "user.tag", value, sizeof value) < 0);
    // Links and folders are never shared.
    QVERIFY(inode(second / "link") != inode(first / "link"));
    QVERIFY(inode(second / "docs") != inode(first / "docs"));

    // A third copy with the second as its reference shares what is still unchanged, and a copy
    // without a reference holds the very same tree.
    const fs::path third = dir.path() / "backups" / "third";
    QVERIFY(copyTree(src, third, second, &report));
    QCOMPARE(inode(third / "attribute.txt"), inode(second / "attribute.txt"));
    QCOMPARE(lstatOf(third / "same.txt").st_nlink, nlink_t(3));
    const fs::path plain = dir.path() / "backups" / "plain";
    QVERIFY(copyTree(src, plain, {}, &report));
    QCOMPARE(findListing(third), findListing(plain));
    verifyEqual(plain, third);
}

void SharedFilesTest::withoutAReferenceEveryFileIsACopy() {
    TempRoot dir;
    const fs::path src = dir.path() / "src";
    buildTree(src);
    const fs::path first = dir.path() / "first";
    TreeCopyReport report;
    QVERIFY(copyTree(src, first, {}, &report));
    // A reference that is not there is none.
    const fs::path second = dir.path() / "second";
    QVERIFY(copyTree(src, second, dir.path() / "missing", &report));
    verifyAllCopied(report);
    verifyEqual(src, second);
    QCOMPARE(lstatOf(first / "same.txt").st_nlink, nlink_t(1));
}

// What stands in the reference under an unchanged file's name, or where the reference is.
void SharedFilesTest::whatCannotBeLinkedIsCopied_data() {
    QTest::addColumn<QString>("obstacle");
    QTest::newRow("a link to the right file") << "link";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("the same bytes and time but other bits") << "bits";
    QTest::newRow("another owner than a copy would get") << "owner";
    QTest::newRow("an immutable file (EPERM)") << "immutable";
    QTest::newRow("another volume (EXDEV)") << "volume";
    QTest::newRow("a reference folder that is a link") << "folderlink";
    QTest::newRow("a reference on a read-only mount") << "readonly";
}

void SharedFilesTest::whatCannotBeLinkedIsCopied() {
    QFETCH(QString, obstacle);
    TempRoot dir;
    const fs::path src = dir.path() / "src";
    buildTree(src);
    std::unique_ptr<SmallVolume> volume;
    fs::path backups = dir.path() / "backups";
    if (obstacle == "volume") {
        volume = std::make_unique<SmallVolume>(dir.path() / "volume", "size=4m");
        if (!volume->mounted())
            QSKIP(qPrintable("cannot mount a small volume: " + QString::fromStdString(volume->error())));
    }
    const fs::path reference = (volume ? volume->path() : backups) / "reference";
    TreeCopyReport report;
    QVERIFY(copyTree(src, reference, {}, &report));
    const fs::path aside = dir.path() / "aside";
    makeDir(aside);
    if (obstacle == "link") {
        fs::rename(reference / "same.txt", aside / "same.txt");
        makeSymlink((aside / "same.txt").string(), reference / "same.txt");
    } else if (obstacle == "folder") {
        fs::remove(reference / "same.txt");
        makeDir(reference / "same.txt");
    } else if (obstacle == "owner") {
        if (::lchown((reference / "same.txt").c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0)
            QSKIP("cannot give a file to another user here");
    } else if (obstacle == "bits") {
        ::chmod((reference / "same.txt").c_str(), 0604);
    } else if (obstacle == "immutable") {
        if (!chattr("+i", reference / "same.txt"))
            QSKIP("chattr +i does not work here");
    } else if (obstacle == "folderlink") {
        fs::rename(reference / "docs", aside / "docs");
        fs::create_directory_symlink(aside / "docs", reference / "docs");
    } else if (obstacle == "readonly") {
        if (run("mount", {"--bind", arg(reference), arg(reference)}).exitCode != 0)
            QSKIP("cannot bind-mount here");
        if (run("mount", {"-o", "remount,bind,ro", arg(reference)}).exitCode != 0) {
            run("umount", {arg(reference)});
            QSKIP("cannot make a bind mount read-only here");
        }
    }
    const fs::path copy = backups / "copy";
    const bool copied = copyTree(src, copy, reference, &report);
    if (obstacle == "readonly")
        QCOMPARE(run("umount", {arg(reference)}).exitCode, 0);
    QVERIFY(copied);
    if (obstacle == "immutable")
        chattr("-i", reference / "same.txt");
    verifyAllCopied(report);
    verifyEqual(src, copy);
    if (obstacle != "folderlink")
        QVERIFY(inode(copy / "same.txt") != inode(reference / "same.txt"));
    if (obstacle == "link")
        QVERIFY(inode(copy / "same.txt") != inode(aside / "same.txt"));
    if (obstacle == "folderlink")
        QVERIFY(inode(copy / "docs/deep/nested.txt") != inode(aside / "docs/deep/nested.txt"));
    else if (obstacle != "volume" &&
             obstacle != "readonly") // the other unchanged file was shared all the same
        QCOMPARE(inode(copy / "docs/deep/nested.txt"), inode(reference / "docs/deep/nested.txt"));
}

// On a disk volume (an ext4 image): the unchanged file is shared, until its file has as many names as
// the volume allows (EMLINK); the next copy then copies it, and shares the rest.
void SharedFilesTest::tooManyLinksOnADiskVolumeGiveACopy() {
    TempRoot dir;
    const fs::path src = dir.path() / "src";
    buildTree(src);
    OtherVolume volume(dir.path() / "disk", "ext4", {"-q", "-N", "4096"}, 32);
    if (!volume.mounted())
        QSKIP(qPrintable("no ext4 volume here: " + QString::fromStdString(volume.error())));
    const fs::path first = volume.path() / "first";
    TreeCopyReport report;
    QVERIFY(copyTree(src, first, {}, &report));
    const fs::path second = volume.path() / "second";
    QVERIFY(copyTree(src, second, first, &report));
    verifyAllCopied(report);
    verifyEqual(src, second);
    QCOMPARE(inode(second / "same.txt"), inode(first / "same.txt"));

    // Names for the shared file until the volume takes no more.
    const fs::path names = volume.path() / "names";
    makeDir(names);
    int made = 0;
    for (;; ++made) {
        const std::string name = (names / std::to_string(made)).string();
        if (::link((first / "same.txt").c_str(), name.c_str()) != 0) {
            QCOMPARE(errno, EMLINK);
            break;
        }
    }
    QVERIFY(made > 1000);
    const fs::path third = volume.path() / "third";
    QVERIFY(copyTree(src, third, second, &report));
    verifyAllCopied(report);
    verifyEqual(src, third);
    QVERIFY(inode(third / "same.txt") != inode(first / "same.txt"));
    QCOMPARE(inode(third / "docs/deep/nested.txt"), inode(first / "docs/deep/nested.txt"));
}

// What a backup adds is what du counts for it: the blocks of its folders and of the files no other
// backup holds, a file with two names inside it once, not the files' sizes (a small file takes a
// whole block).
void SharedFilesTest::whatABackupAddsOnTheDisk() {
    TempRoot dir;
    const fs::path src = dir.path() / "src";
    std::uint64_t sizes = 0;
    for (int folder = 0; folder < 8; ++folder) {
        makeDir(src / "docs" / std::to_string(folder));
        for (int file = 0; file < 50; ++file) {
            const std::string bytes(std::size_t(20 + (file * 7) % 150), char('a' + folder));
            writeFile(src / "docs" / std::to_string(folder) / std::to_string(file), bytes);
            setMtime(src / "docs" / std::to_string(folder) / std::to_string(file), 1700000000, 0);
            sizes += bytes.size();
        }
    }
    writeFile(src / "docs" / "pair.txt", "pair");
    QVERIFY(::link((src / "docs" / "pair.txt").c_str(), (src / "docs" / "twin.txt").c_str()) == 0);
    const fs::path first = dir.path() / "backups" / "first";
    TreeCopyReport report;
    QVERIFY(copyTree(src, first, {}, &report));
    const std::atomic<bool> stop{false};
    // Alone, a backup adds all it holds.
    const std::optional<std::uint64_t> alone = bytesOnlyIn(first, stop);
    QCOMPARE(alone, std::optional<std::uint64_t>(duBytes({first})[0]));
    QVERIFY2(*alone > sizes, "the blocks of 400 small files take more than their bytes");

    // A few files change; the second backup shares the rest with the first.
    for (int file = 0; file < 10; ++file)
        writeFile(src / "docs" / "3" / std::to_string(file), std::string(300, 'z'));
    const fs::path second = dir.path() / "backups" / "second";
    QVERIFY(copyTree(src, second, first, &report));
    QVERIFY(inode(second / "docs" / "0" / "0") == inode(first / "docs" / "0" / "0"));
    const std::optional<std::uint64_t> secondAdds = bytesOnlyIn(second, stop);
    QCOMPARE(bytesOnlyIn(first, stop), std::optional<std::uint64_t>(duBytes({second, first})[1]));
    QCOMPARE(secondAdds, std::optional<std::uint64_t>(duBytes({first, second})[1]));
    QVERIFY(*secondAdds < duBytes({second})[0]);

    QCOMPARE(bytesOnlyIn(dir.path() / "backups" / "missing", stop), std::optional<std::uint64_t>());
    const std::atomic<bool> stopped{true};
    QCOMPARE(bytesOnlyIn(first, stopped), std::optional<std::uint64_t>());
}

// A backup made by a user who is not root, from a reference one of whose folders that user cannot
// read: what lies there is copied, the rest is shared all the same.
void SharedFilesTest::aUserWhoCannotReadTheReferenceGetsCopies() {
    if (::geteuid() != 0)
        QSKIP("needs root, to act as another user");
    constexpr uid_t kNobody = 65534;
    // Where the other user can reach it: the test's own temporary folder is closed to others.
    QTemporaryDir open(QStringLiteral("/tmp/stashwell-shared-XXXXXX"));
    QVERIFY(open.isValid());
    const fs::path base = open.path().toStdString();
    QVERIFY(::chmod(base.c_str(), 0755) == 0);
    const fs::path src = base / "src";
    buildTree(src);
    const fs::path first = base / "backups" / "first";
    TreeCopyReport report;
    QVERIFY(copyTree(src, first, {}, &report));
    const QString owner = QStringLiteral("%1:%1").arg(kNobody);
    QCOMPARE(run("chown", {"-R", owner, arg(src)}).exitCode, 0);
    QCOMPARE(run("chown", {"-R", owner, arg(base / "backups")}).exitCode, 0);
    // The reference's "docs" is root's and closed to others.
    QCOMPARE(run("chown", {"root:root", arg(first / "docs")}).exitCode, 0);
    QVERIFY(::chmod((first / "docs").c_str(), 0700) == 0);

    const fs::path second = base / "backups" / "second";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0)
            std::_Exit(2);
        TreeCopyReport childReport;
        const bool done = copyTree(src, second, first, &childReport);
        std::_Exit(done && childReport.filesNotCopied == 0 ? 0 : 1);
    }
    QVERIFY(child > 0);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    verifyEqual(src, second);
    QCOMPARE(lstatOf(second / "same.txt").st_uid, kNobody);
    QCOMPARE(inode(second / "same.txt"), inode(first / "same.txt"));
    QVERIFY(inode(second / "docs/deep/nested.txt") != inode(first / "docs/deep/nested.txt"));
    QCOMPARE(lstatOf(second / "docs/deep/nested.txt").st_uid, kNobody);
}

QTEST_GUILESS_MAIN(SharedFilesTest)
#include "SharedFiles_test.moc"
