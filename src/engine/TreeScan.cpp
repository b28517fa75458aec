#include "engine/TreeScan.h"

#include "engine/AliasFile.h"
#include "engine/AliasTest.h"
#include "engine/FolderFd.h"
#include "engine/FolderStack.h"
#include "engine/ItemRestore.h"
#include "engine/RemoveTree.h"
#include "engine/SharedWalk.h"
#include "engine/SystemCalls.h"
#include "engine/TreeCount.h"
#include "engine/Volume.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace stashwell {

namespace {

ScanTotals totalsOf(const TreeCount& count) {
    ScanTotals totals;
    totals.count = static_cast<std::int32_t>(
        std::min<std::int64_t>(count.files, std::numeric_limits<std::int32_t>::max()));
    totals.size = count.bytes;
    totals.allocated = count.allocated;
    return totals;
}

// Whether the counterpart of an item is missing. Only a definite answer counts as missing: a
// counterpart that cannot be looked at (a backup folder without search permission, say) is not
// taken as absent, so that an unreadable backup never empties the iCloud folder.
enum class Counterpart { Missing, Present, Unknown };

Counterpart lookUp(const FolderFd& folder, const char* name, struct stat& st) {
    if (!folder.valid())
        return Counterpart::Missing; // its folder is missing, so is it
    if (::fstatat(folder.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return Counterpart::Present;
    return errno == ENOENT || errno == ENOTDIR ? Counterpart::Missing : Counterpart::Unknown;
}

// The backup's side of a restore's pass, shared by its threads: the backup folder as it was opened,
// and the first failure reading it that said its volume went away (Volume::wentAway), after which
// every thread stops: a backup that can no longer be read must never be taken for one that does
// not hold what the iCloud folder holds.
struct BackupSide {
    std::filesystem::path root;
    dev_t device = 0;
    ino_t inode = 0;
    std::atomic<int> goneError{0};
};

// A sub-tree one thread of the pass hands to another: an iCloud folder still to judge and its
// counterpart folder in the backup, both open, at path; or (countOnly) a backup folder the pruning
// does not enter, only counted, with whatever stands in the iCloud folder in its place (not valid
// when nothing can be entered there), its path below the iCloud folder (empty unless paths are kept).
struct PruneItem {
    FolderFd icloud;
    FolderFd backup;
    std::filesystem::path path;
    bool countOnly = false;
};

struct PruneFrame {
    FolderFd icloud;
    FolderFd backup;            // the counterpart folder
    std::filesystem::path path; // the iCloud folder's, for what is reported
    std::vector<std::string> subfolders;
    std::size_t next = 0;
};

// A hidden folder and its counterpart, both folders, compared entry by entry.
struct HiddenFrame {
    FolderFd icloud;
    FolderFd backup;
    std::filesystem::path path;
    std::vector<FolderEntry> entries;
    std::size_t next = 0;
};

// What a hidden item is beside its counterpart in the backup.
enum class Hidden { Alike, Differs, BothFolders };

bool isSpecial(mode_t mode) {
    return !S_ISREG(mode) && !S_ISLNK(mode) && !S_ISDIR(mode);
}

// Pass 1 over one tree or over sub-trees handed out to several threads. Each folder's entries are
// judged first and its sub-folders entered afterwards; every removal depends on one item and its
// counterpart alone, so the order changes nothing in the outcome.
class PruneWalk : public FolderHandOff {
public:
    PruneWalk(const std::atomic<bool>& canceled, BackupSide* backupSide, std::int64_t timeGranularity,
              const PruneOptions& options, const std::filesystem::path& icloud, VerdictWalk* verdicts)
        : m_canceled(canceled), m_backupSide(*backupSide), m_timeGranularity(timeGranularity),
          m_dryRun(options.dryRun), m_keepDecisions(options.dryRun && options.keepDecisions),
          m_temporaryKey(options.temporaryKey), m_root(icloud), m_only(options.onlyNames),
          m_rootHidden(options.rootHidden), m_disposal(options.disposal),
          m_icloudAliases(AliasKnowledge{options.aliases.icloud, false}, verdicts->recorder()),
          m_backupAliases(AliasKnowledge{nullptr, options.aliases.noneInBackup}, nullptr) {
        if (options.measure)
            m_missing =
                std::make_unique<MissingCounter>(icloud, &canceled, options.blockSize, options.pathsKept,
                                                 AliasKnowledge{nullptr, options.aliases.noneInBackup});
    }

    const MissingCounter* missing() const { return m_missing.get(); }

    // Judges the entries of the pair and then everything below them, on this thread.
    void walk(FolderFd icloud, FolderFd backup, std::filesystem::path path) {
        PruneFrame top;
        top.icloud = std::move(icloud);
        top.backup = std::move(backup);
        top.path = std::move(path);
        judge(top.icloud, top.backup, top.path, top.subfolders);
        descend(std::move(top));
    }

    // One item of the shared pass, and everything below it that is not handed to another thread.
    void walkItem(PruneItem&& item, WorkShare<PruneItem>& share) {
        if (canceled())
            return;
        m_share = &share;
        if (item.countOnly)
            m_missing->countHanded(std::move(item.backup), std::move(item.icloud), std::move(item.path),
                                   this);
        else
            walk(std::move(item.icloud), std::move(item.backup), std::move(item.path));
        m_share = nullptr;
    }

    // The measurement's counting hands sub-folders of what it counts on as count-only items.
    bool wanted() const override { return m_share && m_share->wanted(); }
    void handOff(FolderFd folder, FolderFd counterpart, std::filesystem::path below) override {
        m_share->give(PruneItem{std::move(counterpart), std::move(folder), std::move(below), true});
    }

    // What this walk found, added to plan.
    void addTo(RestorePlan& plan) const {
        plan.replacing.count = static_cast<std::int32_t>(std::min<std::int64_t>(
            std::int64_t(plan.replacing.count) + m_replacingCount, std::numeric_limits<std::int32_t>::max()));
        plan.replacing.size += m_replacingBytes;
        for (const auto& [folder, names] : m_replaceIn) {
            // Sorted for the copy's lookups; a folder is judged by one thread only.
            std::vector<std::string>& into = (*plan.replaceIn)[folder];
            into.insert(into.end(), names.begin(), names.end());
            std::sort(into.begin(), into.end());
        }
        addLeftInPlace(plan.left, m_left);
        plan.removals.add(m_removals);
        plan.uncovered.count += m_uncovered.count;
        plan.uncovered.size += m_uncovered.size;
        plan.copies.add(m_copies);
        plan.hidden.add(m_hidden);
        plan.decidedRemovals.insert(plan.decidedRemovals.end(), m_decidedRemovals.begin(),
                                    m_decidedRemovals.end());
        plan.decidedLeftovers.insert(plan.decidedLeftovers.end(), m_decidedLeftovers.begin(),
                                     m_decidedLeftovers.end());
        for (const auto& [device, discards] : m_discards) {
            VolumeDiscards& total = plan.discards[device];
            if (total.count == 0)
                total.folder = discards.folder;
            total.count += discards.count;
        }
    }

private:
    bool canceled() const {
        return m_canceled.load(std::memory_order_relaxed) ||
               m_backupSide.goneError.load(std::memory_order_relaxed) != 0;
    }

    // A failure reading the backup: when it says the backup's volume went away, every thread stops.
    void backupFailed(int error) {
        if (!Volume::wentAway(error, m_backupSide.root, m_backupSide.device, m_backupSide.inode))
            return;
        int none = 0;
        m_backupSide.goneError.compare_exchange_strong(none, error);
    }

    // The counterpart of name in the backup's folder; a failure to look is told to backupFailed.
    Counterpart lookUpInBackup(const FolderFd& folder, const char* name, struct stat& st) {
        const Counterpart found = lookUp(folder, name, st);
        if (found == Counterpart::Unknown)
            backupFailed(errno);
        return found;
    }

    // Counts what is missing below the backup's folder name, which the pruning does not enter: the
    // iCloud folder (when there is one) has no visible folder of that name (then the counterpart is
    // whatever stands there, a hidden folder or nothing that can be entered).
    void countOnlyBelow(const FolderFd& icloud, const FolderFd& backup,
                        const std::filesystem::path& parentPath, const std::string& name) {
        FolderFd folder = FolderFd::openAt(backup.get(), name.c_str(), false, m_tryNoAtime);
        if (!folder.valid())
            return;
        FolderFd counterpart =
            icloud.valid() ? FolderFd::openAt(icloud.get(), name.c_str(), false, m_tryNoAtime) : FolderFd();
        m_missing->countBelow(std::move(folder), std::move(counterpart), parentPath / name, this);
    }

    using PruneStack = FolderStack<PruneFrame, &PruneFrame::icloud, &PruneFrame::backup>;

    void descend(PruneFrame top) {
        PruneStack stack;
        stack.push(std::move(top));
        while (!stack.empty() && !canceled()) {
            if (wanted())
                handOut(stack);
            PruneFrame& frame = stack.top();
            if (frame.next == frame.subfolders.size() || !frame.icloud.valid()) {
                if (!stack.pop())
                    stack.top().next = stack.top().subfolders.size(); // it moved away meanwhile
                continue;
            }
            PruneFrame child;
            if (!open(frame.icloud, frame.backup, frame.path, frame.subfolders[frame.next++], child))
                continue;
            judge(child.icloud, child.backup, child.path, child.subfolders);
            if (child.subfolders.empty())
                continue;
            stack.push(std::move(child));
        }
    }

    // While another thread waits, hands it sub-folders still to judge, from the frame nearest the
    // root that has some: the most work. Frames that deep are never closed behind their children.
    void handOut(PruneStack& stack) {
        stack.handOutFromBottom(
            [this] { return wanted(); },
            [](const PruneFrame& frame) {
                return frame.next < frame.subfolders.size() && frame.icloud.valid();
            },
            [this](PruneFrame& frame) {
                PruneFrame child;
                if (open(frame.icloud, frame.backup, frame.path, frame.subfolders[frame.next++], child))
                    m_share->give(
                        PruneItem{std::move(child.icloud), std::move(child.backup), std::move(child.path)});
            });
    }

    // Opens the sub-folder name of icloud and its counterpart folder for judging its contents; a
    // folder whose counterpart is missing or not a folder (a link there is not followed: the backup
    // holds a link) is removed with everything in it.
    //
    // A pass that measures counts what is missing of the backup's item there: a file or link that
    // takes the removed folder's place, or, when the iCloud folder cannot be entered, everything below
    // the backup's folder (as nothing there can be found).
    bool open(const FolderFd& icloud, const FolderFd& backup, const std::filesystem::path& parentPath,
              const std::string& name, PruneFrame& child) {
        child.path = parentPath / name;
        child.backup = FolderFd::openAt(backup.get(), name.c_str(), false, m_tryNoAtime);
        if (!child.backup.valid()) {
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR || error == ELOOP) {
                const bool removed = remove(icloud.get(), name.c_str(), child.path);
                if (error != ENOENT)
                    uncover(backup.get(), name.c_str(), child.path);
                if (removed && error != ENOENT && m_missing)
                    m_missing->countEntry(backup.get(), name.c_str(), child.path);
            }
            backupFailed(error);
            return false; // else it cannot be looked at: the folder is left as it is
        }
        child.icloud = FolderFd::openAt(icloud.get(), name.c_str(), false, m_tryNoAtime);
        if (!child.icloud.valid() && (errno == EACCES || errno == EPERM))
            noteLeftInPlace(m_left, child.path, "the folder could not be looked into");
        if (!child.icloud.valid() && m_missing && !canceled())
            m_missing->countBelow(std::move(child.backup), FolderFd(), child.path);
        return child.icloud.valid(); // or not a folder any more: left alone
    }

    // Removes name (with everything in it) from the folder dirFd; what stays is reported. A dry run
    // notes it instead. Whether it is gone.
    bool remove(int dirFd, const char* name, const std::filesystem::path& path) {
        if (m_dryRun) {
            m_removals.add(path);
            if (m_keepDecisions)
                m_decidedRemovals.push_back(path);
            noteDiscard(dirFd, path);
            return false;
        }
        const int error = m_disposal.discard(dirFd, name);
        if (error == 0)
            return true;
        noteLeftInPlace(m_left, path,
                        m_disposal.trash && !m_disposal.forGoodWhereNoTrash
                            ? "it could not be moved to the Trash"
                            : "it could not be removed");
        return false;
    }

    // A dry run: what goes at path, in the folder dirFd, counts for that folder's volume.
    void noteDiscard(int dirFd, const std::filesystem::path& path) {
        struct stat folder;
        if (::fstat(dirFd, &folder) != 0)
            return;
        VolumeDiscards& discards = m_discards[folder.st_dev];
        if (discards.count++ == 0)
            discards.folder = path.parent_path();
    }

    // A dry run: the backup's name in backupFd (no folder) takes the place of what would be removed
    // at path, unless the copy passes it over.
    void uncover(int backupFd, const char* name, const std::filesystem::path& path) {
        if (!m_dryRun || std::strcmp(name, ".DS_Store") == 0)
            return;
        struct stat st;
        if (::fstatat(backupFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode) ||
            m_backupAliases.isAliasFileAt(backupFd, name, st, m_tryNoAtime))
            return;
        ++m_uncovered.count;
        m_uncovered.size += st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        m_copies.add(path);
    }

    // Removes from icloud the visible items that are not in backup in the same form, marks the
    // files that the copy is to replace, and collects the visible sub-folders, which are judged when
    // they are entered.
    //
    // A pass that measures then counts what backup holds and icloud now lacks, and what is missing
    // below the backup's sub-folders that have no visible folder here to be entered by the pass.
    void judge(const FolderFd& icloud, const FolderFd& backup, const std::filesystem::path& path,
               std::vector<std::string>& subfolders) {
        // The whole listing first: removing entries while the listing is read could make it skip some.
        m_listedWhole = icloud.readEntries(m_entries, m_buffer);
        m_gone.assign(m_entries.size(), false);
        const int dirFd = icloud.get();
        std::vector<std::string>* replaced = nullptr; // this folder's, once it has one
        // A restore of chosen items judges only those at its root, and nothing else there.
        const bool atRoot = (m_only || m_rootHidden) && path == m_root;
        const std::vector<std::string>* only = atRoot ? m_only.get() : nullptr;
        for (std::size_t index = 0; index < m_entries.size(); ++index) {
            const FolderEntry& entry = m_entries[index];
            const char* name = entry.name.c_str();
            if (only && !std::binary_search(only->begin(), only->end(), entry.name))
                continue;
            if (name[0] == '.' || (atRoot && m_rootHidden)) {
                // Hidden: neither removed nor replaced, but for what a killed restore left; what
                // differs from the backup is told.
                if (canceled())
                    return;
                bool gone = false;
                if (clearedLeftover(dirFd, entry.name, path, gone))
                    m_gone[index] = gone;
                else
                    compareHidden(icloud, backup, entry.name, path);
                continue;
            }
            if (canceled())
                return;
            if (entry.type == DT_DIR) {
                subfolders.push_back(entry.name);
                continue;
            }
            struct stat item;
            if (::fstatat(dirFd, name, &item, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(item.st_mode)) {
                subfolders.push_back(entry.name);
                continue;
            }
            struct stat counterpart;
            const Counterpart found = lookUpInBackup(backup, name, counterpart);
            if (canceled())
                return; // the backup went away: nothing after it is judged
            // Whatever stays where the backup holds a folder is reported by the copy, which finds it
            // in that folder's way.
            const bool folderThere = found == Counterpart::Present && S_ISDIR(counterpart.st_mode);
            if (isSpecial(item.st_mode)) {
                // No backup can hold a fifo, a socket or a device, so it stays; where the backup holds
                // a file of its name, that is not restored, which the user is told.
                if (found == Counterpart::Present && !folderThere && !isSpecial(counterpart.st_mode))
                    noteLeftInPlace(m_left, path / name,
                                    "a special file stands where the backup holds a file");
                continue;
            }
            if (found == Counterpart::Missing) {
                m_gone[index] = remove(dirFd, name, path / name);
                continue;
            }
            // A file where the backup holds a folder goes whatever its time: left there, it would
            // take the name the copy needs for that folder, and nothing below it would come back.
            if (folderThere) {
                if (m_dryRun) {
                    m_removals.add(path / name);
                    if (m_keepDecisions)
                        m_decidedRemovals.push_back(path / name);
                    noteDiscard(dirFd, path / name);
                } else {
                    m_gone[index] = m_disposal.discard(dirFd, name) == 0;
                }
                continue;
            }
            if (found == Counterpart::Present && !sameForRestore(item, counterpart, m_timeGranularity)) {
                // An alias file in the backup is never restored: as if there were no counterpart.
                if (m_backupAliases.isAliasFileAt(backup.get(), name, counterpart, m_tryNoAtime)) {
                    m_gone[index] = remove(dirFd, name, path / name);
                    continue;
                }
                // Kept: the copy puts the backup's copy in its place, so that it stays when that fails.
                struct stat folder;
                if (!replaced && ::fstat(dirFd, &folder) == 0)
                    replaced = &m_replaceIn[{folder.st_dev, folder.st_ino}];
                if (replaced)
                    replaced->push_back(entry.name);
                ++m_replacingCount;
                m_replacingBytes +=
                    counterpart.st_size > 0 ? static_cast<std::uint64_t>(counterpart.st_size) : 0;
                if (m_dryRun) {
                    m_copies.add(path / name);
                    noteDiscard(dirFd, path / name);
                }
                continue;
            }
            // Kept so far; an alias file goes all the same. Read last, as it costs an open.
            if (m_icloudAliases.isAliasFileAt(dirFd, name, item, m_tryNoAtime)) {
                m_gone[index] = remove(dirFd, name, path / name);
                if (found == Counterpart::Present)
                    uncover(backup.get(), name, path / name);
            }
        }
        if (m_missing && !canceled())
            countMissing(icloud, backup, path, subfolders, only);
    }

    // Whether name in dirFd is a temporary file a killed restore left (marked with this walk's
    // key): removed then (gone says whether it went), or in a dry run passed over. in: dirFd's path.
    bool clearedLeftover(int dirFd, const std::string& name, const std::filesystem::path& in, bool& gone) {
        struct stat leftover;
        if (!m_temporaryKey || !isTemporaryName(name, *m_temporaryKey) ||
            ::fstatat(dirFd, name.c_str(), &leftover, AT_SYMLINK_NOFOLLOW) != 0 ||
            !(S_ISREG(leftover.st_mode) || S_ISLNK(leftover.st_mode)))
            return false;
        if (!m_dryRun)
            gone = ::unlinkat(dirFd, name.c_str(), 0) == 0;
        else if (m_keepDecisions)
            m_decidedLeftovers.push_back(in / name);
        return true;
    }

    // The hidden item name of icloud beside its counterpart in backup (see RestorePlan::hidden).
    Hidden judgeHidden(int icloudFd, const FolderFd& backup, const char* name) {
        if (std::strcmp(name, ".DS_Store") == 0)
            return Hidden::Alike; // no backup holds one
        struct stat item;
        if (::fstatat(icloudFd, name, &item, AT_SYMLINK_NOFOLLOW) != 0)
            return Hidden::Alike; // gone meanwhile
        struct stat counterpart;
        const Counterpart found = lookUpInBackup(backup, name, counterpart);
        if (found == Counterpart::Unknown)
            return Hidden::Alike; // nothing can be said
        if (found == Counterpart::Missing)
            return isSpecial(item.st_mode) ||
                           (S_ISREG(item.st_mode) &&
                            m_icloudAliases.isAliasFileAt(icloudFd, name, item, m_tryNoAtime))
                       ? Hidden::Alike
                       : Hidden::Differs;
        if (S_ISDIR(counterpart.st_mode))
            return S_ISDIR(item.st_mode) ? Hidden::BothFolders : Hidden::Alike;
        if (S_ISDIR(item.st_mode))
            return Hidden::Differs;
        return sameForRestore(item, counterpart, m_timeGranularity) ? Hidden::Alike : Hidden::Differs;
    }

    // Compares the hidden item name of icloud with the backup, and everything below it where both
    // are folders, counting what differs; what a killed restore left there is cleared on the way.
    void compareHidden(const FolderFd& icloud, const FolderFd& backup, const std::string& name,
                       const std::filesystem::path& path) {
        const auto compared = [&](const FolderFd& in, const FolderFd& counterpart, const std::string& entry,
                                  const std::filesystem::path& at, HiddenFrame& child) {
            const Hidden hidden = judgeHidden(in.get(), counterpart, entry.c_str());
            if (hidden == Hidden::Differs)
                m_hidden.add(at / entry);
            if (hidden != Hidden::BothFolders)
                return false;
            child.icloud = FolderFd::openAt(in.get(), entry.c_str(), false, m_tryNoAtime);
            child.backup = FolderFd::openAt(counterpart.get(), entry.c_str(), false, m_tryNoAtime);
            child.path = at / entry;
            return child.icloud.valid() && child.backup.valid() &&
                   child.icloud.readEntries(child.entries, m_hiddenBuffer);
        };
        HiddenFrame top;
        if (!compared(icloud, backup, name, path, top))
            return;
        FolderStack<HiddenFrame, &HiddenFrame::icloud, &HiddenFrame::backup> stack;
        stack.push(std::move(top));
        while (!stack.empty() && !canceled()) {
            HiddenFrame& frame = stack.top();
            if (frame.next == frame.entries.size() || !frame.icloud.valid() || !frame.backup.valid()) {
                stack.pop();
                continue;
            }
            const std::string& entry = frame.entries[frame.next++].name;
            bool gone = false;
            if (clearedLeftover(frame.icloud.get(), entry, frame.path, gone))
                continue;
            HiddenFrame child;
            if (compared(frame.icloud, frame.backup, entry, frame.path, child))
                stack.push(std::move(child));
        }
    }

    // What backup holds that icloud lacks once judged: its own items now, and its sub-folders that
    // the pass does not enter (those it enters, the visible sub-folders of icloud, are counted when
    // they are judged).
    //
    // With only (the root of a restore of chosen items), what the backup holds besides them counts
    // as present, so that only the chosen items are counted.
    void countMissing(const FolderFd& icloud, const FolderFd& backup, const std::filesystem::path& path,
                      const std::vector<std::string>& subfolders, const std::vector<std::string>* only) {
        m_names.clear();
        for (std::size_t index = 0; index < m_entries.size(); ++index)
            if (!m_gone[index])
                m_names.push_back(m_entries[index].name);
        const auto chosen = [only](const std::string& name) {
            return !only || std::binary_search(only->begin(), only->end(), name);
        };
        if (only) {
            // Listed through a descriptor of its own: the count below lists backup from its start.
            const FolderFd listing(::openat(backup.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            std::vector<std::string> held;
            if (!listing.readSortedNames(held, m_buffer))
                return; // what cannot be listed cannot be told apart from what was chosen
            for (std::string& name : held)
                if (!chosen(name))
                    m_names.push_back(std::move(name));
        }
        std::sort(m_names.begin(), m_names.end());
        m_entered.assign(subfolders.begin(), subfolders.end());
        std::sort(m_entered.begin(), m_entered.end());
        m_backupFolders.clear();
        // A listing that failed part-way is read again by the count, as a walk after the pass would.
        m_missing->countFolder(backup, icloud, m_listedWhole ? &m_names : nullptr, path, m_backupFolders);
        for (std::string& name : m_backupFolders) {
            if (chosen(name) && !std::binary_search(m_entered.begin(), m_entered.end(), name))
                countOnlyBelow(icloud, backup, path, name);
        }
    }

    const std::atomic<bool>& m_canceled;
    BackupSide& m_backupSide;
    const std::int64_t m_timeGranularity;
    const bool m_dryRun;
    const bool m_keepDecisions;
    const std::optional<TemporaryKey> m_temporaryKey;
    const std::filesystem::path m_root;
    const std::shared_ptr<const std::vector<std::string>> m_only;
    const bool m_rootHidden;
    const Disposal m_disposal;
    bool m_tryNoAtime = true;
    AliasTest m_icloudAliases;
    AliasTest m_backupAliases;
    std::vector<char> m_buffer;
    std::vector<char> m_hiddenBuffer;
    std::vector<FolderEntry> m_entries;
    std::vector<bool> m_gone; // of m_entries, removed by this pass
    bool m_listedWhole = true;
    std::vector<std::string> m_names;         // what icloud's folder holds after judging, sorted
    std::vector<std::string> m_entered;       // its visible sub-folders, sorted
    std::vector<std::string> m_backupFolders; // the counterpart's sub-folders
    std::unique_ptr<MissingCounter> m_missing;
    WorkShare<PruneItem>* m_share = nullptr; // of the item being walked
    std::int64_t m_replacingCount = 0;
    std::uint64_t m_replacingBytes = 0;
    ReplacedFiles m_replaceIn;
    TreeCopyReport m_left;
    PathTally m_removals;
    ScanTotals m_uncovered;
    PathTally m_copies;
    PathTally m_hidden;
    std::vector<std::filesystem::path> m_decidedRemovals;
    std::vector<std::filesystem::path> m_decidedLeftovers;
    std::map<dev_t, VolumeDiscards> m_discards; // a dry run's, by volume
};

} // namespace

void PathTally::add(const std::filesystem::path& path) {
    ++count;
    if (paths.size() < kPreviewPathsKept)
        paths.push_back(path);
}

void PathTally::add(const PathTally& other) {
    count += other.count;
    for (const std::filesystem::path& path : other.paths)
        if (paths.size() < kPreviewPathsKept)
            paths.push_back(path);
}

TreeCopyOptions RestorePlan::copyOptions() const {
    TreeCopyOptions options;
    options.replaceIn = replaceIn;
    options.timeGranularity = timeGranularity;
    options.placeFilesWhole = true;
    options.temporaryKey = temporaryKey;
    options.disposal = disposal;
    options.stopWhenSourceGoes = true; // it reads the backup, whose disk may be unplugged
    return options;
}

std::int64_t RestorePreview::notTrashableCount() const {
    std::int64_t count = 0;
    for (const auto& volume : notTrashable)
        count += volume.second;
    return count;
}

ScanTotals scanTreeForBackup(const std::filesystem::path& root, const std::atomic<bool>& canceled,
                             std::uint64_t blockSize, AliasVerdicts* verdicts) {
    return totalsOf(
        countTreeItems(root, nullptr, &canceled, 0, true, blockSize, 0, AliasKnowledge{verdicts}));
}

namespace {

// What is missing below backup, count, with what the plan replaces and uncovers.
ScanTotals missingWithPlan(TreeCount count, const RestorePlan& plan, std::uint64_t blockSize,
                           PathTally* paths) {
    if (paths)
        for (const std::filesystem::path& path : count.firstPaths)
            paths->add(path);
    count.files += plan.replacing.count + plan.uncovered.count;
    count.bytes += plan.replacing.size + plan.uncovered.size;
    // A replacement is written beside the file it replaces before that one goes; each is counted
    // at its size and one block more, the most its last block can round it up by.
    count.allocated += plan.replacing.size + static_cast<std::uint64_t>(plan.replacing.count) * blockSize;
    return totalsOf(count);
}

// The pruning pass; with missing, it measures as it goes. False when a root could not be opened
// (nothing was walked).
bool prune(const std::filesystem::path& icloud, const std::filesystem::path& backup,
           const std::atomic<bool>& canceled, const PruneOptions& options, RestorePlan& plan,
           TreeCount* missing) {
    bool tryNoAtime = true;
    FolderFd icloudRoot = FolderFd::openPath(icloud, tryNoAtime);
    FolderFd backupRoot = FolderFd::openPath(backup, tryNoAtime);
    const int backupError = errno;
    if (options.rootsOpened)
        options.rootsOpened();
    if (!icloudRoot.valid())
        return false;
    if (!backupRoot.valid()) {
        if (Volume::wentAway(backupError, backup, 0, 0))
            plan.backupGoneError = backupError;
        return false; // a backup that cannot be opened says nothing about what to keep
    }
    BackupSide backupSide;
    backupSide.root = backup;
    struct stat backupStat;
    if (::fstat(backupRoot.get(), &backupStat) == 0) {
        backupSide.device = backupStat.st_dev;
        backupSide.inode = backupStat.st_ino;
    }
    // Times are the same where the coarser of the two volumes keeps them the same: a backup on a
    // volume of whole seconds has lost its files' nanoseconds, not changed them.
    plan.temporaryKey = options.temporaryKey;
    plan.disposal = options.disposal;
    const TemporaryKey* key = options.temporaryKey ? &*options.temporaryKey : nullptr;
    plan.timeGranularity = options.timeGranularity > 0
                               ? options.timeGranularity
                               : std::max(timeGranularityOf(icloud, key), timeGranularityOf(backup));
    // The pass passes over hidden items and what it removes: it does not meet every file.
    VerdictWalk verdicts(options.aliases.icloud, icloud);
    PruneWalk front(canceled, &backupSide, plan.timeGranularity, options, icloud, &verdicts);
    std::deque<PruneWalk> helpers =
        walkShared(front, PruneItem{std::move(icloudRoot), std::move(backupRoot), icloud}, defaultWalkers(),
                   canceled, &backupSide, plan.timeGranularity, options, icloud, &verdicts);
    verdicts.finish(false);
    plan.backupGoneError = backupSide.goneError.load();
    front.addTo(plan);
    for (const PruneWalk& walk : helpers)
        walk.addTo(plan);
    if (missing) {
        const std::size_t pathsKept = options.pathsKept;
        const auto add = [&](const PruneWalk& walk) {
            const TreeCount& count = walk.missing()->total();
            missing->files += count.files;
            missing->bytes += count.bytes;
            missing->folders += count.folders;
            missing->allocated += count.allocated;
            for (const std::filesystem::path& path : count.firstPaths)
                if (missing->firstPaths.size() < pathsKept)
                    missing->firstPaths.push_back(path);
        };
        add(front);
        for (const PruneWalk& walk : helpers)
            add(walk);
    }
    return true;
}

} // namespace

ScanTotals measureMissingForRestore(const std::filesystem::path& backup, const std::filesystem::path& icloud,
                                    const RestorePlan& plan, const std::atomic<bool>& canceled,
                                    std::uint64_t blockSize, PathTally* paths, bool noneInBackup) {
    return missingWithPlan(countTreeItems(backup, &icloud, &canceled, 0, true, blockSize,
                                          paths ? kPreviewPathsKept : 0,
                                          AliasKnowledge{nullptr, noneInBackup}),
                           plan, blockSize, paths);
}

RestorePlan pruneForRestore(const std::filesystem::path& icloud, const std::filesystem::path& backup,
                            const std::atomic<bool>& canceled, const PruneOptions& options) {
    RestorePlan plan;
    PruneOptions pruneOnly = options;
    pruneOnly.measure = false;
    prune(icloud, backup, canceled, pruneOnly, plan, nullptr);
    return plan;
}

RestorePlan pruneAndMeasureForRestore(const std::filesystem::path& icloud,
                                      const std::filesystem::path& backup, const std::atomic<bool>& canceled,
                                      std::uint64_t blockSize, const PruneOptions& options,
                                      PathTally* paths) {
    RestorePlan plan;
    PruneOptions measuring = options;
    measuring.measure = true;
    measuring.blockSize = blockSize;
    measuring.pathsKept = paths ? kPreviewPathsKept : 0;
    TreeCount missing;
    if (prune(icloud, backup, canceled, measuring, plan, &missing)) {
        if (!canceled && plan.backupGoneError == 0)
            plan.missing = missingWithPlan(std::move(missing), plan, blockSize, paths);
    } else if (!canceled && plan.backupGoneError == 0 && options.onlyNames) {
        // The chosen items' folder is not there yet: all of them are missing.
        const std::vector<std::filesystem::path> chosen(options.onlyNames->begin(), options.onlyNames->end());
        plan.missing = missingWithPlan(countChosenItems(backup, chosen, canceled, blockSize,
                                                        measuring.pathsKept, options.aliases.noneInBackup),
                                       plan, blockSize, paths);
    } else if (!canceled && plan.backupGoneError == 0) {
        // Nothing pruned: what is missing is measured as it stands.
        plan.missing = measureMissingForRestore(backup, icloud, plan, canceled, blockSize, paths,
                                                options.aliases.noneInBackup);
    }
    return plan;
}

RestorePreview previewRestore(const std::filesystem::path& icloud, const std::filesystem::path& backup,
                              const std::atomic<bool>& canceled, std::uint64_t blockSize,
                              const RestoreAliases& aliases, const std::optional<TemporaryKey>& key,
                              const TrashCan* trash) {
    PruneOptions options;
    options.aliases = aliases;
    options.temporaryKey = key;
    return previewRestore(icloud, backup, canceled, blockSize, std::move(options), trash);
}

RestorePreview previewRestore(const std::filesystem::path& icloud, const std::filesystem::path& backup,
                              const std::atomic<bool>& canceled, std::uint64_t blockSize,
                              PruneOptions options, const TrashCan* trash) {
    options.dryRun = true;
    PathTally missingPaths;
    const RestorePlan plan =
        pruneAndMeasureForRestore(icloud, backup, canceled, blockSize, options, &missingPaths);
    RestorePreview preview;
    for (const std::filesystem::path& path : plan.removals.paths)
        preview.removed.paths.push_back(path.lexically_relative(icloud));
    preview.removed.count = plan.removals.count;
    // The files replaced and uncovered first, then those missing, as before.
    PathTally copied;
    for (const std::filesystem::path& path : plan.copies.paths)
        copied.add(path.lexically_relative(icloud));
    copied.add(missingPaths);
    preview.copied = plan.missing;
    preview.copiedPaths = std::move(copied.paths);
    for (const std::filesystem::path& path : plan.hidden.paths)
        preview.hidden.paths.push_back(path.lexically_relative(icloud));
    preview.hidden.count = plan.hidden.count;
    preview.backupGoneError = plan.backupGoneError;
    if (options.keepDecisions)
        preview.decisions = std::make_shared<const RestorePlan>(plan);
    // Whether the Trash takes what goes, one look per volume (canceled: nothing is known).
    if (trash && !canceled) {
        for (const auto& [device, discards] : plan.discards) {
            const TrashPlace place = trash->placeFor(discards.folder);
            if (!place.usable)
                preview.notTrashable.emplace_back(place.top.empty() ? discards.folder : place.top,
                                                  discards.count);
        }
    }
    return preview;
}

std::optional<RestorePlan> applyRestoreDecisions(const std::filesystem::path& icloud,
                                                 const std::filesystem::path& backup,
                                                 const RestorePlan& decided,
                                                 const std::atomic<bool>& canceled,
                                                 const PruneOptions& options) {
    // Without a key at the preview there was none to mark a leftover with, so none can carry the one
    // made since; another key than the preview's may mark leftovers it did not look for.
    const std::optional<TemporaryKey>& key = options.temporaryKey;
    if (decided.temporaryKey &&
        (!key || key->k0 != decided.temporaryKey->k0 || key->k1 != decided.temporaryKey->k1))
        return std::nullopt;
    RestorePlan plan;
    bool tryNoAtime = true;
    // The decisions were made with the backup readable; one that is gone now stops the restore as
    // the pass would have, before anything is removed.
    const FolderFd backupRoot = FolderFd::openPath(backup, tryNoAtime);
    if (!backupRoot.valid()) {
        const int error = errno;
        if (!Volume::wentAway(error, backup, 0, 0))
            return std::nullopt;
        plan.backupGoneError = error;
        return plan;
    }
    const FolderFd icloudRoot = FolderFd::openPath(icloud, tryNoAtime);
    if (!icloudRoot.valid())
        return std::nullopt;
    // What goes goes as the pass would let go of it: a leftover for good, the rest by the disposal.
    const auto letGo = [&](const std::filesystem::path& item, bool leftover) {
        const std::filesystem::path below = item.lexically_relative(icloud);
        const std::filesystem::path parent = below.parent_path();
        const FolderFd folder(
            parent.empty()
                ? ::openat(icloudRoot.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                : openBeneath(icloudRoot.get(), parent.native(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const std::filesystem::path leaf = below.filename();
        const char* name = leaf.c_str();
        return folder.valid() && (leftover ? ::unlinkat(folder.get(), name, 0) == 0
                                           : options.disposal.discard(folder.get(), name) == 0);
    };
    for (const auto* items : {&decided.decidedLeftovers, &decided.decidedRemovals}) {
        for (const std::filesystem::path& item : *items) {
            if (canceled)
                return plan; // as a canceled pass: what went stays gone, nothing is measured
            if (!letGo(item, items == &decided.decidedLeftovers))
                return std::nullopt;
        }
    }
    plan = decided;
    plan.removals = {};
    plan.uncovered = {};
    plan.copies = {};
    plan.discards.clear();
    plan.decidedRemovals.clear();
    plan.decidedLeftovers.clear();
    plan.disposal = options.disposal;
    return plan;
}

} // namespace stashwell
