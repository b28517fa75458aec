// Folder measurement, free space and the real home folder, checked against the file system as
// outside programs (find, df, getent) see it.

#include "Helpers/CocoaAdditions.h"
#include "Helpers/DirectoryUtility.h"
#include "Helpers/TreeCount.h"
#include "support/TempTree.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <map>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace fixture;

namespace {

// Each case builds its tree below root and returns the folder to measure.
using Builder = std::function<fs::path(const fs::path& root)>;

// Keyed by the row names of edgeCases_data, which holds the totals each tree must give. A case
// takes an entry here and a row there under exactly the same text. The map is built once, but a
// builder touches the disk only when edgeCases calls it.
const std::map<QString, Builder>& measurementCases() {
    static const std::map<QString, Builder> cases = {
        {"only .DS_Store files at any depth",
         [](const fs::path& root) {
             makeDir(root / "m" / "a" / "b");
             writeFile(root / "m" / ".DS_Store", "1234");
             writeFile(root / "m" / "a" / ".DS_Store", "1234");
             writeFile(root / "m" / "a" / "b" / ".DS_Store", "1234");
             return root / "m";
         }},
        {".DS_Store folder holding two files",
         [](const fs::path& root) {
             // The name exempts a file, not a folder: the walk still goes into this one, so both
             // files count, 1 + 2 = 3 bytes.
             makeDir(root / "m" / "x" / ".DS_Store");
             writeFile(root / "m" / "x" / ".DS_Store" / "one", "1");
             writeFile(root / "m" / "x" / ".DS_Store" / "two", "22");
             return root / "m";
         }},
        {"missing root", [](const fs::path& root) { return root / "not-there"; }},
        {"link to a folder counts once and is not walked",
         [](const fs::path& root) {
             // The folder linked to lies beside the measured one, so its 1001 bytes could enter
             // the total only through the link. The link itself adds the length of its target
             // text.
             makeDir(root / "m");
             makeDir(root / "outside");
             writeFile(root / "outside" / "big", std::string(1000, 'x'));
             writeFile(root / "outside" / "other", "y");
             makeSymlink("../outside", root / "m" / "link"); // 10 bytes of target text
             return root / "m";
         }},
        {"hidden file counts, empty folders add nothing",
         [](const fs::path& root) {
             makeDir(root / "m" / "empty" / "emptier");
             makeDir(root / "m" / ".hidden-folder");
             writeFile(root / "m" / ".hidden-folder" / ".h", "abc");
             return root / "m";
         }},
        {"alias file left out, near misses counted",
         [](const fs::path& root) {
             makeDir(root / "m");
             // Each near miss breaks one condition: one byte too few, a wrong first byte, the
             // signature starting at offset 1, and a link whose target is an alias file. The file
             // holding the signature and nothing else shows that these 16 bytes alone are enough
             // to be left out.
             makeAliasFile(root / "m" / "alias");                                 // not counted
             writeFile(root / "m" / "exactly16", aliasSignature());               // not counted
             writeFile(root / "m" / "prefix15", aliasSignature().substr(0, 15));  // 15
             writeFile(root / "m" / "capital", "B" + aliasSignature().substr(1)); // 16
             writeFile(root / "m" / "late", "x" + aliasSignature());              // 17
             makeSymlink("alias", root / "m" / "link-to-alias");                  // 5
             return root / "m";
         }},
        {"fifo counts with its size",
         [](const fs::path& root) {
             makeDir(root / "m");
             // Nobody writes to this pipe, so a plain blocking open for reading would hang. The
             // measurement has to count it without waiting on it, and its size adds nothing to the
             // 7 bytes of the file beside it.
             makeFifo(root / "m" / "pipe");
             writeFile(root / "m" / "f", "1234567");
             return root / "m";
         }},
        {"root given as a link is measured through it",
         [](const fs::path& root) {
             makeDir(root / "real" / "sub");
             writeFile(root / "real" / "sub" / "f", "12345");
             // Only the bytes tell the two readings apart: the link taken as an item would also be
             // one file, but with the 4 bytes of "real" instead of the 5 of the file behind it.
             makeSymlink("real", root / "m");
             return root / "m";
         }},
        {"tree deeper than PATH_MAX",
         [](const fs::path& root) {
             makeDir(root / "m");
             // The kernel refuses a path this long with ENAMETOOLONG, so a walk that opened files
             // by their full path would miss the bottom one. Its 13 bytes and the 1 of "top" make
             // the 14 expected.
             makeDeepChain(root / "m", 80, 60, "at the bottom"); // 80 * 61 bytes of path: beyond 4096
             writeFile(root / "m" / "top", "t");
             return root / "m";
         }},
    };
    return cases;
}

} // namespace

class DirectoryUtilityTest : public QObject {
    Q_OBJECT

private slots:
    // Confirms the fixture's constants through find first, then holds the measurement to the same
    // constants, so a failure shows whether the tree or the measurement is off.
    void standardTreeMatchesFind() {
        TempRoot dir;
        const fs::path& root = dir.path();
        buildStandardTree(root);

        // What find sees: every non-folder not named .DS_Store with its size; the one alias file
        // of the tree is then taken out by hand.
        const ProcessResult found =
            run("find", {arg(root), "-not", "-type", "d", "-not", "-name", ".DS_Store", "-printf", "%s\\n"});
        QCOMPARE(found.exitCode, 0);
        int files = 0;
        std::uint64_t bytes = 0;
        // The output ends in a newline, so the split leaves an empty last piece, which must not
        // count as a file.
        for (const QByteArray& line : found.out.split('\n'))
            if (!line.isEmpty())
                ++files, bytes += line.toULongLong();
        const std::uint64_t aliasSize =
            fs::file_size(root / "com~apple~CloudDocs" / "Projects" / "alias to plan");
        QCOMPARE(files - 1, kStandardTreeFiles);
        QCOMPARE(bytes - aliasSize, kStandardTreeBytes);

        const MeasurementResult result = DirectoryUtility::sizeForDirectoryAtPath(root);
        QCOMPARE(result.totalFilesCount, kStandardTreeFiles);
        QCOMPARE(result.totalSize, kStandardTreeBytes);
    }

    void edgeCases_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<quint64>("bytes");
        QTest::newRow("only .DS_Store files at any depth") << 0 << quint64(0);
        QTest::newRow(".DS_Store folder holding two files") << 2 << quint64(3);
        QTest::newRow("missing root") << 0 << quint64(0);
        QTest::newRow("link to a folder counts once and is not walked") << 1 << quint64(10);
        QTest::newRow("hidden file counts, empty folders add nothing") << 1 << quint64(3);
        QTest::newRow("alias file left out, near misses counted") << 4 << quint64(15 + 16 + 17 + 5);
        QTest::newRow("fifo counts with its size") << 2 << quint64(7);
        QTest::newRow("root given as a link is measured through it") << 1 << quint64(5);
        QTest::newRow("tree deeper than PATH_MAX") << 2 << quint64(14);
    }

    void edgeCases() {
        QFETCH(int, files);
        QFETCH(quint64, bytes);
        TempRoot dir;
        const fs::path& root = dir.path();
        // Builds the tree of the current row inside this row's own temporary root. A row name
        // without an entry in the map makes at() throw.
        const fs::path measured = measurementCases().at(QString::fromUtf8(QTest::currentDataTag()))(root);
        const MeasurementResult result = DirectoryUtility::sizeForDirectoryAtPath(measured);
        QCOMPARE(result.totalFilesCount, files);
        QCOMPARE(result.totalSize, bytes);
    }

    // Enough folders for the walk to be shared out between threads: the totals do not depend on how
    // many take part, and match what the tree was built with.
    void sharedWalkCountsAsOneThread_data() {
        QTest::addColumn<unsigned>("workers");
        QTest::newRow("one thread") << 1u;
        QTest::newRow("two threads") << 2u;
        QTest::newRow("eight threads") << 8u;
        QTest::newRow("as many as help") << 0u;
    }

    void sharedWalkCountsAsOneThread() {
        QFETCH(unsigned, workers);
        TempRoot dir;
        const fs::path& root = dir.path();
        int files = 0;
        std::uint64_t bytes = 0;
        // 72 inner folders hold one to four files each, with sizes that vary so that a folder
        // skipped or counted twice shifts the totals. For a = 2 and b = 1, (a + b) % 4 is 3, which
        // gives four files of 17, 18, 19 and 20 bytes.
        for (int a = 0; a < 12; ++a) {
            for (int b = 0; b < 6; ++b) {
                const fs::path folder =
                    root / ("app" + std::to_string(a)) / ("f" + std::to_string(b)) / "inner";
                makeDir(folder);
                for (int c = 0; c <= (a + b) % 4; ++c) {
                    const std::string bytesOfFile(std::size_t(a * 7 + b * 3 + c), 'x');
                    writeFile(folder / ("file" + std::to_string(c)), bytesOfFile);
                    ++files, bytes += bytesOfFile.size();
                }
                // Neither this file nor the alias files below go into the expected totals: the
                // walk has to leave them out whichever thread meets them.
                writeFile(folder.parent_path() / ".DS_Store", "junk");
                if ((a + b) % 5 == 0)
                    makeAliasFile(folder / "alias");
            }
        }
        makeDir(root / "app3" / ".DS_Store" / "in");
        writeFile(root / "app3" / ".DS_Store" / "in" / "counted", "12345");
        ++files, bytes += 5;
        // A chain has one subfolder at each level, so this branch offers little to share out,
        // unlike the wide part above.
        makeDeepChain(root / "app5", 40, 100, "deep");
        ++files, bytes += 4;

        const TreeCount count = countTreeItems(root, nullptr, nullptr, workers);
        QCOMPARE(count.files, std::int64_t(files));
        QCOMPARE(count.bytes, bytes);
        // The flag is set before the walk starts, so nothing at all may be counted, whatever the
        // number of workers.
        std::atomic<bool> canceled{true};
        QCOMPARE(countTreeItems(root, nullptr, &canceled, workers).files, std::int64_t(0));
    }

    void realHomeDirectoryIsTheAccountsNotHome() {
        const ProcessResult entry = run("getent", {"passwd", QString::number(::getuid())});
        QCOMPARE(entry.exitCode, 0);
        // A passwd entry has seven fields separated by colons, and the home folder is the sixth,
        // index 5. The size is checked first because at() must not be given an index out of range.
        const QList<QByteArray> fields = entry.out.trimmed().split(':');
        QVERIFY(fields.size() >= 7);
        // The account's folder, whatever HOME says.
        const QByteArray savedHome = qgetenv("HOME");
        qputenv("HOME", "/elsewhere/entirely");
        const fs::path home = DirectoryUtility::realHomeDirectory();
        // Put back before the comparison: a failing QCOMPARE returns from the function at once,
        // and later tests in this process would then run with the false HOME.
        qputenv("HOME", savedHome);
        QCOMPARE(QByteArray::fromStdString(home.string()), fields.at(5));
    }

    void freeSpaceOfAVolume() {
        QTemporaryDir dir;
        // Starts out as an error, so the check below passes only if a successful call clears it.
        std::error_code error = std::make_error_code(std::errc::io_error);
        const std::int64_t free =
            CocoaAdditions::determineFreeSpaceOnDeviceByPath(dir.path().toStdString(), &error);
        QVERIFY2(!error, error.message().c_str());
        const ProcessResult df = run("df", {"-B1", "--output=avail", dir.path()});
        QCOMPARE(df.exitCode, 0);
        // The first line is df's column heading, the second the number. If that line is missing,
        // value(1) is empty and converts to 0, which the next check catches.
        const std::int64_t reported = df.out.split('\n').value(1).trimmed().toLongLong();
        QVERIFY(reported > 0);
        // Others write to the same disk meanwhile: the two readings agree to within 256 MiB.
        QVERIFY2(std::llabs(free - reported) < (std::int64_t(256) << 20),
                 qPrintable(QString("%1 vs %2").arg(free).arg(reported)));
        // Without an error out-parameter the answer is the same kind of number.
        QVERIFY(CocoaAdditions::determineFreeSpaceOnDeviceByPath(dir.path().toStdString(), nullptr) > 0);
    }

    // A failure gives 0, the same number a full volume would, so only the error code tells them
    // apart. Without an out-parameter the call must still return 0 and not throw.
    void freeSpaceOfAMissingPathIsAnError() {
        QTemporaryDir dir;
        std::error_code error;
        const fs::path missing = fs::path(dir.path().toStdString()) / "gone" / "away";
        QCOMPARE(CocoaAdditions::determineFreeSpaceOnDeviceByPath(missing, &error), std::int64_t(0));
        // Two error codes are equal only if their categories match as well as their values, so
        // this expects the generic category: the same number in the system category would fail.
        QCOMPARE(error, std::make_error_code(std::errc::no_such_file_or_directory));
        QCOMPARE(CocoaAdditions::determineFreeSpaceOnDeviceByPath(missing, nullptr), std::int64_t(0));
    }
};

QTEST_GUILESS_MAIN(DirectoryUtilityTest)
#include "DirectoryUtility_test.moc"
