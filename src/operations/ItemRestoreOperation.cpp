// A restore of chosen items from its checks to its end. Into their place: the checks and the wait
// for applications on the main thread, the preview on the queue, the confirmation, then for each
// folder that holds chosen items the folders on its way, the pruning pass and the measurement of
// what is missing, the free space, and the copy back. Into another folder: the checks, the count of
// what is copied, the free space there and the copy.

#include "operations/ItemRestoreOperation.h"

#include "common/Localizer.h"
#include "engine/ItemRestore.h"
#include "engine/PathChecks.h"
#include "engine/TreeScan.h"
#include "engine/Volume.h"
#include "operations/OperationPrompts.h"
#include "operations/OperationState.h"
#include "operations/RestoreOperation.h"

#include <QFile>
#include <algorithm>

namespace stashwell {

namespace {
void addTotals(ScanTotals& into, const ScanTotals& more) {
    into.count += more.count;
    into.size += more.size;
    into.allocated += more.allocated;
}

PruneOptions groupOptions(PruneOptions options, const ItemGroup& group) {
    options.onlyNames = group.names;
    options.rootHidden = group.hidden;
    return options;
}
} // namespace

// One folder's chosen items once its pass ran: the folders made on its way, and its plan.
struct GroupPlan {
    ItemGroup group;
    std::vector<std::filesystem::path> made;
    RestorePlan plan;
};

struct ItemRestoreOperation::Prepared {
    std::vector<GroupPlan> groups;
    TreeCopyReport left;     // what could not be reached: something that is no folder on the way
    int backupGoneError = 0; // the backup's disk went away during a group's pass
};

struct ItemRestoreOperation::Copied {
    bool completed = false;
    TreeCopyReport report;
};

ItemRestoreOperation::ItemRestoreOperation(OperationContext context, std::vector<std::filesystem::path> items,
                                           std::filesystem::path elsewhere, OperationState& state,
                                           OperationPrompts& prompts)
    : Operation(OperationKind::Restore, std::move(context), state, prompts), m_items(std::move(items)),
      m_elsewhere(std::move(elsewhere)) {}

ItemRestoreOperation::~ItemRestoreOperation() = default;

// Every chosen item is in the backup; the first that is not is told.
bool ItemRestoreOperation::checkItems() {
    for (const std::filesystem::path& item : m_items)
        if (!backupHoldsItem(m_context.source, item)) {
            m_prompts.itemNotInBackup(item);
            m_state.abandonRequest(m_kind);
            return false;
        }
    return true;
}

bool ItemRestoreOperation::start() {
    m_state.canceled = false;
    const std::filesystem::path& backupFolder = m_context.source;
    if (!isFolder(backupFolder)) {
        m_prompts.backupNotFound();
        m_state.abandonRequest(m_kind);
        return false;
    }
    if (m_elsewhere.empty()) {
        if (!checkiCloudFolder())
            return false;
        if (!checkApartFromiCloud(backupFolder) ||
            (!m_context.backupRoot.empty() && !checkApartFromiCloud(m_context.backupRoot)))
            return false;
    } else if (!isFolder(m_elsewhere) || foldersOverlap(m_elsewhere, backupFolder) ||
               (!m_context.backupRoot.empty() && foldersOverlap(m_elsewhere, m_context.backupRoot))) {
        // Copied into the backups, the items would change a backup or be taken for one.
        m_prompts.restoreTargetRefused(m_elsewhere);
        m_state.abandonRequest(m_kind);
        return false;
    }
    if (!checkItems())
        return false;
    if (m_elsewhere.empty()) {
        if (!passQuitAppsCheck())
            return false;
    } else {
        m_state.flag(m_kind) = true; // the iCloud folder is not touched: nothing to quit
    }
    beginStages();
    m_outcome.backupFolder = backupFolder;
    if (!m_elsewhere.empty()) {
        copyElsewhere();
        return true;
    }
    const std::atomic<bool>* canceled = &m_state.canceled;
    const bool shown = m_prompts.showsRestorePreview();
    m_queue.runThenCallback(
        [icloud = m_context.destination, backupFolder, items = m_items, canceled, shown,
         hold = m_context.stageHold, verdicts = m_context.aliasVerdicts, trash = m_context.trash] {
            if (hold)
                hold("scan", *canceled);
            if (!shown)
                return RestorePreview{};
            return preview(backupFolder, icloud, items, *canceled, verdicts.get(), trash.get());
        },
        [this](RestorePreview preview) { previewed(preview); });
    return true;
}

RestorePreview ItemRestoreOperation::preview(const std::filesystem::path& backupFolder,
                                             const std::filesystem::path& icloud,
                                             const std::vector<std::filesystem::path>& items,
                                             const std::atomic<bool>& canceled, AliasVerdicts* icloudVerdicts,
                                             const TrashCan* trash) {
    PruneOptions options;
    options.aliases = RestoreOperation::aliasesOf(icloudVerdicts);
    options.temporaryKey = RestoreOperation::previewKey();
    const std::uint64_t blockSize = Volume::blockSize(icloud);
    RestorePreview whole;
    PathTally copied;
    for (const ItemGroup& group : groupChosenItems(items)) {
        std::vector<std::filesystem::path> made;
        std::filesystem::path blocked;
        if (!makeFoldersOnTheWay(icloud, backupFolder, group.folder, made, blocked, false))
            continue; // the restore leaves it, and says so at its end
        const RestorePreview one = previewRestore(icloud / group.folder, backupFolder / group.folder,
                                                  canceled, blockSize, groupOptions(options, group), trash);
        // What the Trash cannot take, per volume, over every group.
        for (const auto& [top, count] : one.notTrashable) {
            auto same = std::find_if(whole.notTrashable.begin(), whole.notTrashable.end(),
                                     [&top = top](const auto& listed) { return listed.first == top; });
            if (same == whole.notTrashable.end())
                whole.notTrashable.emplace_back(top, count);
            else
                same->second += count;
        }
        // Its paths are below the group's folder; the whole preview's below the two roots.
        for (const std::filesystem::path& path : one.removed.paths)
            whole.removed.add(group.folder / path);
        whole.removed.count += one.removed.count - static_cast<std::int64_t>(one.removed.paths.size());
        for (const std::filesystem::path& path : one.copiedPaths)
            copied.add(group.folder / path);
        addTotals(whole.copied, one.copied);
        for (const std::filesystem::path& path : one.hidden.paths)
            whole.hidden.add(group.folder / path);
        whole.hidden.count += one.hidden.count - static_cast<std::int64_t>(one.hidden.paths.size());
    }
    whole.copiedPaths = std::move(copied.paths);
    return whole;
}

void ItemRestoreOperation::previewed(const RestorePreview& preview) {
    // A confirmation that said the Trash cannot take some items is an agreement to remove them.
    m_forGoodWhereNoTrash = !preview.notTrashable.empty();
    askToGoOn(
        [this, &preview](std::function<void(bool)> answer) {
            m_prompts.confirmItemRestore(preview, std::move(answer));
        },
        [this] { prepare(); });
}

// The restore's own passes, folder by folder: the folder may have changed since the preview.
void ItemRestoreOperation::prepare() {
    OperationState* state = &m_state;
    m_queue.runThenCallback(
        [state, icloud = m_context.destination, backupFolder = m_context.source, items = m_items,
         hold = m_context.stageHold, verdicts = m_context.aliasVerdicts, trash = m_context.trash,
         forGood = m_forGoodWhereNoTrash] {
            if (hold)
                hold("prune", state->canceled);
            PruneOptions options = RestoreOperation::pruneOptions(verdicts.get());
            // What it removes or replaces goes to the Trash as a whole restore's does; what the Trash
            // cannot take stays where it is and is told, unless the user agreed to its removal.
            options.disposal = Disposal{trash, forGood};
            const std::uint64_t blockSize = Volume::blockSize(icloud);
            auto prepared = std::make_shared<Prepared>();
            ScanTotals missing;
            for (const ItemGroup& group : groupChosenItems(items)) {
                if (state->canceled)
                    break;
                GroupPlan one{group, {}, {}};
                std::filesystem::path blocked;
                if (!makeFoldersOnTheWay(icloud, backupFolder, group.folder, one.made, blocked)) {
                    noteLeftInPlace(prepared->left, icloud / blocked,
                                    "it is not a folder, and the restore has a folder for its place");
                    continue;
                }
                one.plan =
                    pruneAndMeasureForRestore(icloud / group.folder, backupFolder / group.folder,
                                              state->canceled, blockSize, groupOptions(options, group));
                // The backup's disk went away: no further group is judged, nothing is copied.
                if (one.plan.backupGoneError != 0) {
                    prepared->backupGoneError = one.plan.backupGoneError;
                    prepared->groups.push_back(std::move(one));
                    break;
                }
                addTotals(missing, one.plan.missing);
                prepared->groups.push_back(std::move(one));
            }
            if (!state->canceled) {
                state->totalCountOfItemsToCopy = missing.count;
                state->totalSizeOfItemsToCopy = missing.size;
                state->bytesToAllocate = missing.allocated;
            }
            return std::shared_ptr<const Prepared>(std::move(prepared));
        },
        [this](std::shared_ptr<const Prepared> prepared) { this->prepared(std::move(prepared)); });
}

void ItemRestoreOperation::prepared(std::shared_ptr<const Prepared> prepared) {
    if (!m_state.canceled && prepared->backupGoneError != 0) {
        for (const GroupPlan& one : prepared->groups)
            addLeftInPlace(m_outcome.report, one.plan.left);
        stopForGoneDisk(prepared->backupGoneError);
        return;
    }
    if (!readyToCopy(m_context.destination)) {
        finish();
        return;
    }
    emit stageChanged(OperationStage::Copying);
    startShowingProgress();
    OperationState* state = &m_state;
    m_queue.runThenCallback(
        [state, backupFolder = m_context.source, icloud = m_context.destination, prepared,
         workers = m_context.copyWorkers, hold = m_context.stageHold] {
            Copied copied;
            copied.completed = true;
            for (const GroupPlan& one : prepared->groups) {
                TreeCopyOptions options = one.plan.copyOptions();
                options.workers = workers;
                options.onlyNames = one.group.names;
                const bool whole = copyCounting(*state, backupFolder / one.group.folder,
                                                icloud / one.group.folder, &copied.report, options, hold);
                finishFoldersMade(icloud, backupFolder, one.made);
                if (!whole) {
                    copied.completed = false;
                    break;
                }
            }
            return copied;
        },
        [this, prepared](Copied copied) {
            stopShowingProgress();
            ended(std::move(copied), *prepared);
        });
}

void ItemRestoreOperation::ended(Copied copied, const Prepared& prepared) {
    emit stageChanged(OperationStage::Ending);
    m_outcome.completed = copied.completed;
    m_outcome.report = std::move(copied.report);
    addLeftInPlace(m_outcome.report, prepared.left);
    for (const GroupPlan& one : prepared.groups) {
        addLeftInPlace(m_outcome.report, one.plan.left);
        m_outcome.hiddenLeft.add(one.plan.hidden);
    }
    m_outcome.backupDiskGoneError = m_outcome.report.sourceGoneError;
    finish();
}

// Into another folder: what the items hold is counted for the progress and the space check, then
// copied; nothing there is removed or replaced.
void ItemRestoreOperation::copyElsewhere() {
    OperationState* state = &m_state;
    const std::filesystem::path target = m_elsewhere;
    m_queue.runThenCallback(
        [state, backupFolder = m_context.source, items = m_items, target, hold = m_context.stageHold] {
            if (hold)
                hold("scan", state->canceled);
            const TreeCount count =
                countChosenItems(backupFolder, items, state->canceled, Volume::blockSize(target), 0, true);
            if (!state->canceled) {
                state->totalCountOfItemsToCopy = static_cast<std::int32_t>(count.files);
                state->totalSizeOfItemsToCopy = count.bytes;
                state->bytesToAllocate = count.allocated;
            }
            return true;
        },
        [this, target](bool) {
            if (!readyToCopy(target)) {
                finish();
                return;
            }
            emit stageChanged(OperationStage::Copying);
            startShowingProgress();
            OperationState* state = &m_state;
            const std::string mark =
                QFile::encodeName(L("restoredNameMark").arg(m_context.startDate.date().toString(Qt::ISODate)))
                    .toStdString();
            m_queue.runThenCallback(
                [state, backupFolder = m_context.source, items = m_items, target, mark,
                 hold = m_context.stageHold] {
                    Copied copied;
                    copied.completed = copyCounting(
                        *state,
                        [&](const FileCopiedCallback& counted) {
                            return copyItemsInto(backupFolder, items, target, mark, state->copyStopRequested,
                                                 counted, &copied.report);
                        },
                        hold);
                    return copied;
                },
                [this](Copied copied) {
                    stopShowingProgress();
                    ended(std::move(copied), Prepared{});
                });
        });
}

} // namespace stashwell
