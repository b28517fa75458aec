#pragma once
// What the engine asks of a volume: free space, allocation unit, whether its disk rotates, and the
// step of the times it keeps.

#include "engine/TemporaryNames.h"

#include <cstdint>
#include <filesystem>
#include <sys/types.h>
#include <system_error>

namespace stashwell {

class Volume {
public:
    // Free bytes available to the user on the volume holding path; 0 with *error set (when given)
    // when the volume cannot be asked.
    static std::int64_t freeSpace(const std::filesystem::path& path, std::error_code* error);
    // The unit the volume holding path allocates files in (its fragment size); 4096 when it cannot
    // be asked, the most common one.
    static std::uint64_t blockSize(const std::filesystem::path& path);
    // Whether the block device of a volume rotates (its queue's "rotational", a partition's from its
    // disk); false when that cannot be told (a volume without a block device, tmpfs say).
    static bool onRotatingDisk(dev_t device);
    // Whether error, met on the volume of folder (whose device and inode were device and inode when
    // the work on it began; both 0 when unknown), says that the volume went away: unplugged,
    // unmounted or its connection lost. A device or a connection that is gone says so by itself; an
    // I/O error or a volume turned read-only does when folder is no longer that folder at its path
    // (a disk that goes is unmounted, lazily while it is in use) or its block device is gone.
    static bool wentAway(int error, const std::filesystem::path& folder, dev_t device, ino_t inode);
};

// The finest step of modification times the volume of folder keeps, in nanoseconds (1 s for a volume
// of whole seconds, 2 s for FAT), found with a probe file made in folder and removed at once (an
// unnamed one, or where the volume has none, one under a temporary name marked with key); 1 when no
// probe can be made there (a read-only volume), so that times are compared exactly.
std::int64_t timeGranularityOf(const std::filesystem::path& folder, const TemporaryKey* key = nullptr);
// The same step told by the file open for writing as fd, whose modification time it sets (to an odd
// second and nanoseconds) and reads back; 1 when the time cannot be set.
std::int64_t timeStepOf(int fd);

} // namespace stashwell
