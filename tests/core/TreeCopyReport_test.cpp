// The report of a tree copy in which thousands of files and dozens of folders fail: the counts are
// exact, and of the paths only the first few are kept, the ones the alert shows, in the order the
// copy met them.

#include "engine/TreeCopy.h"
#include "support/TempTree.h"

#include <QtTest>

#include <cerrno>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;
using namespace fixture;

namespace {

constexpr int kFiles = 3000;
constexpr int kFolders = 60;

std::vector<fs::path> firstOf(const std::vector<fs::path>& paths) {
    return {paths.begin(), paths.begin() + std::min(paths.size(), kReportedPathsKept)};
}

} // namespace

class TreeCopyReportTest : public QObject {
    Q_OBJECT

private slots:
    void manyFailuresKeepTheCountAndTheFirstPaths_data() {
        QTest::addColumn<bool>("throughSeam");
        QTest::newRow("every copy fails (unreadable)") << true;
        QTest::newRow("every file but the first vanishes after the listing") << false;
    }

    // One folder holds the files and empty sub-folders in hash order; after the first file is
    // attempted the sub-folders not yet entered are removed (each is then reported as not read) and,
    // without the seam, so is every other file (each then fails for real).
    void manyFailuresKeepTheCountAndTheFirstPaths() {
        QFETCH(bool, throughSeam);
        TempRoot dir;
        const fs::path src = dir.path() / "src";
        const fs::path folder = src / "x";
        makeDir(folder);
        // Made among the files, so that most sub-folders come after the first file whether the folder
        // lists in hash order or in the order of creation, either way round (tmpfs lists the newest first).
        constexpr int kFilesPerFolder = kFiles / kFolders;
        for (int i = 0; i < kFiles; ++i) {
            writeFile(folder / ("f" + std::to_string(i)), "bytes of " + std::to_string(i));
            if (i % kFilesPerFolder == kFilesPerFolder / 2)
                makeDir(folder / ("g" + std::to_string(i / kFilesPerFolder)));
        }

        TreeCopyOptions options;
        options.workers = 1; // "after the first file" is told by the steps of one copying thread
        if (throughSeam)
            options.copyEntry = [](int, const char*, int, const char*, const fs::path&) { return EACCES; };
        std::vector<fs::path> steps;
        std::vector<fs::path> goneFolders; // in the order the copy meets them
        std::atomic<bool> stop{false};
        TreeCopyReport report;
        const bool completed = copyDirectoryTree(
            src, dir.path() / "dst", stop,
            [&](const fs::path& path, std::uint64_t) {
                steps.push_back(path);
                if (steps.size() != 1)
                    return;
                const std::vector<std::string> names = listingOrder(folder);
                auto it = std::find(names.begin(), names.end(), path.filename().string());
                for (++it; it != names.end(); ++it) {
                    if ((*it)[0] == 'g') {
                        fs::remove(folder / *it);
                        goneFolders.push_back(folder / *it);
                    } else if (!throughSeam) {
                        fs::remove(folder / *it);
                    }
                }
            },
            &report, options);

        QVERIFY(completed);
        QCOMPARE(int(steps.size()), kFiles); // every file was attempted
        std::vector<fs::path> failed(steps.begin() + (throughSeam ? 0 : 1), steps.end());
        QCOMPARE(report.filesNotCopied, std::int64_t(failed.size()));
        QCOMPARE(report.failedSources.size(), kReportedPathsKept);
        QCOMPARE(report.failedSources, firstOf(failed));
        QVERIFY2(goneFolders.size() > kReportedPathsKept, "too few folders listed after the first file");
        QCOMPARE(report.foldersNotRead, std::int64_t(goneFolders.size()));
        QCOMPARE(report.unreadFolders.size(), kReportedPathsKept);
        QCOMPARE(report.unreadFolders, firstOf(goneFolders));
        if (!throughSeam)
            QCOMPARE(readFile(dir.path() / "dst" / "x" / steps.front().filename()), readFile(steps.front()));
    }
};

QTEST_GUILESS_MAIN(TreeCopyReportTest)
#include "TreeCopyReport_test.moc"
