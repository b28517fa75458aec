// The change watcher under a flood: 100,000 files created within seconds in the iCloud folder while
// the main window runs with the real watcher at its own latency. A burst of changes makes one or two
// measurements, the memory of the process does not grow without bound, and the event loop goes on
// turning (a 10 ms timer is never held up for long; the bound is generous, a check that the loop is
// not blocked, not a measure of speed).

#include "app/AppDelegate.h"
#include "mainwindow/MainWindowController.h"
#include "support/Fakes.h"
#include "support/TempTree.h"
#include "support/WindowTest.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {

// Under AddressSanitizer freed memory is held in quarantine and everything runs several times
// slower, so neither bound says anything about the program there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Lets the event loop run until done() holds, or for at most timeoutMs.
template <class Done> void processUntil(Done done, int timeoutMs) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < timeoutMs)
        QTest::qWait(20);
}

} // namespace

class FaultsWatcherFloodTest : public WindowTest {
    Q_OBJECT
private slots:
    void cleanup();
    void floodOfCreations();

private:
    bool m_mounted = false;
};

void FaultsWatcherFloodTest::cleanup() {
    m_delegate.reset();
    if (m_mounted)
        QProcess::execute("umount", {QString::fromStdString(m_t->iCloudFolder().string())});
    m_mounted = false;
    WindowTest::cleanup();
}

void FaultsWatcherFloodTest::floodOfCreations() {
    // On a tmpfs of its own where it can be had: 100,000 files are then made and removed in moments,
    // whatever else the disk is busy with (inotify reports the same there).
    fixture::makeDir(m_t->iCloudFolder());
    m_mounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=1g", "tmpfs",
                                            QString::fromStdString(m_t->iCloudFolder().string())}) == 0;
    if (!m_mounted)
        qInfo("no tmpfs could be mounted: the flood goes to the disk");
    m_t->makeiCloudFolder();
    const fs::path docs = m_t->iCloudFolder() / "com~apple~CloudDocs";
    fixture::writeFile(docs / "already.txt", "there before");
    m_delegate = launchApplication(m_t->env);
    QVERIFY(QTest::qWaitForWindowExposed(main()));
    // The measurements of the start are over.
    processUntil([&] { return !main()->isCalculatingiCloudSizeInProgress(); }, 10000);
    QTest::qWait(500);
    QVERIFY(main()->folderEvents()->isWatching());

    QSignalSpy measured(main(), &MainWindowController::iCloudSizeShown);
    const qint64 before = fixture::memoryKiB("VmRSS");
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    sinceTick.start();
    ticker.start(10);

    // 100 new folders of 1,000 one-byte files each, written by four threads at once.
    constexpr int kFolders = 100, kFilesPerFolder = 1000, kWriters = 4;
    std::atomic<int> writing{kWriters};
    std::atomic<int> failures{0};
    QElapsedTimer floodClock;
    floodClock.start();
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int folder = w; folder < kFolders; folder += kWriters) {
                const fs::path dir = docs / ("flood " + std::to_string(folder));
                if (::mkdir(dir.c_str(), 0755) != 0)
                    ++failures;
                for (int file = 0; file < kFilesPerFolder; ++file) {
                    const fs::path path = dir / std::to_string(file);
                    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
                    if (fd < 0 || ::write(fd, "x", 1) != 1)
                        ++failures;
                    if (fd >= 0)
                        ::close(fd);
                }
            }
            --writing;
        });
    processUntil([&] { return writing.load() == 0; }, 120000);
    for (std::thread& writer : writers)
        writer.join();
    const qint64 floodMs = floodClock.elapsed();
    QCOMPARE(failures.load(), 0);
    // The latency, a measurement of the whole tree, and quiet afterwards.
    QTest::qWait(3000);
    processUntil([&] { return !main()->isCalculatingiCloudSizeInProgress(); }, 30000);
    QTest::qWait(4000);
    processUntil([&] { return !main()->isCalculatingiCloudSizeInProgress(); }, 30000);
    ticker.stop();
    const qint64 after = fixture::memoryKiB("VmRSS");

    qInfo("%d files created in %lld ms; %d measurements; resident memory %lld kB before, %lld kB after; "
          "longest pause of the event loop %lld ms",
          kFolders * kFilesPerFolder, floodMs, static_cast<int>(measured.count()), before, after, longestGap);
    // One or two for a burst within one latency; a slower machine that spreads the flood over more
    // latency periods is allowed one more for each.
    QVERIFY(measured.count() >= 1);
    QVERIFY(measured.count() <= 2 + floodMs / 3000);
    QVERIFY(before > 0 && after > 0);
    if (kSanitized) {
        qInfo("built with AddressSanitizer: the memory and pause bounds are not checked");
        return;
    }
    QVERIFY2(after - before < 200 * 1024, "resident memory grew by more than 200 MB");
    QVERIFY2(longestGap < 500, "the event loop was held up for half a second or more");
}

QTEST_MAIN(FaultsWatcherFloodTest)
#include "FaultsWatcherFlood_test.moc"
