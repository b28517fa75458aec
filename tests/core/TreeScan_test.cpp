// The backup scan and the two passes of a restore: which iCloud items the pruning removes, what
// the measurement counts as missing, and that a restore repeated copies nothing.

#include "engine/FolderMeasurement.h"
#include "engine/TemporaryNames.h"
#include "engine/TreeCopy.h"
#include "engine/TreeScan.h"
#include "support/TempTree.h"

#include <QtTest>

#include <functional>
#include <map>
#include <sched.h>
#include <sys/stat.h>

using namespace stashwell;

namespace fs = std::filesystem;
using namespace fixture;

namespace {

// Both sides of a pair share this whole second, so the nanoseconds handed to setMtime alone decide
// whether two times agree. A difference of one nanosecond is then the smallest the cases can ask
// for.
constexpr std::int64_t kT = 1500000000; // a modification time, in seconds

// Each case builds ic (the iCloud folder), bk (the backup) and outside, below one root.
using PruneBuilder = std::function<void(const fs::path& ic, const fs::path& bk, const fs::path& outside)>;

// Puts a file at the same relative path into two trees, by default choice of the callers ic and
// bk, and makes the parent folders on both sides first. Sizes follow from the two texts and times
// from icNs and bkNs, so a caller sets up agreement or difference in each of them separately. The
// folders keep whatever time the building gave them.
void twin(const fs::path& ic, const fs::path& bk, const std::string& relative, const std::string& icBytes,
          const std::string& bkBytes, long icNs, long bkNs) {
    makeDir((ic / relative).parent_path());
    makeDir((bk / relative).parent_path());
    writeFile(ic / relative, icBytes);
    writeFile(bk / relative, bkBytes);
    // The times come after both writes, since writing a file moves its modification time to the
    // present.
    setMtime(ic / relative, kT, icNs);
    setMtime(bk / relative, kT, bkNs);
}

// The keys double as row names: PruneTree looks a case up by the tag of the running row, so a key
// and the row in prune_data must match letter for letter. oneWalkMeasuresAsTwo goes through the
// map itself and takes up a new case without a row. The map is built on the first call and handed
// out by reference, so iterators into it stay usable between calls.
const std::map<QString, PruneBuilder>& pruneCases() {
    static const std::map<QString, PruneBuilder> cases = {
        {"same size and time kept, content not compared",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             // Both texts are 12 bytes long and both times equal, so the content is the one
             // difference. The row expects "changed here" to survive, which would fail if the
             // pruning compared bytes.
             twin(ic, bk, "Docs/same.txt", "changed here", "the original", 123456789, 123456789);
         }},
        {"same time, another size kept for the copy to replace",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             // 37 bytes here against one in the backup. The backup's side stays at one byte
             // because prune() expects the bytes to replace to equal the number of files to
             // replace.
             twin(ic, bk, "Docs/grown.txt", std::string(37, 'g'), "x", 5, 5);
         }},
        {"a link where the backup holds a file of its size and time kept for the copy to replace",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             makeDir(ic / "Docs");
             makeDir(bk / "Docs");
             // A link's own size is the length of its target, so "y" gives 1, the same as the
             // one-byte file in the backup. With equal times as well, the kind is all that tells
             // the two apart.
             makeSymlink("y", ic / "Docs" / "kind");
             writeFile(bk / "Docs" / "kind", "x");
             setMtime(ic / "Docs" / "kind", kT, 5);
             setMtime(bk / "Docs" / "kind", kT, 5);
         }},
        {"time one nanosecond later kept for the copy to replace",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             // The file here is newer than the backup's, 2 ns against 1. It still has to be
             // replaced: a restore goes back to the backup's state and does not favour the later
             // time.
             twin(ic, bk, "Docs/later.txt", "x", "x", 2, 1);
         }},
        {"time one nanosecond earlier kept for the copy to replace",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             // The mirror of the case before, 1 ns here against 2. Together they show that times
             // are compared for equality at full nanoseconds, not by order or in whole seconds.
             twin(ic, bk, "Docs/earlier.txt", "x", "x", 1, 2);
         }},
        {"no counterpart removed",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             // Docs exists on both sides so that the folder itself stays and new.txt is judged on
             // its own. Without it in the backup, Docs would be the item removed.
             makeDir(ic / "Docs");
             makeDir(bk / "Docs");
             writeFile(ic / "Docs" / "new.txt", "made after the backup");
         }},
        {"alias removed even with a twin in the backup",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             makeDir(ic / "Docs");
             makeDir(bk / "Docs");
             // Both aliases get the same time, so the comparison that keeps an ordinary pair gives
             // no cause for removal here. The alias goes because of what it is, and the backup's
             // own alias has to remain.
             makeAliasFile(ic / "Docs" / "alias");
             makeAliasFile(bk / "Docs" / "alias");
             setMtime(ic / "Docs" / "alias", kT, 0);
             setMtime(bk / "Docs" / "alias", kT, 0);
         }},
        {"hidden items untouched",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             // None of these has a counterpart in the backup, which would be reason enough to
             // remove a visible item. visible-name shows that the protection reaches below a
             // hidden folder, whatever the names inside it look like.
             makeDir(ic / "Docs" / ".hidden-folder");
             makeDir(bk / "Docs");
             writeFile(ic / "Docs" / ".secret", "s");
             writeFile(ic / "Docs" / ".hidden-folder" / "visible-name", "v");
             writeFile(ic / ".DS_Store", "junk");
         }},
        {"folder whose counterpart is a file removed with its contents",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             // The hidden folder inside Thing does not save it. Hidden items are left alone where
             // the walk meets them one by one, but they go along when a visible folder above them
             // is removed as a whole.
             makeDir(ic / "Docs" / "Thing" / ".hidden");
             writeFile(ic / "Docs" / "Thing" / "inner.txt", "i");
             writeFile(ic / "Docs" / "Thing" / ".hidden" / "h", "h");
             makeDir(bk / "Docs");
             writeFile(bk / "Docs" / "Thing", "a file in the backup");
         }},
        {"file whose counterpart is a folder removed",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             // A pair of files with times 0 and 7 would be kept for the copy to replace. Here the
             // kinds are file and folder, so the file must be removed to make room, and the row
             // expects no replacement to be counted.
             makeDir(ic / "Docs");
             writeFile(ic / "Docs" / "Thing", "a file here");
             makeDir(bk / "Docs" / "Thing");
             setMtime(ic / "Docs" / "Thing", kT, 0);
             setMtime(bk / "Docs" / "Thing", kT, 7);
         }},
        {"file whose counterpart is a folder of the same time removed",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             makeDir(ic / "Docs");
             writeFile(ic / "Docs" / "Thing", "a file here");
             makeDir(bk / "Docs" / "Thing");
             writeFile(bk / "Docs" / "Thing" / "inside.txt", "in");
             setMtime(ic / "Docs" / "Thing", kT, 42);
             // Set last, because creating inside.txt moved the folder's own time. The case needs
             // 42 on both sides, so that an agreeing time cannot pass for an agreeing item when
             // one is a file and the other a folder.
             setMtime(bk / "Docs" / "Thing", kT, 42);
         }},
        {"link whose counterpart is a folder of the same time removed, its target kept",
         [](const fs::path& ic, const fs::path& bk, const fs::path& outside) {
             makeDir(ic / "Docs");
             makeDir(outside / "elsewhere");
             writeFile(outside / "elsewhere" / "precious", "p");
             // The target is a real folder, so a check that follows the link would see a folder on
             // both sides with equal times and keep it. Judged as a link, it is removed, and
             // precious behind it must survive.
             makeSymlink(outside.string() + "/elsewhere", ic / "Docs" / "Thing");
             makeDir(bk / "Docs" / "Thing");
             setMtime(ic / "Docs" / "Thing", kT, 42);
             setMtime(bk / "Docs" / "Thing", kT, 42);
         }},
        {"folder with a folder counterpart kept, its items judged one by one",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             // Three outcomes under one kept folder: same.txt agrees and stays, other.txt differs
             // by one nanosecond and waits for the copy, and Extra has no counterpart and goes.
             // The two levels above them show that the walk descends instead of settling the
             // matter at Kept.
             twin(ic, bk, "Docs/Kept/Deeper/same.txt", "a", "a", 5, 5);
             twin(ic, bk, "Docs/Kept/Deeper/other.txt", "a", "a", 5, 6);
             makeDir(ic / "Docs" / "Kept" / "Extra");
         }},
        {"counterpart replaces only the leading folder path",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             // ic/<ic's own path>/f.txt: the text of ic's path occurs again inside the item's path.
             twin(ic, bk, ic.relative_path().string() + "/f.txt", "f", "f", 9, 9);
         }},
        {"links removed without following them",
         [](const fs::path& ic, const fs::path& bk, const fs::path& outside) {
             // The targets lie outside both trees, so any harm done by following a link would show
             // there. Two links are met directly by the walk; the third sits in Gone, which has no
             // counterpart and is removed as a whole, a different way to reach a link.
             makeDir(outside / "target-folder");
             writeFile(outside / "target-folder" / "precious", "p");
             writeFile(outside / "target-file", "t");
             makeDir(ic / "Docs" / "Gone");
             makeDir(bk / "Docs");
             makeSymlink(outside.string() + "/target-folder", ic / "Docs" / "link-to-folder");
             makeSymlink(outside.string() + "/target-file", ic / "Docs" / "link-to-file");
             makeSymlink(outside.string() + "/target-folder", ic / "Docs" / "Gone" / "inner-link");
         }},
        {"link kept when the backup holds the same link",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             makeDir(ic / "Docs");
             makeDir(bk / "Docs");
             // The target does not exist, so a test for existence that followed links would find
             // nothing on either side. Both links have the same target, size and time and must
             // count as an agreeing pair.
             makeSymlink("nowhere", ic / "Docs" / "dangling");
             makeSymlink("nowhere", bk / "Docs" / "dangling");
             setMtime(ic / "Docs" / "dangling", kT, 3);
             setMtime(bk / "Docs" / "dangling", kT, 3);
         }},
        {"folder whose counterpart is a link to a folder removed, the link not followed",
         [](const fs::path& ic, const fs::path& bk, const fs::path& outside) {
             // The second half of the pair goes to outside instead of bk, and bk/Docs links to it.
             // Following that link would find a perfect twin of kept.txt and keep ic/Docs; seen as
             // a link, it is no folder counterpart, so ic/Docs has to go.
             twin(ic, outside, "Docs/kept.txt", "k", "k", 4, 4);
             makeSymlink(outside.string() + "/Docs", bk / "Docs");
         }},
    };
    return cases;
}

// Trees for the measurement of what is missing made in the pruning walk itself: what the backup
// holds beside, below and instead of what the pass judges.
const std::map<QString, PruneBuilder>& measureCases() {
    // Used by oneWalkMeasuresAsTwo alone, so no case carries expected numbers: the single walk is
    // held against the two passes and then against the real copy. Keys must differ from those of
    // pruneCases, as that map is searched first.
    static const std::map<QString, PruneBuilder> cases = {
        {"backup folder missing here counted whole, hidden items too",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             makeDir(ic / "Docs");
             // New is missing here, so nothing below it can be compared with a counterpart and the
             // whole branch counts. Its four files hold 2 + 3 + 1 + 4 = 10 bytes, two of them
             // hidden by their own name or by their folder's.
             makeDir(bk / "Docs" / "New" / "Sub" / ".hidden");
             writeFile(bk / "Docs" / "New" / "a", "aa");
             writeFile(bk / "Docs" / "New" / ".h", "hhh");
             writeFile(bk / "Docs" / "New" / "Sub" / "b", "b");
             writeFile(bk / "Docs" / "New" / "Sub" / ".hidden" / "c", "cccc");
         }},
        {"hidden folder of both counted against its counterpart",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             // The pruning has nothing to remove in a hidden folder, yet a walk that also measures
             // must enter it. present agrees and adds nothing; missing and Deeper/d add 2 + 1
             // bytes.
             twin(ic, bk, "Docs/.cache/present", "p", "p", 1, 1);
             writeFile(bk / "Docs" / ".cache" / "missing", "mm");
             makeDir(bk / "Docs" / ".cache" / "Deeper");
             writeFile(bk / "Docs" / ".cache" / "Deeper" / "d", "d");
         }},
        {"hidden file here where the backup holds a folder: its contents missing",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             makeDir(ic / "Docs");
             // Being hidden, this file is not cleared away by the pruning, so it still stands
             // where the backup has a folder when the missing files are counted.
             writeFile(ic / "Docs" / ".x", "a hidden file");
             makeDir(bk / "Docs" / ".x");
             writeFile(bk / "Docs" / ".x" / "y", "yy");
         }},
        {"alias here removed: the backup's plain twin counted, its alias twin not",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             makeDir(ic / "Docs");
             makeDir(bk / "Docs");
             // Both aliases here are removed, which leaves both places empty. The backup's plain
             // file is then missing and counts; the backup's alias does not, since alias files are
             // no part of what a copy brings back.
             makeAliasFile(ic / "Docs" / "plain twin");
             writeFile(bk / "Docs" / "plain twin", "not an alias, but for its name");
             makeAliasFile(ic / "Docs" / "alias twin");
             makeAliasFile(bk / "Docs" / "alias twin");
             for (const char* name : {"plain twin", "alias twin"}) {
                 setMtime(ic / "Docs" / name, kT, 0);
                 setMtime(bk / "Docs" / name, kT, 0);
             }
         }},
        {"alias of the backup with another time: the file here removed, nothing counted",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             makeDir(ic / "Docs");
             makeDir(bk / "Docs");
             // With a plain file in the backup, times 1 and 2 would mean kept and replaced. An
             // alias there is never copied, so a file kept for replacement would stay for good; it
             // is removed instead.
             writeFile(ic / "Docs" / "thing", "a plain file");
             makeAliasFile(bk / "Docs" / "thing");
             setMtime(ic / "Docs" / "thing", kT, 1);
             setMtime(bk / "Docs" / "thing", kT, 2);
         }},
        {".DS_Store files never counted",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             makeDir(ic / "Docs");
             // Sub exists in the backup alone, so the junk files lie in three different positions:
             // at the root, in a folder both sides have, and in a folder counted whole. The
             // one-byte file kept is all there is to count.
             makeDir(bk / "Docs" / "Sub");
             writeFile(bk / "Docs" / ".DS_Store", "junk");
             writeFile(bk / ".DS_Store", "junk");
             writeFile(bk / "Docs" / "Sub" / ".DS_Store", "junk");
             writeFile(bk / "Docs" / "Sub" / "kept", "k");
         }},
        {"links of the backup counted with their own size, a dangling one here counts as there",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             makeDir(ic / "Docs");
             makeDir(bk / "Docs");
             // This link counts with 14 bytes, the length of "somewhere/else". Its target does not
             // exist, so a size taken by following it could not be had.
             makeSymlink("somewhere/else", bk / "Docs" / "missing link");
             makeSymlink("nowhere", bk / "Docs" / "dangling");
             makeSymlink("nowhere", ic / "Docs" / "dangling");
             setMtime(ic / "Docs" / "dangling", kT, 3);
             setMtime(bk / "Docs" / "dangling", kT, 3);
         }},
        {"a fifo here where the backup holds a file, and one where it holds a folder",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             makeDir(ic / "Docs");
             // A fifo is neither file, link nor folder, so it agrees with nothing the backup
             // holds. One stands in the way of a single file, the other in the way of a folder
             // with a further folder inside.
             makeFifo(ic / "Docs" / "was a file");
             makeFifo(ic / "Docs" / "was a folder");
             makeDir(bk / "Docs" / "was a folder" / "Deeper");
             writeFile(bk / "Docs" / "was a file", "f");
             writeFile(bk / "Docs" / "was a folder" / "in", "in");
             writeFile(bk / "Docs" / "was a folder" / "Deeper" / "d", "ddd");
         }},
        {"a link here where the backup holds a file of another time, a file where it holds a link",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             makeDir(ic / "Docs");
             makeDir(bk / "Docs");
             // The two mismatches of kind between link and file, one each way. The first pair also
             // differs in time, 1 against 2; the second has equal times, so there the time gives
             // no hint that the items differ.
             makeSymlink("elsewhere", ic / "Docs" / "was a file");
             writeFile(bk / "Docs" / "was a file", "the file");
             writeFile(ic / "Docs" / "was a link", "a file now");
             makeSymlink("target", bk / "Docs" / "was a link");
             setMtime(ic / "Docs" / "was a file", kT, 1);
             setMtime(bk / "Docs" / "was a file", kT, 2);
             setMtime(ic / "Docs" / "was a link", kT, 3);
             setMtime(bk / "Docs" / "was a link", kT, 3);
         }},
        {"many folders, shared among walks",
         [](const fs::path& ic, const fs::path& bk, const fs::path&) {
             // For a folder with files of f, f + 1 and f + 2 bytes, the remainder of f by 3 says
             // how much of it is here and the parity of f whether the files here have the backup's
             // time. Folder 3 is whole with equal times: nothing to copy. Folder 4 lacks f1, and
             // its f0 and f2 have another time: three files, 5 + 4 + 6 bytes. Folder 5 is absent:
             // three files again.
             for (int f = 0; f < 90; ++f) {
                 const std::string folder = "C" + std::to_string(f);
                 for (int i = 0; i < 3; ++i) {
                     const std::string file = folder + "/Sub/f" + std::to_string(i);
                     makeDir((bk / file).parent_path());
                     // Sizes vary with folder and file, so a file counted in place of another
                     // shows in the byte total even when the number of files is right. The very
                     // first file, f0 of C0, is empty.
                     writeFile(bk / file, std::string(std::size_t(f + i), 'x'));
                     setMtime(bk / file, kT, 0);
                 }
                 // A third of them here whole, a third in part, a third not at all.
                 if (f % 3 == 2)
                     continue;
                 // Files of every folder that reaches this point are written with the backup's
                 // size, so the time set below alone decides between agreeing and being replaced.
                 makeDir(ic / folder / "Sub");
                 for (int i = 0; i < 3; ++i) {
                     if (f % 3 == 1 && i == 1)
                         continue;
                     const std::string file = folder + "/Sub/f" + std::to_string(i);
                     writeFile(ic / file, std::string(std::size_t(f + i), 'x'));
                     setMtime(ic / file, kT, f % 2 ? 0 : 5);
                 }
                 // Without a counterpart in the backup, this gives the pruning something to remove
                 // in each folder that exists here, so that removing and measuring go on side by
                 // side.
                 writeFile(ic / folder / "stray", "s");
             }
         }},
    };
    return cases;
}

// findListing without the folders' times, which a removal inside them sets to its own moment.
std::vector<QByteArray> listingWithoutFolderTimes(const fs::path& root) {
    std::vector<QByteArray> lines = findListing(root);
    for (QByteArray& line : lines) {
        // Fields are counted from the end because a name may itself hold spaces, as "was a folder"
        // does. A line whose fourth field from the end is "d" loses its last two fields; other
        // lines stay whole. The size test keeps a short line from being read at a negative index.
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 4 && fields.at(fields.size() - 4) == "d")
            line = fields.mid(0, fields.size() - 2).join(' ');
    }
    return lines;
}

// Replaces "{ic}" by the text of ic's path without its leading "/".
QString expand(QString path, const fs::path& ic) {
    // The parameter is a copy, so the row's own text stays as it was. With ic at /tmp/r/ic,
    // "ic/{ic}/f.txt" becomes "ic/tmp/r/ic/f.txt"; a text without the mark comes back unchanged.
    return path.replace("{ic}", QString::fromStdString(ic.relative_path().string()));
}

// Everything below root as find sees it: names, types, modes, sizes, the three times to the
// nanosecond, inode numbers and link targets. A dry run must leave every one of them as it was.
QByteArray fullListing(const fs::path& root) {
    // Changing into root first makes the printed paths relative to it. Sorting in the C locale
    // gives the lines an order that depends neither on how the folders are read nor on the user's
    // language, so two listings can be compared as plain bytes.
    const ProcessResult found =
        run("sh", {"-c", "cd " + QString::fromStdString(root.string()) +
                             " && find . -printf '%P %y %m %s %T@ %C@ %A@ %i %l\\n' | LC_ALL=C sort"});
    return found.out;
}

// The walks promise no order for the paths they name, so tests sort both sides before comparing
// them.
QStringList sortedTexts(const std::vector<fs::path>& paths) {
    QStringList texts;
    for (const fs::path& path : paths)
        texts << QString::fromStdString(path.string());
    texts.sort();
    return texts;
}

// The iCloud folder, the backup and a folder outside both, built as the current row's case says.
struct PruneTree {
    // Runs after the members below have been set, so the three paths are ready. The folders are
    // made here so that a case can rely on them even if it fills just one. An unknown row name
    // makes at() throw, which means this type works only inside a test whose rows come from
    // prune_data.
    PruneTree() {
        makeDir(ic);
        makeDir(bk);
        makeDir(outside);
        pruneCases().at(QString::fromUtf8(QTest::currentDataTag()))(ic, bk, outside);
    }
    // Must stay the first member: members are set in the order of their declaration, and the three
    // paths below are derived from dir.path().
    TempRoot dir;
    const fs::path ic = dir.path() / "ic";
    const fs::path bk = dir.path() / "bk";
    const fs::path outside = dir.path() / "outside";
};
} // namespace

// reported and bytes are gathered from the copy's callback, not from the trees afterwards, so they
// can be held against what a preview or a measurement announced. completed is the copy's own
// return value.
struct CopyOutcome {
    int reported = 0;
    std::uint64_t bytes = 0;
    bool completed = false;
};

// Runs a copy that nobody stops and adds up what it reports, one call of the callback per item
// copied. With the default options it serves as the backup itself; a restore passes
// plan.copyOptions(), through which the copy learns what the pruning kept for it to replace.
static CopyOutcome copyAll(const fs::path& source, const fs::path& destination,
                           const TreeCopyOptions& options = {}) {
    std::atomic<bool> stop{false};
    CopyOutcome outcome;
    outcome.completed = copyDirectoryTree(
        source, destination, stop,
        [&outcome](const fs::path&, std::uint64_t size) {
            ++outcome.reported;
            outcome.bytes += size;
        },
        nullptr, options);
    return outcome;
}

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows. The class has no members, and a test that needs trees builds them in a
// temporary folder of its own, so the tests can run singly and in any order.
class TreeScanTest : public QObject {
    Q_OBJECT

private slots:
    // What a copy takes of its volume: every file rounded up to whole blocks, a block for each
    // folder made; for a restore only what is missing in the iCloud folder.
    void blocksTheCopyTakes_data() {
        // The column type must be the one QFETCH names in the test, which is why the values are
        // wrapped in qulonglong.
        QTest::addColumn<qulonglong>("block");
        QTest::newRow("4 KiB blocks") << qulonglong(4096);
        QTest::newRow("1 KiB blocks") << qulonglong(1024);
        QTest::newRow("64 KiB blocks") << qulonglong(65536);
    }

    void blocksTheCopyTakes() {
        QFETCH(qulonglong, block);
        // Integer division rounds down, so adding block - 1 first rounds up to whole blocks. With
        // 4096, a size of 4096 stays 4096, 4097 becomes 8192, and 0 stays 0: an empty file takes
        // no block.
        const auto blocks = [block](std::uint64_t size) { return (size + block - 1) / block * block; };
        TempRoot dir;
        const fs::path ic = dir.path() / "ic";
        makeDir(ic / "a" / "b");
        // The sizes sit on the edges of the rounding: nothing, one byte, exactly 4 KiB and one
        // byte more. With 4 KiB blocks the files take 0 + 1 + 1 + 2 + 1 blocks and the three
        // folders one each, 8 blocks or 32768 bytes in all.
        const std::vector<std::pair<fs::path, std::size_t>> files = {{ic / "empty", 0},
                                                                     {ic / "one", 1},
                                                                     {ic / "a" / "page", 4096},
                                                                     {ic / "a" / "more", 4097},
                                                                     {ic / "a" / "b" / "s", 100}};
        std::uint64_t bytes = 0, expected = 3 * block; // ic, a, b
        for (const auto& [path, size] : files) {
            // The expected sums are built from the same list that writes the files, so a file
            // added to it needs no other change, as long as its folder exists.
            writeFile(path, std::string(size, 'x'));
            bytes += size;
            expected += blocks(size);
        }
        std::atomic<bool> canceled{false};
        const ScanTotals scan = scanTreeForBackup(ic, canceled, block);
        QCOMPARE(scan.count, int(files.size()));
        QCOMPARE(scan.size, bytes); // the logical bytes, as before
        QCOMPARE(scan.allocated, expected);

        // The iCloud folder holds ic and a with one file: missing are b with its file and the rest.
        const fs::path icloud = dir.path() / "icloud";
        makeDir(icloud / "a");
        // Four bytes here against 4096 in the source. The measurement gets an empty plan and asks
        // just whether something is there, so page is not missing despite its other size.
        writeFile(icloud / "a" / "page", "held");
        const ScanTotals missing = measureMissingForRestore(ic, icloud, RestorePlan{}, canceled, block);
        QCOMPARE(missing.count, int(files.size()) - 1);
        // Taken off are the two folders already there, ic and a, and the blocks of page. With 4
        // KiB blocks that leaves 8 - 2 - 1 = 5: one for folder b, none for empty, one for one, two
        // for more and one for s.
        QCOMPARE(missing.allocated, expected - 2 * block - blocks(4096));
    }

    void backupScanCountsAsTheMeasurement() {
        TempRoot dir;
        buildStandardTree(dir.path());
        std::atomic<bool> canceled{false};
        // The scan is held against the fixture's known totals first and against FolderMeasurement
        // second. Agreement of the two counters alone would not show an error they share.
        const ScanTotals totals = scanTreeForBackup(dir.path(), canceled);
        QCOMPARE(totals.count, kStandardTreeFiles);
        QCOMPARE(totals.size, kStandardTreeBytes);
        const MeasurementResult measured = FolderMeasurement::measure(dir.path());
        QCOMPARE(totals.count, measured.totalFilesCount);
        QCOMPARE(totals.size, measured.totalSize);
    }

    void canceledScansDoNothing() {
        TempRoot dir;
        buildStandardTree(dir.path() / "ic");
        // Set before the first call, so each function must notice the flag at its start. The
        // totals have to be zero, not a partial count.
        std::atomic<bool> canceled{true};
        const ScanTotals scan = scanTreeForBackup(dir.path() / "ic", canceled);
        QCOMPARE(scan.count, 0);
        QCOMPARE(scan.size, std::uint64_t(0));
        const ScanTotals missing =
            measureMissingForRestore(dir.path() / "ic", dir.path() / "empty", RestorePlan{}, canceled);
        QCOMPARE(missing.count, 0);
        QCOMPARE(missing.size, std::uint64_t(0));
        const std::vector<QByteArray> before = findListing(dir.path() / "ic");
        // The empty backup is created only now, after the measurement ran without it. Against an
        // empty backup each visible item would lack a counterpart, so a pruning that overlooked
        // the flag would clear the tree and the listing would differ.
        makeDir(dir.path() / "empty");
        const RestorePlan plan = pruneForRestore(dir.path() / "ic", dir.path() / "empty", canceled);
        QCOMPARE(findListing(dir.path() / "ic"), before);
        QCOMPARE(plan.replacing.count, 0);
    }

    void prune_data() {
        // Entries are paths below the temporary root, so a row can also watch bk and outside.
        // "path=text" in kept asks for the content as well, a bare path for existence alone. gone
        // names each removed item once at its top, such as ic/Docs/Gone without the link inside
        // it; dryRunChangesNothing compares that list in full, so it has to be complete and start
        // with "ic/".
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QStringList>("gone");
        QTest::addColumn<int>("replacing"); // files kept for the copy to replace
        QTest::newRow("same size and time kept, content not compared")
            << QStringList{"ic/Docs/same.txt=changed here"} << QStringList{} << 0;
        QTest::newRow("same time, another size kept for the copy to replace")
            << QStringList{"ic/Docs/grown.txt"} << QStringList{} << 1;
        QTest::newRow(
            "a link where the backup holds a file of its size and time kept for the copy to replace")
            << QStringList{"ic/Docs/kind"} << QStringList{} << 1;
        QTest::newRow("time one nanosecond later kept for the copy to replace")
            << QStringList{"ic/Docs/later.txt=x"} << QStringList{} << 1;
        QTest::newRow("time one nanosecond earlier kept for the copy to replace")
            << QStringList{"ic/Docs/earlier.txt=x"} << QStringList{} << 1;
        QTest::newRow("no counterpart removed")
            << QStringList{"ic/Docs"} << QStringList{"ic/Docs/new.txt"} << 0;
        // The backup's alias is listed as kept because the pruning may change one side alone: what
        // it removes lies in the iCloud folder.
        QTest::newRow("alias removed even with a twin in the backup")
            << QStringList{"bk/Docs/alias"} << QStringList{"ic/Docs/alias"} << 0;
        QTest::newRow("hidden items untouched")
            << QStringList{"ic/Docs/.secret=s", "ic/Docs/.hidden-folder/visible-name=v", "ic/.DS_Store=junk"}
            << QStringList{} << 0;
        QTest::newRow("folder whose counterpart is a file removed with its contents")
            << QStringList{"ic/Docs", "bk/Docs/Thing"} << QStringList{"ic/Docs/Thing"} << 0;
        QTest::newRow("file whose counterpart is a folder removed")
            << QStringList{"ic/Docs", "bk/Docs/Thing"} << QStringList{"ic/Docs/Thing"} << 0;
        QTest::newRow("file whose counterpart is a folder of the same time removed")
            << QStringList{"ic/Docs", "bk/Docs/Thing/inside.txt"} << QStringList{"ic/Docs/Thing"} << 0;
        QTest::newRow("link whose counterpart is a folder of the same time removed, its target kept")
            << QStringList{"ic/Docs", "outside/elsewhere/precious=p"} << QStringList{"ic/Docs/Thing"} << 0;
        // The one replacement is other.txt. It is still there after the pruning, since a file kept
        // for the copy is replaced by the copy and not deleted beforehand.
        QTest::newRow("folder with a folder counterpart kept, its items judged one by one")
            << QStringList{"ic/Docs/Kept/Deeper/same.txt=a", "ic/Docs/Kept/Deeper/other.txt"}
            << QStringList{"ic/Docs/Kept/Extra"} << 1;
        // With ic at /tmp/r/ic the item is /tmp/r/ic/tmp/r/ic/f.txt. Swapping each "/tmp/r/ic" for
        // the backup's path would look for /tmp/r/bk/tmp/r/bk/f.txt, find nothing and remove the
        // file; swapping the leading part alone finds the twin.
        QTest::newRow("counterpart replaces only the leading folder path")
            << QStringList{"ic/{ic}/f.txt=f"} << QStringList{} << 0;
        QTest::newRow("links removed without following them")
            << QStringList{"ic/Docs", "outside/target-folder/precious=p", "outside/target-file=t"}
            << QStringList{"ic/Docs/link-to-folder", "ic/Docs/link-to-file", "ic/Docs/Gone"} << 0;
        QTest::newRow("link kept when the backup holds the same link")
            << QStringList{"ic/Docs/dangling"} << QStringList{} << 0;
        // The backup holds a link there, which the copy brings back; what it points to is not the
        // backup's and is neither read nor touched.
        QTest::newRow("folder whose counterpart is a link to a folder removed, the link not followed")
            << QStringList{"outside/Docs/kept.txt=k", "bk/Docs"} << QStringList{"ic/Docs"} << 0;
    }

    void prune() {
        QFETCH(QStringList, kept);
        QFETCH(QStringList, gone);
        QFETCH(int, replacing);
        // Built from the row's name, so it needs no argument. The tree is const, but that guards
        // just the paths: the pruning below does change the files.
        const PruneTree tree;
        const TempRoot& dir = tree.dir;
        const fs::path& ic = tree.ic;
        const fs::path& bk = tree.bk;

        std::atomic<bool> canceled{false};
        const RestorePlan plan = pruneForRestore(ic, bk, canceled);
        QCOMPARE(plan.replacing.count, replacing);
        QCOMPARE(plan.replacing.size, std::uint64_t(replacing)); // each counterpart holds one byte
        QCOMPARE(plan.left.itemsLeftInPlace, std::int64_t(0));

        for (const QString& entry : kept) {
            // The part before "=" is the path and the part after it, if there is one, the expected
            // content. A text with a second "=" would give three parts and skip the content check,
            // so rows must not use one.
            const QStringList parts = expand(entry, ic).split('=');
            const fs::path path = dir.path() / parts.at(0).toStdString();
            // The check has to see the entry itself and not what it points to, as one row expects
            // a dangling link to be kept.
            QVERIFY2(entryExists(path), qPrintable(parts.at(0) + " was removed"));
            if (parts.size() == 2)
                QCOMPARE(QString::fromStdString(readFile(path)), parts.at(1));
        }
        // Checked after the pruning alone, before any copy, because the copy may put the backup's
        // version at the same path.
        for (const QString& entry : gone)
            QVERIFY2(!entryExists(dir.path() / expand(entry, ic).toStdString()),
                     qPrintable(entry + " is still there"));
    }

    // The preview of each pruning case: nothing at all changes (names, sizes, times, inodes), it names
    // what the pass then removes, and it counts what the copy then brings back.
    void dryRunChangesNothing_data() { prune_data(); }

    void dryRunChangesNothing() {
        QFETCH(QStringList, gone);
        const PruneTree tree;
        const TempRoot& dir = tree.dir;
        const fs::path& ic = tree.ic;
        const fs::path& bk = tree.bk;
        // Read times older than any change, so that a read of a file shows in its read time; the
        // listing itself reads the folders, whose read times move once then.
        run("sh", {"-c", "find " + QString::fromStdString(dir.path().string()) +
                             " ! -type d -exec touch -h -a -d @1000 {} +"});
        fullListing(dir.path());

        const QByteArray before = fullListing(dir.path());
        std::atomic<bool> canceled{false};
        // The preview must come before the real pruning, which would take away what the preview is
        // meant to find. Both full listings enclose this one call.
        const RestorePreview preview = previewRestore(ic, bk, canceled);
        QCOMPARE(fullListing(dir.path()), before);

        QStringList expectedGone;
        // Cuts the three characters "ic/", as the preview names items relative to the iCloud
        // folder: "ic/Docs/new.txt" becomes "Docs/new.txt".
        for (const QString& entry : gone)
            expectedGone << expand(entry, ic).mid(3); // below ic
        expectedGone.sort();
        QCOMPARE(sortedTexts(preview.removed.paths), expectedGone);
        QCOMPARE(preview.removed.count, std::int64_t(gone.size()));

        // The restore itself: what it copies is what the preview counted.
        const RestorePlan plan = pruneForRestore(ic, bk, canceled);
        // Keeps the order of a real restore: prune, measure, copy. The totals are not needed here,
        // since the copy's own report is what the preview is compared with.
        measureMissingForRestore(bk, ic, plan, canceled);
        const CopyOutcome copied = copyAll(bk, ic, plan.copyOptions());
        QCOMPARE(preview.copied.count, copied.reported);
        QCOMPARE(preview.copied.size, copied.bytes);
        // Paths and count agree because these cases are small. Beyond kPreviewPathsKept the list
        // would stop growing while the count went on.
        QCOMPARE(preview.copiedPaths.size(), std::size_t(copied.reported));
        // The answer must be yes only if both halves are empty. A case that just replaces a file
        // removes nothing, yet it is a change.
        QCOMPARE(preview.nothingChanges(), gone.isEmpty() && copied.reported == 0);
    }

    // The pruning walk that measures as it goes leaves the same tree and counts the same as the
    // pruning pass followed by the measurement, with one walker and with several.
    void oneWalkMeasuresAsTwo_data() {
        // The bare name travels in a column because the tag of every second row ends in ", one
        // walker" and would not be found in the maps.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("oneWalker");
        for (const auto* cases : {&pruneCases(), &measureCases()})
            for (const auto& entry : *cases) {
                QTest::newRow(entry.first.toUtf8().constData()) << entry.first << false;
                QTest::newRow((entry.first + ", one walker").toUtf8().constData()) << entry.first << true;
            }
    }

    void oneWalkMeasuresAsTwo() {
        QFETCH(QString, name);
        QFETCH(bool, oneWalker);
        TempRoot dir;
        const fs::path two = dir.path() / "two";
        const fs::path one = dir.path() / "one";
        makeDir(two / "ic");
        makeDir(two / "bk");
        makeDir(two / "outside");
        // The test is handed names from either map, so the second is asked when the first does not
        // know the name. Both maps have the same type, and so have the iterators.
        const auto found = pruneCases().count(name) ? pruneCases().find(name) : measureCases().find(name);
        found->second(two / "ic", two / "bk", two / "outside");
        // Copying the built tree, instead of building the case twice, gives both trees the same
        // times even where a case sets none, and the same link targets, which hold absolute paths.
        // The folder one must not exist yet, or cp would place the copy inside it.
        QCOMPARE(run("cp", {"-a", arg(two), arg(one)}).exitCode, 0);

        // The walks take as many threads as this thread may run on processors.
        cpu_set_t allowed;
        QCOMPARE(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
        // A failing QCOMPARE returns from the test at once, so the old set of processors is put
        // back by a destructor and not by a last statement. Otherwise the tests that follow on
        // this thread would stay tied to one processor. It refers to allowed and is declared after
        // it, so it is destroyed first.
        struct Restored {
            cpu_set_t& set;
            ~Restored() { ::sched_setaffinity(0, sizeof set, &set); }
        } restored{allowed};
        if (oneWalker) {
            cpu_set_t single;
            CPU_ZERO(&single);
            // Takes the first processor this thread is allowed to use. Naming a fixed one could
            // fail where the process is confined to others. New threads inherit the set of the
            // thread that starts them.
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &allowed)) {
                    CPU_SET(cpu, &single);
                    break;
                }
            QCOMPARE(::sched_setaffinity(0, sizeof single, &single), 0);
        }

        std::atomic<bool> canceled{false};
        const std::uint64_t block = 4096;
        // The tree two goes through the separate passes. The measurement needs the plan, because
        // files kept for replacement are still in place and would pass for present without it.
        const RestorePlan plan = pruneForRestore(two / "ic", two / "bk", canceled);
        const ScanTotals measured = measureMissingForRestore(two / "bk", two / "ic", plan, canceled, block);
        const RestorePlan walked = pruneAndMeasureForRestore(one / "ic", one / "bk", canceled, block);

        // Folder times are left out because the removals happen at different moments in the two
        // trees. The rest of the listing must agree line by line.
        QCOMPARE(listingWithoutFolderTimes(one / "ic"), listingWithoutFolderTimes(two / "ic"));
        QCOMPARE(walked.missing.count, measured.count);
        QCOMPARE(walked.missing.size, measured.size);
        QCOMPARE(walked.missing.allocated, measured.allocated);
        QCOMPARE(walked.replacing.count, plan.replacing.count);
        QCOMPARE(walked.left.itemsLeftInPlace, plan.left.itemsLeftInPlace);
        // And it is what the copy then brings back.
        const CopyOutcome copied = copyAll(one / "bk", one / "ic", walked.copyOptions());
        QCOMPARE(copied.reported, walked.missing.count);
        QCOMPARE(copied.bytes, walked.missing.size);
    }

    // A preview keeps the first few hundred paths of each kind, and counts all.
    void previewKeepsTheFirstPaths() {
        TempRoot dir;
        const fs::path ic = dir.path() / "ic";
        const fs::path bk = dir.path() / "bk";
        makeDir(ic / "Docs");
        makeDir(bk / "Docs");
        // Derived from the limit, so the test still exceeds it if the limit changes.
        const int many = int(kPreviewPathsKept) + 17;
        for (int i = 0; i < many; ++i) {
            // One file to remove and one to copy per round, so both lists of the preview run over
            // the limit. The copied ones hold two bytes, which keeps the byte total distinct from
            // the count.
            writeFile(ic / "Docs" / ("stray" + std::to_string(i)), "s");
            writeFile(bk / "Docs" / ("back" + std::to_string(i)), "bb");
        }
        std::atomic<bool> canceled{false};
        const RestorePreview preview = previewRestore(ic, bk, canceled);
        QCOMPARE(preview.removed.count, std::int64_t(many));
        QCOMPARE(preview.removed.paths.size(), kPreviewPathsKept);
        // Asks for the prefix alone, as which of the files comes first is left open. The prefix
        // also shows that the path is relative to the iCloud folder.
        QVERIFY(preview.removed.paths.front().string().starts_with("Docs/stray"));
        QCOMPARE(preview.copied.count, many);
        QCOMPARE(preview.copied.size, std::uint64_t(2 * many));
        QCOMPARE(preview.copiedPaths.size(), kPreviewPathsKept);
        QVERIFY(preview.copiedPaths.front().string().starts_with("Docs/back"));
        QVERIFY(entryExists(ic / "Docs" / "stray0"));
    }

    // A restore leaves hidden items as they are, and names those that then differ from the backup:
    // present here only, or of another kind, size or time, at any depth below a hidden name; a folder
    // once. Not among them: what the copy brings back, what no backup holds (".DS_Store", alias
    // files, fifos), what goes with a removed folder, a file where the backup holds a folder (the
    // copy reports it as left in place) and what a killed restore left, which goes. The preview and
    // the restore say the same, and the restore leaves each item named as it was.
    void hiddenItemsThatDifferAreNamed() {
        TempRoot dir;
        const fs::path ic = dir.path() / "ic";
        const fs::path bk = dir.path() / "bk";
        // One hidden pair that agrees and must not be named, then one that differs in size alone,
        // 5 bytes against 3, and one that differs in time alone, by a nanosecond.
        twin(ic, bk, "Docs/.same", "same", "same", 1, 1);
        twin(ic, bk, "Docs/.size", "grown", "old", 1, 1);
        twin(ic, bk, "Docs/.time", "t", "t", 1, 2);
        writeFile(ic / "Docs" / ".only-here", "here");
        // The name has the shape of a temporary one but was not made with the key used below. It
        // must be named and kept as the user's file, while leftover further down has to go.
        writeFile(ic / "Docs" / ".draft.stashwell-x7k2p9", "the user's, shaped like a temporary name");
        writeFile(bk / "Docs" / ".only-there", "there");
        twin(ic, bk, "Docs/.dir/inner-changed", "c", "c", 1, 2);
        twin(ic, bk, "Docs/.dir/inner-same", "s", "s", 1, 1);
        writeFile(ic / "Docs" / ".dir" / ".DS_Store", "junk");
        makeDir(bk / "Docs" / ".dir" / "sub");
        // sub exists on both sides, so the walk goes into it and names the file inside by its full
        // path. .folder-only-here has no counterpart and is named once, without a and b.
        makeDir(ic / "Docs" / ".dir" / "sub");
        writeFile(ic / "Docs" / ".dir" / "sub" / "deep-only-here", "d");
        makeDir(ic / "Docs" / ".folder-only-here");
        writeFile(ic / "Docs" / ".folder-only-here" / "a", "a");
        writeFile(ic / "Docs" / ".folder-only-here" / "b", "b");
        makeDir(ic / "Docs" / ".folder-vs-file");
        writeFile(bk / "Docs" / ".folder-vs-file", "a file in the backup");
        // The one mismatch of kind missing from the expected list: the copy, which finds a file
        // where it needs a folder, reports this one itself.
        writeFile(ic / "Docs" / ".file-vs-folder", "a file here");
        makeDir(bk / "Docs" / ".file-vs-folder");
        writeFile(bk / "Docs" / ".file-vs-folder" / "inside", "i");
        // Link and file both have size 1 and the same time, so the item can be named for its kind
        // alone.
        makeSymlink("x", ic / "Docs" / ".link-vs-file");
        writeFile(bk / "Docs" / ".link-vs-file", "y");
        setMtime(ic / "Docs" / ".link-vs-file", kT, 3);
        setMtime(bk / "Docs" / ".link-vs-file", kT, 3);
        makeAliasFile(ic / "Docs" / ".alias");
        QCOMPARE(::mkfifo((ic / "Docs" / ".fifo").c_str(), 0600), 0);
        writeFile(ic / ".DS_Store", "junk");
        // Has no counterpart, so it is removed with the hidden file in it. Naming that file as
        // left in place would be untrue after the restore.
        makeDir(ic / "Gone");
        writeFile(ic / "Gone" / ".inside-a-removed-folder", "g");
        // Present on both sides, so it stays and is entered. This shows that hidden items are also
        // found below visible folders.
        makeDir(bk / "Visible");
        makeDir(ic / "Visible");
        writeFile(ic / "Visible" / ".inner-only-here", "v");
        // The leftover's name is made with this key, and the same key goes to the preview and to
        // the restore. That is how they tell it from the user's .draft file. The fixed seed
        // repeats the same random sequence on each run.
        const TemporaryKey key{11, 13};
        std::minstd_rand random(3);
        const std::string leftover = temporaryName(".settings", key, random);
        writeFile(ic / "Docs" / ".dir" / leftover, "what a killed restore left");
        // Must be written in sorted order, as it is compared with the output of sortedTexts.
        const QStringList expected{"Docs/.dir/inner-changed",
                                   "Docs/.dir/sub/deep-only-here",
                                   "Docs/.draft.stashwell-x7k2p9",
                                   "Docs/.folder-only-here",
                                   "Docs/.folder-vs-file",
                                   "Docs/.link-vs-file",
                                   "Docs/.only-here",
                                   "Docs/.size",
                                   "Docs/.time",
                                   "Visible/.inner-only-here"};

        std::atomic<bool> canceled{false};
        const RestorePreview preview = previewRestore(ic, bk, canceled, 4096, {}, key);
        QCOMPARE(sortedTexts(preview.hidden.paths), expected);
        QCOMPARE(preview.hidden.count, std::int64_t(expected.size()));
        // The preview recognises the leftover, since it does not name it, but removing it is left
        // to the restore.
        QVERIFY(entryExists(ic / "Docs" / ".dir" / leftover));

        fullListing(ic / "Docs"); // the folders' read times move once, by the listing itself
        const QByteArray before = fullListing(ic / "Docs");
        PruneOptions options;
        options.temporaryKey = key;
        const RestorePlan plan = pruneAndMeasureForRestore(ic, bk, canceled, 4096, options);
        std::vector<fs::path> named;
        // The plan names full paths, the preview paths below ic. Turning them into relative ones
        // lets both be compared with the same list; lexically_relative works on the text alone and
        // does not touch the disk.
        for (const fs::path& path : plan.hidden.paths)
            named.push_back(path.lexically_relative(ic));
        QCOMPARE(sortedTexts(named), expected);
        std::atomic<bool> stop{false};
        TreeCopyReport report;
        // Called directly and not through copyAll, which passes no report and so could not show
        // what was left in place.
        QVERIFY(copyDirectoryTree(
            bk, ic, stop, [](const fs::path&, std::uint64_t) {}, &report, plan.copyOptions()));
        QCOMPARE(report.leftInPlace, std::vector<fs::path>{ic / "Docs" / ".file-vs-folder"});
        // Leaving hidden items as they are applies to what exists here. A hidden file that is
        // missing is brought back like any other.
        QCOMPARE(readFile(ic / "Docs" / ".only-there"), std::string("there"));
        QVERIFY(!entryExists(ic / "Docs" / ".dir" / leftover));
        QVERIFY(!entryExists(ic / "Gone"));
        // Each item named is as it was, with all it holds.
        const QByteArray after = fullListing(ic / "Docs");
        for (const QByteArray& line : before.split('\n')) {
            // A line starts with the path below ic/Docs, up to the first space, so names in this
            // test must have no spaces. "Docs/" in front makes it comparable with the expected
            // paths. The "/" in the second comparison limits it to items inside a named folder,
            // such as .folder-only-here/a, and keeps longer names with the same beginning out.
            const QByteArray item = "Docs/" + line.left(line.indexOf(' '));
            for (const QString& path : expected)
                if (item == path.toUtf8() || item.startsWith(path.toUtf8() + '/'))
                    QVERIFY2(after.contains(line), line.constData());
        }
        QCOMPARE(readFile(ic / "Docs" / ".size"), std::string("grown"));
    }

    // What the backup holds that the iCloud folder lacks: by lstat (a dangling link counts as
    // there), ".DS_Store" and alias files never, a ".DS_Store" folder's files when missing.
    void measureMissing() {
        TempRoot dir;
        const fs::path ic = dir.path() / "ic";
        const fs::path bk = dir.path() / "bk";
        makeDir(ic / "Docs");
        makeDir(bk / "Docs" / "New folder" / "inside");
        // A folder with this name is not skipped as the file is: the name is ignored for files,
        // while the file in here has an ordinary name and is missing.
        makeDir(bk / "Docs" / ".DS_Store");
        makeDir(bk / "Only in backup");
        writeFile(bk / "Docs" / "present.txt", "present");   // there: skipped
        writeFile(ic / "Docs" / "present.txt", "different"); // (content is not looked at)
        writeFile(bk / "Docs" / "missing.txt", "missing");   // 7
        writeFile(bk / "Docs" / ".hidden", "hid");           // 3
        writeFile(bk / "Docs" / "linked", "l");              // there as a dangling link: skipped
        makeSymlink("nowhere", ic / "Docs" / "linked");
        writeFile(bk / "Docs" / "New folder" / "inside" / "deep.txt", "deep"); // 4
        writeFile(bk / "Docs" / ".DS_Store" / "in-ds-folder", "ds");           // 2
        writeFile(bk / "Docs" / "Projects-link-target", "pl");                 // 2
        // Counts with the length of its target text, 20 characters, although the target exists
        // beside it and holds 2 bytes.
        makeSymlink("Projects-link-target", bk / "Docs" / "a-link");           // 20
        writeFile(bk / ".DS_Store", "junk");
        makeAliasFile(bk / "Docs" / "alias");
        writeFile(bk / "Only in backup" / "o", "o"); // 1
        // A file of the backup where the iCloud folder has a file in place of its folder.
        makeDir(bk / "Blocked");
        writeFile(bk / "Blocked" / "b", "b"); // 1
        // With a file at Blocked, looking up Blocked/b fails because a parent is not a folder,
        // which is a different error from a missing name. It must count as missing all the same.
        writeFile(ic / "Blocked", "file");

        std::atomic<bool> canceled{false};
        const ScanTotals totals = measureMissingForRestore(bk, ic, RestorePlan{}, canceled);
        // Counted are missing.txt, .hidden, deep.txt, in-ds-folder, Projects-link-target, a-link,
        // o and b, together 40 bytes.
        QCOMPARE(totals.count, 8);
        QCOMPARE(totals.size, std::uint64_t(7 + 3 + 4 + 2 + 2 + 20 + 1 + 1));
    }

    // Restore = prune, measure, copy. The first brings the iCloud folder to the backup's state and
    // copies what was measured; the second finds nothing to do and changes nothing.
    void restoringTwiceCopiesNothingTheSecondTime() {
        TempRoot dir;
        const fs::path ic = dir.path() / "ic";
        const fs::path bk = dir.path() / "bk";
        buildStandardTree(ic);
        // The backup is made by the same copy that later restores. It has to carry over the times,
        // or the pruning would find every file changed.
        QVERIFY(copyAll(ic, bk).completed);
        // Changes after the backup.
        const fs::path docs = ic / "com~apple~CloudDocs";
        // One change of each sort: a file added, a time altered, a file deleted, a folder deleted
        // with its contents and an empty folder added. Added items are to be removed and the
        // others brought back.
        writeFile(docs / "new.txt", "new");
        setMtime(docs / "readme.txt", 1000, 0);
        fs::remove(docs / "Projects" / "plan.md");
        fs::remove_all(ic / "iCloud~com~example~notes" / "Notes");
        makeDir(docs / "Fresh folder");
        // A file in place of a backup folder, with the very time that folder has there.
        const fs::path deep = docs / "Projects" / "deep";
        // Read from the backup's folder, so that the file put in its place agrees with it in time
        // to the nanosecond and only the kind can give it away.
        const std::int64_t deepTime = mtimeNs(bk / "com~apple~CloudDocs" / "Projects" / "deep");
        fs::remove_all(deep);
        writeFile(deep, "a file now");
        // Splits the nanoseconds into the two parts setMtime takes: 1500000000000000007 gives
        // 1500000000 seconds and 7 nanoseconds.
        setMtime(deep, deepTime / 1000000000, long(deepTime % 1000000000));

        std::atomic<bool> canceled{false};
        fullListing(dir.path()); // the folders' read times move once, by the listing itself
        const QByteArray unchanged = fullListing(dir.path());
        const RestorePreview preview = previewRestore(ic, bk, canceled);
        QCOMPARE(fullListing(dir.path()), unchanged);
        QCOMPARE(preview.copied.count, 4);
        QCOMPARE(preview.copied.size, std::uint64_t(5 + 6 + 10 + 7));
        // new.txt, the notes' container's leftovers, Fresh folder, the file in deep's place.
        QVERIFY(preview.removed.paths.size() >= 3);
        // The measurement and the copy both depend on the pruning having run: it clears the file
        // in the place of deep, and its plan names readme.txt, which is present but has another
        // time.
        const RestorePlan firstPlan = pruneForRestore(ic, bk, canceled);
        const ScanTotals first = measureMissingForRestore(bk, ic, firstPlan, canceled);
        const CopyOutcome firstCopy = copyAll(bk, ic, firstPlan.copyOptions());
        QCOMPARE(first.count, 4); // readme.txt, plan.md, n1.txt, deep/deeper/bottom.bin
        QCOMPARE(first.size, std::uint64_t(5 + 6 + 10 + 7));
        QCOMPARE(readFile(deep / "deeper" / "bottom.bin"), std::string("bottom!"));
        QCOMPARE(firstCopy.reported, first.count);
        QCOMPARE(firstCopy.bytes, first.size);
        // Apart from hidden .DS_Store entries, which a restore does not touch, both trees agree.
        const ProcessResult diff =
            run("diff", {"-r", "--no-dereference", "-x", ".DS_Store", arg(bk), arg(ic)});
        QVERIFY2(diff.exitCode == 0, diff.out.constData());

        // Taken after the first restore and compared at the very end. The folders' times are part
        // of it, so even an item removed and made again would show.
        const std::vector<QByteArray> before = findListing(ic);
        const RestorePlan secondPlan = pruneForRestore(ic, bk, canceled);
        const ScanTotals second = measureMissingForRestore(bk, ic, secondPlan, canceled);
        const CopyOutcome secondCopy = copyAll(bk, ic, secondPlan.copyOptions());
        QCOMPARE(second.count, 0);
        QCOMPARE(second.size, std::uint64_t(0));
        // Follows from the copy keeping the backup's times: after the first round each file agrees
        // in size and time, so the second plan has nothing to replace.
        QCOMPARE(secondCopy.reported, 0);
        QVERIFY(secondCopy.completed);
        QCOMPARE(findListing(ic), before);
    }
};

// Supplies main() with an application object that needs no display. The .moc file is included
// below because a class with Q_OBJECT defined in a .cpp file needs its generated code in the same
// translation unit.
QTEST_GUILESS_MAIN(TreeScanTest)
#include "TreeScan_test.moc"
