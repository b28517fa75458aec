// Removal of a tree never reaches through a link, copes with folders it may not write and with
// depths beyond PATH_MAX, says whether anything is left, and stops where it is told to.

#include "engine/RemoveTree.h"
#include "support/TempTree.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;
using namespace fixture;

class RemoveTreeTest : public QObject {
    Q_OBJECT

private slots:
    void removesTreeButNothingALinkPointsTo() {
        TempRoot dir;
        const fs::path doomed = dir.path() / "doomed";
        const fs::path outside = dir.path() / "outside";
        makeDir(outside / "kept-folder");
        writeFile(outside / "kept-folder" / "f", "stays");
        writeFile(outside / "kept-file", "stays too");
        buildStandardTree(doomed);
        // A relative target is resolved from the link's own folder, so the two ".." lead from
        // com~apple~CloudDocs through doomed to the test's root. The next link is absolute. Both
        // targets exist, so a removal that followed either link would destroy something checked
        // below.
        makeSymlink("../../outside/kept-folder", doomed / "com~apple~CloudDocs" / "to-folder");
        makeSymlink(outside.string() + "/kept-file", doomed / "com~apple~CloudDocs" / "Projects" / "to-file");
        for (const std::string& name : oddNames())
            writeFile(doomed / name, "odd");

        QVERIFY(removeTree(doomed));

        QVERIFY(!entryExists(doomed));
        QCOMPARE(readFile(outside / "kept-folder" / "f"), std::string("stays"));
        QCOMPARE(readFile(outside / "kept-file"), std::string("stays too"));
    }

    void aLinkGivenAsTheRootIsRemovedItself() {
        TempRoot dir;
        makeDir(dir.path() / "target" / "sub");
        writeFile(dir.path() / "target" / "sub" / "f", "x");
        makeSymlink("target", dir.path() / "link");

        QVERIFY(removeTree(dir.path() / "link"));
        QVERIFY(!entryExists(dir.path() / "link"));
        QCOMPARE(readFile(dir.path() / "target" / "sub" / "f"), std::string("x"));
        // A trailing separator names the folder, never what is inside alone.
        QVERIFY(removeTree(dir.path().string() + "/target/"));
        QVERIFY(!entryExists(dir.path() / "target"));
    }

    // For a user other than root, 0555 on inner forbids unlinking f, 0500 on ro forbids removing
    // inner, and 0000 on closed forbids even listing it. Removal must therefore get past the bits
    // at each level, not only at the top. The superuser is not held back by these bits.
    void foldersWithoutWriteOrSearchPermission() {
        TempRoot dir;
        const fs::path doomed = dir.path() / "doomed";
        makeDir(doomed / "ro" / "inner");
        writeFile(doomed / "ro" / "inner" / "f", "x");
        makeDir(doomed / "closed");
        writeFile(doomed / "closed" / "g", "y");
        ::chmod((doomed / "ro" / "inner").c_str(), 0555);
        ::chmod((doomed / "ro").c_str(), 0500);
        ::chmod((doomed / "closed").c_str(), 0000);

        QVERIFY(removeTree(doomed));
        QVERIFY(!entryExists(doomed));
    }

    void missingPathIsAlreadyRemoved() {
        TempRoot dir;
        QVERIFY(removeTree(dir.path() / "never-was"));
        // Here the parent is missing as well, which must count as removed just like a missing last
        // name.
        QVERIFY(removeTree(dir.path() / "no-parent" / "either"));
    }

    void deeperThanPathMaxWithFewDescriptors() {
        TempRoot dir;
        makeDir(dir.path() / "deep");
        makeDeepChain(dir.path() / "deep", 150, 60, "bottom");
        // Counted after the tree is built, so a difference at the end can only come from
        // descriptors the removal left open.
        const int before = openDescriptorCount();
        QVERIFY(removeTree(dir.path() / "deep"));
        QVERIFY(!entryExists(dir.path() / "deep"));
        QCOMPARE(openDescriptorCount(), before);
    }

    // Something that cannot go is reported: an immutable file keeps its folder, the answer is false,
    // and errno says why the file stayed, not only that its folder was not empty.
    void reportsWhatIsLeft() {
        TempRoot dir;
        const fs::path doomed = dir.path() / "doomed";
        makeDir(doomed / "sub");
        writeFile(doomed / "sub" / "stuck", "x");
        writeFile(doomed / "free", "y");
        const ProcessResult locked = run("chattr", {"+i", arg(doomed / "sub" / "stuck")});
        if (locked.exitCode != 0)
            QSKIP(qPrintable("cannot make a file immutable here: " + QString::fromLocal8Bit(locked.err)));

        const bool removed = removeTree(doomed);
        // Saved at once, because running chattr below may overwrite errno.
        const int error = errno;
        // The flag comes off before the checks: a failed QVERIFY leaves the function, and the
        // immutable file would then outlive the test's folder.
        run("chattr", {"-i", arg(doomed / "sub" / "stuck")});
        QVERIFY(!removed);
        QCOMPARE(error, EPERM);
        QVERIFY(entryExists(doomed / "sub" / "stuck"));
        // One stuck file must not end the walk, so its removable neighbour is gone.
        QVERIFY(!entryExists(doomed / "free"));
        QVERIFY(removeTree(doomed));
    }

    // Told to stop after its first questions, a removal of many files leaves the rest as they are and
    // says so; in one folder of many files it is asked again before the folder is done.
    void stopsWhereItIsTold_data() {
        QTest::addColumn<int>("folders");
        QTest::addColumn<int>("filesEach");
        QTest::newRow("many folders") << 40 << 10;
        QTest::newRow("one folder of many files") << 1 << 2000;
    }
    void stopsWhereItIsTold() {
        QFETCH(int, folders);
        QFETCH(int, filesEach);
        TempRoot dir;
        const fs::path doomed = dir.path() / "doomed";
        for (int folder = 0; folder < folders; ++folder) {
            makeDir(doomed / std::to_string(folder));
            for (int file = 0; file < filesEach; ++file)
                writeFile(doomed / std::to_string(folder) / std::to_string(file), "x");
        }
        const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        int asked = 0;
        errno = 0;
        const bool removed = removeTreeAt(fd, "doomed", [&asked] { return ++asked < 3; });
        const int error = errno;
        QVERIFY(!removed);
        QCOMPARE(error, ECANCELED);
        QCOMPARE(asked, 3);
        const fixture::ProcessResult left = run("find", {arg(doomed), "-type", "f"});
        const qsizetype files = left.out.count('\n');
        QVERIFY2(files > 0 && files < folders * filesEach, qPrintable(QString::number(files)));
        // Asked to go on, it takes the rest.
        QVERIFY(removeTreeAt(fd, "doomed", [] { return true; }));
        QVERIFY(!entryExists(doomed));
        ::close(fd);
    }

    void onlyAPlainEntryNameIsRemoved_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("removes");
        QTest::newRow("a plain name") << QByteArray("doomed") << true;
        // The length is given because a QByteArray made from a bare literal ends at the first NUL.
        // These 4 bytes, read as a C string, would be "..", the folder's parent.
        QTest::newRow("..<NUL>x") << QByteArray("..\0x", 4) << false;
        QTest::newRow(".<NUL>x") << QByteArray(".\0x", 3) << false;
        // Cut at the NUL, this would name the file "other", which exists in the folder.
        QTest::newRow("a name, then NUL") << QByteArray("other\0", 6) << false;
        QTest::newRow("..") << QByteArray("..") << false;
        QTest::newRow(".") << QByteArray(".") << false;
        QTest::newRow("empty") << QByteArray() << false;
        // This path exists, so the refusal comes from the slash and not from a missing entry.
        QTest::newRow("with a slash") << QByteArray("doomed/inner") << false;
        QTest::newRow("a trailing slash") << QByteArray("doomed/") << false;
        QTest::newRow("absolute") << QByteArray("/doomed") << false;
    }

    // The removal of one entry of an open folder takes nothing but that entry: never its folder, its
    // folder's folder, or another entry a NUL would cut the name down to.
    void onlyAPlainEntryNameIsRemoved() {
        QFETCH(QByteArray, name);
        QFETCH(bool, removes);
        TempRoot dir;
        const fs::path folder = dir.path() / "data" / "root";
        // The open folder lies two levels down, so that ".." is a folder of the test's own, with
        // neighbour in it to show any damage.
        makeDir(folder / "doomed" / "inner");
        writeFile(folder / "doomed" / "inner" / "f", "x");
        writeFile(folder / "other", "stays");
        writeFile(dir.path() / "data" / "neighbour", "stays");
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        // Cleared so that an EINVAL from an earlier call cannot pass for this one's.
        errno = 0;
        const bool removed = removeEntryAt(fd, std::string_view(name.constData(), name.size()));
        // Taken before the descriptor is closed, since close may set errno itself.
        const int error = errno;
        ::close(fd);
        QCOMPARE(removed, removes);
        if (!removes)
            QCOMPARE(error, EINVAL);
        QCOMPARE(entryExists(folder / "doomed"), !removes);
        QCOMPARE(readFile(folder / "other"), std::string("stays"));
        QCOMPARE(readFile(dir.path() / "data" / "neighbour"), std::string("stays"));
    }
};

QTEST_GUILESS_MAIN(RemoveTreeTest)
#include "RemoveTree_test.moc"
