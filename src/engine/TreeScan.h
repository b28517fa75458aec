#pragma once
// The scans and passes of the two operations: the backup scan, the restore's pruning pass and its
// measurement of what is missing. All honour a cancel flag and never follow a link.

#include "engine/AliasVerdicts.h"
#include "engine/TrashCan.h"
#include "engine/TreeCopy.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace stashwell {

struct ScanTotals {
    std::int32_t count = 0; // files to copy
    std::uint64_t size = 0; // their summed logical sizes
    // What their copy takes on the destination volume, by its block size: each file rounded up to
    // whole blocks, and a block for each folder the copy makes.
    std::uint64_t allocated = 0;
};

// Counts every item below root that is not a folder, not ".DS_Store" and not an alias file.
// After a cancel the walk does no further work and the partial totals are returned. blockSize is
// the destination volume's (see Volume::blockSize); verdicts: the iCloud
// folder's remembered alias-file answers, or null.
ScanTotals scanTreeForBackup(const std::filesystem::path& root, const std::atomic<bool>& canceled,
                             std::uint64_t blockSize = 4096, AliasVerdicts* verdicts = nullptr);

// What a restore's walks know of alias files before they read any.
struct RestoreAliases {
    AliasVerdicts* icloud = nullptr; // the iCloud folder's remembered answers
    bool noneInBackup = false;       // the backup was made by the copy, which left them out
};

// How many paths of each kind a restore's preview keeps: the first few hundred, enough to show.
constexpr std::size_t kPreviewPathsKept = 300;

// A count of items and the first kPreviewPathsKept of their paths.
struct PathTally {
    std::int64_t count = 0;
    std::vector<std::filesystem::path> paths;
    void add(const std::filesystem::path& path);
    void add(const PathTally& other);
};

struct PruneOptions {
    // Nothing is removed: what would be is collected in the plan's removals instead, and the pass
    // goes on as if it had been (a folder that would go is not entered).
    bool dryRun = false;
    // The key of the restores' temporary files (engine/TemporaryNames.h): hidden files and links
    // whose names carry its mark are what a restore killed part-way left, and are removed (in a dry
    // run only passed over); none: no name is taken for a leftover.
    std::optional<TemporaryKey> temporaryKey;
    // Set by pruneAndMeasureForRestore: the pass measures what is missing as it goes, for a volume
    // of blockSize, keeping the first pathsKept paths.
    bool measure = false;
    std::uint64_t blockSize = 4096;
    std::size_t pathsKept = 0;
    RestoreAliases aliases;
    // A test's moment: called once the pass has opened the iCloud folder and the backup (or failed
    // to), before it judges anything; empty: none.
    std::function<void()> rootsOpened;
    // A restore of chosen items: only these entries of the iCloud root (sorted bytewise) are judged
    // and counted, and everything else there is left as it is; null: the whole root.
    std::shared_ptr<const std::vector<std::string>> onlyNames;
    // The iCloud root lies inside a hidden folder, so that every item below it is hidden: compared,
    // never removed or replaced.
    bool rootHidden = false;
    // A dry run notes every item it would remove (RestorePlan::decidedRemovals), so that a restore
    // of a folder that has not changed since can take its decisions (applyRestoreDecisions).
    bool keepDecisions = false;
    // The step at which modification times compare (RestorePlan::timeGranularity), probed before;
    // 0: the pass probes both volumes.
    std::int64_t timeGranularity = 0;
    // How what the pass removes goes: to the Trash, or for good (the default).
    Disposal disposal;
};

// What a dry run would let go of on one volume: how many items, and the folder of the first.
struct VolumeDiscards {
    std::int64_t count = 0;
    std::filesystem::path folder;
};

// What the first pass of a restore hands on to the measurement and the copy.
struct RestorePlan {
    // Files kept for the copy to replace (a visible file or link whose backup counterpart is a file
    // or link of another kind, size or modification time), with the sizes of their counterparts.
    ScanTotals replacing;
    // The iCloud folders that hold them.
    std::shared_ptr<ReplacedFiles> replaceIn = std::make_shared<ReplacedFiles>();
    // What the pass left as it is although the backup holds something else: items it could not
    // remove, folders it could not look into, and special files where the backup holds an item.
    TreeCopyReport left;
    // The hidden items (a name that begins with ".", or anything inside a folder with one) that
    // differ from the backup, which a restore leaves as they are: present here and not in the backup
    // (but for what no backup holds: ".DS_Store", alias files, fifos, sockets and devices, and the
    // restores' own leftovers), or a folder where the backup holds a file or link, or a file or
    // link of another kind, size or modification time than the backup's (sameForRestore). A folder
    // counts once, with what it holds. What the backup holds and the iCloud folder lacks is not
    // among them: the copy brings it back; nor a file or link where the backup holds a folder,
    // which the copy reports as left in place. iCloud paths.
    PathTally hidden;
    // The step at which the pass compared modification times, and the copy compares them too.
    std::int64_t timeGranularity = 1;
    // The pass's key of temporary names, which the copy marks its own with.
    std::optional<TemporaryKey> temporaryKey;

    // Filled by a dry run only: what it would remove (the iCloud paths), the files of the backup
    // that would be copied back in the place of what it would remove (a folder or an alias file
    // where the backup holds a file), which the measurement of what is missing adds, and the paths
    // of those and of the files to replace (backup paths).
    PathTally removals;
    ScanTotals uncovered;
    PathTally copies;
    // Filled by a dry run that keeps its decisions: every item it would remove, and apart the
    // temporary files a killed restore left, which go for good (iCloud paths).
    std::vector<std::filesystem::path> decidedRemovals;
    std::vector<std::filesystem::path> decidedLeftovers;
    // What of those (removed, or replaced by the copy) lies on which volume, by device.
    std::map<dev_t, VolumeDiscards> discards;

    // Filled by pruneAndMeasureForRestore: what measureMissingForRestore would count right after the
    // pass (unless canceled).
    ScanTotals missing;

    // How the pass let go of what it removed, and the copy of what it replaces.
    Disposal disposal;
    // The backup's volume went away during the pass (unplugged, unmounted, its connection lost, as
    // Volume::wentAway tells): its errno value, 0 when it did not. The pass stopped there, on every
    // thread, and judged nothing after it; nothing is measured then.
    int backupGoneError = 0;

    // The options the restore's copy runs with.
    TreeCopyOptions copyOptions() const;
};

// Pass 1 of a restore: removes from icloud every visible item that backup does not hold in the same
// form (alias files, folders without a folder counterpart, files without a counterpart or with a
// folder as counterpart), and the temporary files a restore killed part-way left (by the options'
// key). A file whose counterpart has another kind, size or modification time (at the precision both
// volumes keep) is kept for the copy to replace. Hidden items are never removed or replaced, but
// compared with the backup (the plan's hidden), fifos, sockets and devices never removed (no
// backup can hold one), and links never followed on either side.
RestorePlan pruneForRestore(const std::filesystem::path& icloud, const std::filesystem::path& backup,
                            const std::atomic<bool>& canceled, const PruneOptions& options = {});

// Pass 2 of a restore: the files of backup (not ".DS_Store", not alias files) whose counterpart in
// icloud does not exist, those the plan keeps for replacing, and the folders missing there;
// blockSize is icloud's volume's. With paths, the first paths (below backup) of the missing files
// are added to it. noneInBackup: the backup holds no alias file (RestoreAliases).
ScanTotals measureMissingForRestore(const std::filesystem::path& backup, const std::filesystem::path& icloud,
                                    const RestorePlan& plan, const std::atomic<bool>& canceled,
                                    std::uint64_t blockSize = 4096, PathTally* paths = nullptr,
                                    bool noneInBackup = false);

// Both passes in one walk of each tree: the pruning pass, which counts, folder by folder once it is
// done with one, what the backup holds that the iCloud folder lacks then, and goes on counting below
// the backup's folders it does not enter. plan.missing is what measureMissingForRestore would give
// right after pruneForRestore; with paths, the first paths of the missing files are added to it.
RestorePlan pruneAndMeasureForRestore(const std::filesystem::path& icloud,
                                      const std::filesystem::path& backup, const std::atomic<bool>& canceled,
                                      std::uint64_t blockSize = 4096, const PruneOptions& options = {},
                                      PathTally* paths = nullptr);

// What a restore would do, computed without changing anything: both passes, the first as a dry
// run. The preview is information only; the restore's own passes decide what it does.
struct RestorePreview {
    PathTally removed; // iCloud items (a folder with everything in it counts once)
    ScanTotals copied; // files copied back, replacements included
    std::vector<std::filesystem::path> copiedPaths; // their first paths, below the backup
    PathTally hidden;        // hidden items left as they are although they differ (RestorePlan::hidden)
    int backupGoneError = 0; // the backup's volume went away (RestorePlan::backupGoneError)
    // With PruneOptions::keepDecisions: the dry run's plan, for applyRestoreDecisions.
    std::shared_ptr<const RestorePlan> decisions;
    // With a Trash to check: the volumes whose Trash could not take what the restore would remove or
    // replace there (their top folders), with how many items each.
    std::vector<std::pair<std::filesystem::path, std::int64_t>> notTrashable;
    bool nothingChanges() const { return removed.count == 0 && copied.count == 0; }
    std::int64_t notTrashableCount() const;
};
// Paths are below each folder. key: the restores' key of temporary names, when there is one.
// trash: the Trash that would take what goes, asked whether it can on each volume (null: none).
RestorePreview previewRestore(const std::filesystem::path& icloud, const std::filesystem::path& backup,
                              const std::atomic<bool>& canceled, std::uint64_t blockSize = 4096,
                              const RestoreAliases& aliases = {},
                              const std::optional<TemporaryKey>& key = std::nullopt,
                              const TrashCan* trash = nullptr);
// The same with the pass's options given whole (a dry run whatever they say), for a restore of
// chosen items (PruneOptions::onlyNames).
RestorePreview previewRestore(const std::filesystem::path& icloud, const std::filesystem::path& backup,
                              const std::atomic<bool>& canceled, std::uint64_t blockSize,
                              PruneOptions options, const TrashCan* trash = nullptr);

// A restore that takes the decisions of a preview's dry run (PruneOptions::keepDecisions) of icloud
// when nothing in it has changed since: it removes what the dry run would have removed (by options'
// disposal), and the plan it returns (with options' key of temporary names) is the one
// pruneAndMeasureForRestore would give. None when it cannot be done whole (a key other than the dry run's, an
// item that will not go): the restore then decides afresh, with what was removed gone. A backup that cannot
// be opened any more removes nothing: the plan's backupGoneError says when its volume went away.
std::optional<RestorePlan> applyRestoreDecisions(const std::filesystem::path& icloud,
                                                 const std::filesystem::path& backup,
                                                 const RestorePlan& decided,
                                                 const std::atomic<bool>& canceled,
                                                 const PruneOptions& options);

} // namespace stashwell
