#pragma once
// A backup's files that are unchanged since an earlier backup (its reference) are not copied again:
// the new backup gets another name of the reference's file, so that it costs only its folders. A
// file is linked only where it has not changed since the reference started, by its change time,
// which every write sets and no program can set back (a modification time can be: an edit that
// keeps the size and puts the old time back, as sync programs, tar and cp -p do, is a change all
// the same), and where its counterpart in the reference is what a copy made now would be: a
// regular file of the same size and modification time (at the step the volumes keep), with the
// same permission bits, the owner and group a new copy gets, and the same extended attributes of
// the user namespace and access ACL: these are read only where the source's metadata changed since
// the reference's file did (its change time), as any change of them sets it. A file with more than
// one name is copied, so that the copy keeps its names together. Whatever stands in the way (a link or a
// folder under that name, another volume, too many links, an immutable file, a file that changed meanwhile)
// leaves the file to be copied, never missing.
//
// The reference tree is walked beside the source: each reference folder is opened relative to its
// parent without following a link, so that nothing outside the reference is ever linked from.

#include "engine/FolderFd.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace stashwell {

// How much older than the reference's start a file's change time must be for the file to count as
// unchanged since: the change time comes from a clock that may step back (a time service setting
// it right) and is kept in whole seconds on some volumes, two on others.
inline constexpr std::chrono::seconds kChangeTimeMargin{2};

class SharedFiles {
public:
    // The reference's root folder, or none (invalid) for an empty path. destination is the open
    // root of the new backup: the group its new files get comes from it (a folder with the set-group
    // bit hands its own group down). granularity is the step, in nanoseconds, at which modification
    // times are compared (see timeGranularityOf); referenceStarted the moment the reference started.
    FolderFd openRoot(const std::filesystem::path& reference, const FolderFd& destination,
                      std::int64_t granularity, std::chrono::system_clock::time_point referenceStarted);
    // The sub-folder name of the reference folder parent, not through a link; invalid when parent is
    // or when there is no such folder.
    FolderFd openFolder(const FolderFd& parent, const std::string& name);

    // Gives dstName in dstDirFd the file name of the reference folder refDirFd (-1: none) when it is what a
    // copy of the source name in srcDirFd would be, sets size to the source's, and answers true. False when
    // it is not or the link failed: nothing is then left at dstName and the caller copies it.
    bool linkFrom(int refDirFd, int srcDirFd, const std::string& name, int dstDirFd, const char* dstName,
                  std::uint64_t& size);

    // How many files were linked so far.
    std::int64_t linkedCount() const { return m_linked; }

private:
    bool sameAsCopy(const struct stat& source, const struct stat& reference) const;
    bool sameAttributesAt(int srcDirFd, int refDirFd, const std::string& name, const struct stat& named);
    bool linkHeld(int held, int refDirFd, const std::string& name, const struct stat& named, int dstDirFd,
                  const char* dstName);

    std::int64_t m_granularity = 1;
    struct timespec m_unchangedBefore {}; // the newest change time a file linked may have
    uid_t m_owner = 0;
    gid_t m_group = 0;
    bool m_tryNoAtime = true;
    bool m_linkDescriptors = true; // linkat(AT_EMPTY_PATH) works for this process
    std::int64_t m_linked = 0;
    std::vector<char> m_sourceAttributes;
    std::vector<char> m_referenceAttributes;
};

// What removing some backups gives back to their volume, counted as du counts the space a file
// takes (its allocated blocks, st_blocks), not by file sizes: the blocks of their folders and of
// every item below them whose names all lie in the backups added. A file they share with a backup
// not added counts for none; one with several names inside them counts once. Backups are added one
// after another, so that the oldest can be added until what they would free is enough.
class BlocksOnlyIn {
public:
    // Adds the tree of folder. False when it cannot be opened or stop was set part-way; what was
    // walked of it then counts, the rest not. Folders it cannot read count as empty, and what lies
    // on another volume (a mount inside it) counts not.
    bool add(const std::filesystem::path& folder, const std::atomic<bool>& stop);
    // The bytes of the blocks that the folders added so far alone hold.
    std::uint64_t bytes() const { return m_bytes; }

private:
    void count(const struct stat& st);

    std::uint64_t m_bytes = 0;
    // Items of more than one name, by identity: how many of their names were met.
    std::map<std::pair<dev_t, ino_t>, nlink_t> m_namesMet;
};

// What a backup adds on its volume: the blocks its folder alone holds (BlocksOnlyIn), which removing
// it would give back. Nothing when stop was set part-way or the folder cannot be opened.
std::optional<std::uint64_t> bytesOnlyIn(const std::filesystem::path& folder, const std::atomic<bool>& stop);

// What of a backup's estimated blocks (each file rounded up to blockSize) a copy sharing files with
// reference takes not: the blocks of the files of source with one name, unchanged since
// referenceStarted by their change time, whose counterpart in reference is a regular file of the
// same size, bits and modification time (at granularity). An
// estimate for the free-space check: where a file's owner or attributes differ, the copy takes it
// whole after all, and a volume that fills meanwhile stops the copy as any full volume does. 0 when
// either folder cannot be opened or stop was set.
std::uint64_t blocksSharedWith(const std::filesystem::path& source, const std::filesystem::path& reference,
                               std::chrono::system_clock::time_point referenceStarted,
                               std::uint64_t blockSize, std::int64_t granularity,
                               const std::atomic<bool>& stop);

} // namespace stashwell
