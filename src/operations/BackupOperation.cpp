// A backup from its checks to its catalogue entry, top to bottom: the checks on the main thread,
// the scan on the queue, the free space, the staging folder, then on the queue the copy, its flush
// and the rename to the dated name, and the entry, written only for a backup that is complete and
// on the disk. A dated name thus always means a complete backup (engine/BackupFolders.h).

#include "operations/BackupOperation.h"

#include "catalogue/BackupCatalogue.h"
#include "catalogue/KeepingRule.h"
#include "common/Logging.h"
#include "common/Settings.h"
#include "common/SharingSetting.h"
#include "engine/BackupFolders.h"
#include "engine/FolderFd.h"
#include "engine/Log.h"
#include "engine/PathChecks.h"
#include "engine/SharedFiles.h"
#include "engine/TreeCopy.h"
#include "engine/TreeScan.h"
#include "engine/Volume.h"
#include "engine/VolumeProbe.h"
#include "operations/OperationPrompts.h"
#include "operations/OperationState.h"
#include "platform/VolumeIdentity.h"

#include <QFile>
#include <QLocale>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stashwell {

namespace {
// The nearest folder that exists on the way to path: the volume a new folder there would land on.
std::filesystem::path nearestExistingAncestor(std::filesystem::path path) {
    while (!path.empty() && !isFolder(path) && path != path.root_path())
        path = path.parent_path();
    return path.empty() ? std::filesystem::path("/") : path;
}
} // namespace

struct BackupOperation::Copied {
    bool completed = false;
    TreeCopyReport report;
    BackupFolderResult finished; // the flush and the rename
    bool finishGone = false;     // their failure said that the backup disk went away
};

BackupOperation::BackupOperation(OperationContext context, OperationState& state, OperationPrompts& prompts,
                                 BackupCatalogue* catalogue)
    : Operation(OperationKind::Backup, std::move(context), state, prompts), m_catalogue(catalogue) {}

std::filesystem::path BackupOperation::folderPathFor(const std::filesystem::path& backupRoot,
                                                     const QDateTime& startDate) {
    const QString name = QLocale().toString(startDate.toLocalTime(), QStringLiteral("yyyy.MM.dd-HH.mm.ss"));
    return backupRoot / QFile::encodeName(name).toStdString();
}

// The checks: the iCloud folder, the backup root kept apart from it (a root inside it would copy
// every earlier backup into each new one), then the applications that use it.
bool BackupOperation::start() {
    m_state.canceled = false;
    // A disk that is not there is refused before anything is looked at or written: its mount point
    // is then a folder of the system disk.
    BackupLocation& location = m_context.location;
    if (!checkBackupDisk(location.isConnected(), location.diskName()))
        return false;
    // A folder chosen without its volume (set by hand, or on the command line) takes the one it is on.
    if (location.isChosen() && location.volumeId.isEmpty()) {
        if (const std::optional<VolumeIdentity> volume = VolumeIdentity::of(location.chosen)) {
            location.volumeId = volume->id;
            location.volumeName = volume->name;
        }
    }
    if (!checkiCloudFolder() || !checkApartFromiCloud(m_context.destination.parent_path()))
        return false;
    if (!passQuitAppsCheck())
        return false;
    beginStages();
    m_outcome.backupFolder = m_context.destination;

    // The scan: what there is to copy, and what its copy takes of the backup's volume, whose
    // blocks it fills whole.
    const std::filesystem::path source = m_context.source;
    const std::uint64_t blockSize =
        Volume::blockSize(nearestExistingAncestor(m_context.destination.parent_path()));
    const std::atomic<bool>* canceled = &m_state.canceled;
    // The window's measurement, when it is still true, counted the same: the tree need not be walked.
    const std::optional<ScanTotals> known =
        m_context.knownTotals ? m_context.knownTotals(blockSize) : std::nullopt;
    m_queue.runThenCallback(
        [source, canceled, blockSize, known, hold = m_context.stageHold, verdicts = m_context.aliasVerdicts] {
            if (hold)
                hold("scan", *canceled);
            if (known)
                return *known;
            return scanTreeForBackup(source, *canceled, blockSize, verdicts.get());
        },
        [this](ScanTotals totals) { scanned(totals); });
    return true;
}

void BackupOperation::scanned(const ScanTotals& totals) {
    m_state.totalCountOfItemsToCopy = totals.count;
    m_state.totalSizeOfItemsToCopy = totals.size;
    m_state.bytesToAllocate = totals.allocated;

    // The backup it shares unchanged files with, held until it ends so that no removal takes it
    // meanwhile; none while a restore reads a backup.
    TreeCopyOptions options;
    const bool sharing = m_sharingAllowed && m_catalogue && !m_state.beingRestored &&
                         (!m_catalogue->prefs() || sharesUnchangedFiles(*m_catalogue->prefs()));
    const std::filesystem::path root = m_context.destination.parent_path();
    if (const BackupEntryRef reference = sharing ? referenceFor(*m_catalogue, root) : nullptr) {
        options.reference = reference->backupFolder;
        options.referenceStarted = std::chrono::system_clock::time_point(
            std::chrono::milliseconds(reference->backupDate.toMSecsSinceEpoch()));
        m_catalogue->holdAsReference(options.reference);
    }

    // The space: what matters is where the backup is written. Where a whole copy would not fit,
    // what the copy shares with the reference takes no space and is asked for once more; on a
    // volume without hard links, which the copy will find too, nothing is shared.
    const std::filesystem::path volume = nearestExistingAncestor(root);
    if (!options.reference.empty() && !m_state.canceled && !fitsOnVolume(volume)) {
        const std::uint64_t blockSize = Volume::blockSize(volume);
        const std::atomic<bool>* canceled = &m_state.canceled;
        m_queue.runThenCallback(
            [source = m_context.source, reference = options.reference, started = options.referenceStarted,
             root, blockSize, canceled] {
                const VolumeCapabilities disk = probeVolume(root, randomTemporaryKey());
                return disk.hardLinks
                           ? blocksSharedWith(source, reference, started, blockSize, disk.timeStep, *canceled)
                           : std::uint64_t{0};
            },
            [this, options, volume](std::uint64_t shared) {
                const std::uint64_t whole = m_state.bytesToAllocate;
                m_state.bytesToAllocate = whole - std::min(shared, whole);
                copy(options, volume);
            });
        return;
    }
    copy(options, volume);
}

void BackupOperation::copy(TreeCopyOptions options, const std::filesystem::path& volume) {
    if (!readyToCopy(volume)) {
        if (!options.reference.empty())
            m_catalogue->holdAsReference({});
        finish();
        return;
    }
    emit stageChanged(OperationStage::Copying);

    // The staging folder, in the backup root, under a name no finished backup can have. On a chosen
    // disk only Stashwell's own folder is made, and only while that disk is still there: never the
    // folders on the way, which would be the system disk's once the disk is gone.
    const std::filesystem::path root = m_context.destination.parent_path();
    const bool diskThere =
        m_context.location.isConnected() &&
        (!m_context.location.isChosen() || ::mkdir(root.c_str(), 0700) == 0 || errno == EEXIST);
    if (!diskThere) {
        // Unplugged since the checks: told as a disk gone during the run, with nothing written.
        m_outcome.backupDiskGoneError = ENODEV;
        if (!options.reference.empty())
            m_catalogue->holdAsReference({});
        emit stageChanged(OperationStage::Ending);
        finish();
        return;
    }
    const BackupFolderResult staging = createStagingFolder(root, m_context.destination.filename().string());
    if (staging.error != 0) {
        logFile(lcOperations(), QtCriticalMsg, root.native(), "could not create the backup folder in %s: %s",
                root.c_str(), ::strerror(staging.error));
        if (!options.reference.empty())
            m_catalogue->holdAsReference({});
        emit stageChanged(OperationStage::Ending);
        m_prompts.backupFolderNotCreated(root, staging.error);
        finish();
        return;
    }
    m_outcome.folderCreated = true;
    m_outcome.backupFolder = staging.folder;

    // The copy; once it is complete, the flush of what it wrote and the rename to the dated name.
    startShowingProgress();
    OperationState* state = &m_state;
    m_queue.runThenCallback(
        [state, source = m_context.source, staging = staging.folder, options, workers = m_context.copyWorkers,
         hold = m_context.stageHold]() mutable {
            Copied copied;
            // Opened before the copy: its flush then reports every write-back failure of the copy.
            const int stagingFd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            struct stat made {};
            if (stagingFd >= 0)
                ::fstat(stagingFd, &made);
            options.workers = workers;
            // What the backup's volume holds, tried once in the staging folder: the copy leaves out
            // and reports what it cannot hold, and shares nothing where it has no hard links.
            options.volume = probeVolume(staging, randomTemporaryKey());
            logEngine(LogLevel::Info, staging.native(), "the backup disk at %s: %s", staging.c_str(),
                      options.volume.description().c_str());
            if (!options.reference.empty())
                options.timeGranularity = options.volume.timeStep;
            copied.completed = copyCounting(*state, source, staging, &copied.report, options, hold);
            if (copied.completed && hold)
                hold("flush", state->canceled);
            if (copied.completed) {
                copied.finished = finishBackupFolder(staging, stagingFd);
                copied.finishGone =
                    copied.finished.error != 0 &&
                    Volume::wentAway(copied.finished.error, staging, made.st_dev, made.st_ino);
            }
            if (stagingFd >= 0)
                ::close(stagingFd);
            return copied;
        },
        [this](Copied copied) {
            stopShowingProgress();
            ended(std::move(copied));
        });
}

void BackupOperation::ended(Copied copied) {
    if (m_catalogue)
        m_catalogue->holdAsReference({});
    m_outcome.completed = copied.completed;
    m_outcome.report = std::move(copied.report);
    m_outcome.flushed = copied.completed && copied.finished.error == 0 && !copied.finished.folder.empty();
    if (m_outcome.report.destinationGone)
        m_outcome.backupDiskGoneError = m_outcome.report.writeError;
    else if (copied.finishGone)
        m_outcome.backupDiskGoneError = copied.finished.error;
    if (m_outcome.flushed) {
        m_outcome.backupFolder = copied.finished.folder;
        record();
        return;
    }
    // Stopped, or not whole, or not on the disk: nothing of it is kept.
    const std::filesystem::path folder =
        copied.finished.folder.empty() ? m_outcome.backupFolder : copied.finished.folder;
    if (m_outcome.backupDiskGoneError != 0)
        logFile(lcOperations(), QtCriticalMsg, folder.native(),
                "the backup disk went away during the backup in %s, which is not recorded: %s",
                folder.c_str(), ::strerror(m_outcome.backupDiskGoneError));
    else if (copied.completed) {
        m_outcome.notWrittenError = copied.finished.error;
        logFile(lcOperations(), QtCriticalMsg, folder.native(),
                "the backup in %s could not be written to the disk and is not recorded: %s", folder.c_str(),
                ::strerror(copied.finished.error));
    }
    removeUnfinished(folder);
}

// On the queue, as a tree of many files takes long to remove; a quit stops it, and the next start
// removes what is left under its staging name (a dated one loses its name first).
void BackupOperation::removeUnfinished(const std::filesystem::path& folder) {
    m_queue.runThenCallback(
        [folder, goOn = removalGoOn()] {
            bool tryNoAtime = true;
            const FolderFd root = FolderFd::openPath(folder.parent_path(), tryNoAtime);
            const int error = root.valid() ? removeBackupNamed(root.get(), folder.filename().string(), goOn)
                                           : (errno == ENOENT ? 0 : errno);
            if (error == ECANCELED)
                logFile(lcOperations(), QtInfoMsg, folder.native(),
                        "stopped removing the unfinished backup %s: the rest goes at the next start",
                        folder.c_str());
            else if (error != 0)
                logFile(lcOperations(), QtWarningMsg, folder.native(),
                        "could not remove the unfinished backup %s: %s", folder.c_str(), ::strerror(error));
        },
        [this] {
            emit stageChanged(OperationStage::Ending);
            finish();
        });
}

BackupEntryRef BackupOperation::referenceFor(const BackupCatalogue& catalogue,
                                             const std::filesystem::path& backupRoot) {
    struct stat root;
    if (::stat(backupRoot.c_str(), &root) != 0)
        return nullptr;
    QList<BackupEntryRef> newestFirst = catalogue.entries();
    std::reverse(newestFirst.begin(), newestFirst.end());
    std::stable_sort(
        newestFirst.begin(), newestFirst.end(),
        [](const BackupEntryRef& a, const BackupEntryRef& b) { return a->backupDate > b->backupDate; });
    for (const BackupEntryRef& entry : newestFirst) {
        const std::filesystem::path folder(entry->backupFolder);
        struct stat st;
        // The folder itself, never a link in its place; and a start that can be read, which says
        // what has not changed since.
        if (entry->backupDate.isValid() && catalogue.isInsideBackupRoot(folder) &&
            ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == root.st_dev)
            return entry;
    }
    return nullptr;
}

// The entry: the backup is complete, on the disk and under its dated name.
void BackupOperation::record() {
    if (!m_catalogue) {
        emit stageChanged(OperationStage::Ending);
        finish();
        return;
    }
    const BackupLocation& location = m_context.location;
    m_catalogue->append(std::make_shared<const BackupEntry>(
        BackupEntry{m_context.startDate, m_outcome.backupFolder.string(),
                    static_cast<std::uint64_t>(m_state.totalSizeOfItemsToCopy),
                    location.isChosen() ? location.volumeId : QString(),
                    location.isChosen() ? location.volumeName : QString()}));
    rememberLocationVolume();
    m_outcome.recorded = true;
    if (!m_catalogue->write()) {
        emit stageChanged(OperationStage::Ending);
        m_prompts.catalogueNotSaved();
        finish();
        return;
    }
    keepOldBackups();
}

// The chosen folder of the settings, set without its volume, is remembered with the volume its first
// backup went to, so that a later one is never written where another volume stands.
void BackupOperation::rememberLocationVolume() {
    Settings* prefs = m_catalogue->prefs();
    const BackupLocation& location = m_context.location;
    if (!prefs || !location.isChosen() || location.volumeId.isEmpty())
        return;
    std::optional<Settings::BackupLocation> stored = prefs->backupLocation();
    if (stored && stored->folder == location.chosen && stored->volumeId.isEmpty()) {
        stored->volumeId = location.volumeId;
        stored->volumeName = location.volumeName;
        prefs->setBackupLocation(stored);
    }
}

// After a backup that is recorded, the old backups the user's keeping rule lets go: decided here,
// measured and removed on the queue, and forgotten back here.
void BackupOperation::keepOldBackups() {
    const KeepingRule rule =
        m_catalogue->prefs() ? KeepingRule::fromPrefs(*m_catalogue->prefs()) : KeepingRule();
    KeepingPlan plan;
    if (!rule.keepsAll()) {
        const std::filesystem::path root = m_outcome.backupFolder.parent_path();
        FreeBytesQuery freeBytes;
        if (m_context.freeSpace)
            freeBytes = [freeSpace = m_context.freeSpace, root] {
                std::error_code error;
                const std::int64_t free = freeSpace(root, &error);
                return error ? -1 : free;
            };
        plan = planKeeping(*m_catalogue, rule, m_context.startDate, QTimeZone::systemTimeZone(), freeBytes,
                           m_catalogue->entries().last());
    }
    if (plan.isEmpty()) {
        emit stageChanged(OperationStage::Ending);
        finish();
        return;
    }
    emit stageChanged(OperationStage::Removing);
    const std::atomic<bool>* quitting = &m_state.quitting;
    m_queue.runThenCallback([plan = std::move(plan), quitting,
                             goOn = removalGoOn()] { return carryOutKeeping(plan, *quitting, goOn); },
                            [this](KeepingResult result) {
                                m_outcome.thinnedOut = endKeeping(*m_catalogue, result);
                                m_outcome.backupDiskLow = result.diskLow;
                                emit stageChanged(OperationStage::Ending);
                                if (!m_outcome.thinnedOut.isEmpty() && !m_catalogue->write())
                                    m_prompts.catalogueNotSaved();
                                finish();
                            });
}

} // namespace stashwell
