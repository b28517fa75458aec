#pragma once
// The one counting walk behind the folder measurement, the backup scan and the restore's
// measurement of what is missing, so that all three apply the same rule: every item below the
// root that is not a folder, not named ".DS_Store" and not an alias file counts once, with its
// logical size (a link with its own size). The whole tree is walked, hidden items included, a
// folder named ".DS_Store" too; links are never followed below the root.

#include "engine/AliasTest.h"
#include "engine/FolderFd.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace stashwell {

struct TreeCount {
    std::int64_t files = 0;
    std::uint64_t bytes = 0;
    // With a block size: the folders a copy would make (the root included; with a counterpart,
    // those missing there), and what copying would take on a volume of that block size, each item
    // rounded up to whole blocks and one block for each of those folders.
    std::int64_t folders = 0;
    std::uint64_t allocated = 0;
    // With pathsKept: the paths (below the root) of the first items counted, at most that many.
    std::vector<std::filesystem::path> firstPaths;
    // How many files were read for the alias signature, and how many were not as their answer was
    // remembered (see AliasVerdicts).
    std::int64_t aliasReads = 0;
    std::int64_t aliasesRemembered = 0;
    std::int64_t aliasFiles = 0; // the alias files met (and left out)
};

// Adds more to total, keeping at most pathsKept of the paths.
void addCount(TreeCount& total, const TreeCount& more, std::size_t pathsKept);

// With a counterpart root, an item counts only when nothing (not even a dangling link) exists at
// the same relative path below the counterpart, whose folders are never entered through a link
// (what is below a link there counts as missing: a copy would not go through it). With canceled,
// the walk stops doing work once it reads true and returns what it had counted. Folders that
// cannot be read add nothing.
//
// workers: how many threads may share the walk (0: defaultWalkers(), engine/SharedWalk.h; 1: the calling
// thread alone). Reading every alias signature costs an open per file, which threads hide well; the totals
// are the same either way. ring: whether the files of a folder are opened and read for their
// signature in batches through the kernel's submission ring (ProbeRing) where it is offered; false
// probes each file with its own system calls, as happens where there is no ring.
//
// blockSize: the destination volume's allocation unit for folders and allocated (0: neither is
// counted). aliases: what is known of the tree's alias files; with remembered answers, a walk without
// a counterpart that is not canceled keeps the answers of exactly the files it met.
TreeCount countTreeItems(const std::filesystem::path& root, const std::filesystem::path* counterpartRoot,
                         const std::atomic<bool>* canceled, unsigned workers = 0, bool ring = true,
                         std::uint64_t blockSize = 0, std::size_t pathsKept = 0,
                         const AliasKnowledge& aliases = {});

class CountWalk;

// Where a counting walk hands sub-folders it has still to walk while another thread waits for
// work (see SharedWalk.h): the folder, open and not listed, its counterpart (not valid when there
// is none) and its path below the counted root (empty unless paths are kept).
class FolderHandOff {
public:
    virtual bool wanted() const = 0;
    virtual void handOff(FolderFd folder, FolderFd counterpart, std::filesystem::path below) = 0;

protected:
    ~FolderHandOff() = default;
};

// The same count with a counterpart, for a walk that meets the folders and their counterparts
// itself (the restore's pruning walk, which knows each iCloud folder's names once it is done with
// it): it hands each folder over and gets its sub-folders back. root is the counterpart's root, for
// the kept paths (pathsKept, as for countTreeItems). Belongs to one thread at a time.
class MissingCounter {
public:
    // aliases: what is known of the alias files of the tree counted (the backup); verdicts: the walk's
    // use of its remembered answers, when it has some.
    MissingCounter(const std::filesystem::path& root, const std::atomic<bool>* canceled,
                   std::uint64_t blockSize, std::size_t pathsKept, const AliasKnowledge& aliases = {},
                   VerdictWalk* verdicts = nullptr);
    ~MissingCounter();
    MissingCounter(const MissingCounter&) = delete;
    MissingCounter& operator=(const MissingCounter&) = delete;

    // Counts the items of folder (at path, the counterpart's path of it) that counterpartNames
    // (sorted bytewise: all that the open folder counterpart holds) lacks, and the sub-folders it
    // lacks; collects folder's sub-folders in subfolders, to be handed over in turn.
    // Without counterpartNames, the counterpart is listed here.
    void countFolder(const FolderFd& folder, const FolderFd& counterpart,
                     const std::vector<std::string>* counterpartNames, const std::filesystem::path& path,
                     std::vector<std::string>& subfolders);
    // Everything below folder (not folder itself), as countTreeItems counts it; with counterpart not
    // valid, all of it is missing. With handOff, sub-folders go to other threads while one waits;
    // each is counted there with countHanded.
    void countBelow(FolderFd folder, FolderFd counterpart, const std::filesystem::path& path,
                    FolderHandOff* handOff = nullptr);
    // A folder that another thread's count handed off, with everything below it.
    void countHanded(FolderFd folder, FolderFd counterpart, std::filesystem::path below,
                     FolderHandOff* handOff);
    // The entry name of folderFd, known to be missing at the counterpart and not to be a folder.
    void countEntry(int folderFd, const char* name, const std::filesystem::path& path);

    TreeCount total() const;

private:
    std::filesystem::path below(const std::filesystem::path& path) const;

    const std::filesystem::path m_root;
    const std::size_t m_pathsKept;
    std::unique_ptr<CountWalk> m_walk;
};

} // namespace stashwell
