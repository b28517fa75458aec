// The probe of a backup's volume and what the copy does with its answer: the probe leaves the folder
// as it found it, tells an exFAT volume from a Linux one by trying each, and a copy onto a volume
// that takes no file of a size leaves out exactly the files of that size and larger, naming them,
// and copies the rest whole.

#include "engine/TreeCopy.h"
#include "engine/VolumeProbe.h"
#include "support/TempTree.h"

#include <QtTest>

using namespace stashwell;

namespace fs = std::filesystem;
using namespace fixture;

class VolumeProbeTest : public QObject {
    Q_OBJECT

private slots:
    void probeTellsTheVolumeAndLeavesNothing_data() {
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<QString>("description");
        QTest::newRow("ext4") << "ext4"
                              << "holds everything";
        QTest::newRow("exFAT (FUSE)")
            << "exfat-fuse"
            << "no hard links, no symbolic links, names that differ only in case are "
               "one, no :*?\"<>|\\ in names, times to 1000000000 ns, no extended "
               "attributes";
    }

    void probeTellsTheVolumeAndLeavesNothing() {
        QFETCH(QString, fileSystem);
        QFETCH(QString, description);
        TempRoot dir;
        OtherVolume volume(dir.path() / "volume", fileSystem.toStdString(),
                           fileSystem == "ext4" ? QStringList{"-q", "-F"} : QStringList{}, 16);
        if (!volume.mounted())
            QSKIP(qPrintable("cannot mount " + fileSystem +
                             " here: " + QString::fromStdString(volume.error())));
        const fs::path folder = volume.path() / "staging";
        makeDir(folder);
        writeFile(folder / "there before", "x");
        const std::vector<QByteArray> before = findListing(folder);
        const VolumeCapabilities probed = probeVolume(folder, randomTemporaryKey());
        QVERIFY(probed.probed);
        QCOMPARE(QString::fromStdString(probed.description()), description);
        QCOMPARE(findListing(folder), before);
    }

    void filesAtTheSizeLimitAreLeftOutAndNamed() {
        TempRoot dir;
        const fs::path src = dir.path() / "src";
        makeDir(src / "sub");
        writeRandomFile(src / "below", 65535, 1);
        writeRandomFile(src / "at the limit", 65536, 2);
        writeRandomFile(src / "sub" / "above", 200000, 3);
        writeFile(src / "small", "small");
        TreeCopyOptions options;
        options.volume.fileSizeLimit = 65536;
        TreeCopyReport report;
        std::atomic<bool> stop{false};
        int steps = 0;
        QVERIFY(copyDirectoryTree(
            src, dir.path() / "dst", stop, [&steps](const fs::path&, std::uint64_t) { ++steps; }, &report,
            options));
        QCOMPARE(report.filesTooLarge.count, 2);
        std::vector<fs::path> named = report.filesTooLarge.paths;
        std::sort(named.begin(), named.end());
        QCOMPARE(named, (std::vector<fs::path>{src / "at the limit", src / "sub" / "above"}));
        QCOMPARE(report.filesNotCopied, 0);
        QCOMPARE(steps, 4); // the progress counts those left out, as it counts failed copies
        QCOMPARE(readFile(dir.path() / "dst" / "below"), readFile(src / "below"));
        QCOMPARE(readFile(dir.path() / "dst" / "small"), std::string("small"));
        QVERIFY(!entryExists(dir.path() / "dst" / "at the limit"));
        QVERIFY(!entryExists(dir.path() / "dst" / "sub" / "above"));
    }
};

QTEST_GUILESS_MAIN(VolumeProbeTest)
#include "VolumeProbe_test.moc"
