// A restore (pass 1, measurement, copy, as the window runs them) against an iCloud folder that
// fights back: a replacement whose copy fails, a replacement killed part-way, items that cannot be
// removed, special files, and links where the backup holds folders, planted beforehand or swapped
// in by another thread while the restore runs. Faults are real: a full tmpfs, immutable files,
// another user (nobody) in a child process, real links to a folder outside that must stay byte for
// byte as it was.

#include "engine/FileCopy.h"
#include "engine/RemoveTree.h"
#include "engine/TemporaryNames.h"
#include "engine/TreeCopy.h"
#include "engine/TreeScan.h"
#include "support/TempTree.h"

#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;
using namespace fixture;

namespace {

constexpr std::int64_t kOld = 1500000000;
constexpr std::int64_t kNew = 1700000000;

// The user's key of the restores' temporary names, the same for every restore of a test.
constexpr TemporaryKey kUsersKey{0x243f6a8885a308d3, 0x13198a2e03707344};

// What one restore did, as the window would show it.
struct Outcome {
    bool ran = false;
    std::int64_t measured = 0; // files pass 2 counted, with those kept for replacing
    std::int64_t steps = 0;    // files the copy attempted
    std::int64_t notCopied = 0;
    std::int64_t leftInPlace = 0;
    int writeError = 0; // the failure writing the copy that stopped it
    QStringList failed; // source paths
    QStringList left;   // iCloud paths
};

using Seam = std::function<int(int, const char*, int, const char*, const fs::path&)>;

Outcome restoreHere(const fs::path& bk, const fs::path& ic, const Seam& seam = {}) {
    std::atomic<bool> canceled{false};
    PruneOptions pruning;
    pruning.temporaryKey = kUsersKey;
    const RestorePlan plan = pruneForRestore(ic, bk, canceled, pruning);
    const ScanTotals measured = measureMissingForRestore(bk, ic, plan, canceled);
    TreeCopyOptions options = plan.copyOptions();
    options.copyEntry = seam;
    TreeCopyReport report;
    Outcome outcome;
    std::atomic<bool> stop{false};
    copyDirectoryTree(
        bk, ic, stop, [&](const fs::path&, std::uint64_t) { ++outcome.steps; }, &report, options);
    addLeftInPlace(report, plan.left);
    outcome.ran = true;
    outcome.measured = measured.count;
    outcome.notCopied = report.filesNotCopied;
    outcome.leftInPlace = report.itemsLeftInPlace;
    outcome.writeError = report.writeError;
    for (const fs::path& path : report.failedSources)
        outcome.failed << QString::fromStdString(path.string());
    for (const fs::path& path : report.leftInPlace)
        outcome.left << QString::fromStdString(path.string());
    return outcome;
}

// The same in a child process, as nobody when asked: the engine meets the permissions of a user who
// is not the superuser. The outcome comes back through a pipe.
Outcome restoreInChild(const fs::path& bk, const fs::path& ic, bool asNobody, const Seam& seam = {}) {
    const std::optional<QByteArray> told = fixture::outputOfChild(asNobody, [&] {
        const Outcome o = restoreHere(bk, ic, seam);
        QByteArray text =
            QByteArray::number(qint64(o.measured)) + '\n' + QByteArray::number(qint64(o.steps)) + '\n' +
            QByteArray::number(qint64(o.notCopied)) + '\n' + QByteArray::number(qint64(o.leftInPlace)) + '\n';
        for (const QString& path : o.failed)
            text += "failed " + path.toUtf8() + '\n';
        for (const QString& path : o.left)
            text += "left " + path.toUtf8() + '\n';
        return text.toStdString();
    });
    Outcome outcome;
    if (!told)
        return outcome;
    const QByteArray& text = *told;
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 4)
        return outcome;
    outcome.ran = true;
    outcome.measured = lines[0].toLongLong();
    outcome.steps = lines[1].toLongLong();
    outcome.notCopied = lines[2].toLongLong();
    outcome.leftInPlace = lines[3].toLongLong();
    for (qsizetype i = 4; i < lines.size(); ++i) {
        if (lines[i].startsWith("failed "))
            outcome.failed << QString::fromUtf8(lines[i].mid(7));
        else if (lines[i].startsWith("left "))
            outcome.left << QString::fromUtf8(lines[i].mid(5));
    }
    return outcome;
}

QString text(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// A folder below /tmp that nobody may enter (the test's own folder is root's alone), removed at the
// end.
class SharedRoot {
public:
    SharedRoot() {
        char pattern[] = "/tmp/stashwell-restore-XXXXXX";
        if (::mkdtemp(pattern) && ::chmod(pattern, 0755) == 0)
            m_path = pattern;
    }
    ~SharedRoot() {
        if (!m_path.empty())
            removeTree(m_path);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

bool canBeNobody() {
    return ::geteuid() == 0 && ::getpwnam("nobody") != nullptr;
}

// Hands everything below path to nobody.
bool giveToNobody(const fs::path& path) {
    return run("chown", {"-R", "nobody:nogroup", arg(path)}).exitCode == 0;
}

bool chattr(const char* flag, const fs::path& path) {
    return run("chattr", {flag, arg(path)}).exitCode == 0;
}

// Every name below root that a replacement gives its temporary file.
QStringList replacementLeftovers(const fs::path& root) {
    QStringList found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->path().filename().string().find(".stashwell-") != std::string::npos)
            found << text(it->path());
    return found;
}

// Every entry below root with its kind, bits, time, link target and, for files, the bytes.
QByteArrayList contents(const fs::path& root) {
    QByteArrayList all;
    for (const QByteArray& line : findListing(root))
        all << line;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error))
        if (fs::is_regular_file(fs::symlink_status(it->path())))
            all << QByteArray::fromStdString(it->path().string() + "=" + readFile(it->path()));
    return all;
}

void file(const fs::path& path, const std::string& bytes, std::int64_t seconds) {
    makeDir(path.parent_path());
    writeFile(path, bytes);
    setMtime(path, seconds, 0);
}

} // namespace

class RestoreFaultsTest : public QObject {
    Q_OBJECT

private slots:
    void failedReplacementKeepsTheCurrentFile_data();
    void failedReplacementKeepsTheCurrentFile();
    void replacementKilledPartWayLeavesNothingBehind();
    void newFileKilledPartWayNeverShowsHalf_data();
    void newFileKilledPartWayNeverShowsHalf();
    void itemsPass1CannotRemoveAreReported_data();
    void itemsPass1CannotRemoveAreReported();
    void specialFilesAreLeftAlone_data();
    void specialFilesAreLeftAlone();
    void linksWhereTheBackupHoldsFoldersAreNotFollowed_data();
    void linksWhereTheBackupHoldsFoldersAreNotFollowed();
    void foldersSwappedForLinksDuringARestore();
    void deepFolderWithoutItsOwnersBitsKeepsItsParent();
};

void RestoreFaultsTest::failedReplacementKeepsTheCurrentFile_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("the iCloud volume is full") << "full";
    QTest::newRow("the current file is immutable") << "immutable";
    QTest::newRow("the backup's copy cannot be read (as nobody)") << "unreadable";
}

// A file whose date differs from the backup's copy is replaced only once that copy is written: when
// it cannot be, the current file stays as it was, the failure is reported, and no temporary file
// is left; another file of the same folder is replaced all the same, unless the volume is full,
// which stops the copy there and is told as such.
void RestoreFaultsTest::failedReplacementKeepsTheCurrentFile() {
    QFETCH(QString, fault);
    TempRoot dir;
    SharedRoot shared;
    const bool asNobody = fault == "unreadable";
    if (asNobody && (!canBeNobody() || shared.path().empty()))
        QSKIP("needs root, a user nobody and /tmp to run the restore as another user");
    const fs::path root = asNobody ? shared.path() : dir.path();
    const fs::path bk = root / "bk";
    const fs::path ic = root / "ic";
    std::unique_ptr<SmallVolume> volume;
    if (fault == "full") {
        volume = std::make_unique<SmallVolume>(ic, "size=512k");
        if (!volume->mounted())
            QSKIP(qPrintable("cannot mount a small volume here: " + QString::fromStdString(volume->error())));
    }
    file(ic / "Docs" / "doc.txt", "the current version", kNew);
    file(ic / "Docs" / "other.txt", "other, changed", kNew);
    makeDir(bk / "Docs");
    if (fault == "full")
        writeRandomFile(bk / "Docs" / "doc.txt", 1024 * 1024, 7); // more than the volume holds
    else
        writeFile(bk / "Docs" / "doc.txt", "the backup's version");
    setMtime(bk / "Docs" / "doc.txt", kOld, 0);
    file(bk / "Docs" / "other.txt", "other, as backed up", kOld);
    const std::int64_t currentTime = mtimeNs(ic / "Docs" / "doc.txt");

    Outcome outcome;
    if (fault == "immutable") {
        if (!chattr("+i", ic / "Docs" / "doc.txt"))
            QSKIP("chattr +i does not work on this file system");
        outcome = restoreHere(bk, ic);
        chattr("-i", ic / "Docs" / "doc.txt");
    } else if (asNobody) {
        QVERIFY(giveToNobody(root));
        QCOMPARE(::chmod((bk / "Docs" / "doc.txt").c_str(), 0), 0);
        outcome = restoreInChild(bk, ic, true);
    } else {
        outcome = restoreHere(bk, ic);
    }

    QVERIFY(outcome.ran);
    QVERIFY2(entryExists(ic / "Docs" / "doc.txt"), "the current file is gone");
    QCOMPARE(readFile(ic / "Docs" / "doc.txt"), std::string("the current version"));
    QCOMPARE(mtimeNs(ic / "Docs" / "doc.txt"), currentTime);
    QCOMPARE(replacementLeftovers(ic), QStringList{});
    if (fault == "full") {
        QCOMPARE(outcome.writeError, ENOSPC);
        QCOMPARE(outcome.measured, std::int64_t(2));
        return;
    }
    QCOMPARE(outcome.writeError, 0);
    QCOMPARE(outcome.notCopied, std::int64_t(1));
    QCOMPARE(outcome.failed, QStringList{text(bk / "Docs" / "doc.txt")});
    QCOMPARE(readFile(ic / "Docs" / "other.txt"), std::string("other, as backed up"));
    QCOMPARE(mtimeNs(ic / "Docs" / "other.txt"), mtimeNs(bk / "Docs" / "other.txt"));
    // Both replacements were measured and attempted, so the bar and the space check knew of them.
    QCOMPARE(outcome.measured, std::int64_t(2));
    QCOMPARE(outcome.steps, std::int64_t(2));
}

// A restore killed while it writes a replacement (SIGKILL from inside the copy of that very file)
// leaves the current file whole beside a temporary file; the next restore removes that leftover,
// replaces the file, and leaves the user's hidden files that merely look alike, of the very shape
// the copy gives its temporary files but without its key's mark.
void RestoreFaultsTest::replacementKilledPartWayLeavesNothingBehind() {
    TempRoot dir;
    const fs::path bk = dir.path() / "bk";
    const fs::path ic = dir.path() / "ic";
    file(ic / "Docs" / "doc.txt", "the current version", kNew);
    file(ic / "Docs" / ".doc.txt.stashwell-NOTOUR", "the user's own", kNew);
    file(ic / "Docs" / ".draft.stashwell-x7k2p9", "the user's draft", kNew);
    std::minstd_rand random(7);
    const std::string otherKeys = temporaryName("notes.txt", TemporaryKey{1, 2}, random);
    file(ic / "Docs" / otherKeys, "made with another key", kNew);
    file(bk / "Docs" / "doc.txt", std::string(300000, 'b'), kOld);
    const QStringList users{text(ic / "Docs" / ".doc.txt.stashwell-NOTOUR"),
                            text(ic / "Docs" / ".draft.stashwell-x7k2p9"), text(ic / "Docs" / otherKeys)};

    const Outcome killed = restoreInChild(
        bk, ic, false,
        [](int srcDirFd, const char* srcName, int dstDirFd, const char* dstName, const fs::path&) {
            const int error = copyEntryAt(srcDirFd, srcName, dstDirFd, dstName);
            ::kill(::getpid(), SIGKILL); // after the temporary file is written, before it is renamed
            return error;
        });
    QVERIFY(!killed.ran);
    QCOMPARE(readFile(ic / "Docs" / "doc.txt"), std::string("the current version"));
    const QStringList leftovers = replacementLeftovers(ic);
    QCOMPARE(leftovers.size(), users.size() + 1); // the kill's and the user's look-alikes
    for (const QString& path : users)
        QVERIFY(leftovers.contains(path));

    const Outcome again = restoreHere(bk, ic);
    QVERIFY(again.ran);
    QCOMPARE(again.notCopied, std::int64_t(0));
    QCOMPARE(readFile(ic / "Docs" / "doc.txt"), std::string(300000, 'b'));
    QStringList left = replacementLeftovers(ic);
    left.sort();
    QStringList kept = users;
    kept.sort();
    QCOMPARE(left, kept);
    QCOMPARE(readFile(ic / "Docs" / ".draft.stashwell-x7k2p9"), std::string("the user's draft"));
}

void RestoreFaultsTest::newFileKilledPartWayNeverShowsHalf_data() {
    QTest::addColumn<QString>("name");
    // A hidden name is never replaced by a later restore: half a file under it would stay for good.
    QTest::newRow("hidden") << ".settings.plist";
    QTest::newRow("visible") << "report.txt";
    QTest::newRow("inside a hidden folder") << ".Cache/report.txt";
}

// A restore killed while it writes a file the iCloud folder lacks leaves no part of it under its
// name; the next restore clears the temporary file and copies the file whole.
void RestoreFaultsTest::newFileKilledPartWayNeverShowsHalf() {
    QFETCH(QString, name);
    TempRoot dir;
    const fs::path bk = dir.path() / "bk";
    const fs::path ic = dir.path() / "ic";
    const fs::path restored = ic / "Docs" / name.toStdString();
    file(ic / "Docs" / "kept.txt", "kept", kOld);
    file(bk / "Docs" / "kept.txt", "kept", kOld);
    file(bk / "Docs" / name.toStdString(), std::string(300000, 'b'), kOld);

    const Outcome killed = restoreInChild(
        bk, ic, false, [](int, const char*, int dstDirFd, const char* dstName, const fs::path&) {
            // Half the data written, then the process is gone, as a kill in the middle of a copy leaves it.
            const int fd = ::openat(dstDirFd, dstName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            const std::string half(150000, 'b');
            if (fd >= 0 && ::write(fd, half.data(), half.size()) == ssize_t(half.size()))
                ::kill(::getpid(), SIGKILL);
            return EIO;
        });
    QVERIFY(!killed.ran);
    QVERIFY2(!fixture::entryExists(restored), "half a file stands under the backup's name");

    const Outcome again = restoreHere(bk, ic);
    QVERIFY(again.ran);
    QCOMPARE(again.notCopied, std::int64_t(0));
    QCOMPARE(readFile(restored), std::string(300000, 'b'));
    QCOMPARE(replacementLeftovers(ic), QStringList{});
}

void RestoreFaultsTest::itemsPass1CannotRemoveAreReported_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("left"); // relative to the iCloud folder
    QTest::newRow("an immutable file the backup lacks") << "immutable file"
                                                        << "Docs/new.txt";
    QTest::newRow("an immutable folder the backup lacks") << "immutable folder"
                                                          << "Docs/NewFolder";
    QTest::newRow("a file with the wrong date where the backup holds a folder, immutable")
        << "immutable in the way"
        << "Docs/Thing";
    QTest::newRow("a file in a folder nobody may write") << "unwritable folder"
                                                         << "Docs/Locked/new.txt";
    QTest::newRow("a folder nobody may look into") << "closed folder"
                                                   << "Docs/Closed";
}

// What pass 1 cannot remove stays, and the restore says so with the files it could not copy; the
// rest of the folder is restored.
void RestoreFaultsTest::itemsPass1CannotRemoveAreReported() {
    QFETCH(QString, fault);
    QFETCH(QString, left);
    TempRoot dir;
    SharedRoot shared;
    const bool asNobody = fault == "unwritable folder" || fault == "closed folder";
    if (asNobody && (!canBeNobody() || shared.path().empty()))
        QSKIP("needs root, a user nobody and /tmp to run the restore as another user");
    const fs::path root = asNobody ? shared.path() : dir.path();
    const fs::path bk = root / "bk";
    const fs::path ic = root / "ic";
    file(ic / "Docs" / "changed.txt", "changed", kNew);
    file(bk / "Docs" / "changed.txt", "as backed up", kOld);
    const fs::path target = ic / left.toStdString();
    fs::path locked; // what is made immutable
    if (fault == "immutable file") {
        file(target, "new", kNew);
        locked = target;
    } else if (fault == "immutable folder") {
        file(target / "inside.txt", "inside", kNew);
        locked = target;
    } else if (fault == "immutable in the way") {
        file(target, "a file", kNew);
        file(bk / "Docs" / "Thing" / "below.txt", "below", kOld);
        locked = target;
    } else if (fault == "unwritable folder") {
        file(target, "new", kNew);
        makeDir(bk / "Docs" / "Locked");
    } else {
        file(target / "stale.txt", "stale", kNew);
        makeDir(bk / "Docs" / "Closed");
    }

    Outcome outcome;
    if (!locked.empty()) {
        if (!chattr("+i", locked))
            QSKIP("chattr +i does not work on this file system");
        outcome = restoreHere(bk, ic);
        chattr("-i", locked);
    } else {
        QVERIFY(giveToNobody(root));
        // Root's folder inside nobody's tree: nobody may list it but not change it, or not even list it.
        const fs::path folder = fault == "unwritable folder" ? target.parent_path() : target;
        QCOMPARE(::chown(folder.c_str(), 0, 0), 0);
        QCOMPARE(::chmod(folder.c_str(), fault == "unwritable folder" ? 0755 : 0700), 0);
        outcome = restoreInChild(bk, ic, true);
    }

    QVERIFY(outcome.ran);
    QVERIFY(entryExists(target));
    QCOMPARE(outcome.leftInPlace, std::int64_t(1));
    QCOMPARE(outcome.left, QStringList{text(target)});
    QCOMPARE(readFile(ic / "Docs" / "changed.txt"), std::string("as backed up"));
    // The backup's folder could not take the file's place: what is below it is not restored, and
    // reported.
    QCOMPARE(outcome.notCopied, std::int64_t(fault == "immutable in the way" ? 1 : 0));
    QCOMPARE(outcome.steps, outcome.measured);
}

void RestoreFaultsTest::specialFilesAreLeftAlone_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("counterpart"); // what the backup holds under its name
    for (const auto& [kind, name] : {std::pair{int(S_IFIFO), "fifo"}, std::pair{int(S_IFSOCK), "socket"},
                                     std::pair{int(S_IFCHR), "device"}}) {
        for (const char* counterpart : {"none", "file", "folder"})
            QTest::newRow(qPrintable(QString("a %1, the backup holding %2").arg(name, counterpart)))
                << kind << counterpart;
    }
}

// A fifo, a socket or a device node can never be in a backup, so a restore never removes one; where
// the backup holds a file or a folder of its name, that is not restored and the user is told.
void RestoreFaultsTest::specialFilesAreLeftAlone() {
    QFETCH(int, kind);
    QFETCH(QString, counterpart);
    TempRoot dir;
    const fs::path bk = dir.path() / "bk";
    const fs::path ic = dir.path() / "ic";
    makeDir(ic / "Docs");
    const fs::path special = ic / "Docs" / "special";
    QCOMPARE(::mknod(special.c_str(), mode_t(kind) | 0600, kind == S_IFCHR ? makedev(1, 3) : 0), 0);
    file(ic / "Docs" / "changed.txt", "changed", kNew);
    file(bk / "Docs" / "changed.txt", "as backed up", kOld);
    if (counterpart == "file")
        file(bk / "Docs" / "special", "a file in the backup", kOld);
    else if (counterpart == "folder")
        file(bk / "Docs" / "special" / "below.txt", "below", kOld);

    const Outcome outcome = restoreHere(bk, ic);

    struct stat st;
    QCOMPARE(::lstat(special.c_str(), &st), 0);
    QCOMPARE(int(st.st_mode & S_IFMT), kind);
    QCOMPARE(readFile(ic / "Docs" / "changed.txt"), std::string("as backed up"));
    const bool reported = counterpart != "none";
    QCOMPARE(outcome.leftInPlace, std::int64_t(reported ? 1 : 0));
    QCOMPARE(outcome.left, reported ? QStringList{text(special)} : QStringList{});
    QCOMPARE(outcome.notCopied, std::int64_t(counterpart == "folder" ? 1 : 0));
    QCOMPARE(outcome.steps, outcome.measured);
}

void RestoreFaultsTest::linksWhereTheBackupHoldsFoldersAreNotFollowed_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("restore"); // else the copy of a backup into its new folder
    QTest::newRow("a restore, a hidden link") << ".Hidden" << true;
    QTest::newRow("a restore, a visible link") << "Visible" << true;
    QTest::newRow("a backup, a link planted in its new folder") << "Planted" << false;
}

// The link stands where the source holds a folder with files and a sub-folder, and points to a
// folder outside that holds a file of the same name: nothing outside changes. A hidden link (which
// pass 1 never touches) and a planted one stay and are reported, with the files below them, which
// the measurement counts since the copy does not find them through the link; a visible one is
// removed by pass 1 and the folder restored.
void RestoreFaultsTest::linksWhereTheBackupHoldsFoldersAreNotFollowed() {
    QFETCH(QString, name);
    QFETCH(bool, restore);
    TempRoot dir;
    const fs::path src = dir.path() / "src";
    const fs::path dst = dir.path() / "dst";
    const fs::path outside = dir.path() / "outside";
    const std::string folder = "Docs/" + name.toStdString();
    file(outside / "target" / "a.txt", "outside's own", kNew);
    file(outside / "target" / "sub" / "keep", "keep", kNew);
    file(src / folder / "a.txt", "from the source", kOld);
    file(src / folder / "sub" / "b.txt", "deeper", kOld);
    file(src / folder / "sub" / "keep", "would overwrite", kOld);
    makeDir(dst / "Docs");
    makeSymlink((outside / "target").string(), dst / folder);
    const QByteArrayList before = contents(outside);

    Outcome outcome;
    if (restore) {
        outcome = restoreHere(src, dst);
    } else {
        TreeCopyReport report;
        std::atomic<bool> stop{false};
        copyDirectoryTree(
            src, dst, stop, [&](const fs::path&, std::uint64_t) { ++outcome.steps; }, &report);
        outcome.ran = true;
        outcome.measured = outcome.steps;
        outcome.notCopied = report.filesNotCopied;
        outcome.leftInPlace = report.itemsLeftInPlace;
        for (const fs::path& path : report.leftInPlace)
            outcome.left << text(path);
    }

    QVERIFY(outcome.ran);
    QCOMPARE(contents(outside), before);
    QCOMPARE(outcome.steps, std::int64_t(3));
    QCOMPARE(outcome.measured, std::int64_t(3));
    if (name == "Visible") {
        QVERIFY(fs::is_directory(fs::symlink_status(dst / folder)));
        QCOMPARE(readFile(dst / folder / "sub" / "b.txt"), std::string("deeper"));
        QCOMPARE(outcome.leftInPlace, std::int64_t(0));
        QCOMPARE(outcome.notCopied, std::int64_t(0));
        return;
    }
    QVERIFY(fs::is_symlink(dst / folder));
    QCOMPARE(fs::read_symlink(dst / folder), outside / "target");
    QCOMPARE(outcome.leftInPlace, std::int64_t(1));
    QCOMPARE(outcome.left, QStringList{text(dst / folder)});
    QCOMPARE(outcome.notCopied, std::int64_t(3));
}

// Another thread keeps swapping visible folders of the iCloud folder for links to a folder outside,
// and back, while real restores run: nothing is ever written outside.
void RestoreFaultsTest::foldersSwappedForLinksDuringARestore() {
    TempRoot dir;
    const fs::path bk = dir.path() / "bk";
    const fs::path ic = dir.path() / "ic";
    const fs::path outside = dir.path() / "outside";
    file(outside / "sentinel", "outside", kNew);
    constexpr int kFolders = 24;
    constexpr int kFiles = 30;
    std::vector<std::string> names;
    for (int i = 0; i < kFolders; ++i) {
        names.push_back("F" + std::to_string(i));
        for (int k = 0; k < kFiles; ++k)
            file(bk / "Docs" / names.back() / ("f" + std::to_string(k)), "backup file", kOld);
    }
    const QByteArrayList before = contents(outside);

    int swaps = 0;
    {
        std::vector<fs::path> folders;
        for (const std::string& name : names)
            folders.push_back(ic / "Docs" / name);
        FolderLinkSwapper swapper(folders, outside);
        for (int round = 0; round < 12; ++round) {
            // Each round starts from folders the copy must fill, so that it writes into every one.
            removeTree(ic);
            for (const std::string& name : names)
                makeDir(ic / "Docs" / name);
            restoreHere(bk, ic);
        }
        swaps = swapper.swaps();
    }

    QVERIFY2(swaps > 0, "the folders were never swapped");
    QCOMPARE(contents(outside), before);
}

// Deeper than the walk holds folders open, a folder whose copy has none of its owner's bits (the
// source grants reading and searching to others only) must not keep the walk from reopening the
// folder above it: as a user who is not root, every file of that folder is still copied.
void RestoreFaultsTest::deepFolderWithoutItsOwnersBitsKeepsItsParent() {
    SharedRoot shared;
    if (!canBeNobody() || shared.path().empty())
        QSKIP("needs root, a user nobody and /tmp to run the copy as another user");
    const fs::path bk = shared.path() / "bk";
    const fs::path ic = shared.path() / "ic";
    fs::path deep;
    for (int level = 0; level < 34; ++level)
        deep /= "d";
    makeDir(bk / deep);
    // Files made before and after the folder, so that the listing has some of them after it.
    for (int i = 0; i < 64; ++i)
        writeFile(bk / deep / ("before" + std::to_string(i)), "b");
    makeDir(bk / deep / "closed");
    writeFile(bk / deep / "closed" / "inside.txt", "in");
    for (int i = 0; i < 64; ++i)
        writeFile(bk / deep / ("after" + std::to_string(i)), "a");
    QCOMPARE(::chmod((bk / deep / "closed").c_str(), 0005), 0);
    makeDir(ic);
    QVERIFY(giveToNobody(ic));

    const Outcome outcome = restoreInChild(bk, ic, true);
    QVERIFY(outcome.ran);
    QCOMPARE(outcome.failed, QStringList{});
    QCOMPARE(outcome.notCopied, std::int64_t(0));
    for (int i = 0; i < 64; ++i) {
        QVERIFY(entryExists(ic / deep / ("before" + std::to_string(i))));
        QVERIFY(entryExists(ic / deep / ("after" + std::to_string(i))));
    }
    QCOMPARE(readFile(ic / deep / "closed" / "inside.txt"), std::string("in"));
    struct stat st;
    QCOMPARE(::lstat((ic / deep / "closed").c_str(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0005));
}

QTEST_GUILESS_MAIN(RestoreFaultsTest)
#include "RestoreFaults_test.moc"
