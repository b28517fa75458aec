// How the walks share a tree among threads: a walk that meets folders while another thread waits
// hands over those nearest the root, every item handed is walked exactly once, and the walk ends
// once every thread waits and nothing is left.

#include "engine/SharedWalk.h"
#include "engine/TreeCount.h"
#include "support/TempTree.h"

#include <QtTest>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace stashwell;

namespace fs = std::filesystem;
using namespace fixture;

namespace {

// Takes every folder offered, as a thread that waits for work does.
class TakesEverything : public FolderHandOff {
public:
    struct Handed {
        FolderFd folder;
        FolderFd counterpart;
        fs::path below;
    };
    bool wanted() const override { return true; }
    void handOff(FolderFd folder, FolderFd counterpart, fs::path below) override {
        handed.push_back(Handed{std::move(folder), std::move(counterpart), std::move(below)});
    }
    std::vector<Handed> handed;
};

// A tree of numbered items, each with `fanOut` children down to `depth` levels, walked by threads
// that hand children over while another thread waits; each records the items it walked.
struct CountedTree {
    struct Item {
        int depth = 0;
        long id = 0;
    };
    struct Walk {
        explicit Walk(CountedTree* tree) : tree(*tree) {}
        void walkItem(Item&& item, WorkShare<Item>& share) {
            std::vector<Item> stack{item};
            while (!stack.empty()) {
                const Item top = stack.back();
                stack.pop_back();
                {
                    std::lock_guard lock(tree.mutex);
                    tree.walked.push_back(top.id);
                }
                ++mine;
                if (top.depth == tree.depth)
                    continue;
                for (int child = 0; child < tree.fanOut; ++child) {
                    const Item next{top.depth + 1, top.id * tree.fanOut + child + 1};
                    if (share.wanted()) {
                        share.give(next);
                        ++given;
                    } else {
                        stack.push_back(next);
                    }
                }
            }
        }
        CountedTree& tree;
        long mine = 0;
        long given = 0;
    };
    int depth = 0;
    int fanOut = 0;
    std::mutex mutex;
    std::vector<long> walked;
};

} // namespace

class SharedWalkTest : public QObject {
    Q_OBJECT
private slots:
    void countHandsOverTheFoldersNearestTheRoot();
    void everyItemIsWalkedOnce_data();
    void everyItemIsWalkedOnce();
};

void SharedWalkTest::countHandsOverTheFoldersNearestTheRoot() {
    // big/A and big/B are handed over before anything below them is listed, and counted elsewhere
    // they give, with what the first walk counted, the count of the whole tree.
    TempRoot dir;
    const fs::path root = dir.path() / "icloud";
    makeDir(root / "big" / "A" / "deeper");
    makeDir(root / "big" / "B");
    writeFile(root / "big" / "top.txt", "12345");
    writeFile(root / "big" / "A" / "a.txt", std::string(100, 'a'));
    writeFile(root / "big" / "A" / "deeper" / "d.txt", std::string(1000, 'd'));
    writeFile(root / "big" / "B" / "b.txt", std::string(10, 'b'));
    makeAliasFile(root / "big" / "B" / "alias");

    const std::atomic<bool> canceled{false};
    MissingCounter first(root, &canceled, 0, 10);
    TakesEverything waiting;
    bool tryNoAtime = true;
    first.countBelow(FolderFd::openPath(root / "big", tryNoAtime), FolderFd(), root / "big", &waiting);
    QCOMPARE(first.total().files, std::int64_t(1));
    QCOMPARE(first.total().bytes, std::uint64_t(5));
    std::set<fs::path> handed;
    for (const TakesEverything::Handed& folder : waiting.handed)
        handed.insert(folder.below);
    QCOMPARE(handed, (std::set<fs::path>{"big/A", "big/B"}));

    MissingCounter other(root, &canceled, 0, 10);
    for (TakesEverything::Handed& folder : waiting.handed)
        other.countHanded(std::move(folder.folder), std::move(folder.counterpart), folder.below, nullptr);
    QCOMPARE(first.total().files + other.total().files, countTreeItems(root / "big", nullptr, nullptr).files);
    QCOMPARE(first.total().bytes + other.total().bytes, std::uint64_t(5 + 100 + 1000 + 10));
    const TreeCount counted = other.total();
    std::set<fs::path> paths(counted.firstPaths.begin(), counted.firstPaths.end());
    QCOMPARE(paths, (std::set<fs::path>{"big/A/a.txt", "big/A/deeper/d.txt", "big/B/b.txt"}));
}

void SharedWalkTest::everyItemIsWalkedOnce_data() {
    QTest::addColumn<unsigned>("workers");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("fanOut");
    QTest::newRow("one thread") << 1u << 6 << 4;
    QTest::newRow("two threads") << 2u << 6 << 4;
    QTest::newRow("eight threads, a chain") << 8u << 200 << 1;
    QTest::newRow("eight threads, a wide tree") << 8u << 3 << 40;
    QTest::newRow("more threads than items") << 8u << 0 << 0;
}

void SharedWalkTest::everyItemIsWalkedOnce() {
    QFETCH(unsigned, workers);
    QFETCH(int, depth);
    QFETCH(int, fanOut);
    CountedTree tree;
    tree.depth = depth;
    tree.fanOut = fanOut;
    CountedTree::Walk front(&tree);
    const std::deque<CountedTree::Walk> helpers = walkShared(front, CountedTree::Item{}, workers, &tree);
    long expected = 0;
    for (long level = 0, width = 1; level <= depth; ++level, width *= std::max(fanOut, 1))
        expected += width;
    QCOMPARE(long(tree.walked.size()), expected);
    QCOMPARE(long(std::set<long>(tree.walked.begin(), tree.walked.end()).size()), expected);
    long mine = front.mine;
    for (const CountedTree::Walk& helper : helpers)
        mine += helper.mine;
    QCOMPARE(mine, expected);
    QCOMPARE(helpers.size(), std::size_t(workers - 1));
}

QTEST_GUILESS_MAIN(SharedWalkTest)
#include "SharedWalk_test.moc"
