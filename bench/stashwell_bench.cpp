// The benchmark's driver: the engine's folder measurement, and the backup and restore stages run the
// way the main window runs them, without a window. The checks and the continuations run on the main
// thread inside a real event loop; the scan, the restore's preparation and the copy run on the
// global thread pool; every copied file posts one progress step to the main thread, which keeps the
// counters and the value the progress bar would show. With --main-thread-gaps a 10 ms timer ticks
// on the main thread throughout, and the largest gap between two ticks tells how long the event
// loop was kept from the user.

#include "Helpers/CocoaAdditions.h"
#include "Helpers/DirectoryUtility.h"
#include "Helpers/RemoveTree.h"
#include "operations/engine/TreeCopy.h"
#include "operations/engine/TreeScan.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Exit statuses, one per reason an operation cannot run.
enum Status : int {
    kOk = 0,
    kUsage = 2,
    kNoFolder = 3,     // a folder is missing, or a restore's backup and iCloud folder overlap
    kNoContainer = 4,  // the iCloud folder holds no "com~apple~CloudDocs" folder
    kNoSpace = 5,      // the volume has less free space than there is to copy
    kCannotCreate = 6, // the backup folder exists already or cannot be made
    kNotFlushed = 7,   // the backup could not be flushed to the disk and was removed
};

constexpr int kBarScale = 1'000'000; // the progress bar's int scale, as in the progress window

int fail(int status, const std::string& reason) {
    std::fprintf(stderr, "stashwell-bench: %s\n", reason.c_str());
    return status;
}

bool isFolder(const fs::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The nearest folder that exists on the way to path: the volume a new folder there would land on.
fs::path nearestExistingAncestor(fs::path path) {
    while (!path.empty() && !isFolder(path) && path != path.root_path())
        path = path.parent_path();
    return path.empty() ? fs::path("/") : path;
}

// Whether one of two folders, links followed, is the other or lies inside it: a restore from such a
// backup would remove what it is about to read.
bool overlap(const fs::path& a, const fs::path& b) {
    char bufferA[PATH_MAX];
    char bufferB[PATH_MAX];
    if (!::realpath(a.c_str(), bufferA) || !::realpath(b.c_str(), bufferB))
        return false;
    const auto within = [](const std::string& inner, const std::string& outer) {
        return inner.compare(0, outer.size(), outer) == 0 &&
               (inner.size() == outer.size() || outer == "/" || inner[outer.size()] == '/');
    };
    const std::string ra(bufferA), rb(bufferB);
    return within(ra, rb) || within(rb, ra);
}

struct Options {
    bool mainThreadGaps = false;
    // Diagnosis only, not what the application does: the copying thread counts its steps itself
    // instead of posting them, which shows what the one hop per copied file costs.
    bool stepsOnWorker = false;
    bool countPruned = false;
    std::optional<std::uint64_t> assumedFreeBytes; // replaces the volume's answer, for tests
};

// Ticks every 10 ms on the main thread and keeps the largest interval between two ticks, with the
// stage that was under way when it ended.
class MainThreadGaps : public QObject {
public:
    MainThreadGaps() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, &MainThreadGaps::tick);
    }
    void start() {
        m_clock.start();
        m_timer.start();
    }
    void stop() {
        m_timer.stop();
        m_elapsedNs = m_clock.nsecsElapsed();
    }
    void setStage(const char* stage) { m_stage = stage; }
    void print() const {
        std::printf("main-thread ticks=%lld largest-gap-ms=%.1f during=%s elapsed-ms=%.1f\n", m_ticks,
                    static_cast<double>(m_largestNs) / 1e6, m_largestStage,
                    static_cast<double>(m_elapsedNs) / 1e6);
    }

private:
    void tick() {
        const qint64 now = m_clock.nsecsElapsed();
        if (m_ticks > 0 && now - m_lastNs > m_largestNs) {
            m_largestNs = now - m_lastNs;
            m_largestStage = m_stage;
        }
        m_lastNs = now;
        ++m_ticks;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    long long m_ticks = 0;
    qint64 m_lastNs = 0;
    qint64 m_largestNs = 0;
    qint64 m_elapsedNs = 0;
    const char* m_stage = "checks";
    const char* m_largestStage = "none";
};

// One backup or restore, stage by stage; each stage hands over to the next by posting a task.
class Operation : public QObject {
public:
    explicit Operation(const Options& options) : m_options(options) {
        if (options.mainThreadGaps)
            m_gaps.start();
    }

    void backUp(const fs::path& icloud, const fs::path& destination) {
        m_source = icloud;
        m_destination = destination;
        if (!checkiCloudFolder(icloud))
            return;
        resetCounters();
        stage("scan");
        QThreadPool::globalInstance()->start([this] {
            const ScanTotals totals = scanTreeForBackup(m_source, m_canceled);
            m_totalCountOfItemsToCopy = totals.count;
            m_totalSizeOfItemsToCopy = totals.size;
            QMetaObject::invokeMethod(
                this, [this] { backupScanFinished(); }, Qt::QueuedConnection);
        });
    }

    void restore(const fs::path& backup, const fs::path& icloud) {
        m_source = backup;
        m_destination = icloud;
        if (!isFolder(backup)) {
            finish(fail(kNoFolder, "backup folder not found: " + backup.string()));
            return;
        }
        if (!checkiCloudFolder(icloud))
            return;
        if (overlap(backup, icloud)) {
            finish(fail(kNoFolder, "the backup folder " + backup.string() + " and the iCloud folder " +
                                       icloud.string() + " overlap"));
            return;
        }
        resetCounters();
        stage("prepare");
        QThreadPool::globalInstance()->start([this] {
            const bool countPruned = m_options.countPruned;
            const std::int64_t before =
                countPruned ? DirectoryUtility::sizeForDirectoryAtPath(m_destination).totalFilesCount : 0;
            m_plan = pruneForRestore(m_destination, m_source, m_canceled);
            if (countPruned)
                m_prunedFiles =
                    before - DirectoryUtility::sizeForDirectoryAtPath(m_destination).totalFilesCount;
            if (!m_canceled) {
                const ScanTotals totals = measureMissingForRestore(m_source, m_destination, m_plan, m_canceled);
                m_totalCountOfItemsToCopy = totals.count;
                m_totalSizeOfItemsToCopy = totals.size;
            }
            QMetaObject::invokeMethod(
                this, [this] { restorePreparationFinished(); }, Qt::QueuedConnection);
        });
    }

private:
    bool checkiCloudFolder(const fs::path& icloud) {
        if (!isFolder(icloud)) {
            finish(fail(kNoFolder, "iCloud folder not found: " + icloud.string()));
            return false;
        }
        if (!isFolder(icloud / "com~apple~CloudDocs")) {
            finish(fail(kNoContainer, "no com~apple~CloudDocs folder in " + icloud.string()));
            return false;
        }
        return true;
    }

    void resetCounters() {
        m_totalSizeOfItemsToCopy = 0;
        m_totalCountOfItemsToCopy = 0;
        m_currentSizeOfCopiedItems = 0;
        m_currentCountOfCopiedItems = 0;
        m_copyStopRequested = false;
    }

    // The free space of the volume at path against the bytes to copy; an error skips the check.
    bool enoughSpace(const fs::path& path) {
        std::error_code error;
        const std::uint64_t freeBytes =
            m_options.assumedFreeBytes
                ? *m_options.assumedFreeBytes
                : static_cast<std::uint64_t>(CocoaAdditions::determineFreeSpaceOnDeviceByPath(path, &error));
        return error || freeBytes >= m_totalSizeOfItemsToCopy;
    }

    void backupScanFinished() {
        std::printf("scan files=%" PRId32 " bytes=%" PRIu64 "\n", m_totalCountOfItemsToCopy.load(),
                    m_totalSizeOfItemsToCopy.load());
        // The space that matters is where the backup is written.
        if (!enoughSpace(nearestExistingAncestor(m_destination.parent_path()))) {
            finish(fail(kNoSpace, "not enough free space for " + std::to_string(m_totalSizeOfItemsToCopy) +
                                      " bytes at " + m_destination.parent_path().string()));
            return;
        }
        m_barValue = 0;          // switched to copying
        std::error_code ignored; // a parent that cannot be made shows in the mkdir below
        fs::create_directories(m_destination.parent_path(), ignored);
        if (::mkdir(m_destination.c_str(), 0700) != 0) {
            finish(
                fail(kCannotCreate, "cannot create " + m_destination.string() + ": " + std::strerror(errno)));
            return;
        }
        startCopy(true);
    }

    void restorePreparationFinished() {
        if (m_options.countPruned)
            std::printf("pruned files=%" PRId64 "\n", m_prunedFiles.load());
        std::printf("missing files=%" PRId32 " bytes=%" PRIu64 "\n", m_totalCountOfItemsToCopy.load(),
                    m_totalSizeOfItemsToCopy.load());
        if (!enoughSpace(m_destination)) {
            finish(fail(kNoSpace, "not enough free space for " + std::to_string(m_totalSizeOfItemsToCopy) +
                                      " bytes at " + m_destination.string()));
            return;
        }
        m_barValue = 0;
        startCopy(false);
    }

    void startCopy(bool forBackup) {
        stage("copy");
        QThreadPool::globalInstance()->start([this, forBackup] {
            TreeCopyReport report;
            const bool completed = copyDirectoryTree(
                m_source, m_destination, m_copyStopRequested,
                [this](const fs::path&, std::uint64_t size) {
                    if (m_options.stepsOnWorker) {
                        m_currentCountOfCopiedItems += 1;
                        m_currentSizeOfCopiedItems += size;
                        return;
                    }
                    QMetaObject::invokeMethod(
                        this, [this, size] { progressStep(size); }, Qt::QueuedConnection);
                },
                &report, forBackup ? TreeCopyOptions{} : m_plan.copyOptions());
            // A backup is complete only once what it copied is on the disk.
            bool flushed = true;
            if (forBackup && completed) {
                const int fd = ::open(m_destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                flushed = fd >= 0 && ::syncfs(fd) == 0;
                if (fd >= 0)
                    ::close(fd);
            }
            QMetaObject::invokeMethod(
                this,
                [this, forBackup, completed, report, flushed] {
                    copyFinished(forBackup, completed, report, flushed);
                },
                Qt::QueuedConnection);
        });
    }

    void progressStep(std::uint64_t size) {
        m_currentCountOfCopiedItems += 1;
        m_currentSizeOfCopiedItems += size;
        const std::uint64_t total = m_totalSizeOfItemsToCopy;
        m_barValue = total == 0
                         ? 0
                         : static_cast<int>(std::min(1.0, static_cast<double>(m_currentSizeOfCopiedItems) /
                                                              static_cast<double>(total)) *
                                            kBarScale);
    }

    void copyFinished(bool forBackup, bool completed, const TreeCopyReport& report, bool flushed) {
        std::printf("copy steps=%" PRId32 " bytes=%" PRIu64 " not-copied=%" PRId64
                    " folders-not-read=%" PRId64 " bar=%d/%d\n",
                    m_currentCountOfCopiedItems.load(), m_currentSizeOfCopiedItems.load(),
                    report.filesNotCopied, report.foldersNotRead, m_barValue, kBarScale);
        for (std::size_t i = 0; i < report.failedSources.size() && i < 5; ++i)
            std::printf("not-copied %s\n", report.failedSources[i].c_str());
        for (std::size_t i = 0; i < report.unreadFolders.size() && i < 5; ++i)
            std::printf("folder-not-read %s\n", report.unreadFolders[i].c_str());
        if (forBackup && !(completed && flushed)) {
            removeTree(m_destination);
            finish(fail(kNotFlushed, "the backup in " + m_destination.string() +
                                         " could not be flushed to the disk and was removed"));
            return;
        }
        finish(kOk);
    }

    void stage(const char* name) {
        if (m_options.mainThreadGaps)
            m_gaps.setStage(name);
    }

    void finish(int status) {
        if (m_options.mainThreadGaps) {
            m_gaps.stop();
            m_gaps.print();
        }
        std::fflush(stdout);
        QCoreApplication::exit(status);
    }

    const Options m_options;
    MainThreadGaps m_gaps;
    fs::path m_source;
    fs::path m_destination;
    std::atomic<bool> m_canceled{false};
    std::atomic<bool> m_copyStopRequested{false};
    std::atomic<std::uint64_t> m_totalSizeOfItemsToCopy{0};
    std::atomic<std::int32_t> m_totalCountOfItemsToCopy{0};
    std::atomic<std::uint64_t> m_currentSizeOfCopiedItems{0};
    std::atomic<std::int32_t> m_currentCountOfCopiedItems{0};
    std::atomic<std::int64_t> m_prunedFiles{0};
    RestorePlan m_plan; // written by the preparation, read by the copy it posts
    int m_barValue = 0;
};

int usage() {
    std::fprintf(
        stderr,
        "usage: stashwell-bench measure DIR\n"
        "       stashwell-bench [--main-thread-gaps] [--assume-free-bytes N] backup ICLOUD DEST\n"
        "       stashwell-bench [--main-thread-gaps] [--count-pruned] [--assume-free-bytes N] restore "
        "BACKUP ICLOUD\n"
        "  --main-thread-gaps    a 10 ms timer on the main thread; prints the largest gap between ticks\n"
        "  --count-pruned        measures the iCloud folder before and after pruning (extra walks)\n"
        "  --assume-free-bytes N takes N as the volume's free space\n"
        "  --steps-on-worker     diagnosis: counts the progress steps on the copying thread, unposted\n"
        "exit status: 0 done, 2 usage, 3 folder missing or overlapping, 4 no com~apple~CloudDocs,\n"
        "             5 not enough space, 6 cannot create DEST, 7 backup not flushed to the disk\n");
    return kUsage;
}

int measure(const fs::path& folder) {
    if (!isFolder(folder))
        return fail(kNoFolder, "folder not found: " + folder.string());
    const MeasurementResult result = DirectoryUtility::sizeForDirectoryAtPath(folder);
    std::printf("files=%" PRId32 " bytes=%" PRIu64 "\n", result.totalFilesCount, result.totalSize);
    return kOk;
}

// Runs a backup or a restore from the event loop's first turn, as the window's commands do.
int runOperation(int argc, char** argv, const Options& options,
                 const std::function<void(Operation&)>& begin) {
    QCoreApplication app(argc, argv);
    int status;
    {
        Operation operation(options);
        QTimer::singleShot(0, &operation, [&operation, &begin] { begin(operation); });
        status = app.exec();
        QThreadPool::globalInstance()->waitForDone(); // no task may outlive the operation it points to
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--main-thread-gaps") {
            options.mainThreadGaps = true;
        } else if (arg == "--steps-on-worker") {
            options.stepsOnWorker = true;
        } else if (arg == "--count-pruned") {
            options.countPruned = true;
        } else if (arg == "--assume-free-bytes" && i + 1 < argc) {
            const char* text = argv[++i];
            char* end = nullptr;
            errno = 0;
            const unsigned long long value = std::strtoull(text, &end, 10);
            if (text[0] < '0' || text[0] > '9' || errno != 0 || *end != '\0')
                return usage();
            options.assumedFreeBytes = value;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage();
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() == 2 && positional[0] == "measure")
        return measure(positional[1]);
    if (positional.size() == 3 && positional[0] == "backup") {
        const fs::path icloud = fs::absolute(positional[1]), destination = fs::absolute(positional[2]);
        return runOperation(argc, argv, options,
                            [icloud, destination](Operation& op) { op.backUp(icloud, destination); });
    }
    if (positional.size() == 3 && positional[0] == "restore") {
        const fs::path backup = fs::absolute(positional[1]), icloud = fs::absolute(positional[2]);
        return runOperation(argc, argv, options,
                            [backup, icloud](Operation& op) { op.restore(backup, icloud); });
    }
    return usage();
}
