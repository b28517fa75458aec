#pragma once
// A backup of the iCloud folder into a new dated folder of the backup root, recorded in the
// catalogue once it is complete and on the disk.

#include "operations/Operation.h"

#include <optional>

namespace stashwell {

class BackupCatalogue;
struct ScanTotals;

class BackupOperation : public Operation {
    Q_OBJECT
public:
    // context.destination is the dated folder wanted in the backup root; a name already taken gets
    // "-2", "-3", ...
    // catalogue may be null: the backup is then made but not recorded.
    BackupOperation(OperationContext context, OperationState& state, OperationPrompts& prompts,
                    BackupCatalogue* catalogue);

    bool start() override;

    // The dated folder of a backup that starts at startDate, in backupRoot.
    static std::filesystem::path folderPathFor(const std::filesystem::path& backupRoot,
                                               const QDateTime& startDate);

    // Off: every file is copied, none shared with an earlier backup (the command line's --no-link).
    // On, the setting decides (sharesUnchangedFiles).
    void setSharingAllowed(bool allowed) { m_sharingAllowed = allowed; }
    // The backup a new one in backupRoot shares its unchanged files with: the newest entry of
    // catalogue with a valid date whose folder is there, lies in the backup root and is on
    // backupRoot's volume; null when there is none.
    static BackupEntryRef referenceFor(const BackupCatalogue& catalogue,
                                       const std::filesystem::path& backupRoot);

private:
    struct Copied;
    void scanned(const ScanTotals& totals);
    // The free space, then the copy into the staging folder, its flush, rename and entry.
    void copy(TreeCopyOptions options, const std::filesystem::path& volume);
    void ended(Copied copied);
    // Removes what there is of a backup that is not kept, then ends.
    void removeUnfinished(const std::filesystem::path& folder);
    void record();
    void keepOldBackups();
    void rememberLocationVolume();

    BackupCatalogue* m_catalogue;
    bool m_sharingAllowed = true;
};

} // namespace stashwell
