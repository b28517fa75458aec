/*
 * Works out where backups are made and whether the disk behind that place is really there. A
 * location starts from the settings or from a given folder, with the settings' volume taken over
 * only when both name the same folder; otherwise the stored entries are asked for one. The
 * connection checks then compare that volume with whatever holds the path now.
 */
#include "catalogue/BackupLocation.h"

#include "common/Environment.h"
#include "common/Settings.h"
#include "engine/PathChecks.h"
#include "platform/VolumeIdentity.h"

#include <QFile>
#include <algorithm>

namespace stashwell {

BackupLocation BackupLocation::standard() {
    BackupLocation location;
    location.root = standardBackupRoot();
    return location;
}

BackupLocation BackupLocation::inFolder(const std::filesystem::path& folder, const QString& volumeId,
                                        const QString& volumeName) {
    BackupLocation location;
    location.chosen = folder;
    location.root = folder / kBackupsFolderName;
    location.volumeId = volumeId;
    location.volumeName = volumeName;
    return location;
}

BackupLocation BackupLocation::current(const Settings& prefs,
                                       const std::optional<std::filesystem::path>& folder,
                                       const QList<BackupEntryRef>& entries) {
    const std::optional<Settings::BackupLocation> stored = prefs.backupLocation();
    if (!folder)
        return stored ? inFolder(stored->folder, stored->volumeId, stored->volumeName) : standard();
    if (stored && stored->folder == *folder)
        return inFolder(stored->folder, stored->volumeId, stored->volumeName);
    BackupLocation location = inFolder(*folder);
    // Walks from the end of the list, where new backups are appended, and takes the first entry
    // with a volume that lies directly in this root. With no match volumeId stays empty, and
    // isConnected then accepts the folder on any volume.
    const auto newest =
        std::find_if(entries.rbegin(), entries.rend(), [&location](const BackupEntryRef& entry) {
            return !entry->volumeId.isEmpty() &&
                   std::filesystem::path(entry->backupFolder).parent_path() == location.root;
        });
    if (newest != entries.rend()) {
        location.volumeId = (*newest)->volumeId;
        location.volumeName = (*newest)->volumeName;
    }
    return location;
}

bool BackupLocation::isConnected() const {
    if (!isChosen())
        return true;
    if (!isFolder(chosen))
        return false;
    return volumeId.isEmpty() || VolumeIdentity::holds(volumeId, chosen);
}

QString BackupLocation::diskName() const {
    if (!volumeName.isEmpty())
        return volumeName;
    return QFile::decodeName(QByteArray::fromStdString(chosen.filename().native()));
}

bool isBackupOnConnectedVolume(const BackupEntry& entry) {
    if (entry.volumeId.isEmpty())
        return true;
    std::filesystem::path folder(entry.backupFolder);
    // A root path is its own parent, so without the last test the climb would never end when no
    // folder is found.
    while (!folder.empty() && !isFolder(folder) && folder != folder.root_path())
        folder = folder.parent_path();
    return VolumeIdentity::holds(entry.volumeId, folder);
}

} // namespace stashwell
