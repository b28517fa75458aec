#pragma once
// The folders of the backup root and their names. A backup is copied into a staging folder whose
// name no finished backup can have (".yyyy.MM.dd-HH.mm.ss.incomplete") and given its dated name
// ("yyyy.MM.dd-HH.mm.ss", "-2", "-3", ... for more backups in one second) only once it is complete
// and on the disk; so a staging name marks what a stopped backup left, and a dated name a complete
// backup, by the name alone.

#include "engine/RemoveTree.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace stashwell {

// The date and time a backup's name gives, as written (local time).
struct BackupNameDate {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The date of a dated name ("yyyy.MM.dd-HH.mm.ss", optionally "-N" with N from 2 on), or nothing.
std::optional<BackupNameDate> dateOfBackupName(std::string_view name);
// Whether name is a staging name: a dated name with a leading "." and an ".incomplete" suffix.
bool isStagingName(std::string_view name);

struct BackupFolderResult {
    std::filesystem::path folder; // the folder made or named, when error is 0
    int error = 0;                // an errno value
};

// Makes the backup root where missing and in it, exclusively, the staging folder for datedName (the
// name the finished backup is to have); a staging name already taken gets "-2", "-3", ...
BackupFolderResult createStagingFolder(const std::filesystem::path& backupRoot, const std::string& datedName);

// Finishes a complete backup in the staging folder: flushes its volume, gives it its dated name (the
// one its staging name was made for, or with "-2", "-3", ... where that is taken: nothing is ever
// replaced) and flushes the backup root so that the new name is on the disk. On a failure error is
// set and folder names where the backup now is (the staging folder, or the dated one when only the
// last flush failed). stagingFd is the staging folder opened before the copy began: a flush reports
// the write-back failures since its descriptor was opened, and those of the copy are wanted.
BackupFolderResult finishBackupFolder(const std::filesystem::path& staging, int stagingFd);

// What the backup root holds of ours, by name: staging entries (of any kind), and dated names that
// are plain folders (not links), each with its identity.
struct BackupRootSurvey {
    std::vector<std::string> staging;
    struct Dated {
        std::string name;
        dev_t dev = 0;
        ino_t ino = 0;
    };
    std::vector<Dated> dated;
};
BackupRootSurvey surveyBackupRoot(const std::filesystem::path& backupRoot);

// Removes the backup name of the open backup root rootFd. A dated name is first renamed to a
// staging name (nothing replaced), so that a removal that stops part-way leaves what the next start
// removes, never a partial backup under a dated name that a restore could take for whole. Any other
// name that is one plain entry name is removed as it is. Answers 0 when nothing is left under name,
// else an errno value: when the rename itself fails, nothing was removed. goOn may stop only the
// removal of a staging name, which the next start takes away: the answer is then ECANCELED.
int removeBackupNamed(int rootFd, const std::string& name, const RemovalGoOn& goOn = {});

// Removes the named entries of the backup root, never following a link; answers those that stay.
std::vector<std::string> removeFromBackupRoot(const std::filesystem::path& backupRoot,
                                              const std::vector<std::string>& names);

} // namespace stashwell
