// A restore from its checks to its end, stage by stage: the checks on the main thread, the preview
// (both passes as a dry run) on the queue, the confirmation with what the preview found, the
// pruning and the measurement of what is missing on the queue, the free space, then the copy back.

#include "operations/RestoreOperation.h"

#include "common/Logging.h"
#include "engine/PathChecks.h"
#include "engine/TreeScan.h"
#include "engine/Volume.h"
#include "operations/OperationPrompts.h"
#include "operations/OperationState.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <algorithm>
#include <cstring>
#include <utility>

namespace stashwell {

namespace {
// The user's state folder ($XDG_STATE_HOME when it is an absolute path, else ~/.local/state), in
// which the key of the restores' temporary names is kept.
std::filesystem::path temporaryKeyFile() {
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    const std::filesystem::path folder =
        state.startsWith('/')
            ? std::filesystem::path(state.toStdString())
            : std::filesystem::path(QFile::encodeName(QDir::homePath()).toStdString()) / ".local" / "state";
    return folder / "Stashwell" / "restore-key";
}
} // namespace

// A restore reads from a backup of the catalogue, which the copy made without alias files (and
// the catalogue's adoption of a found folder leaves none in it).
RestoreAliases RestoreOperation::aliasesOf(AliasVerdicts* icloudVerdicts) {
    return RestoreAliases{icloudVerdicts, true};
}

PruneOptions RestoreOperation::pruneOptions(AliasVerdicts* icloudVerdicts) {
    // The key its temporary files are marked with, and those a killed restore left.
    PruneOptions options;
    options.aliases = aliasesOf(icloudVerdicts);
    options.temporaryKey = temporaryKeyAt(temporaryKeyFile(), true);
    if (!options.temporaryKey)
        logFile(lcOperations(), QtWarningMsg, temporaryKeyFile().native(),
                "no key for the restore's temporary files in %s: what a restore "
                "stopped part-way leaves is not found again",
                temporaryKeyFile().c_str());
    return options;
}

std::optional<TemporaryKey> RestoreOperation::previewKey() {
    return temporaryKeyAt(temporaryKeyFile(), false);
}

struct RestoreOperation::Copied {
    bool completed = false;
    TreeCopyReport report;
};

RestoreOperation::RestoreOperation(OperationContext context, OperationState& state, OperationPrompts& prompts)
    : Operation(OperationKind::Restore, std::move(context), state, prompts) {}

// The checks: the backup's folder, the iCloud folder, their overlap and the applications that use
// iCloud; then the preview, which changes nothing.
bool RestoreOperation::start() {
    m_state.canceled = false;
    const std::filesystem::path& backupFolder = m_context.source;
    const std::filesystem::path& icloud = m_context.destination;
    // A backup on a disk that is away is not "not found": it is there once the disk is.
    if (!m_context.sourceVolumeId.isEmpty() &&
        !checkBackupDisk(isBackupOnConnectedVolume(
                             BackupEntry{{}, backupFolder.native(), 0, m_context.sourceVolumeId, {}}),
                         m_context.sourceVolumeName))
        return false;
    if (!isFolder(backupFolder)) {
        m_prompts.backupNotFound();
        m_state.abandonRequest(m_kind);
        return false;
    }
    if (!checkiCloudFolder())
        return false;
    // A restore prunes the iCloud folder by the backup and then copies from it: from a folder that is
    // the iCloud folder, lies inside it or holds it, it would remove what it is about to read. Nor
    // does it run while the backups are kept where a backup is refused.
    if (!checkApartFromiCloud(backupFolder) ||
        (!m_context.backupRoot.empty() && !checkApartFromiCloud(m_context.backupRoot)))
        return false;
    if (!passQuitAppsCheck())
        return false;
    beginStages();
    m_outcome.backupFolder = backupFolder;
    const std::atomic<bool>* canceled = &m_state.canceled;
    // Where the Trash is to take what goes, the preview also says whether it can, before anything
    // happens.
    const bool needed = m_prompts.showsRestorePreview() || m_context.trash;
    if (m_prompts.showsRestorePreview() && m_context.iCloudChangeMark) {
        // The probe of the iCloud volume's clock writes in the folder: it runs before the mark is
        // taken, so that the preview's own write is not taken for a change.
        m_queue.runThenCallback(
            [icloud, backupFolder, canceled, hold = m_context.stageHold] {
                if (hold)
                    hold("scan", *canceled);
                const std::optional<TemporaryKey> key = previewKey();
                return std::max(timeGranularityOf(icloud, key ? &*key : nullptr),
                                timeGranularityOf(backupFolder));
            },
            [this](std::int64_t timeGranularity) { previewKeepingDecisions(timeGranularity); });
        return true;
    }
    m_queue.runThenCallback(
        [icloud, backupFolder, canceled, needed, hold = m_context.stageHold,
         verdicts = m_context.aliasVerdicts, trash = m_context.trash] {
            if (hold)
                hold("scan", *canceled);
            if (!needed)
                return RestorePreview{}; // nothing to show: the restore's own passes decide alone
            return preview(backupFolder, icloud, *canceled, verdicts.get(), trash.get());
        },
        [this](RestorePreview preview) { previewed(preview); });
    return true;
}

// The preview of a caller that tells changes: its decisions are kept for the restore, with the mark
// taken before it reads anything, so that a change while it walks makes the marks differ.
void RestoreOperation::previewKeepingDecisions(std::int64_t timeGranularity) {
    m_previewMark = m_context.iCloudChangeMark();
    const std::atomic<bool>* canceled = &m_state.canceled;
    m_queue.runThenCallback(
        [icloud = m_context.destination, backupFolder = m_context.source, canceled, timeGranularity,
         keep = m_previewMark.has_value(), verdicts = m_context.aliasVerdicts, trash = m_context.trash] {
            PruneOptions options;
            options.aliases = aliasesOf(verdicts.get());
            options.temporaryKey = previewKey();
            options.timeGranularity = timeGranularity;
            options.keepDecisions = keep;
            return previewRestore(icloud, backupFolder, *canceled, Volume::blockSize(icloud),
                                  std::move(options), trash.get());
        },
        [this](RestorePreview preview) { previewed(preview); });
}

RestorePreview RestoreOperation::preview(const std::filesystem::path& backupFolder,
                                         const std::filesystem::path& icloud,
                                         const std::atomic<bool>& canceled, AliasVerdicts* icloudVerdicts,
                                         const TrashCan* trash) {
    return previewRestore(icloud, backupFolder, canceled, Volume::blockSize(icloud),
                          aliasesOf(icloudVerdicts), previewKey(), trash);
}

// The user's confirmation, asked with the preview; the restore goes on when the answer comes,
// which may be at once or later, and not at all once the operation is gone.
void RestoreOperation::previewed(const RestorePreview& preview) {
    m_decided = preview.decisions;
    if (!m_state.canceled && preview.backupGoneError != 0) {
        stopForGoneDisk(preview.backupGoneError);
        return;
    }
    // A confirmation that said the Trash cannot take some items is an agreement to remove them.
    m_forGoodWhereNoTrash = !preview.notTrashable.empty();
    askToGoOn([this, &preview](
                  std::function<void(bool)> answer) { m_prompts.confirmRestore(preview, std::move(answer)); },
              [this] { prepare(); });
}

// Then the restore's own passes: the folder may have changed since the preview, and they decide;
// unless the watcher saw nothing change in it since the preview began, whose decisions then stand.
void RestoreOperation::prepare() {
    const std::filesystem::path& backupFolder = m_context.source;
    const std::filesystem::path& icloud = m_context.destination;
    std::shared_ptr<const RestorePlan> decided = std::exchange(m_decided, nullptr);
    if (decided &&
        (!m_previewMark || !m_context.iCloudChangeMark || m_context.iCloudChangeMark() != m_previewMark))
        decided.reset();

    // The preparation: prune (what differs in kind, size or time is kept to be replaced) and measure what is
    // missing then, in one walk.
    OperationState* state = &m_state;
    const Disposal disposal{m_context.trash, m_forGoodWhereNoTrash};
    m_queue.runThenCallback(
        [state, icloud, backupFolder, decided, disposal, hold = m_context.stageHold,
         verdicts = m_context.aliasVerdicts] {
            PruneOptions options = pruneOptions(verdicts.get());
            if (hold)
                options.rootsOpened = [hold, state] { hold("prune", state->canceled); };
            options.disposal = disposal;
            std::optional<RestorePlan> kept;
            if (decided) {
                if (options.rootsOpened)
                    std::exchange(options.rootsOpened, nullptr)(); // held once, whichever walk follows
                kept = applyRestoreDecisions(icloud, backupFolder, *decided, state->canceled, options);
            }
            auto plan = std::make_shared<const RestorePlan>(
                kept ? std::move(*kept)
                     : pruneAndMeasureForRestore(icloud, backupFolder, state->canceled,
                                                 Volume::blockSize(icloud), options));
            if (!state->canceled) {
                state->totalCountOfItemsToCopy = plan->missing.count;
                state->totalSizeOfItemsToCopy = plan->missing.size;
                state->bytesToAllocate = plan->missing.allocated;
            }
            return plan;
        },
        [this](std::shared_ptr<const RestorePlan> plan) { prepared(std::move(plan)); });
}

void RestoreOperation::prepared(std::shared_ptr<const RestorePlan> plan) {
    if (m_context.trash) // told also when it stops here
        m_outcome.trashed = m_context.trash->taken();
    // The pass stopped where the backup disk went: nothing is copied from it.
    if (!m_state.canceled && plan->backupGoneError != 0) {
        addLeftInPlace(m_outcome.report, plan->left);
        stopForGoneDisk(plan->backupGoneError);
        return;
    }
    // The space on the iCloud folder's volume.
    if (!readyToCopy(m_context.destination)) {
        finish();
        return;
    }
    emit stageChanged(OperationStage::Copying);
    // The copy back, replacing what the plan kept.
    startShowingProgress();
    OperationState* state = &m_state;
    m_queue.runThenCallback(
        [state, source = m_context.source, icloud = m_context.destination, plan,
         workers = m_context.copyWorkers, hold = m_context.stageHold] {
            Copied copied;
            // Nothing missing once pruned, no file and no folder, nothing to replace: the copy would
            // only list both trees again to find so.
            if (plan->missing.count == 0 && plan->missing.allocated == 0) {
                copied.completed = !state->copyStopRequested;
                return copied;
            }
            TreeCopyOptions options = plan->copyOptions();
            options.workers = workers;
            copied.completed = copyCounting(*state, source, icloud, &copied.report, options, hold);
            return copied;
        },
        [this, plan](Copied copied) {
            stopShowingProgress();
            ended(std::move(copied), *plan);
        });
}

void RestoreOperation::ended(Copied copied, const RestorePlan& plan) {
    emit stageChanged(OperationStage::Ending);
    m_outcome.completed = copied.completed;
    m_outcome.report = std::move(copied.report);
    // What the first pass left as it is is told with what the copy could not do, and so are the
    // hidden items that differ from the backup, which it leaves as they are.
    addLeftInPlace(m_outcome.report, plan.left);
    m_outcome.hiddenLeft = plan.hidden;
    if (m_context.trash)
        m_outcome.trashed = m_context.trash->taken();
    m_outcome.backupDiskGoneError = m_outcome.report.sourceGoneError;
    if (m_outcome.backupDiskGoneError != 0)
        logFile(lcOperations(), QtCriticalMsg, m_context.source.native(),
                "the disk of the backup %s went away during the restore, which stopped: %s",
                m_context.source.c_str(), ::strerror(m_outcome.backupDiskGoneError));
    finish();
}

} // namespace stashwell
