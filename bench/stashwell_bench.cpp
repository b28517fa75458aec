// The benchmark's driver: the engine's folder measurement, and the application's own backup and
// restore operations run without a window. The checks and the continuations run on the main thread
// inside a real event loop, the scan, the restore's preparation and the copy on the operation's
// queue; the copying thread counts the copied files and the main thread shows them once per frame,
// keeping the value the progress bar would show. With --main-thread-gaps a 10 ms timer ticks on
// the main thread throughout, and the largest gap between two ticks tells how long the event loop
// was kept from the user.

#include "catalogue/BackupCatalogue.h"
#include "common/Settings.h"
#include "engine/AliasVerdicts.h"
#include "engine/BackupFolders.h"
#include "engine/FolderMeasurement.h"
#include "engine/FolderTotals.h"
#include "engine/TreeCount.h"
#include "engine/Volume.h"
#include "inspector/BackupTreeModel.h"
#include "operations/AliasVerdictsFile.h"
#include "operations/BackupOperation.h"
#include "operations/OperationPrompts.h"
#include "operations/OperationState.h"
#include "operations/RestoreOperation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace stashwell;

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

struct Options {
    bool mainThreadGaps = false;
    // Diagnosis only, not what the application does: the copied files are not shown while the
    // copy runs, which shows what the one step per frame costs.
    bool stepsOnWorker = false;
    bool countPruned = false;
    std::optional<std::uint64_t> assumedFreeBytes; // replaces the volume's answer, for tests
    unsigned workers = 0;                          // the copy's workers; 0: as the operation chooses them
    // A backup's earlier backup, as the application's catalogue would name it: the backup shares
    // its unchanged files with it (it must lie in the backup's own folder, on its volume).
    std::optional<fs::path> reference;
    // A first run ever: no alias-file answers are read from the application's cache or kept there.
    bool noCache = false;
    // A restore as the window runs it: its preview worked out for the confirmation (--preview), and
    // with --keep-preview its decisions taken by the restore, as the window does while its watcher
    // has seen nothing change (nothing but the driver writes in the tree here).
    bool preview = false;
    bool keepPreview = false;
};

// The application's remembered alias-file answers, in its cache under XDG_CACHE_HOME, as every run of
// the application uses them; none with --no-cache.
std::shared_ptr<AliasVerdicts> aliasVerdictsFor(const Options& options) {
    if (options.noCache)
        return nullptr;
    return std::make_shared<AliasVerdicts>(standardAliasVerdictsFile());
}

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

// The operation's observer and its prompts on the terminal: a refusal is one line on stderr and
// the status of its reason; the restore is confirmed, and no application is waited for.
class Run : public QObject, public OperationPrompts {
public:
    explicit Run(const Options& options) : m_options(options) {
        if (options.mainThreadGaps)
            m_gaps.start();
    }
    ~Run() override {
        // The operation goes first: it waits for its tasks, which use the state.
        m_operation.reset();
    }

    void backUp(const fs::path& icloud, const fs::path& destination) {
        // A backup's folder is named after its date; any other name is never given to one.
        if (!dateOfBackupName(destination.filename().string())) {
            finish(fail(kUsage,
                        "DEST must be named as a backup is, yyyy.MM.dd-HH.mm.ss: " + destination.string()));
            return;
        }
        // The application gives a taken name a suffix; here the folder named is the one wanted.
        if (fs::exists(fs::symlink_status(destination))) {
            finish(fail(kCannotCreate, "cannot create " + destination.string() + ": it exists already"));
            return;
        }
        OperationContext context = makeContext(icloud, destination);
        BackupCatalogue* catalogue = nullptr;
        if (m_options.reference) {
            // A catalogue of one entry in settings of the run's own, which the backup is added to.
            m_prefs = std::make_unique<Settings>(m_settings.filePath(QStringLiteral("bench.conf")));
            m_catalogue = std::make_unique<BackupCatalogue>(m_prefs.get(), destination.parent_path());
            // Its date comes after every change of the source, so that what is measured is the
            // sharing of the files alike in size, times and bits, whenever the tree was made.
            m_catalogue->append(std::make_shared<const BackupEntry>(
                BackupEntry{context.startDate.addDays(1), fs::absolute(*m_options.reference).string(), 0}));
            if (!BackupOperation::referenceFor(*m_catalogue, destination.parent_path())) {
                finish(fail(kUsage, "the reference is no backup beside DEST on its volume: " +
                                        m_options.reference->string()));
                return;
            }
            catalogue = m_catalogue.get();
        }
        start(std::make_unique<BackupOperation>(std::move(context), m_state, *this, catalogue));
    }

    void restore(const fs::path& backup, const fs::path& icloud) {
        if (m_options.countPruned)
            m_filesBeforePruning = FolderMeasurement::measure(icloud).totalFilesCount;
        start(std::make_unique<RestoreOperation>(makeContext(backup, icloud), m_state, *this));
    }

private:
    OperationContext makeContext(const fs::path& source, const fs::path& destination) {
        OperationContext context;
        context.startDate = QDateTime::currentDateTime();
        context.source = source;
        context.destination = destination;
        if (m_options.assumedFreeBytes) {
            const std::uint64_t assumed = *m_options.assumedFreeBytes;
            context.freeSpace = [assumed](const fs::path&, std::error_code* error) {
                error->clear();
                return static_cast<std::int64_t>(std::min<std::uint64_t>(assumed, INT64_MAX));
            };
        } else {
            context.freeSpace = &Volume::freeSpace;
        }
        context.copyWorkers = m_options.workers;
        context.aliasVerdicts = aliasVerdictsFor(m_options);
        if (m_options.keepPreview)
            context.iCloudChangeMark = [] { return std::optional<std::uint64_t>(0); };
        return context;
    }

    void start(std::unique_ptr<Operation> operation) {
        m_operation = std::move(operation);
        m_operation->setProgressShown(!m_options.stepsOnWorker);
        QObject::connect(m_operation.get(), &Operation::stageChanged, this,
                         [this](OperationStage stage) { staged(stage); });
        QObject::connect(m_operation.get(), &Operation::progressed, this,
                         [this](const OperationProgress& progress) { showProgress(progress); });
        QObject::connect(m_operation.get(), &Operation::finished, this,
                         [this](const OperationResult& outcome) { ended(outcome); });
        if (!m_operation->start())
            finish(m_status == kOk ? fail(kUsage, "the operation did not start") : m_status);
    }

    void staged(OperationStage stage) {
        const bool backup = m_operation->kind() == OperationKind::Backup;
        if (stage == OperationStage::Preparing) {
            stage_(backup ? "scan" : "prepare");
        } else if (stage == OperationStage::Copying) {
            printPrepared();
            m_barValue = 0;
            stage_("copy");
        }
    }

    // What the preparation found: printed once, whether the copy follows or not.
    void printPrepared() {
        if (m_preparedPrinted)
            return;
        m_preparedPrinted = true;
        if (m_operation->kind() == OperationKind::Backup) {
            std::printf("scan files=%" PRId32 " bytes=%" PRIu64 " allocated=%" PRIu64 "\n",
                        m_state.totalCountOfItemsToCopy.load(), m_state.totalSizeOfItemsToCopy.load(),
                        m_state.bytesToAllocate.load());
            return;
        }
        if (m_options.countPruned) {
            const std::int64_t after =
                FolderMeasurement::measure(m_operation->context().destination).totalFilesCount;
            std::printf("pruned files=%" PRId64 "\n", m_filesBeforePruning - after);
        }
        std::printf("missing files=%" PRId32 " bytes=%" PRIu64 " allocated=%" PRIu64 "\n",
                    m_state.totalCountOfItemsToCopy.load(), m_state.totalSizeOfItemsToCopy.load(),
                    m_state.bytesToAllocate.load());
    }

    // The value the progress bar shows for the counters as they stand.
    void showProgress(const OperationProgress& progress) {
        const std::uint64_t total = progress.bytesTotal;
        const std::uint64_t copied = progress.bytesDone;
        m_barValue =
            total == 0
                ? 0
                : static_cast<int>(std::min(1.0, static_cast<double>(copied) / static_cast<double>(total)) *
                                   kBarScale);
    }

    void ended(const OperationResult& outcome) {
        if (m_status != kOk) {
            finish(m_status);
            return;
        }
        const TreeCopyReport& report = outcome.report;
        std::printf("copy steps=%" PRId32 " bytes=%" PRIu64 " not-copied=%" PRId64
                    " folders-not-read=%" PRId64 " bar=%d/%d\n",
                    m_state.currentCountOfCopiedItems.load(), m_state.currentSizeOfCopiedItems.load(),
                    report.filesNotCopied, report.foldersNotRead, m_barValue, kBarScale);
        for (std::size_t i = 0; i < report.failedSources.size() && i < 5; ++i)
            std::printf("not-copied %s\n", report.failedSources[i].c_str());
        for (std::size_t i = 0; i < report.unreadFolders.size() && i < 5; ++i)
            std::printf("folder-not-read %s\n", report.unreadFolders[i].c_str());
        if (outcome.operation == OperationKind::Backup && !(outcome.completed && outcome.flushed)) {
            const int error = report.writeError != 0 ? report.writeError : outcome.notWrittenError;
            finish(fail(kNotFlushed,
                        "the backup in " + outcome.backupFolder.string() +
                            " could not be written to the disk and was removed: " + std::strerror(error)));
            return;
        }
        finish(kOk);
    }

    // The prompts.
    bool applicationsAllowStart(OperationKind) override { return true; }
    // As `stashwell --restore --yes` answers: no question, so no preview is worked out for one;
    // with --preview, as the window asks.
    bool showsRestorePreview() const override { return m_options.preview; }
    void confirmRestore(const RestorePreview&, std::function<void(bool)> answer) override { answer(true); }
    void confirmItemRestore(const RestorePreview&, std::function<void(bool)> answer) override {
        answer(true);
    }
    void iCloudNotAvailable() override {
        refuse(kNoFolder, "iCloud folder not found: " + icloudFolder().string());
    }
    void iCloudDriveRequired() override {
        refuse(kNoContainer, "no com~apple~CloudDocs folder in " + icloudFolder().string());
    }
    void backupNotFound() override {
        refuse(kNoFolder, "backup folder not found: " + m_operation->context().source.string());
    }
    void itemNotInBackup(const fs::path& item) override {
        refuse(kNoFolder, "not in the backup: " + item.string());
    }
    void restoreTargetRefused(const fs::path& target) override {
        refuse(kNoFolder, "cannot restore into " + target.string());
    }
    void backupsOverlapiCloud(const fs::path& folder, const fs::path& icloud) override {
        refuse(kNoFolder,
               "the folder " + folder.string() + " and the iCloud folder " + icloud.string() + " overlap");
    }
    void notEnoughDiskSpace(OperationKind) override {
        printPrepared();
        const OperationContext& context = m_operation->context();
        const fs::path where = m_operation->kind() == OperationKind::Backup
                                   ? context.destination.parent_path()
                                   : context.destination;
        refuse(kNoSpace, "not enough free space for " + std::to_string(m_state.bytesToAllocate) +
                             " bytes at " + where.string());
    }
    void backupFolderNotCreated(const fs::path& backupRoot, int error) override {
        refuse(kCannotCreate,
               "cannot create the backup folder in " + backupRoot.string() + ": " + std::strerror(error));
    }
    void catalogueNotSaved() override {}                    // nothing is recorded here
    void backupDiskNotConnected(const QString&) override {} // the bench writes to a folder of its own

    const fs::path& icloudFolder() const {
        const OperationContext& context = m_operation->context();
        return m_operation->kind() == OperationKind::Backup ? context.source : context.destination;
    }
    void refuse(int status, const std::string& reason) { m_status = fail(status, reason); }

    void stage_(const char* name) {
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
    OperationState m_state;
    QTemporaryDir m_settings;
    std::unique_ptr<Settings> m_prefs;
    std::unique_ptr<BackupCatalogue> m_catalogue;
    std::unique_ptr<Operation> m_operation;
    int m_status = kOk;
    bool m_preparedPrinted = false;
    std::int64_t m_filesBeforePruning = 0;
    int m_barValue = 0;
};

int usage() {
    std::fprintf(
        stderr,
        "usage: stashwell-bench [--no-cache] measure DIR\n"
        "       stashwell-bench [--no-cache] refresh DIR FILE   (FILE below DIR gets one byte more)\n"
        "       stashwell-bench [--main-thread-gaps] [--assume-free-bytes N] [--workers N] [--no-cache]\n"
        "         [--reference PREV] backup ICLOUD DEST\n"
        "         (DEST named as a backup is: ROOT/yyyy.MM.dd-HH.mm.ss)\n"
        "       stashwell-bench [--main-thread-gaps] [--count-pruned] [--assume-free-bytes N] [--no-cache]\n"
        "         [--preview | --keep-preview] restore BACKUP ICLOUD\n"
        "       stashwell-bench browse BACKUP   (the backup browser's first level, then its largest folder)\n"
        "  --main-thread-gaps    a 10 ms timer on the main thread; prints the largest gap between ticks\n"
        "  --count-pruned        measures the iCloud folder before and after pruning (extra walks)\n"
        "  --assume-free-bytes N takes N as the volume's free space\n"
        "  --steps-on-worker     diagnosis: the copied files are counted but not shown while the copy runs\n"
        "  --workers N           the copy's threads (default: one per usable processor, at most 8)\n"
        "  --reference PREV      an earlier backup in ROOT: unchanged files are shared with it\n"
        "  --no-cache            a first run: no alias-file answers remembered in XDG_CACHE_HOME\n"
        "  --preview             a restore as the window runs it: the preview first, then its own walk\n"
        "  --keep-preview        the same, the restore taking the preview's decisions (nothing changed)\n"
        "exit status: 0 done, 2 usage, 3 folder missing or overlapping, 4 no com~apple~CloudDocs,\n"
        "             5 not enough space, 6 cannot create DEST, 7 backup not flushed to the disk\n");
    return kUsage;
}

// The walk behind FolderMeasurement::measure, which also says how many files it read
// for the alias signature and how many answers it found remembered.
int measure(const fs::path& folder, const Options& options) {
    if (!isFolder(folder))
        return fail(kNoFolder, "folder not found: " + folder.string());
    const std::shared_ptr<AliasVerdicts> verdicts = aliasVerdictsFor(options);
    const TreeCount count =
        countTreeItems(folder, nullptr, nullptr, 0, true, 0, 0, AliasKnowledge{verdicts.get()});
    std::printf("files=%" PRId64 " bytes=%" PRIu64 " alias-reads=%" PRId64 " remembered=%" PRId64 "\n",
                count.files, count.bytes, count.aliasReads, count.aliasesRemembered);
    return kOk;
}

// The size display after one change: the whole folder measured folder by folder, as the window
// does at its start, then FILE (below DIR) one byte longer and only its folder listed again, as after
// the watcher's report of it; both timed, and checked against a whole measurement.
int refresh(const fs::path& folder, const fs::path& file, const Options& options) {
    if (!isFolder(folder) || !fs::is_regular_file(fs::symlink_status(file)))
        return fail(kNoFolder, "folder or file not found: " + folder.string() + ", " + file.string());
    const std::shared_ptr<AliasVerdicts> verdicts = aliasVerdictsFor(options);
    FolderTotals totals(folder, verdicts.get());
    QElapsedTimer clock;
    clock.start();
    totals.measureAll();
    const double wholeMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    if (FILE* out = std::fopen(file.c_str(), "a")) {
        std::fputc('+', out);
        std::fclose(out);
    }
    clock.restart();
    totals.update({FolderChange{file.parent_path(), false}});
    const double refreshMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const TreeCount whole = countTreeItems(folder, nullptr, nullptr);
    std::printf("files=%" PRId64 " bytes=%" PRIu64 " whole-ms=%.1f refresh-ms=%.2f\n", totals.files(),
                totals.bytes(), wholeMs, refreshMs);
    std::printf("check files=%" PRId64 " bytes=%" PRIu64 "\n", whole.files, whole.bytes);
    return totals.files() == whole.files && totals.bytes() == whole.bytes ? kOk
                                                                          : fail(1, "the totals differ");
}

// The browser's model on a backup, as its window opens it: the time from asking for the first level
// to its rows being in the model (the listing on the model's queue, the rows inserted on the main
// thread), and then the same for the container of most entries, as a user expanding it waits.
int browse(int argc, char** argv, const fs::path& backup) {
    QCoreApplication app(argc, argv);
    if (!isFolder(backup))
        return fail(kNoFolder, "backup folder not found: " + backup.string());
    BackupTreeModel model(backup);
    QElapsedTimer clock;
    const auto timeListing = [&](const QModelIndex& folder) {
        QEventLoop loop;
        const QMetaObject::Connection done =
            QObject::connect(&model, &BackupTreeModel::folderListed, &loop, [&](const QModelIndex& listed) {
                if (listed == folder)
                    loop.quit();
            });
        clock.start();
        model.fetchMore(folder);
        if (!model.isListed(folder))
            loop.exec();
        const qint64 ns = clock.nsecsElapsed();
        QObject::disconnect(done);
        return static_cast<double>(ns) / 1e6;
    };
    const double first = timeListing(QModelIndex());
    std::printf("browse first-level-ms=%.2f rows=%d\n", first, model.rowCount());
    QModelIndex largest;
    std::size_t most = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex container = model.index(row, 0);
        const std::size_t entries = BackupTreeModel::listFolder(backup, model.relativePath(container)).size();
        if (entries >= most) {
            most = entries;
            largest = container;
        }
    }
    if (largest.isValid()) {
        const double expanded = timeListing(largest);
        std::printf("browse expand-ms=%.2f rows=%d folder=%s\n", expanded, model.rowCount(largest),
                    model.relativePath(largest).c_str());
    }
    return kOk;
}

// Runs a backup or a restore from the event loop's first turn, as the window's commands do.
int runOperation(int argc, char** argv, const Options& options, const std::function<void(Run&)>& begin) {
    QCoreApplication app(argc, argv);
    Run run(options);
    QTimer::singleShot(0, &run, [&run, &begin] { begin(run); });
    return app.exec();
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
        } else if (arg == "--workers" && i + 1 < argc) {
            const int value = std::atoi(argv[++i]);
            if (value < 1 || value > 64)
                return usage();
            options.workers = unsigned(value);
        } else if (arg == "--no-cache") {
            options.noCache = true;
        } else if (arg == "--preview") {
            options.preview = true;
        } else if (arg == "--keep-preview") {
            options.preview = options.keepPreview = true;
        } else if (arg == "--reference" && i + 1 < argc) {
            options.reference = fs::path(argv[++i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage();
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() == 2 && positional[0] == "measure")
        return measure(positional[1], options);
    if (positional.size() == 3 && positional[0] == "refresh")
        return refresh(fs::absolute(positional[1]), fs::absolute(positional[2]), options);
    if (positional.size() == 3 && positional[0] == "backup") {
        const fs::path icloud = fs::absolute(positional[1]), destination = fs::absolute(positional[2]);
        return runOperation(argc, argv, options,
                            [icloud, destination](Run& run) { run.backUp(icloud, destination); });
    }
    if (positional.size() == 2 && positional[0] == "browse")
        return browse(argc, argv, fs::absolute(positional[1]));
    if (positional.size() == 3 && positional[0] == "restore") {
        const fs::path backup = fs::absolute(positional[1]), icloud = fs::absolute(positional[2]);
        return runOperation(argc, argv, options, [backup, icloud](Run& run) { run.restore(backup, icloud); });
    }
    return usage();
}
