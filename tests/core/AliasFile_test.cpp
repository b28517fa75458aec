// The alias-file test: only a regular file whose first 16 bytes are the signature is an alias;
// links, folders, fifos and near misses are not, and a fifo never stalls the test.

#include "engine/AliasFile.h"
#include "support/TempTree.h"

#include <QtTest>

#include <fcntl.h>
#include <functional>
#include <map>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;
using namespace fixture;

namespace {

// Each case makes the entry "e" inside the folder it is given.
const std::map<QString, std::function<void(const fs::path&)>>& aliasCases() {
    static const std::map<QString, std::function<void(const fs::path&)>> cases = {
        {"alias file with payload", [](const fs::path& d) { makeAliasFile(d / "e"); }},
        {"exactly the 16 signature bytes", [](const fs::path& d) { writeFile(d / "e", aliasSignature()); }},
        {"15 bytes of the signature",
         [](const fs::path& d) { writeFile(d / "e", aliasSignature().substr(0, 15)); }},
        {"signature one byte late", [](const fs::path& d) { writeFile(d / "e", "\n" + aliasSignature()); }},
        {"last signature byte differs",
         [](const fs::path& d) { writeFile(d / "e", aliasSignature().substr(0, 15) + "x" + "tail"); }},
        {"empty file", [](const fs::path& d) { writeFile(d / "e", ""); }},
        {"link to an alias file",
         [](const fs::path& d) {
             makeAliasFile(d / "target");
             makeSymlink("target", d / "e");
         }},
        {"folder", [](const fs::path& d) { makeDir(d / "e"); }},
        {"fifo", [](const fs::path& d) { makeFifo(d / "e"); }},
        {"missing", [](const fs::path&) {}},
        {"unreadable alias file", [](const fs::path& d) { writeFile(d / "e", aliasSignature(), 0000); }},
    };
    return cases;
}

} // namespace

class AliasFileTest : public QObject {
    Q_OBJECT

private slots:
    void test_data() {
        QTest::addColumn<bool>("alias");
        QTest::newRow("alias file with payload") << true;
        QTest::newRow("exactly the 16 signature bytes") << true;
        QTest::newRow("15 bytes of the signature") << false;
        QTest::newRow("signature one byte late") << false;
        QTest::newRow("last signature byte differs") << false;
        QTest::newRow("empty file") << false;
        QTest::newRow("link to an alias file") << false;
        QTest::newRow("folder") << false;
        QTest::newRow("fifo") << false;
        QTest::newRow("missing") << false;
        // Only the superuser can read a file of mode 0; for anyone else it cannot be told an alias.
        QTest::newRow("unreadable alias file") << (::geteuid() == 0);
    }

    // The three ways in (a path, a folder descriptor and a name, and the walk's variant with a
    // stat already made) agree on every case.
    void test() {
        QFETCH(bool, alias);
        TempRoot dir;
        aliasCases().at(QString::fromUtf8(QTest::currentDataTag()))(dir.path());
        const fs::path entry = dir.path() / "e";
        QCOMPARE(isAliasFile(entry), alias);

        const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        QVERIFY(folder >= 0);
        QCOMPARE(isAliasFileAt(folder, "e"), alias);
        struct stat st;
        if (::fstatat(folder, "e", &st, AT_SYMLINK_NOFOLLOW) == 0) {
            bool tryNoAtime = true;
            QCOMPARE(isAliasFileAt(folder, "e", st, tryNoAtime), alias);
        }
        ::close(folder);
    }

    // Reading the signature leaves the file's access time as it was (the test's files are its own,
    // so the kernel grants O_NOATIME).
    void testLeavesAccessTime() {
        TempRoot dir;
        const fs::path entry = dir.path() / "e";
        makeAliasFile(entry);
        struct timespec times[2] = {{1000000000, 5}, {1000000000, 5}};
        QCOMPARE(::utimensat(AT_FDCWD, entry.c_str(), times, 0), 0);
        QVERIFY(isAliasFile(entry));
        struct stat st;
        QCOMPARE(::stat(entry.c_str(), &st), 0);
        QCOMPARE(std::int64_t(st.st_atim.tv_sec), std::int64_t(1000000000));
        QCOMPARE(st.st_atim.tv_nsec, 5L);
    }
};

QTEST_GUILESS_MAIN(AliasFileTest)
#include "AliasFile_test.moc"
