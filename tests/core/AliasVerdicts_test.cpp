// The remembered alias-file answers: a walk reads only the files that changed, and what it
// answers is what reading every file would answer, whatever happened to a file, to the cache file
// or to the tree in between.

#include "engine/AliasVerdicts.h"
#include "engine/TreeCount.h"
#include "engine/TreeScan.h"
#include "support/TempTree.h"

#include <QtTest>

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;
using namespace fixture;

namespace {

// A clock an hour ahead: every file of the test is long past the racy step of the walks.
AliasVerdicts::Clock anHourAhead() {
    return [] {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        now.tv_sec += 3600;
        return now;
    };
}

// Eight files of 16 bytes or more (two of them alias files), three shorter ones and a link.
void buildTree(const fs::path& root) {
    makeDir(root / "a" / "deeper");
    makeDir(root / "b");
    for (int i = 0; i < 3; ++i) {
        writeFile(root / "a" / ("doc" + std::to_string(i)), std::string(100 + i, 'a'));
        writeFile(root / "b" / ("doc" + std::to_string(i)), std::string(200 + i, 'b'));
    }
    makeAliasFile(root / "a" / "deeper" / "alias");
    makeAliasFile(root / "b" / "alias");
    writeFile(root / "a" / "short", "tiny");
    writeFile(root / "b" / "short", "");
    writeFile(root / "a" / "deeper" / "fifteen", std::string(15, 'x'));
    makeSymlink("doc0", root / "a" / "link");
}
constexpr std::int64_t kReadable = 8; // what a walk with nothing remembered reads
constexpr std::int64_t kAliases = 2;
constexpr std::int64_t kCounted = 10;

TreeCount measure(const fs::path& root, AliasVerdicts& verdicts, unsigned workers = 1, bool ring = true) {
    return countTreeItems(root, nullptr, nullptr, workers, ring, 0, 0, AliasKnowledge{&verdicts});
}

// The first bytes of path become the signature; its size and modification time stay as they were.
void turnIntoAlias(const fs::path& path) {
    const struct stat before = lstatOf(path);
    std::string bytes = aliasSignature();
    bytes.resize(static_cast<std::size_t>(before.st_size), 'p');
    writeFile(path, bytes);
    setMtime(path, before.st_mtim.tv_sec, before.st_mtim.tv_nsec);
    QCOMPARE(lstatOf(path).st_size, before.st_size);
    QCOMPARE(lstatOf(path).st_ino, before.st_ino);
}

// Waits until the kernel's clock, which stamps change times, has passed path's change time, so that
// a change now is sure to give it another one.
void passChangeTime(const fs::path& path) {
    const struct stat st = lstatOf(path);
    for (;;) {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > st.st_ctim.tv_sec ||
            (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string bytesOf(const fs::path& path) {
    return readFile(path);
}

void putBytes(const fs::path& path, const std::string& bytes) {
    writeFile(path, bytes, 0600);
}

// Puts a checksum that fits at the end of the file's bytes.
std::string resealed(std::string bytes) {
    const std::uint64_t sum = AliasVerdicts::checksum(bytes.data(), bytes.size() - 8);
    std::memcpy(bytes.data() + bytes.size() - 8, &sum, 8);
    return bytes;
}

} // namespace

class AliasVerdictsTest : public QObject {
    Q_OBJECT
private slots:
    void unchangedFilesAreNotReadAgain_data();
    void unchangedFilesAreNotReadAgain();
    void changedFileIsReadAgain_data();
    void changedFileIsReadAgain();
    void fileChangedJustBeforeTheWalkIsReadAgain();
    void unfitCacheFileIsIgnored_data();
    void unfitCacheFileIsIgnored();
    void walkOfTheWholeTreeForgetsRemovedFiles();
    void restoreUsesTheAnswersAndReadsNoBackupFile();
};

void AliasVerdictsTest::unchangedFilesAreNotReadAgain_data() {
    QTest::addColumn<unsigned>("workers");
    QTest::addColumn<bool>("ring");
    QTest::addColumn<bool>("fromFile"); // a new process: the answers come from the file
    QTest::newRow("one thread, ring") << 1u << true << false;
    QTest::newRow("one thread, no ring") << 1u << false << false;
    QTest::newRow("four threads") << 4u << true << false;
    QTest::newRow("from the file") << 1u << true << true;
    QTest::newRow("from the file, four threads, no ring") << 4u << false << true;
}

void AliasVerdictsTest::unchangedFilesAreNotReadAgain() {
    QFETCH(unsigned, workers);
    QFETCH(bool, ring);
    QFETCH(bool, fromFile);
    TempRoot dir;
    buildTree(dir.path() / "tree");
    const fs::path file = dir.path() / "cache" / "Stashwell" / "alias-verdicts";
    AliasVerdicts verdicts(file, anHourAhead());
    const TreeCount first = measure(dir.path() / "tree", verdicts, workers, ring);
    QCOMPARE(first.files, kCounted);
    QCOMPARE(first.aliasReads, kReadable);
    QCOMPARE(first.aliasesRemembered, std::int64_t(0));
    QVERIFY(fs::is_regular_file(file));
    QCOMPARE(lstatOf(file).st_mode & 0777, 0600u);

    AliasVerdicts later(file, anHourAhead());
    AliasVerdicts& again = fromFile ? later : verdicts;
    const TreeCount second = measure(dir.path() / "tree", again, workers, ring);
    QCOMPARE(second.files, first.files);
    QCOMPARE(second.bytes, first.bytes);
    // Alias files are read every time; every other file is remembered.
    QCOMPARE(second.aliasReads, kAliases);
    QCOMPARE(second.aliasesRemembered, kReadable - kAliases);
}

void AliasVerdictsTest::changedFileIsReadAgain_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<std::int64_t>("files");
    QTest::addColumn<std::int64_t>("reads"); // the alias files, and the file changed
    QTest::newRow("turned into an alias file, size and time put back")
        << "alias" << kCounted - 1 << std::int64_t(3);
    QTest::newRow("replaced by another file of its size and time")
        << "replaced" << kCounted << std::int64_t(3);
    QTest::newRow("made unreadable") << "unreadable" << kCounted << std::int64_t(3);
    QTest::newRow("alias file turned into a document") << "document" << kCounted + 1 << std::int64_t(2);
}

void AliasVerdictsTest::changedFileIsReadAgain() {
    QFETCH(QString, change);
    QFETCH(std::int64_t, files);
    QFETCH(std::int64_t, reads);
    TempRoot dir;
    const fs::path tree = dir.path() / "tree";
    buildTree(tree);
    AliasVerdicts verdicts(dir.path() / "verdicts", anHourAhead());
    const fs::path doc = tree / "b" / "doc1";
    const fs::path alias = tree / "b" / "alias";
    QCOMPARE(measure(tree, verdicts).files, kCounted);
    QCOMPARE(measure(tree, verdicts).aliasesRemembered, kReadable - kAliases);
    // The clock says every change is old: only the file's own times and inode tell it changed.
    passChangeTime(doc);
    passChangeTime(alias);
    if (change == "alias") {
        turnIntoAlias(doc);
    } else if (change == "replaced") {
        const struct stat before = lstatOf(doc);
        writeFile(tree / "b" / "new", std::string(static_cast<std::size_t>(before.st_size), 'n'));
        setMtime(tree / "b" / "new", before.st_mtim.tv_sec, before.st_mtim.tv_nsec);
        fs::rename(tree / "b" / "new", doc);
    } else if (change == "unreadable") {
        ::chmod(doc.c_str(), 0);
    } else {
        const struct stat before = lstatOf(alias);
        writeFile(alias, std::string(static_cast<std::size_t>(before.st_size), 'd'));
        setMtime(alias, before.st_mtim.tv_sec, before.st_mtim.tv_nsec);
    }
    const TreeCount after = measure(tree, verdicts);
    QCOMPARE(after.files, files);
    QCOMPARE(after.aliasReads, reads);
    // And so it stays, from the file too.
    AliasVerdicts fromFile(dir.path() / "verdicts", anHourAhead());
    QCOMPARE(measure(tree, fromFile).files, files);
}

void AliasVerdictsTest::fileChangedJustBeforeTheWalkIsReadAgain() {
    // With the real clock, files made just now lie within the step a change time may stay the same
    // over: they are read by every walk, and a change right after a read is always seen.
    TempRoot dir;
    const fs::path tree = dir.path() / "tree";
    buildTree(tree);
    AliasVerdicts verdicts(dir.path() / "verdicts");
    QCOMPARE(measure(tree, verdicts).aliasReads, kReadable);
    turnIntoAlias(tree / "a" / "doc2");
    const TreeCount after = measure(tree, verdicts);
    QCOMPARE(after.aliasesRemembered, std::int64_t(0));
    QCOMPARE(after.aliasReads, kReadable);
    QCOMPARE(after.files, kCounted - 1);
}

void AliasVerdictsTest::unfitCacheFileIsIgnored_data() {
    QTest::addColumn<QString>("damage");
    QTest::newRow("another version") << "version";
    QTest::newRow("another volume") << "volume";
    QTest::newRow("another root folder") << "root";
    QTest::newRow("a byte changed") << "byte";
    QTest::newRow("cut short") << "short";
    QTest::newRow("empty") << "empty";
    QTest::newRow("a folder") << "folder";
}

void AliasVerdictsTest::unfitCacheFileIsIgnored() {
    QFETCH(QString, damage);
    TempRoot dir;
    const fs::path tree = dir.path() / "tree";
    buildTree(tree);
    const fs::path file = dir.path() / "verdicts";
    {
        AliasVerdicts verdicts(file, anHourAhead());
        measure(tree, verdicts);
    }
    std::string bytes = bytesOf(file);
    QVERIFY(bytes.size() > 120);
    fs::path walked = tree;
    if (damage == "version") {
        const std::uint32_t version = AliasVerdicts::kFileVersion + 1;
        std::memcpy(bytes.data() + 8, &version, 4);
        putBytes(file, resealed(bytes));
    } else if (damage == "volume") {
        bytes[24] ^= 1; // the volume's id
        putBytes(file, resealed(bytes));
    } else if (damage == "root") {
        // The same tree under another name: still true, but not taken for another folder's.
        walked = dir.path() / "moved";
        fs::rename(tree, walked);
    } else if (damage == "byte") {
        bytes[bytes.size() - 12] ^= 0x40; // in the last answer
        putBytes(file, bytes);
    } else if (damage == "short") {
        putBytes(file, bytes.substr(0, bytes.size() - 16));
    } else if (damage == "empty") {
        putBytes(file, "");
    } else {
        fs::remove(file);
        makeDir(file);
    }
    // A file of the tree turns into an alias file that the unfit answers would call none.
    passChangeTime(walked / "a" / "doc0");
    turnIntoAlias(walked / "a" / "doc0");
    AliasVerdicts verdicts(file, anHourAhead());
    const TreeCount count = measure(walked, verdicts);
    QCOMPARE(count.aliasesRemembered, std::int64_t(0));
    QCOMPARE(count.aliasReads, kReadable);
    QCOMPARE(count.files, kCounted - 1);
    if (damage != "folder") {
        // Written afresh: a new process remembers again.
        AliasVerdicts next(file, anHourAhead());
        QCOMPARE(measure(walked, next).aliasesRemembered, kReadable - kAliases - 1);
    }
}

void AliasVerdictsTest::walkOfTheWholeTreeForgetsRemovedFiles() {
    TempRoot dir;
    const fs::path tree = dir.path() / "tree";
    buildTree(tree);
    const fs::path file = dir.path() / "verdicts";
    AliasVerdicts verdicts(file, anHourAhead());
    measure(tree, verdicts);
    const auto size = fs::file_size(file);
    fs::remove_all(tree / "b");
    QCOMPARE(measure(tree, verdicts).aliasesRemembered, std::int64_t(3));
    // Three answers of sixteen bytes fewer.
    QCOMPARE(fs::file_size(file), size - 3 * 16);
}

void AliasVerdictsTest::restoreUsesTheAnswersAndReadsNoBackupFile() {
    // The iCloud folder's answers are those its measurement left. The backup, made by the copy,
    // holds no alias file, so none of its files is read: one put there by hand is taken for a
    // document.
    TempRoot dir;
    const fs::path ic = dir.path() / "ic";
    const fs::path bk = dir.path() / "bk";
    buildTree(ic);
    makeDir(bk / "a" / "deeper");
    makeDir(bk / "b");
    for (const char* name : {"a/doc0", "a/doc1", "a/doc2", "b/doc0", "b/doc1", "b/doc2", "a/short"}) {
        fs::copy_file(ic / name, bk / name);
        const struct stat st = lstatOf(ic / name);
        setMtime(bk / name, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    }
    makeAliasFile(bk / "b" / "only-in-backup");
    AliasVerdicts verdicts(dir.path() / "verdicts", anHourAhead());
    measure(ic, verdicts);
    passChangeTime(ic / "a" / "doc1");
    turnIntoAlias(ic / "a" / "doc1");
    const std::atomic<bool> canceled{false};
    PruneOptions options;
    options.aliases = RestoreAliases{&verdicts, true};
    const RestorePlan plan = pruneAndMeasureForRestore(ic, bk, canceled, 4096, options);
    // The alias file of its old size and time is removed, and the backup's doc1 counts as missing.
    QVERIFY(!entryExists(ic / "a" / "doc1"));
    QVERIFY(!entryExists(ic / "b" / "alias"));
    QCOMPARE(plan.missing.count, 2);
    QCOMPARE(plan.missing.size, std::uint64_t(101 + 29));
}

QTEST_GUILESS_MAIN(AliasVerdictsTest)
#include "AliasVerdicts_test.moc"
