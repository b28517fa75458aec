// The system calls with their fallbacks: a path opened beneath a folder never through a link nor
// out of it, by openat2 and by its fallback alike, and a rename that never replaces what is there.

#include "engine/SystemCalls.h"
#include "support/TempTree.h"

#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;
using namespace fixture;

namespace {

// The folder's descriptor, closed with it.
struct OpenFolder {
    // Opening with O_DIRECTORY fails on anything but a folder and leaves fd at -1, so a test
    // checks fd before relying on it.
    explicit OpenFolder(const fs::path& path)
        : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~OpenFolder() { ::close(fd); }
    int fd;
};

// What an open answered: 0 for a descriptor (closed again), else its errno.
int outcomeOf(int fd) {
    // errno is read at once, before another call can overwrite it.
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

} // namespace

class SystemCallsTest : public QObject {
    Q_OBJECT

private slots:
    void opensBeneathWithoutLinks_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("error");
        QTest::newRow("a file") << "a/b/f" << 0;
        QTest::newRow("a folder") << "a/b" << 0;
        QTest::newRow("with dots and doubled separators") << "./a//b/./f" << 0;
        QTest::newRow("through a link to a folder") << "a/to-b/f" << ELOOP;
        QTest::newRow("a link at the end") << "a/to-f" << ELOOP;
        // The file outside does exist next to root, so EXDEV tells a refused escape from a name
        // that was not found.
        QTest::newRow("out of the root") << "../outside" << EXDEV;
        QTest::newRow("an absolute path") << "/etc/passwd" << EXDEV;
        QTest::newRow("nothing there") << "a/b/missing" << ENOENT;
        QTest::newRow("a file on the way") << "a/b/f/g" << ENOTDIR;
    }

    void opensBeneathWithoutLinks() {
        QFETCH(QString, path);
        QFETCH(int, error);
        TempRoot dir;
        const fs::path root = dir.path() / "root";
        makeDir(root / "a" / "b");
        writeFile(root / "a" / "b" / "f", "inside");
        writeFile(dir.path() / "outside", "outside");
        // Both link targets are relative to a, so they lead to a/b and a/b/f, inside root: ELOOP
        // comes from the link itself, not from where it leads.
        makeSymlink("b", root / "a" / "to-b");
        makeSymlink("b/f", root / "a" / "to-f");
        const OpenFolder folder(root);
        QVERIFY(folder.fd >= 0);

        const std::string relative = path.toStdString();
        QCOMPARE(outcomeOf(openBeneath(folder.fd, relative, O_RDONLY)), error);
        // The fallback is called directly, so it is tested even where the kernel has openat2, and
        // must give the same errno for each row.
        QCOMPARE(outcomeOf(openBeneathByComponent(folder.fd, relative, O_RDONLY)), error);
    }

    void renamesOnlyWhereNothingIs() {
        TempRoot dir;
        writeFile(dir.path() / "new", "new");
        writeFile(dir.path() / "taken", "there before");
        makeDir(dir.path() / "folder");
        const OpenFolder folder(dir.path());

        QCOMPARE(renameNoReplace(folder.fd, "new", folder.fd, "taken"), EEXIST);
        // A plain rename of a folder onto a file would give ENOTDIR; EEXIST shows that the taken
        // name alone decides.
        QCOMPARE(renameNoReplace(folder.fd, "folder", folder.fd, "taken"), EEXIST);
        QCOMPARE(readFile(dir.path() / "taken"), std::string("there before"));
        // This succeeds only if the refused rename above left "new" in place under its old name.
        QCOMPARE(renameNoReplace(folder.fd, "new", folder.fd, "free"), 0);
        QCOMPARE(readFile(dir.path() / "free"), std::string("new"));
        QVERIFY(!entryExists(dir.path() / "new"));
        // The target name is free here, so the error can only come from the absent source.
        QCOMPARE(renameNoReplace(folder.fd, "missing", folder.fd, "other"), ENOENT);
    }
};

QTEST_GUILESS_MAIN(SystemCallsTest)
#include "SystemCalls_test.moc"
