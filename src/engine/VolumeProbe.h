#pragma once
// What the volume a backup is written to can hold, found by trying it: a few entries made in a
// hidden folder of the probe's own inside the folder given (a backup's staging folder) and removed
// again at once. The file system's name says too little: an NTFS volume holds any name under one
// driver and refuses Windows' reserved characters under another, a network share holds what the
// server's disk does. The copy acts on the answer (TreeCopyOptions::volume): what the volume cannot
// hold is left out and reported, never lost in silence.

#include "engine/TemporaryNames.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace stashwell {

struct VolumeCapabilities {
    bool probed = false;       // false: nothing could be tried there (a read-only volume, say)
    bool hardLinks = true;     // a file may have two names
    bool symbolicLinks = true; // a symbolic link can be made
    bool caseSensitive = true; // "A" and "a" are two names
    // The characters of the set ':*?"<>|\' that a name may not hold (those of Windows' volumes), and
    // whether a name may end with a dot or a space.
    std::string refusedCharacters;
    bool trailingDot = true;
    bool trailingSpace = true;
    unsigned longestName = 255; // in bytes, of plain letters
    // The smallest file size the volume refuses (a FAT volume's 4 GiB); 0: none below 1 TiB.
    std::uint64_t fileSizeLimit = 0;
    std::int64_t timeStep = 1;      // in nanoseconds (see timeGranularityOf)
    bool extendedAttributes = true; // those of the user namespace

    // Why the volume cannot hold an entry called name, or nullptr when it can by its name.
    const char* refusesName(const std::string& name) const;
    // One line for the system log: what the volume does not hold.
    std::string description() const;
};

// Tries each of these in folder, which must be writable; leaves nothing behind. key marks the
// probe's folder so that nothing else is ever taken for it.
VolumeCapabilities probeVolume(const std::filesystem::path& folder, const TemporaryKey& key);

} // namespace stashwell
