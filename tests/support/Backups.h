#pragma once
// Real backups for the tests that look back through them: each made by the real BackupOperation
// from the iCloud folder of the test's home into the standard backup folder, recorded in the test's
// real settings file.

#include "catalogue/BackupCatalogue.h"
#include "common/BackupEntry.h"

#include <QDateTime>
#include <filesystem>

namespace stashwell {

namespace fixture {

// $HOME/Library/Mobile Documents of the test process.
std::filesystem::path homeICloudFolder();

// One backup into standardBackupRoot() (the catalogue's own), started at start: a moment well after
// the files' last change, so that with sharing the unchanged files are linked from the backup
// before. Appended to catalogue and written; null when it did not finish.
BackupEntryRef makeBackup(BackupCatalogue& catalogue, const QDateTime& start, bool sharing);

} // namespace fixture

} // namespace stashwell
