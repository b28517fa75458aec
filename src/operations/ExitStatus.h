#pragma once
// The exit codes of the commands (stashwell --back-up, --restore, --delete, --list), which scripts
// rely on: each names one outcome, the same whether the command ran in its own process or was
// handed to the running application. --help and the README list them.

#include <QString>

namespace stashwell {

struct OperationResult;

enum class ExitStatus : int {
    Done = 0,
    Failed = 1,              // anything else (the settings could not be read or written, ...)
    Usage = 2,               // the command line itself is wrong
    ICloudFolderMissing = 3, // the iCloud documents folder (or its iCloud Drive folder) is missing
    NotEnoughSpace = 4,      // the disk that is written takes too little
    ApplicationsRunning = 5, // applications that use iCloud still run
    FilesNotCopied = 6,      // done, but some items could not be copied (a backup is recorded)
    NotWritten = 7,          // the backup or the restore could not be written
    Canceled = 8,            // SIGINT, SIGTERM or "no" at the question; an unfinished backup is removed
    BackupNotFound = 9,      // no backup matches, or its folder is gone
    Busy = 10,               // another backup or restore runs
    ItemNotInBackup = 12,    // a path asked for is in no backup (or not in the one named)
};

inline int code(ExitStatus status) {
    return static_cast<int>(status);
}

// The code of an operation that ran its stages (its checks passed).
ExitStatus exitStatusFor(const OperationResult& outcome);

// The table for --help: one line per code.
QString exitStatusHelpText();
// What one code means, as that table says it.
QString exitStatusHelpLine(ExitStatus status);

} // namespace stashwell
