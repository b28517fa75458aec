#pragma once
// Every version of one file across the backups: which backups hold the path, with its size and
// modification time, and whether each is a new version or the one the previous holder already had.
// Backups share unchanged files by hard links, so the same inode, or else the same kind, size and
// modification time, means the same version: no byte of content is read.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace stashwell {

// What one backup holds at a path: a regular file or a symbolic link, never a folder.
struct FileVersion {
    std::size_t backup = 0; // the index of the backup in the list given
    std::uint64_t size = 0;
    struct timespec modified {};
    bool link = false;       // a symbolic link rather than a file
    bool newVersion = false; // not the same as the previous version listed (the first always is)
    dev_t dev = 0;
    ino_t ino = 0;
};

// The versions of relativePath (relative to a backup's root, made of plain names: see
// relativePathInside) in backups, given oldest first; listed in that order. Each is looked up below
// its backup's root without following a link on the way. A backup that cannot be opened holds none.
std::vector<FileVersion> fileVersions(const std::vector<std::filesystem::path>& backups,
                                      const std::string& relativePath);

// Whether two versions are one: the same inode, or the same kind, size and modification time.
bool sameVersion(const FileVersion& a, const FileVersion& b);

// Copies the version of relativePath that backup holds into the existing folder, under its own name,
// read-only (a copy to look at, which no edit is to reach the backup through). 0, or an errno value.
int copyVersionTo(const std::filesystem::path& backup, const std::string& relativePath,
                  const std::filesystem::path& folder);

} // namespace stashwell
