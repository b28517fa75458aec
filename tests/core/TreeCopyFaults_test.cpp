// The tree copy when the world moves under it: a volume that fills up after its free space was
// checked (the copy stops at the first write that fails), files and folders that vanish, shrink,
// grow or change kind between the listing and the copy, the source root removed part-way, and names
// a file system takes but text does not. Each case is provoked for real; afterwards every source
// file must be accounted for: copied byte for byte with its time, or reported as not copied, or
// below a folder reported as not read, or never reached by a copy that stopped.

#include "engine/FileCopy.h"
#include "engine/TreeCopy.h"
#include "engine/TreeScan.h"
#include "engine/Volume.h"
#include "support/TempTree.h"

#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;
using namespace fixture;

namespace {

struct FileState {
    std::string bytes;
    std::int64_t mtime = 0;
};

// Every regular file below root by its path relative to root.
std::map<std::string, FileState> snapshot(const fs::path& root) {
    std::map<std::string, FileState> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (fs::is_regular_file(fs::symlink_status(entry.path())))
            files[entry.path().lexically_relative(root).string()] = {readFile(entry.path()),
                                                                     mtimeNs(entry.path())};
    }
    return files;
}

struct Run {
    bool completed = false;
    TreeCopyReport report;
    std::vector<std::string> steps; // relative source paths of the progress steps, in order
    std::set<std::string> failed;
    std::set<std::string> unread;
};

Run copyWithSteps(const fs::path& src, const fs::path& dst,
                  const std::function<void(const std::string&)>& onStep, TreeCopyOptions options = {}) {
    options.pathsKept = SIZE_MAX; // every file is accounted for by its path
    std::atomic<bool> stop{false};
    Run run;
    run.completed = copyDirectoryTree(
        src, dst, stop,
        [&](const fs::path& path, std::uint64_t) {
            run.steps.push_back(path.lexically_relative(src).string());
            if (onStep)
                onStep(run.steps.back());
        },
        &run.report, options);
    for (const fs::path& path : run.report.failedSources)
        run.failed.insert(path.lexically_relative(src).string());
    for (const fs::path& path : run.report.unreadFolders)
        run.unread.insert(path.lexically_relative(src).string());
    return run;
}

bool below(const std::string& path, const std::set<std::string>& folders) {
    for (const std::string& folder : folders)
        if (folder == "." || path.rfind(folder + "/", 0) == 0)
            return true;
    return false;
}

// Every file of expected is at dst with its bytes and time, or reported as not copied (and then
// absent), or below a folder reported as not read; the counts agree with the lists.
void checkAccounted(const std::map<std::string, FileState>& expected, const fs::path& dst, const Run& run) {
    QCOMPARE(run.report.filesNotCopied, std::int64_t(run.report.failedSources.size()));
    QCOMPARE(run.report.foldersNotRead, std::int64_t(run.report.unreadFolders.size()));
    for (const auto& [path, state] : expected) {
        const fs::path copy = dst / path;
        if (run.failed.count(path)) {
            QVERIFY2(!entryExists(copy), qPrintable(QString::fromStdString(path) + " failed but is there"));
            continue;
        }
        if (below(path, run.unread)) {
            QVERIFY2(!entryExists(copy),
                     qPrintable(QString::fromStdString(path) + " below an unread folder"));
            continue;
        }
        QVERIFY2(fs::is_regular_file(fs::symlink_status(copy)),
                 qPrintable(QString::fromStdString(path) + " neither copied nor reported"));
        QVERIFY2(readFile(copy) == state.bytes, qPrintable(QString::fromStdString(path) + " differs"));
        QCOMPARE(mtimeNs(copy), state.mtime);
    }
}

// The first entry after `after` in folder's listing whose name starts with prefix: one the copy
// has not reached yet.
std::string laterEntry(const fs::path& folder, const std::string& after, const std::string& prefix) {
    const std::vector<std::string> names = listingOrder(folder);
    auto it = std::find(names.begin(), names.end(), after);
    if (it == names.end())
        return {};
    for (++it; it != names.end(); ++it)
        if (it->rfind(prefix, 0) == 0)
            return *it;
    return {};
}

void appendBytes(const fs::path& path, std::size_t count) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    QVERIFY(fd >= 0);
    const std::string bytes(count, 'g');
    QCOMPARE(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
}

// A change made to an entry the copy has not reached yet, from the progress step of a file copied
// just before it in the same folder.
struct ChangeCase {
    std::string folder; // relative to src, where the changed entry and the trigger files are
    std::string prefix; // the kind of entry changed: its name prefix
    std::function<void(const fs::path& target)> change;
    std::function<void(const fs::path& copy)> check; // on the changed entry's copy
    bool failsTheTarget = false;
};

const std::map<QString, ChangeCase>& changeCases() {
    static const std::map<QString, ChangeCase> cases = {
        {"file vanished",
         {"d", "f", [](const fs::path& target) { fs::remove(target); },
          [](const fs::path& copy) { QVERIFY(!entryExists(copy)); }, true}},
        {"file truncated to nothing",
         {"d", "f", [](const fs::path& target) { QCOMPARE(::truncate(target.c_str(), 0), 0); },
          [](const fs::path& copy) { QCOMPARE(fs::file_size(copy), std::uintmax_t(0)); }}},
        {"file shrank",
         {"d", "f", [](const fs::path& target) { QCOMPARE(::truncate(target.c_str(), 100), 0); },
          [](const fs::path& copy) { QCOMPARE(fs::file_size(copy), std::uintmax_t(100)); }}},
        {"file grew",
         {"d", "f", [](const fs::path& target) { appendBytes(target, 300000); },
          [](const fs::path& copy) { QVERIFY(fs::file_size(copy) > 300000); }}},
        {"file replaced by a folder",
         {"d", "f",
          [](const fs::path& target) {
              fs::remove(target);
              makeDir(target);
              writeFile(target / "inside", "in");
          },
          [](const fs::path& copy) { QCOMPARE(readFile(copy / "inside"), std::string("in")); }}},
        {"file replaced by a link",
         {"d", "f",
          [](const fs::path& target) {
              fs::remove(target);
              makeSymlink("../elsewhere", target);
          },
          [](const fs::path& copy) {
              QCOMPARE(fs::read_symlink(copy).string(), std::string("../elsewhere"));
          }}},
        {"folder replaced by a file",
         {".", "s",
          [](const fs::path& target) {
              fs::remove_all(target);
              writeFile(target, "a file now");
          },
          [](const fs::path& copy) { QCOMPARE(readFile(copy), std::string("a file now")); }}},
        {"folder vanished",
         {".", "s", [](const fs::path& target) { fs::remove_all(target); },
          [](const fs::path& copy) { QVERIFY(!entryExists(copy)); }}},
    };
    return cases;
}

// How a volume runs out during the copy, after its free space was found enough.
struct FullCase {
    std::string options;
    bool throughSeam = false; // filled inside the copy seam, just before one large file
};

const std::map<QString, FullCase>& fullCases() {
    static const std::map<QString, FullCase> cases = {
        {"space taken after the check", {"size=2m", false}},
        {"space taken inside the copy seam, the large file written part-way", {"size=2m", true}},
        {"no inodes left: folders and files cannot be made", {"size=8m,nr_inodes=16", false}},
    };
    return cases;
}

// Sizes that make some copies fit in what is left and some stop part-way.
void buildFillTree(const fs::path& src) {
    const std::size_t sizes[] = {0, 1, 3000, 40000, 150000, 9000};
    std::uint32_t seed = 1;
    for (const char* folder : {"a", "b", "c", "c/deeper"}) {
        makeDir(src / folder);
        for (int i = 0; i < 6; ++i) {
            const fs::path file = src / folder / ("file" + std::to_string(i));
            writeRandomFile(file, sizes[i], seed++);
            setMtime(file, 1600000000 + seed, long(seed) * 1000 + 7);
        }
    }
}

// Hostile names: control characters, backslashes, dot names that are not "." or "..", a name of
// 255 bytes, bytes that are not UTF-8, and a leading space before "..".
std::vector<std::string> hostileNames() {
    return {"two\nlines",          "back\\slash", "...",      "..x",       " ..",
            std::string(255, 'L'), "caf\xe9",     "\xff\xfe", "tab\there", "-dash",
            "trailing space "};
}

// Names as bytes with their kinds, and for all but folders the bits, time and link target: what a
// restore brings back (folders that were there keep their own times).
std::vector<QByteArray> restoredListing(const fs::path& root) {
    const ProcessResult found = run("find", {arg(root), "-mindepth", "1", "-type", "d", "-printf", "%P d\\0",
                                             "-o", "-printf", "%P %y %m %T@ %l\\0"});
    if (found.exitCode != 0)
        return {};
    QList<QByteArray> lines = found.out.split('\0');
    std::vector<QByteArray> sortedLines(lines.begin(), lines.end());
    std::sort(sortedLines.begin(), sortedLines.end());
    return sortedLines;
}

} // namespace

class TreeCopyFaultsTest : public QObject {
    Q_OBJECT

private slots:
    void volumeFillsDuringTheCopy_data() {
        QTest::addColumn<QString>("row");
        for (const auto& [name, full] : fullCases())
            QTest::newRow(name.toUtf8().constData()) << name;
    }

    void volumeFillsDuringTheCopy() {
        QFETCH(QString, row);
        const FullCase& full = fullCases().at(row);
        TempRoot dir;
        const fs::path src = dir.path() / "src";
        buildFillTree(src);
        SmallVolume volume(dir.path() / "volume", full.options);
        if (!volume.mounted())
            QSKIP(qPrintable("cannot mount a small volume here: " + QString::fromStdString(volume.error())));
        const fs::path dst = volume.path() / "backup";

        // The check a backup makes first passes: the volume holds the whole tree.
        std::atomic<bool> canceled{false};
        const ScanTotals totals = scanTreeForBackup(src, canceled);
        std::error_code spaceError;
        QVERIFY(Volume::freeSpace(volume.path(), &spaceError) >= std::int64_t(totals.size));
        QVERIFY(!spaceError);
        const std::map<std::string, FileState> expected = snapshot(src);

        int seamFailures = 0;
        TreeCopyOptions options;
        if (full.throughSeam) {
            options.copyEntry = [&](int srcDirFd, const char* srcName, int dstDirFd, const char* dstName,
                                    const fs::path& sourcePath) {
                struct stat st;
                const bool large = ::fstatat(srcDirFd, srcName, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                   st.st_size >= 150000 && seamFailures == 0;
                if (large)
                    volume.fill(64 * 1024); // room for part of it only
                const std::uint64_t before = volume.freeBytes();
                const int error = copyEntryAt(srcDirFd, srcName, dstDirFd, dstName);
                if (large) {
                    ++seamFailures;
                    // The part written is gone again, with the space it took.
                    if (error != ENOSPC || entryExists(dst / sourcePath.lexically_relative(src)) ||
                        volume.freeBytes() < before)
                        seamFailures = 1000;
                    volume.unfill();
                }
                return error;
            };
        }
        int steps = 0;
        const Run run = copyWithSteps(
            src, dst,
            [&](const std::string&) {
                ++steps;
                if (full.throughSeam || full.options.find("nr_inodes") != std::string::npos)
                    return;
                if (steps == 5)
                    volume.fill(20000); // room for the small files, not the others
            },
            options);

        const std::string stoppedAt = run.report.writeFailedAt.lexically_relative(src).string();
        qInfo("%d files, %d copied, stopped at %s", int(expected.size()), int(run.steps.size()),
              stoppedAt.c_str());
        // The first failing write stopped the copy: a later file that would fit is not copied, so
        // that no copy with holes passes for a whole one.
        QVERIFY2(!run.completed, "the volume never filled, or the copy went on past it");
        QCOMPARE(run.report.writeError, ENOSPC);
        if (full.throughSeam)
            QCOMPARE(seamFailures, 1);
        QVERIFY(!stoppedAt.empty() && stoppedAt != ".");
        QVERIFY(run.failed.empty()); // the failure that stopped it is told as such, not as a file not copied
        QVERIFY(int(run.steps.size()) < int(expected.size()));
        QVERIFY(!entryExists(dst / stoppedAt));
        // What was copied before is there exactly; nothing else is, partial copies least of all.
        const std::set<std::string> stepped(run.steps.begin(), run.steps.end());
        QVERIFY(!stepped.count(stoppedAt));
        std::map<std::string, FileState> copiedBefore;
        for (const std::string& step : run.steps)
            copiedBefore[step] = expected.at(step);
        checkAccounted(copiedBefore, dst, run);
        for (const auto& [path, state] : snapshot(dst))
            QVERIFY2(stepped.count(path),
                     qPrintable(QString::fromStdString(path) + " copied after the stop"));
    }

    void changesBeforeTheCopy_data() {
        QTest::addColumn<QString>("row");
        for (const auto& [name, change] : changeCases())
            QTest::newRow(name.toUtf8().constData()) << name;
    }

    // The change hits an entry after the listing was read and before the copy reaches it.
    void changesBeforeTheCopy() {
        QFETCH(QString, row);
        const ChangeCase& change = changeCases().at(row);
        TempRoot dir;
        const fs::path src = dir.path() / "src";
        makeDir(src / "d");
        for (int i = 0; i < 12; ++i) {
            writeRandomFile(src / "d" / ("f" + std::to_string(i)), 20000 + i, i + 1);
            writeFile(src / ("t" + std::to_string(i)), "top " + std::to_string(i));
        }
        for (int i = 0; i < 4; ++i) {
            makeDir(src / ("s" + std::to_string(i)));
            writeFile(src / ("s" + std::to_string(i)) / "in-s", "s");
        }
        std::map<std::string, FileState> expected = snapshot(src);
        const fs::path folder = src / change.folder;

        std::string target;
        // "Not reached yet" is told by the progress steps of one copying thread.
        TreeCopyOptions oneWorker;
        oneWorker.workers = 1;
        const Run run = copyWithSteps(
            src, dir.path() / "dst",
            [&](const std::string& step) {
                const std::string stepFolder = fs::path(step).parent_path().string();
                if (!target.empty() || stepFolder != (change.folder == "." ? std::string() : change.folder))
                    return;
                target = laterEntry(folder, fs::path(step).filename().string(), change.prefix);
                if (!target.empty())
                    change.change(folder / target);
            },
            oneWorker);

        if (target.empty())
            QSKIP("this listing order left no entry to change after a copied one");
        QVERIFY(run.completed);
        const std::string changed = (fs::path(change.folder) / target).lexically_normal().string();
        // What the change made of the entry is the source now; its old self is expected no more.
        for (auto it = expected.begin(); it != expected.end();)
            it = it->first == changed || it->first.rfind(changed + "/", 0) == 0 ? expected.erase(it)
                                                                                : std::next(it);
        if (change.failsTheTarget)
            QVERIFY(run.failed.count(changed));
        else
            for (const auto& [path, state] : snapshot(src))
                if (path == changed || path.rfind(changed + "/", 0) == 0)
                    expected[path] = state;
        QCOMPARE(run.report.filesNotCopied, std::int64_t(change.failsTheTarget ? 1 : 0));
        QCOMPARE(run.report.foldersNotRead, std::int64_t(row == "folder vanished" ? 1 : 0));
        checkAccounted(expected, dir.path() / "dst", run);
        change.check(dir.path() / "dst" / changed);
    }

    // The whole source goes away after the first file: nothing crashes, the walk ends, and what was
    // not copied is reported, file by file or as the folders it was in.
    void sourceRemovedDuringTheCopy() {
        TempRoot dir;
        const fs::path src = dir.path() / "src";
        buildFillTree(src);
        for (int i = 0; i < 5; ++i)
            writeFile(src / ("top" + std::to_string(i)), "t");
        const std::map<std::string, FileState> expected = snapshot(src);
        TreeCopyOptions oneWorker; // "the first file" is that of one copying thread
        oneWorker.workers = 1;
        const Run run = copyWithSteps(
            src, dir.path() / "dst",
            [&](const std::string&) {
                if (fs::exists(src))
                    fs::remove_all(src);
            },
            oneWorker);
        QVERIFY(run.completed);
        QVERIFY(run.report.filesNotCopied + run.report.foldersNotRead > 0);
        checkAccounted(expected, dir.path() / "dst", run);
        // Only the first file made it; each of the others is reported or below a reported folder.
        int copied = 0;
        for (const auto& [path, state] : expected)
            copied += entryExists(dir.path() / "dst" / path) ? 1 : 0;
        QCOMPARE(copied, 1);
    }

    // The primitive itself, given a file that changes between its open and its copy.
    void fileChangesAfterItWasOpened_data() {
        QTest::addColumn<int>("newSize");
        QTest::addColumn<int>("copiedSize");
        QTest::newRow("grew: copied as it was when opened") << 500000 << 300000;
        QTest::newRow("shrank: copied as it is now") << 1000 << 1000;
        QTest::newRow("emptied: copied as it is now") << 0 << 0;
    }

    void fileChangesAfterItWasOpened() {
        QFETCH(int, newSize);
        QFETCH(int, copiedSize);
        TempRoot dir;
        const fs::path source = dir.path() / "source";
        writeRandomFile(source, 300000, 9);
        setMtime(source, 1500000000, 11);
        const std::string original = readFile(source);
        const int in = ::open(source.c_str(), O_RDONLY);
        QVERIFY(in >= 0);
        struct stat st;
        QCOMPARE(::fstat(in, &st), 0);
        if (newSize > 300000)
            appendBytes(source, std::size_t(newSize - 300000));
        else
            QCOMPARE(::truncate(source.c_str(), newSize), 0);
        const int dstFd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        CopyContext context;
        const int error = copyOpenFile(in, st, dstFd, "copy", 0, false, context);
        ::close(dstFd);
        ::close(in);

        QCOMPARE(error, 0);
        const std::string copied = readFile(dir.path() / "copy");
        QCOMPARE(int(copied.size()), copiedSize);
        QVERIFY(copied == original.substr(0, std::size_t(copiedSize)));
        // The date is that of the state copied: the old one for the prefix, the new one otherwise.
        const std::int64_t oldTime = std::int64_t(1500000000) * 1000000000 + 11;
        if (newSize > 300000)
            QCOMPARE(mtimeNs(dir.path() / "copy"), oldTime);
        else
            QCOMPARE(mtimeNs(dir.path() / "copy"), mtimeNs(source));
        QCOMPARE(std::int64_t(st.st_size), std::int64_t(copiedSize));
    }

    // Names that text mangles, as files and as folders, and a path longer than PATH_MAX: a backup
    // and a restore (into an empty folder and into one that changed) give back the same bytes,
    // judged by find's listing of names, kinds, bits and times.
    void hostileNamesRoundTrip() {
        TempRoot dir;
        const fs::path src = dir.path() / "src";
        makeDir(src / "files");
        makeDir(src / "folders");
        for (const std::string& name : hostileNames()) {
            writeFile(src / "files" / name, "content of " + name);
            makeDir(src / "folders" / name);
            writeFile(src / "folders" / name / name, name);
        }
        const std::vector<std::string> chain = makeDeepChain(src, 40, 120, "deep bottom"); // 4840 bytes
        const int fileCount = int(2 * hostileNames().size()) + 1;

        const fs::path backup = dir.path() / "backup";
        const Run backupRun = copyWithSteps(src, backup, {});
        QVERIFY(backupRun.completed);
        QCOMPARE(backupRun.report.filesNotCopied, std::int64_t(0));
        QCOMPARE(int(backupRun.steps.size()), fileCount);
        const std::vector<QByteArray> listing = findListing(src);
        QCOMPARE(findListing(backup), listing);
        QCOMPARE(readFileAlong(backup, chain, "bottom.txt"), std::string("deep bottom"));

        std::atomic<bool> canceled{false};
        const fs::path empty = dir.path() / "restored";
        makeDir(empty);
        const RestorePlan intoEmpty = pruneForRestore(empty, backup, canceled);
        QCOMPARE(measureMissingForRestore(backup, empty, intoEmpty, canceled).count, fileCount);
        QVERIFY(copyWithSteps(backup, empty, {}, intoEmpty.copyOptions()).report.filesNotCopied == 0);
        const std::vector<QByteArray> restored = restoredListing(backup);
        QVERIFY(restored.size() > std::size_t(fileCount));
        QCOMPARE(restoredListing(empty), restored);

        // The iCloud folder changed: a hostile name with a new time, one removed, one added.
        const fs::path icloud = dir.path() / "icloud";
        QVERIFY(copyWithSteps(src, icloud, {}).completed);
        writeFile(icloud / "files" / "two\nlines", "changed");
        setMtime(icloud / "files" / "two\nlines", 1000, 1);
        fs::remove_all(icloud / "folders" / "\xff\xfe");
        writeFile(icloud / "folders" / "new\nname\xff", "added");
        const RestorePlan plan = pruneForRestore(icloud, backup, canceled);
        QCOMPARE(measureMissingForRestore(backup, icloud, plan, canceled).count, 2);
        const Run restoreRun = copyWithSteps(backup, icloud, {}, plan.copyOptions());
        QCOMPARE(int(restoreRun.steps.size()), 2);
        QCOMPARE(restoredListing(icloud), restored);
    }
};

QTEST_GUILESS_MAIN(TreeCopyFaultsTest)
#include "TreeCopyFaults_test.moc"
