#pragma once
// What an operation needs from the user: the refusals it explains, the restore's confirmation and
// the wait for the applications that use iCloud. The main window answers with its alerts and its
// quit-apps window; a command line can answer on its terminal.

#include "operations/OperationKind.h"

#include <QString>
#include <filesystem>
#include <functional>

namespace stashwell {

struct RestorePreview;

class OperationPrompts {
public:
    virtual ~OperationPrompts() = default;

    // Whether the operation may start now. False while applications that use iCloud run: the
    // request then waits for them, and is made again once they are gone.
    virtual bool applicationsAllowStart(OperationKind kind) = 0;
    // The restore's "are you sure", with what it would do as computed before (information only).
    // The prompts call answer once, on the main thread, at once or later: true to go on.
    virtual void confirmRestore(const RestorePreview& preview, std::function<void(bool)> answer) = 0;
    // Whether that confirmation shows the preview: only then is it worked out, a walk of both trees
    // before the restore's own. A terminal asks without it (and with --yes asks nothing).
    virtual bool showsRestorePreview() const { return true; }

    // A restore of chosen items into their place asks the same way, with what it would do to them.
    virtual void confirmItemRestore(const RestorePreview& preview, std::function<void(bool)> answer) = 0;

    virtual void iCloudNotAvailable() = 0;
    virtual void iCloudDriveRequired() = 0;
    virtual void backupNotFound() = 0;
    // A chosen item (its path below the iCloud folder) is not in the backup to restore it from.
    virtual void itemNotInBackup(const std::filesystem::path& item) = 0;
    // The folder chosen to restore items into is no folder, or lies in the backups or holds them.
    virtual void restoreTargetRefused(const std::filesystem::path& target) = 0;
    // folder (the one that holds the backups, or the backup to restore) and the iCloud folder are one
    // or lie one inside the other: a backup would copy every earlier one into itself, a restore
    // would prune what it reads.
    virtual void backupsOverlapiCloud(const std::filesystem::path& folder,
                                      const std::filesystem::path& icloud) = 0;
    virtual void notEnoughDiskSpace(OperationKind kind) = 0;
    // The backup's folder could not be made in backupRoot, for the errno value error.
    virtual void backupFolderNotCreated(const std::filesystem::path& backupRoot, int error) = 0;
    virtual void catalogueNotSaved() = 0;
    // The disk that holds the backups (or the backup to restore), named diskName, is not connected:
    // nothing was written.
    virtual void backupDiskNotConnected(const QString& diskName) = 0;
};

} // namespace stashwell
