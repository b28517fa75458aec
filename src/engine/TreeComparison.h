#pragma once
// What changed between two backups, or between a backup and the iCloud folder as it is now: the
// items added, removed and changed, per application container, with their sizes. Both trees are
// walked side by side by names and inodes: a file that is the same inode in both (a backup shares
// unchanged files with the one before) is unchanged without a look at its times, and no content is
// ever read. A folder that is only on one side is one item, with the files and bytes it holds.
//
// A folder renamed between the two shows as removed under its old name and added under its new
// one: names are what the trees are matched by.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace stashwell {

struct ComparedItem {
    enum class Change { Added, Removed, Changed };
    std::string path; // below the roots, bytes; its first component is the container
    Change change = Change::Added;
    bool folder = false;     // a folder only on one side (with what it holds)
    std::uint64_t bytes = 0; // its size (a folder: what it holds) on the side that has it; changed: newer
    std::uint64_t previousBytes = 0; // changed: the older size
    std::int64_t files = 1;          // the files a folder holds (not folders); 1 for a file
};

struct ContainerChanges {
    std::string container;           // the container folder's name
    std::vector<ComparedItem> items; // by path
    std::int64_t added = 0, removed = 0, changed = 0;
};

struct TreeComparison {
    std::vector<ContainerChanges> containers; // by name; only those with a change
    bool complete = true;                     // false when stopped part-way
};

struct CompareOptions {
    // newer is the iCloud folder as it is: what no backup holds (".DS_Store" files, alias files,
    // fifos, sockets, devices) is left out of it.
    bool newerIsLive = false;
    // The step, in nanoseconds, at which modification times are one (see timeGranularityOf).
    std::int64_t timeGranularity = 1;
    unsigned workers = 0; // threads sharing the walk (0: defaultWalkers())
};

// Compares older with newer, whose folders are opened without following a link below the roots.
// A regular file or link on both sides changed when it is not the same inode and its kind, size or
// modification time differ; a folder on one side and something else on the other is a removal and
// an addition. Folders that cannot be read add nothing.
TreeComparison compareTrees(const std::filesystem::path& older, const std::filesystem::path& newer,
                            const CompareOptions& options, const std::atomic<bool>* stop);

// A backup's folder compared with a newer backup's, or, with newer empty, with the iCloud folder as it
// is (icloud). A backup keeps the times its volume can, so against the folder as it is the times
// are compared at that volume's step, probed with an unnamed file in the folder that holds the
// backup (never inside a backup).
TreeComparison compareBackupWith(const std::filesystem::path& older, const std::filesystem::path& newer,
                                 const std::filesystem::path& icloud, const std::atomic<bool>* stop);

} // namespace stashwell
