#pragma once
// A restore of chosen items of one backup (files and folders, by their paths below the iCloud
// folder). Into their place: each item is made equal to the backup's, a folder with all it holds,
// by the whole restore's own passes and copy (engine/ItemRestore.h), after the same wait for the
// applications that use iCloud and a confirmation that says what it would replace and remove;
// nothing that the items do not cover is touched. Or into another folder: the items are copied
// there, under a new name where that folder holds theirs, and nothing there is removed.

#include "operations/Operation.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

namespace stashwell {

class TrashCan;

struct ItemGroup;
struct RestorePreview;

class ItemRestoreOperation : public Operation {
    Q_OBJECT
public:
    // context.source is the backup's folder, context.destination the iCloud folder; items are paths
    // below both. elsewhere: the folder to copy the items into; empty: into their place.
    ItemRestoreOperation(OperationContext context, std::vector<std::filesystem::path> items,
                         std::filesystem::path elsewhere, OperationState& state, OperationPrompts& prompts);
    ~ItemRestoreOperation() override;

    bool start() override;

    const std::vector<std::filesystem::path>& items() const { return m_items; }
    const std::filesystem::path& elsewhere() const { return m_elsewhere; }

    // What restoring the items into their place would do, changing nothing; the paths are below the
    // iCloud folder (removed, hidden) and below the backup (copied). On the caller's thread.
    static RestorePreview preview(const std::filesystem::path& backupFolder,
                                  const std::filesystem::path& icloud,
                                  const std::vector<std::filesystem::path>& items,
                                  const std::atomic<bool>& canceled, AliasVerdicts* icloudVerdicts,
                                  const TrashCan* trash = nullptr);

private:
    struct Prepared;
    struct Copied;
    bool checkItems();
    void previewed(const RestorePreview& preview);
    void prepare();
    void prepared(std::shared_ptr<const Prepared> prepared);
    void ended(Copied copied, const Prepared& prepared);
    void copyElsewhere();

    std::vector<std::filesystem::path> m_items;
    std::filesystem::path m_elsewhere;
    bool m_forGoodWhereNoTrash = false;
};

} // namespace stashwell
