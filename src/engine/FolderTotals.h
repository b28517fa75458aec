#pragma once
// The measurement of one tree (the iCloud folder) kept folder by folder, so that after a change only
// the folders that changed are listed again: the size shown after a change in a folder of a million
// files costs what the change costs. Each folder keeps the count and the bytes of its own items, as
// the measurement counts them (engine/TreeCount.h), and its sub-folders. A folder listed again finds
// the sub-folders that went (their totals go with them) and those that came, which are walked whole;
// one that cannot be entered any more counts nothing, as in a whole measurement, and is walked whole
// once it can be again. So the totals are what a whole measurement gives once every folder in which
// something changed since has been listed again: the caller names them, as the watcher reports them.
// They also hold what a backup's copy of the tree takes on a volume of one block size (the backup's
// scan counts the same), so that a backup can take them in place of its scan while they are true.
//
// Belongs to one thread at a time.

#include "engine/AliasVerdicts.h"
#include "engine/FolderFd.h"
#include "engine/VerdictWalk.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace stashwell {

// A folder in which something changed, as the watcher reports it.
struct FolderChange {
    std::filesystem::path folder;
    bool everythingBelow = false; // reports were lost: anything below it may have changed
};

class FolderTotals {
public:
    // The block size allocated() is counted for unless told: that of nearly every local volume.
    static constexpr std::uint64_t kCommonBlockSize = 4096;

    // verdicts: the tree's remembered alias-file answers, or null. workers: the threads of a whole
    // walk (0: defaultWalkers()). blockSize: the volume's for allocated().
    FolderTotals(std::filesystem::path root, AliasVerdicts* verdicts, unsigned workers = 0,
                 std::uint64_t blockSize = kCommonBlockSize);
    ~FolderTotals();
    FolderTotals(const FolderTotals&) = delete;
    FolderTotals& operator=(const FolderTotals&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    // Whether the tree has been measured whole (and its root could be opened).
    bool measured() const { return m_top != nullptr; }

    // Forgets what was measured (the tree is gone): the next update measures all.
    void forget();
    // Walks the whole tree afresh (canceled: it stops, and nothing is known then).
    void measureAll(const std::atomic<bool>* canceled = nullptr);
    // Lists again each folder changed (a folder not known yet through its nearest known ancestor),
    // and walks whole what came below it, or everything below it for everythingBelow. A change of the
    // root with everythingBelow, or one before any measurement, measures all.
    void update(const std::vector<FolderChange>& changes);

    std::int64_t files() const { return m_files; }
    std::uint64_t bytes() const { return m_bytes; }
    // What a copy of the tree takes on a volume of blockSize(), as the backup's scan counts it: each
    // file rounded up to whole blocks, and a block for every folder, the root included.
    std::uint64_t allocated() const { return measured() ? m_allocated + m_blockSize : 0; }
    std::uint64_t blockSize() const { return m_blockSize; }

private:
    struct Node;
    struct TotalsItem;
    class Walk;
    // Lists folder again into node, and walks whole what came below it.
    void relist(Node& node, const FolderFd& folder, Walk& lister, VerdictWalk& verdicts);
    // Walks each folder whole into its node (empty), on the threads of one shared walk.
    void walkBelow(std::vector<TotalsItem> folders, VerdictWalk& verdicts, const std::atomic<bool>* canceled);
    // Takes node's totals and everything below it away.
    void drop(Node& node);

    const std::filesystem::path m_root;
    AliasVerdicts* const m_verdicts;
    const unsigned m_workers;
    const std::uint64_t m_blockSize;
    std::unique_ptr<Node> m_top;
    std::int64_t m_files = 0;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_allocated = 0; // of every folder's items and sub-folders, not of the root itself
};

} // namespace stashwell
