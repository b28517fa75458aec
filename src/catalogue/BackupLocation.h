#pragma once
// Where backups are made: the default folder on this computer, or Stashwell's own folder inside a
// folder of the user's choice on another disk ("Stashwell Backups", so that the user's other files
// there are never listed, adopted or removed). A chosen folder is remembered with the volume it lies
// on, and a backup is made there only while that very volume holds it: a disk that is not plugged in
// leaves its mount point an empty folder of the system disk, which must never be filled in its place.

#include "common/BackupEntry.h"

#include <QList>
#include <QString>
#include <filesystem>
#include <optional>

namespace stashwell {

class Settings;

// The name of Stashwell's own folder inside a chosen one.
inline constexpr const char* kBackupsFolderName = "Stashwell Backups";

struct BackupLocation {
    std::filesystem::path chosen; // the folder the user chose; empty: the default on this computer
    std::filesystem::path root;   // the folder that holds the dated backups
    QString volumeId;             // the volume chosen lies on; empty: any
    QString volumeName;

    bool isChosen() const { return !chosen.empty(); }
    // The default: Application Support folder / bundle name.
    static BackupLocation standard();
    // A chosen folder, with the volume remembered for it (empty: not known).
    static BackupLocation inFolder(const std::filesystem::path& folder, const QString& volumeId = {},
                                   const QString& volumeName = {});
    // The location of the settings, or folder in their place (a command line's --backup-folder). A
    // folder the settings do not remember takes the volume of the newest backup made in it.
    static BackupLocation current(const Settings& prefs, const std::optional<std::filesystem::path>& folder,
                                  const QList<BackupEntryRef>& entries);
    // Whether its disk is there: the chosen folder exists and lies on the remembered volume. The
    // default is always there (its folder is made when missing).
    bool isConnected() const;
    // The name to tell the user for its disk: the volume's, else the chosen folder's own.
    QString diskName() const;
};

// Whether the volume an entry remembers is there: its folder lies on that volume, or, with its folder
// gone, the nearest folder on the way to it does (it was removed from a disk that is there). An
// entry that remembers no volume is wherever its folder is.
bool isBackupOnConnectedVolume(const BackupEntry& entry);

} // namespace stashwell
