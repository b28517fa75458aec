#pragma once
// One backup's record in the catalogue. Entries are created once by a finished backup and shared by
// reference: windows find "their" backup by the identity of this object. Only the Keep mark changes,
// in place so that the identity holds.

#include <QDateTime>
#include <cstdint>
#include <memory>
#include <string>

namespace stashwell {

struct BackupEntry {
    QDateTime backupDate;     // "BackupDate": when the backup started
    std::string backupFolder; // "BackupFolder": absolute path of its folder, bytes
    std::uint64_t backupSize; // "BackupSize": the scanned bytes
    // "Pinned": marked Keep, so that the keeping rule never deletes it; set on the main thread only.
    mutable bool pinned = false;
};

using BackupEntryRef = std::shared_ptr<const BackupEntry>;

} // namespace stashwell
