// The measurement kept folder by folder: after random changes, renames and removals of whole
// folders, with the folders in which something changed named as the watcher names them, the totals
// are those of a whole measurement of the tree as it is, and what a copy would take those of a
// backup's scan.

#include "engine/FolderTotals.h"
#include "engine/TreeCount.h"
#include "engine/TreeScan.h"
#include "support/TempTree.h"

#include <QtTest>

#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace stashwell;

namespace fs = std::filesystem;
using namespace fixture;

namespace {

// Random changes to a tree, each with the folders the watcher reports for it: the folder of every
// entry made, removed, renamed, written or chmod-ed (both folders of a rename).
class Changer {
public:
    Changer(fs::path root, unsigned seed) : m_root(std::move(root)), m_random(seed) {}

    std::vector<FolderChange> round(int changes) {
        m_reported.clear();
        for (int i = 0; i < changes; ++i)
            change();
        std::vector<FolderChange> reported;
        for (const fs::path& folder : m_reported)
            reported.push_back(FolderChange{folder, false});
        return reported;
    }

private:
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(m_random); }

    std::vector<fs::path> folders() const {
        std::vector<fs::path> found{m_root};
        for (const auto& entry : fs::recursive_directory_iterator(m_root))
            if (entry.is_directory() && !entry.is_symlink())
                found.push_back(entry.path());
        return found;
    }
    std::vector<fs::path> files() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(m_root))
            if (!entry.is_directory() || entry.is_symlink())
                found.push_back(entry.path());
        return found;
    }
    fs::path newName(const fs::path& folder, const char* stem) {
        return folder / (stem + std::to_string(m_next++));
    }
    void report(const fs::path& folder) { m_reported.insert(folder); }

    // A folder with a few files and a sub-folder, made elsewhere and moved in: only its new parent
    // is reported, as for a folder moved into the tree.
    void moveInTree(const fs::path& parent) {
        const fs::path made = m_root.parent_path() / ("outside" + std::to_string(m_next++));
        makeDir(made / "inner");
        writeFile(made / "one", std::string(std::size_t(pick(3000)), 'o'));
        writeFile(made / "inner" / "two", std::string(std::size_t(pick(3000)), 't'));
        makeAliasFile(made / "inner" / "alias");
        fs::rename(made, newName(parent, "moved-in-"));
        report(parent);
    }

    void change() {
        const std::vector<fs::path> allFolders = folders();
        const fs::path folder = allFolders[std::size_t(pick(int(allFolders.size())))];
        const std::vector<fs::path> allFiles = files();
        switch (pick(10)) {
        case 0: // a new file
            writeFile(newName(folder, "new-"), std::string(std::size_t(pick(5000)), 'n'));
            report(folder);
            break;
        case 1: // a file written: another size
            if (!allFiles.empty()) {
                const fs::path file = allFiles[std::size_t(pick(int(allFiles.size())))];
                if (fs::is_regular_file(fs::symlink_status(file))) {
                    writeFile(file, std::string(std::size_t(pick(5000)), 'w'));
                    report(file.parent_path());
                }
            }
            break;
        case 2: // a file removed
            if (!allFiles.empty()) {
                const fs::path file = allFiles[std::size_t(pick(int(allFiles.size())))];
                fs::remove(file);
                report(file.parent_path());
            }
            break;
        case 3: // an alias file, or a .DS_Store
            if (pick(2) == 0)
                makeAliasFile(newName(folder, "alias-"));
            else
                writeFile(folder / ".DS_Store", std::string(std::size_t(pick(900)), 'd'));
            report(folder);
            break;
        case 4: // a new folder with files
            if (folder != m_root || pick(2) == 0) {
                const fs::path made = newName(folder, "folder-");
                makeDir(made);
                writeFile(made / "inside", std::string(std::size_t(pick(2000)), 'i'));
                report(folder);
                report(made);
            }
            break;
        case 5: // a folder renamed within its parent, or moved to another folder
            if (folder != m_root) {
                const fs::path target = allFolders[std::size_t(pick(int(allFolders.size())))];
                const fs::path to = newName(target, "renamed-");
                if (target.native().rfind(folder.native(), 0) != 0) { // not into itself
                    fs::rename(folder, to);
                    report(folder.parent_path());
                    report(target);
                }
            }
            break;
        case 6: // a whole folder removed
            if (folder != m_root) {
                fs::remove_all(folder);
                report(folder.parent_path());
            }
            break;
        case 7: // a folder tree moved in
            moveInTree(folder);
            break;
        case 8: // a link, to a folder or nowhere
            makeSymlink(pick(2) == 0 ? ".." : "nowhere", newName(folder, "link-"));
            report(folder);
            break;
        default: // a file turned into a folder of that name
            if (!allFiles.empty()) {
                const fs::path file = allFiles[std::size_t(pick(int(allFiles.size())))];
                fs::remove(file);
                makeDir(file);
                writeFile(file / "was-a-file", "x");
                report(file.parent_path());
                report(file);
            }
            break;
        }
    }

    const fs::path m_root;
    std::mt19937 m_random;
    int m_next = 0;
    std::set<fs::path> m_reported;
};

void buildTree(const fs::path& root) {
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 3; ++b) {
            const fs::path folder = root / ("app" + std::to_string(a)) / ("sub" + std::to_string(b));
            makeDir(folder / "deeper");
            for (int c = 0; c < 3; ++c)
                writeFile(folder / ("file" + std::to_string(c)),
                          std::string(std::size_t(10 * a + b + c), 'x'));
            writeFile(folder / "deeper" / "deep", std::string(std::size_t(a + b + 7), 'y'));
        }
    makeAliasFile(root / "app0" / "alias");
    writeFile(root / "app1" / ".DS_Store", "junk");
    makeDir(root / "app2" / ".hidden");
    writeFile(root / "app2" / ".hidden" / "h", "hidden");
}

} // namespace

class FolderTotalsTest : public QObject {
    Q_OBJECT
private slots:
    void totalsFollowChanges_data();
    void totalsFollowChanges();
    void lostReportsWalkEverythingBelow();
};

void FolderTotalsTest::totalsFollowChanges_data() {
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<unsigned>("workers");
    QTest::addColumn<std::uint64_t>("blockSize");
    for (unsigned seed : {1u, 2u, 3u, 4u})
        for (unsigned workers : {1u, 4u}) {
            const std::uint64_t blockSize = seed % 2 ? 4096 : 1000;
            QTest::addRow("seed %u, %u threads, blocks of %u", seed, workers, unsigned(blockSize))
                << seed << workers << blockSize;
        }
}

void FolderTotalsTest::totalsFollowChanges() {
    QFETCH(unsigned, seed);
    QFETCH(unsigned, workers);
    QFETCH(std::uint64_t, blockSize);
    TempRoot dir;
    const fs::path root = dir.path() / "icloud";
    buildTree(root);
    AliasVerdicts verdicts(dir.path() / "verdicts");
    FolderTotals totals(root, &verdicts, workers, blockSize);
    totals.measureAll();
    QVERIFY(totals.measured());
    const std::atomic<bool> canceled{false};
    ScanTotals scan = scanTreeForBackup(root, canceled, blockSize);
    QCOMPARE(totals.files(), std::int64_t(scan.count));
    QCOMPARE(totals.bytes(), scan.size);
    QCOMPARE(totals.allocated(), scan.allocated);
    Changer changer(root, seed);
    for (int round = 0; round < 25; ++round) {
        totals.update(changer.round(1 + round % 4));
        scan = scanTreeForBackup(root, canceled, blockSize);
        QVERIFY2(totals.files() == scan.count && totals.bytes() == scan.size &&
                     totals.allocated() == scan.allocated,
                 qPrintable(QStringLiteral("round %1: %2 files, %3 bytes, %4 allocated; a backup's scan: "
                                           "%5, %6, %7")
                                .arg(round)
                                .arg(totals.files())
                                .arg(totals.bytes())
                                .arg(totals.allocated())
                                .arg(scan.count)
                                .arg(scan.size)
                                .arg(scan.allocated)));
    }
}

void FolderTotalsTest::lostReportsWalkEverythingBelow() {
    // Changes deep below a folder, only that folder reported as the watcher does after lost reports.
    TempRoot dir;
    const fs::path root = dir.path() / "icloud";
    buildTree(root);
    FolderTotals totals(root, nullptr, 2);
    totals.measureAll();
    writeFile(root / "app1" / "sub2" / "deeper" / "more", std::string(123, 'm'));
    fs::remove_all(root / "app1" / "sub0");
    totals.update({FolderChange{root / "app1", true}});
    TreeCount whole = countTreeItems(root, nullptr, nullptr, 0, true, FolderTotals::kCommonBlockSize);
    QCOMPARE(totals.files(), whole.files);
    QCOMPARE(totals.bytes(), whole.bytes);
    QCOMPARE(totals.allocated(), whole.allocated);
    // The same for the root: a whole walk.
    writeFile(root / "app3" / "sub1" / "deeper" / "more", std::string(45, 'm'));
    totals.update({FolderChange{root, true}});
    whole = countTreeItems(root, nullptr, nullptr);
    QCOMPARE(totals.files(), whole.files);
    QCOMPARE(totals.bytes(), whole.bytes);
    // A root that went knows nothing; one that came back is measured whole.
    fs::rename(root, dir.path() / "aside");
    totals.update({FolderChange{root / "app0", false}});
    QVERIFY(!totals.measured());
    QCOMPARE(totals.files(), std::int64_t(0));
    fs::rename(dir.path() / "aside", root);
    totals.update({FolderChange{root, false}});
    QVERIFY(totals.measured());
    QCOMPARE(totals.files(), whole.files);
}

QTEST_GUILESS_MAIN(FolderTotalsTest)
#include "FolderTotals_test.moc"
