#pragma once
// The files that some backup holds and the iCloud folder no longer has, each with its newest
// version: the backups are walked beside the iCloud folder, newest first, and a path already found
// in a newer backup is not looked at again in an older one. Only names, kinds, sizes and times are
// read, never content.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace stashwell {

struct DeletedFile {
    std::string path;        // relative to the iCloud folder (and to a backup's root), bytes
    std::size_t backup = 0;  // the newest backup that holds it, an index into the list given
    std::size_t holders = 0; // how many backups hold it
    std::uint64_t size = 0;  // as that newest backup holds it
    struct timespec modified {};
    bool link = false; // a symbolic link rather than a file
};

// The regular files and links below each of backups (oldest first) of which nothing of that name
// is at the same path below icloud (a folder whose counterpart is missing or is not a folder
// counts as missing with all it holds), newest holder first, then by path. Links are never followed
// below the roots. Backups are walked by up to workers threads (0: defaultWalkers()); once stop
// reads true the walks end and what was found is answered.
std::vector<DeletedFile> deletedFiles(const std::vector<std::filesystem::path>& backups,
                                      const std::filesystem::path& icloud, const std::atomic<bool>* stop,
                                      unsigned workers = 0);

} // namespace stashwell
