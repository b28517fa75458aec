#pragma once
// One backup's record in the catalogue. Entries are created once by a finished backup and shared by
// reference: windows find "their" backup by the identity of this object. Only the Keep mark changes,
// in place so that the identity holds.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>

namespace stashwell {

struct BackupEntry {
    QDateTime backupDate;     // "BackupDate": when the backup started
    std::string backupFolder; // "BackupFolder": absolute path of its folder, bytes
    std::uint64_t backupSize; // "BackupSize": the scanned bytes
    // "BackupVolume", "BackupVolumeName": the volume the backup was written to (its identity, as
    // platform/VolumeIdentity.h tells it, and its name for the user); empty for a backup recorded
    // before volumes were remembered, which is taken to be wherever its folder is.
    QString volumeId = {};
    QString volumeName = {};
    // "Pinned": marked Keep, so that the keeping rule never deletes it; set on the main thread only.
    mutable bool pinned = false;
};

using BackupEntryRef = std::shared_ptr<const BackupEntry>;

} // namespace stashwell
