// The Trash as the engine fills it: names made unique (a long one cut to fit its info file), and on
// another volume the shared $top/.Trash/UID used only where .Trash is a sticky folder of its own.

#include "engine/TrashCan.h"
#include "support/TempTree.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;

class TrashCanTest : public QObject {
    Q_OBJECT
private slots:
    void namesAreMadeUnique();
    void theSharedTrashOnlyWhenSticky_data();
    void theSharedTrashOnlyWhenSticky();
};

namespace {
// Puts name of folder into trash; the errno value of put.
int putInto(TrashCan& trash, const fs::path& folder, const std::string& name) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = trash.put(fd, name.c_str());
    ::close(fd);
    return error;
}
} // namespace

// Two items of one name, and one whose name is as long as a name may be: each its own name in
// files/, with an info file beside it that says where it was.
void TrashCanTest::namesAreMadeUnique() {
    fixture::TempRoot root;
    const fs::path home = root.path() / "data" / "Trash";
    const std::string longName = std::string(251, 'n') + ".txt";
    fixture::makeDir(root.path() / "one");
    fixture::makeDir(root.path() / "two");
    fixture::writeFile(root.path() / "one" / "a.txt", "one");
    fixture::writeFile(root.path() / "two" / "a.txt", "two");
    fixture::writeFile(root.path() / "one" / longName, "long");
    TrashCan trash(home);
    QCOMPARE(putInto(trash, root.path() / "one", "a.txt"), 0);
    QCOMPARE(putInto(trash, root.path() / "two", "a.txt"), 0);
    QCOMPARE(putInto(trash, root.path() / "one", longName), 0);
    QCOMPARE(trash.taken(), std::int64_t(3));
    QCOMPARE(fixture::readFile(home / "files" / "a.txt"), std::string("one"));
    QCOMPARE(fixture::readFile(home / "files" / "a.2.txt"), std::string("two"));
    QVERIFY(fixture::readFile(home / "info" / "a.2.txt.trashinfo")
                .find("\nPath=" + (fs::canonical(root.path()) / "two" / "a.txt").string() + "\n") !=
            std::string::npos);
    int longOnes = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(home / "files")) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 100)
            continue;
        ++longOnes;
        QVERIFY(name.size() + 10 <= 255);
        QCOMPARE(fixture::readFile(entry.path()), std::string("long"));
        QVERIFY(fs::exists(home / "info" / (name + ".trashinfo")));
    }
    QCOMPARE(longOnes, 1);
}

void TrashCanTest::theSharedTrashOnlyWhenSticky_data() {
    QTest::addColumn<mode_t>("mode"); // of $top/.Trash
    QTest::addColumn<bool>("shared"); // whether $top/.Trash/UID takes the item
    QTest::newRow("sticky") << mode_t(01777) << true;
    QTest::newRow("not sticky") << mode_t(0777) << false;
}

void TrashCanTest::theSharedTrashOnlyWhenSticky() {
    QFETCH(mode_t, mode);
    QFETCH(bool, shared);
    fixture::TempRoot root;
    fixture::SmallVolume volume(root.path() / "volume", "size=4m");
    if (!volume.mounted())
        QSKIP(volume.error().c_str());
    fixture::makeDir(volume.path() / ".Trash");
    QCOMPARE(::chmod((volume.path() / ".Trash").c_str(), mode), 0);
    fixture::makeDir(volume.path() / "docs");
    fixture::writeFile(volume.path() / "docs" / "gone.txt", "gone");
    TrashCan trash(root.path() / "data" / "Trash");
    const TrashPlace place = trash.placeFor(volume.path() / "docs");
    QVERIFY(place.usable);
    QCOMPARE(place.top, fs::canonical(volume.path()));
    QCOMPARE(putInto(trash, volume.path() / "docs", "gone.txt"), 0);
    const std::string uid = std::to_string(::getuid());
    const fs::path used = shared ? volume.path() / ".Trash" / uid : volume.path() / (".Trash-" + uid);
    QCOMPARE(place.folder, fs::canonical(volume.path()) / used.lexically_relative(volume.path()));
    QCOMPARE(fixture::readFile(used / "files" / "gone.txt"), std::string("gone"));
    QVERIFY(fixture::readFile(used / "info" / "gone.txt.trashinfo").find("\nPath=docs/gone.txt\n") !=
            std::string::npos);
    QCOMPARE(fixture::lstatOf(used).st_mode & 0777, mode_t(0700));
    QCOMPARE(fs::exists(volume.path() / (".Trash-" + uid)), !shared);
}

QTEST_GUILESS_MAIN(TrashCanTest)
#include "TrashCan_test.moc"
