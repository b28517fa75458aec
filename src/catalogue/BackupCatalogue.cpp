#include "catalogue/BackupCatalogue.h"

#include "Helpers/FolderFd.h"
#include "Helpers/PathChecks.h"
#include "Helpers/RemoveTree.h"
#include "app/iCloudPrefs.h"

#include <cerrno>
#include <cstring>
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
    if (!folder.is_absolute() || m_backupRoot.empty() || folder.native().find('\0') != std::string::npos ||
        !isPlainEntryName(folder.filename().native()))
        return false;
    // The folder that holds it, links resolved, is the backup root itself; the entry is removed
    // without being followed.
    return isSameOrInside(folder.parent_path(), m_backupRoot) && isSameOrInside(m_backupRoot, folder.parent_path());
}

const char* BackupCatalogue::errorText(int error) {
    const char* text = ::strerrordesc_np(error);
    return text ? text : "unknown error";
}

int BackupCatalogue::removeBackup(qsizetype row) {
    const std::filesystem::path folder(m_entries.at(row)->backupFolder);
    // Only ever as one entry of the open backup root, never through a link.
    if (isInsideBackupRoot(folder)) {
        bool tryNoAtime = true;
        const FolderFd root = FolderFd::openPath(m_backupRoot, tryNoAtime);
        if (!root.valid()) {
            if (errno != ENOENT)
                return errno;
        } else if (!removeEntryAt(root.get(), folder.filename().native())) {
            return errno != 0 ? errno : EIO;
        }
    } else {
        syslog(LOG_WARNING, "not removing %s: it is not inside the backup folder", folder.c_str());
    }
    m_entries.removeAt(row);
    return 0;
}
