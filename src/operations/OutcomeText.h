#pragma once
// How the end of an operation is told outside its window: the title and the text of a desktop
// notification, and the last lines a command prints. One wording for both.

#include "operations/ExitStatus.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace stashwell {

struct BackupDiskLow;
struct OperationResult;
struct RestorePreview;
struct TreeCopyReport;

struct OutcomeText {
    QString summary; // "Backup finished", "Backup failed", ...
    QString body;    // what was made, or what went wrong
};

// One line for each kind of item a copy could not take whole, in the order the alert and the
// notification give them; empty when it took everything.
QStringList problemLines(const TreeCopyReport& report);

// The first paths kept of count items, as shown (sorted: the walk's order is its threads'), and a
// last line for how many more there are. With containersOf (the iCloud documents folder), paths of
// that folder show their container by its display name.
QStringList pathLines(std::int64_t count, const std::vector<std::filesystem::path>& paths,
                      const std::optional<std::filesystem::path>& containersOf = std::nullopt);

// One line per volume whose Trash cannot take what the restore would remove or replace there: how
// many items, and the volume.
QStringList notTrashableLines(const RestorePreview& preview);

// That the backup disk stays low on space after the keeping rule: how much is free of the minimum, and
// why no old backup was deleted.
QString backupDiskLowText(const BackupDiskLow& low);

// That the backup disk went away during the run (OutcomeKind::BackupDiskGone): the alert's message,
// and what became of the backup or how far the restore had come, with the error that told it.
OutcomeText backupDiskGoneText(const OperationResult& outcome);

// size: the bytes a backup copied (the size its entry records).
OutcomeText outcomeText(const OperationResult& outcome, std::uint64_t size);
// A backup's end known only by its code (a command handed to the window, which told the details).
OutcomeText statusText(ExitStatus status);
// The end of a command that did not run its stages: status says why, detail is the message it printed.
OutcomeText refusalText(bool backup, ExitStatus status, const QString& detail);

} // namespace stashwell
