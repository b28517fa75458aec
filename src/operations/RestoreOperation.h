#pragma once
// A restore of one backup into the iCloud folder: what the backup does not hold is pruned, what is
// missing is measured, then copied back.

#include "operations/Operation.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace stashwell {

class AliasVerdicts;
struct PruneOptions;
struct RestoreAliases;
struct RestorePlan;
struct RestorePreview;

class RestoreOperation : public Operation {
    Q_OBJECT
public:
    // context.source is the backup's folder, context.destination the iCloud folder.
    RestoreOperation(OperationContext context, OperationState& state, OperationPrompts& prompts);

    bool start() override;

    // What restoring backupFolder into icloud would do, changing nothing (engine/TreeScan.h); on
    // the caller's thread, as long as its walks take. icloudVerdicts: the iCloud folder's
    // remembered alias-file answers (null: none); trash: the Trash asked whether it could take what
    // would go (null: it would be removed for good).
    static RestorePreview preview(const std::filesystem::path& backupFolder,
                                  const std::filesystem::path& icloud, const std::atomic<bool>& canceled,
                                  AliasVerdicts* icloudVerdicts, const TrashCan* trash = nullptr);
    // What the walks of a restore know of alias files: the iCloud folder's remembered answers
    // (null: none), and that a backup holds none.
    static RestoreAliases aliasesOf(AliasVerdicts* icloudVerdicts);
    // The options of a restore's pruning pass: those aliases, and the key of the restores' temporary
    // files (made when there is none yet), on the queue's thread.
    static PruneOptions pruneOptions(AliasVerdicts* icloudVerdicts);
    // That key for a preview, which makes none.
    static std::optional<TemporaryKey> previewKey();

private:
    struct Copied;
    void previewKeepingDecisions(std::int64_t timeGranularity);
    void previewed(const RestorePreview& preview);
    void prepare();
    void prepared(std::shared_ptr<const RestorePlan> plan);
    void ended(Copied copied, const RestorePlan& plan);
    // The backup disk went away before the copy (error told it): the restore ends there.

    // The preview's decisions and the change mark taken as it started, kept for the restore.
    std::shared_ptr<const RestorePlan> m_decided;
    std::optional<std::uint64_t> m_previewMark;
    // The user agreed that what the Trash cannot take is removed for good.
    bool m_forGoodWhereNoTrash = false;
};

} // namespace stashwell
