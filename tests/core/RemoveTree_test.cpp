// Removal of a tree never reaches through a link, copes with folders it may not write and with
// depths beyond PATH_MAX, and says whether anything is left.

#include "Helpers/RemoveTree.h"
#include "support/TempTree.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        QVERIFY(removeTree(dir.path() / "no-parent" / "either"));
    }

    void deeperThanPathMaxWithFewDescriptors() {
        TempRoot dir;
        makeDir(dir.path() / "deep");
        makeDeepChain(dir.path() / "deep", 150, 60, "bottom");
        const int before = openDescriptorCount();
        QVERIFY(removeTree(dir.path() / "deep"));
        QVERIFY(!entryExists(dir.path() / "deep"));
        QCOMPARE(openDescriptorCount(), before);
    }

    // Something that cannot go is reported: an immutable file keeps its folder, and the answer is false.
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
        run("chattr", {"-i", arg(doomed / "sub" / "stuck")});
        QVERIFY(!removed);
        QVERIFY(entryExists(doomed / "sub" / "stuck"));
        QVERIFY(!entryExists(doomed / "free"));
        QVERIFY(removeTree(doomed));
    }
};

QTEST_GUILESS_MAIN(RemoveTreeTest)
#include "RemoveTree_test.moc"
