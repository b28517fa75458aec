// The walks' stack of open folders: past its depth a parent is closed while its child is walked and
// comes back as the very folder it was, or not at all when the two were parted meanwhile; the walks
// rely on that answer so that they never go on in a folder they did not mean to walk.

#include "engine/FolderStack.h"
#include "support/TempTree.h"

#include <QtTest>

#include <sys/stat.h>

using namespace stashwell;

namespace fs = std::filesystem;
using namespace fixture;

namespace {

// Two folders walked side by side, as a copy walks its source and its destination.
struct Frame {
    FolderFd a;
    FolderFd b;
};

using Stack = FolderStack<Frame, &Frame::a, &Frame::b>;

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const Identity&) const = default;
};

Identity identityOf(const FolderFd& folder) {
    struct stat st {};
    if (!folder.valid() || ::fstat(folder.get(), &st) != 0)
        return {};
    return {st.st_dev, st.st_ino};
}

} // namespace

class FolderStackTest : public QObject {
    Q_OBJECT

private slots:
    void parentComesBackOnlyWhileItIsTheParent_data() {
        QTest::addColumn<bool>("moveA");
        QTest::addColumn<bool>("moveB");
        QTest::newRow("nothing moved: both come back") << false << false;
        QTest::newRow("the walked folder moved out of its parent") << true << false;
        QTest::newRow("its counterpart moved out of its parent") << false << true;
        QTest::newRow("both moved") << true << true;
    }

    // Two chains a little deeper than the stack holds open; at the bottom, the deepest folder of
    // one chain or both is moved elsewhere, and the stack is unwound to the top.
    void parentComesBackOnlyWhileItIsTheParent() {
        QFETCH(bool, moveA);
        QFETCH(bool, moveB);
        TempRoot dir;
        const int levels = int(kHeldFolderLevels) + 2;
        fs::path bottomA = dir.path() / "a";
        fs::path bottomB = dir.path() / "b";
        for (int level = 0; level < levels; ++level) {
            bottomA /= "d" + std::to_string(level);
            bottomB /= "d" + std::to_string(level);
        }
        makeDir(bottomA);
        makeDir(bottomB);
        const int before = openDescriptorCount();

        bool tryNoAtime = true;
        Stack stack;
        std::vector<Identity> heldA; // the folders of each frame, from the first
        std::vector<Identity> heldB;
        Frame first;
        first.a = FolderFd::openPath(dir.path() / "a", tryNoAtime);
        first.b = FolderFd::openPath(dir.path() / "b", tryNoAtime);
        heldA.push_back(identityOf(first.a));
        heldB.push_back(identityOf(first.b));
        stack.push(std::move(first));
        for (int level = 0; level < levels; ++level) {
            const std::string name = "d" + std::to_string(level);
            Frame child;
            child.a = FolderFd::openAt(stack.top().a.get(), name.c_str(), false, tryNoAtime);
            child.b = FolderFd::openAt(stack.top().b.get(), name.c_str(), false, tryNoAtime);
            QVERIFY(child.a.valid() && child.b.valid());
            heldA.push_back(identityOf(child.a));
            heldB.push_back(identityOf(child.b));
            stack.push(std::move(child));
        }
        // The stack holds the folders of its first levels and of the one on top, no more.
        QCOMPARE(openDescriptorCount() - before, 2 * int(kHeldFolderLevels));

        if (moveA)
            fs::rename(bottomA, dir.path() / "moved-a");
        if (moveB)
            fs::rename(bottomB, dir.path() / "moved-b");

        // Frames from this index on were closed behind their child; a moved chain loses them all,
        // one after the other, as each is reopened through a child that did not come back.
        const std::size_t firstParked = kHeldFolderLevels - 1;
        while (stack.size() > 1) {
            const bool same = stack.pop();
            const std::size_t index = stack.size() - 1;
            const bool lostA = moveA && index >= firstParked;
            const bool lostB = moveB && index >= firstParked;
            QCOMPARE(same, !lostA && !lostB);
            QCOMPARE(stack.top().a.valid(), !lostA);
            QCOMPARE(stack.top().b.valid(), !lostB);
            if (!lostA)
                QVERIFY(identityOf(stack.top().a) == heldA[index]);
            if (!lostB)
                QVERIFY(identityOf(stack.top().b) == heldB[index]);
        }
        QVERIFY(stack.pop()); // the first: nothing below it to reopen
        QVERIFY(stack.empty());
        QCOMPARE(openDescriptorCount(), before);
    }
};

QTEST_GUILESS_MAIN(FolderStackTest)
#include "FolderStack_test.moc"
