#pragma once
// The commands of the command line, run without a display: a backup, the list of backups, a restore
// (or what it would do), a removal and the Keep mark. Each either runs in this process, holding the
// single-instance lock, or is handed to the running application and waited for. Messages go to stderr in the
// user's language; the list and the progress go to stdout. The answer is an exit code (ExitStatus).

#include "common/StageHold.h"

#include <QString>
#include <QStringList>

namespace stashwell {

class RunningApplications;

struct CommandRequest {
    enum class Kind { BackUp, List, Restore, Delete, Pin, Unpin };
    Kind kind = Kind::BackUp;
    QString target;      // --restore, --delete, --pin, --unpin: a backup's date or folder
    bool json = false;   // --list --json
    bool dryRun = false; // --restore --dry-run
    bool yes = false;    // --restore --yes
    bool scheduled = false;
    int waitSeconds = 0; // --back-up --wait
    bool noLink = false; // --back-up --no-link: every file copied, none shared with an earlier backup
    QStringList only;    // --restore --only: the items to restore, as typed
    QString to;          // --restore --only --to: the folder to copy them into
    // --backup-folder: the folder backups are made in and found in for this command, in place of
    // the settings'; empty for theirs.
    QString backupFolder;
};

// What a test tool hands the commands in place of the real ones (tests/driver); the program gives none.
struct CommandSeams {
    RunningApplications* runningApps = nullptr; // none: the user's processes, read from /proc
    StageHold stageHold;                        // empty: no moment of the operation is held
};

// Runs request; a QCoreApplication exists.
int runCommand(const CommandRequest& request, const CommandSeams& seams = {});

// Waits at most this long for applications that use iCloud in a scheduled backup.
constexpr int kScheduledWaitSeconds = 600;

} // namespace stashwell
