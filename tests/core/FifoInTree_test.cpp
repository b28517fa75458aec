// Every walk over a tree whose files are swapped, between its listing and its reads, for fifos that a
// second process holds open for writing: one whose writer never writes, one that holds a few bytes.
// A read of such a fifo waits for its writer; every walk must end all the same, round after round,
// and the walks that read files one at a time must leave the fifo's bytes to whoever reads it.

#include "engine/FolderMeasurement.h"
#include "engine/TreeCopy.h"
#include "engine/TreeCount.h"
#include "engine/TreeScan.h"
#include "support/TempTree.h"

#include <QtTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;
using namespace fixture;

namespace {

constexpr int kFolders = 6;
constexpr int kFilesPerFolder = 48;
constexpr int kFileSize = 40; // long enough to be read for the alias signature
constexpr int kRounds = 60;
constexpr int kSpins = 50;                    // how long a fifo stays in a file's place
constexpr std::int64_t kTime = 1'000'000'000; // every file's modification time, in seconds
constexpr int kChattyBytes = 100;             // what the writer of the second fifo writes, once
// Not a timing: a walk of this small tree that has not ended after this long never will.
constexpr auto kHangBound = std::chrono::seconds(30);

struct Walk {
    bool readsOneAtATime = false; // never through the ring, so it must leave the fifo's bytes
    std::function<void(const fs::path& tree, const fs::path& spare, const std::atomic<bool>& canceled)> run;
};

const std::map<QString, Walk>& walks() {
    static const std::map<QString, Walk> cases = [] {
        std::map<QString, Walk> c;
        for (const unsigned workers : {1u, 4u})
            for (const bool ring : {true, false})
                c[QString("measurement, %1 thread(s), %2").arg(workers).arg(ring ? "ring" : "no ring")] = {
                    !ring, [workers, ring](const fs::path& tree, const fs::path&, const std::atomic<bool>&) {
                        countTreeItems(tree, nullptr, nullptr, workers, ring);
                    }};
        c["information window's measurement"] = {
            false, [](const fs::path& tree, const fs::path&, const std::atomic<bool>&) {
                FolderMeasurement::measure(tree);
            }};
        c["backup scan"] = {false,
                            [](const fs::path& tree, const fs::path&, const std::atomic<bool>& canceled) {
                                scanTreeForBackup(tree, canceled);
                            }};
        c["restore's measurement of what is missing"] = {
            false, [](const fs::path& tree, const fs::path& spare, const std::atomic<bool>& canceled) {
                const fs::path empty = spare / "empty";
                makeDir(empty);
                measureMissingForRestore(tree, empty, RestorePlan{}, canceled);
            }};
        c["restore's pruning pass"] = {
            true, [](const fs::path& tree, const fs::path& spare, const std::atomic<bool>& canceled) {
                pruneForRestore(tree, spare / "backup", canceled);
            }};
        c["backup copy"] = {true,
                            [](const fs::path& tree, const fs::path& spare, const std::atomic<bool>& stop) {
                                TreeCopyReport report;
                                copyDirectoryTree(tree, spare / "copy", stop, {}, &report);
                                std::error_code ignored;
                                fs::remove_all(spare / "copy", ignored);
                            }};
        return c;
    }();
    return cases;
}

std::string contentOf(int file) {
    std::string bytes = "file " + std::to_string(file) + " ";
    bytes.resize(kFileSize, 'x');
    return bytes;
}

void writeDated(const fs::path& path, const std::string& bytes) {
    writeFile(path, bytes);
    setMtime(path, kTime, 0);
}

// The holder: a second process that opens both fifos for writing (and reading, so that opening
// them does not wait for a reader), writes kChattyBytes into the second one and then only waits.
pid_t startHolder(const fs::path& silent, const fs::path& chatty) {
    const std::string script = "exec 3<>\"$1\" 4<>\"$2\"; printf '%0" + std::to_string(kChattyBytes) +
                               "d' 0 >&4; echo ready; exec sleep 100000";
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(ready[1], STDOUT_FILENO);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), "holder", silent.c_str(), chatty.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    char line[8] = {};
    const ssize_t n = pid > 0 ? ::read(ready[0], line, sizeof line) : -1;
    ::close(ready[0]);
    return n > 0 ? pid : -1;
}

void stopHolder(pid_t& pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// What is in the fifo now, read without waiting.
std::string drainFifo(const fs::path& fifo) {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string bytes;
    char buffer[256];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(n));
    if (fd >= 0)
        ::close(fd);
    return bytes;
}

} // namespace

class FifoInTreeTest : public QObject {
    Q_OBJECT

private slots:
    void everyWalkEnds_data() {
        QTest::addColumn<QString>("row");
        for (const auto& [name, walk] : walks())
            QTest::newRow(name.toUtf8().constData()) << name;
    }

    void everyWalkEnds() {
        QFETCH(QString, row);
        const Walk& walk = walks().at(row);
        TempRoot dir;
        const fs::path tree = dir.path() / "tree";
        const fs::path side = dir.path() / "side"; // on the same file system, for link and rename
        const fs::path spare = dir.path() / "spare";
        makeDir(side);
        makeDir(spare / "backup");
        std::vector<fs::path> files;
        std::vector<std::string> contents;
        for (int f = 0; f < kFolders; ++f)
            for (int i = 0; i < kFilesPerFolder; ++i) {
                const std::string name = "d" + std::to_string(f) + "/f" + std::to_string(i);
                files.push_back(tree / name);
                contents.push_back(contentOf(int(files.size())));
                makeDir(files.back().parent_path());
                makeDir((spare / "backup" / name).parent_path());
                writeDated(files.back(), contents.back());
                writeDated(spare / "backup" / name, contents.back());
            }
        for (int f = 0; f < kFolders; ++f) {
            setMtime(tree / ("d" + std::to_string(f)), kTime, 0);
            setMtime(spare / "backup" / ("d" + std::to_string(f)), kTime, 0);
        }
        const fs::path silent = side / "silent";
        const fs::path chatty = side / "chatty";
        makeFifo(silent);
        makeFifo(chatty);
        pid_t holder = startHolder(silent, chatty);
        QVERIFY2(holder > 0, "the process holding the fifos did not start");
        struct Stopped {
            pid_t& pid;
            ~Stopped() { stopHolder(pid); }
        } stopped{holder};
        // Dated as the files are, so that the pruning pass keeps a fifo as it keeps a file.
        setMtime(silent, kTime, 0);
        setMtime(chatty, kTime, 0);

        // Two threads, each over its half of the files, swap one file after another for one of the
        // fifos (another name of it, made in side and renamed over the file) and back for a regular
        // file with the same bytes and time.
        std::atomic<bool> stopSwapping{false};
        std::atomic<long> swaps{0};
        const auto swapHalf = [&](std::size_t half) {
            std::minstd_rand random(7 + unsigned(half));
            const fs::path link = side / ("in" + std::to_string(half));
            const fs::path back = side / ("back" + std::to_string(half));
            for (long own = 0; !stopSwapping.load(); ++own) {
                const std::size_t k = (random() % (files.size() / 2)) * 2 + half;
                ::unlink(link.c_str());
                if (::link((own % 2 ? chatty : silent).c_str(), link.c_str()) != 0 ||
                    ::rename(link.c_str(), files[k].c_str()) != 0)
                    break;
                for (int spin = 0; spin < kSpins; ++spin)
                    std::this_thread::yield();
                ::unlink(back.c_str());
                writeDated(back, contents[k]);
                if (::rename(back.c_str(), files[k].c_str()) != 0)
                    break;
                ++swaps;
            }
        };
        std::thread swappers[2] = {std::thread(swapHalf, 0), std::thread(swapHalf, 1)};

        int hung = 0;
        int stalled = 0;
        const std::atomic<bool> canceled{false};
        for (int round = 0; round < kRounds && hung == 0 && stalled == 0; ++round) {
            // Each round walks while swaps go on: on a loaded machine the swappers may lag, so the
            // round waits for the next swap first (a stall, not a hang of the walk, if none comes).
            const long before = swaps.load();
            for (int wait = 0; swaps.load() == before && wait < 3000; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (swaps.load() == before) {
                stalled = round + 1;
                break;
            }
            std::future<void> done = std::async(std::launch::async, [&] { walk.run(tree, spare, canceled); });
            if (done.wait_for(kHangBound) != std::future_status::ready) {
                hung = round + 1;
                stopHolder(holder); // without a writer the waiting read ends, and so does the walk
            }
            done.get();
        }
        stopSwapping = true;
        for (std::thread& swapper : swappers)
            swapper.join();
        qInfo("%ld swaps", swaps.load());
        QVERIFY2(hung == 0, qPrintable(QString("round %1 never ended").arg(hung)));
        QVERIFY2(stalled == 0, qPrintable(QString("the swapping stopped before round %1").arg(stalled)));

        // Every file is back: the walk found all of them, fifos gone.
        const TreeCount count = countTreeItems(tree, nullptr, nullptr, 1, true);
        QCOMPARE(count.files, std::int64_t(files.size()));
        QCOMPARE(count.bytes, std::uint64_t(files.size()) * kFileSize);
        if (walk.readsOneAtATime)
            QCOMPARE(drainFifo(chatty), std::string(kChattyBytes, '0'));
    }
};

QTEST_GUILESS_MAIN(FifoInTreeTest)
#include "FifoInTree_test.moc"
