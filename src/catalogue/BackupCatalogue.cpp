#include "catalogue/BackupCatalogue.h"

#include "Helpers/PathChecks.h"
#include "Helpers/RemoveTree.h"
#include "app/iCloudPrefs.h"

#include <syslog.h>

BackupCatalogue::BackupCatalogue(iCloudPrefs* prefs, std::filesystem::path backupRoot)
    : m_prefs(prefs), m_backupRoot(std::move(backupRoot)) {}

void BackupCatalogue::load() {
    m_entries.clear();
    if (const auto stored = m_prefs->backups())
        m_entries.append(*stored);
}

bool BackupCatalogue::write() {
    if (m_prefs->setBackups(m_entries))
        return true;
    syslog(LOG_ERR, "could not write the list of backups to %s", m_prefs->fileName().toLocal8Bit().constData());
    return false;
}

QString BackupCatalogue::fileName() const { return m_prefs->fileName(); }

// An entry edited by hand, or left from a moved data folder, must never make the application
// delete that place.
bool BackupCatalogue::isInsideBackupRoot(const std::filesystem::path& folder) const {
    if (!folder.is_absolute() || m_backupRoot.empty())
        return false;
    const std::filesystem::path normal = folder.lexically_normal();
    if (normal.filename().empty() || normal.filename() == "." || normal.filename() == "..")
        return false;
    // The containing folders are resolved (links included); the last component itself is removed
    // without being followed.
    return isSameOrInside(normal.parent_path(), m_backupRoot);
}

void BackupCatalogue::removeBackup(qsizetype row) {
    const BackupEntryRef entry = m_entries.at(row);
    const std::filesystem::path folder(entry->backupFolder);
    if (isInsideBackupRoot(folder))
        removeTree(folder);
    else
        syslog(LOG_WARNING, "not removing %s: it is not inside the backup folder", folder.c_str());
    m_entries.removeAt(row);
}
