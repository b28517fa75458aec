#pragma once
// Which volume a folder lies on, told so that the same disk is known again after it was unplugged and
// mounted elsewhere, and another disk (or the system disk under an empty mount point) is never taken
// for it. A file system with a UUID is known by it: from /dev/disk/by-uuid where udev keeps it, else
// from the kernel (FS_IOC_GETFSUUID). One without (FUSE, network shares, tmpfs) is known by its
// source, type and mount point together. Its name for the user is its label, else the last name of
// its mount point.

#include <QString>
#include <filesystem>
#include <optional>

namespace stashwell {

struct VolumeIdentity {
    QString id;   // "uuid:UUID", or "mount:SOURCE TYPE MOUNT-POINT"
    QString name; // what the user calls the volume
    std::filesystem::path mountPoint;

    // The volume of folder, which must exist; nothing when it or the mount table cannot be read.
    static std::optional<VolumeIdentity> of(const std::filesystem::path& folder);
    // Whether folder exists and lies on the volume known as id.
    static bool holds(const QString& id, const std::filesystem::path& folder);
};

} // namespace stashwell
