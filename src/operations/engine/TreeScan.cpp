#include "operations/engine/TreeScan.h"

#include "Helpers/AliasFile.h"
#include "Helpers/FolderFd.h"
#include "Helpers/RemoveTree.h"
#include "Helpers/SharedWalk.h"
#include "Helpers/TreeCount.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Folders deeper than this are closed while their sub-folders are walked (see FolderFd).
constexpr std::size_t kHeldLevels = 32;

ScanTotals totalsOf(const TreeCount& count) {
    ScanTotals totals;
    totals.count = static_cast<std::int32_t>(
        std::min<std::int64_t>(count.files, std::numeric_limits<std::int32_t>::max()));
    totals.size = count.bytes;
    totals.allocated = count.allocated;
    return totals;
}

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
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

// A sub-folder still to judge: the folder name inside an open iCloud folder, whose counterpart
// folder in the backup is open too; several items share their parents.
struct PruneItem {
    std::shared_ptr<const FolderFd> icloud;
    std::shared_ptr<const FolderFd> backup;
    std::string name;
};

struct PruneFrame {
    FolderFd icloud;
    FolderFd backup; // the counterpart folder
    std::vector<std::string> subfolders;
    std::size_t next = 0;
};

// Pass 1 over one tree or over sub-trees handed out to several threads. Each folder's entries are
// judged first and its sub-folders entered afterwards; every removal depends on one item and its
// counterpart alone, so the order changes nothing in the outcome.
class PruneWalk {
public:
    explicit PruneWalk(const std::atomic<bool>& canceled) : m_canceled(canceled) {}

    // Judges the entries of the pair and then everything below them, on this thread.
    void walk(FolderFd icloud, FolderFd backup) {
        PruneFrame top;
        top.icloud = std::move(icloud);
        top.backup = std::move(backup);
        judge(top.icloud, top.backup, top.subfolders);
        descend(std::move(top));
    }

    // Judges the pair's entries and then folders below them breadth-first, until there are `wanted`
    // sub-folders left to judge; returns those.
    std::vector<PruneItem> expand(FolderFd icloud, FolderFd backup, std::size_t wanted, std::size_t most) {
        std::deque<PruneItem> pending;
        judgeInto(std::make_shared<FolderFd>(std::move(icloud)),
                  std::make_shared<FolderFd>(std::move(backup)), pending);
        for (std::size_t expansions = 0;
             !pending.empty() && pending.size() < wanted && expansions < most && !canceled(); ++expansions) {
            PruneItem item = std::move(pending.front());
            pending.pop_front();
            PruneFrame child;
            if (open(*item.icloud, *item.backup, item.name, child))
                judgeInto(std::make_shared<FolderFd>(std::move(child.icloud)),
                          std::make_shared<FolderFd>(std::move(child.backup)), pending);
        }
        return std::vector<PruneItem>(std::make_move_iterator(pending.begin()),
                                      std::make_move_iterator(pending.end()));
    }

    // Takes items by index from next until none is left; other walks may take from the same list.
    void walkItems(std::vector<PruneItem>& items, std::atomic<std::size_t>& next) {
        for (std::size_t i; (i = next.fetch_add(1)) < items.size() && !canceled();) {
            PruneFrame top;
            const bool opened = open(*items[i].icloud, *items[i].backup, items[i].name, top);
            items[i].icloud.reset(); // the last item of a parent closes it
            items[i].backup.reset();
            if (opened)
                walk(std::move(top.icloud), std::move(top.backup));
        }
    }

private:
    bool canceled() const { return m_canceled.load(std::memory_order_relaxed); }

    void judgeInto(std::shared_ptr<FolderFd> icloud, std::shared_ptr<FolderFd> backup,
                   std::deque<PruneItem>& pending) {
        std::vector<std::string> subfolders;
        judge(*icloud, *backup, subfolders);
        std::shared_ptr<const FolderFd> sharedIcloud = std::move(icloud);
        std::shared_ptr<const FolderFd> sharedBackup = std::move(backup);
        for (std::string& name : subfolders)
            pending.push_back(PruneItem{sharedIcloud, sharedBackup, std::move(name)});
    }

    void descend(PruneFrame top) {
        std::vector<PruneFrame> stack;
        stack.push_back(std::move(top));
        while (!stack.empty() && !canceled()) {
            PruneFrame& frame = stack.back();
            if (frame.next == frame.subfolders.size() || !frame.icloud.valid()) {
                PruneFrame done = std::move(stack.back());
                stack.pop_back();
                if (!stack.empty()) {
                    PruneFrame& parent = stack.back();
                    if (parent.icloud.parked() && !parent.icloud.unparkFrom(done.icloud))
                        parent.next = parent.subfolders.size(); // it moved away meanwhile
                    if (parent.backup.parked() && !parent.backup.unparkFrom(done.backup))
                        parent.next = parent.subfolders.size();
                }
                continue;
            }
            PruneFrame child;
            if (!open(frame.icloud, frame.backup, frame.subfolders[frame.next++], child))
                continue;
            judge(child.icloud, child.backup, child.subfolders);
            if (child.subfolders.empty())
                continue;
            if (stack.size() >= kHeldLevels) {
                frame.icloud.parkBehind(child.icloud);
                frame.backup.parkBehind(child.backup);
            }
            stack.push_back(std::move(child));
        }
    }

    // Opens the sub-folder name of icloud and its counterpart folder for judging its contents; a
    // folder whose counterpart is missing or not a folder is removed with everything in it.
    bool open(const FolderFd& icloud, const FolderFd& backup, const std::string& name, PruneFrame& child) {
        child.backup = FolderFd::openAt(backup.get(), name.c_str(), true, m_tryNoAtime);
        if (!child.backup.valid()) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
                removeTreeAt(icloud.get(), name.c_str());
            return false; // else it cannot be looked at: the folder is left as it is
        }
        child.icloud = FolderFd::openAt(icloud.get(), name.c_str(), false, m_tryNoAtime);
        return child.icloud.valid(); // cannot look inside it, or not a folder any more: left alone
    }

    // Removes from icloud the visible items that are not in backup in the same form, and collects
    // the visible sub-folders, which are judged when they are entered.
    void judge(const FolderFd& icloud, const FolderFd& backup, std::vector<std::string>& subfolders) {
        // The whole listing first: removing entries while the listing is read could make it skip some.
        icloud.readEntries(m_entries, m_buffer);
        const int dirFd = icloud.get();
        for (const FolderEntry& entry : m_entries) {
            const char* name = entry.name.c_str();
            if (name[0] == '.')
                continue; // hidden: neither touched nor entered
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
            // A file where the backup holds a folder goes whatever its time: left there, it would
            // take the name the copy needs for that folder, and nothing below it would come back.
            struct stat counterpart;
            const Counterpart found = lookUp(backup, name, counterpart);
            if (found == Counterpart::Missing ||
                (found == Counterpart::Present &&
                 (S_ISDIR(counterpart.st_mode) || !sameTime(item.st_mtim, counterpart.st_mtim)))) {
                ::unlinkat(dirFd, name, 0);
                continue;
            }
            // Kept so far; an alias file goes all the same. Read last, as it costs an open.
            if (isAliasFileAt(dirFd, name, item, m_tryNoAtime))
                ::unlinkat(dirFd, name, 0);
        }
    }

    const std::atomic<bool>& m_canceled;
    bool m_tryNoAtime = true;
    std::vector<char> m_buffer;
    std::vector<FolderEntry> m_entries;
};

} // namespace

ScanTotals scanTreeForBackup(const std::filesystem::path& root, const std::atomic<bool>& canceled,
                             std::uint64_t blockSize) {
    return totalsOf(countTreeItems(root, nullptr, &canceled, 0, true, blockSize));
}

ScanTotals measureMissingForRestore(const std::filesystem::path& backup, const std::filesystem::path& icloud,
                                    const std::atomic<bool>& canceled, std::uint64_t blockSize) {
    return totalsOf(countTreeItems(backup, &icloud, &canceled, 0, true, blockSize));
}

void pruneForRestore(const std::filesystem::path& icloud, const std::filesystem::path& backup,
                     const std::atomic<bool>& canceled) {
    bool tryNoAtime = true;
    FolderFd icloudRoot = FolderFd::openPath(icloud, tryNoAtime);
    if (!icloudRoot.valid())
        return;
    FolderFd backupRoot = FolderFd::openPath(backup, tryNoAtime);
    if (!backupRoot.valid())
        return; // a backup that cannot be opened says nothing about what to keep
    const unsigned workers = defaultWalkers();
    PruneWalk front(canceled);
    if (workers == 1) {
        front.walk(std::move(icloudRoot), std::move(backupRoot));
        return;
    }
    // Shared the way the counting walk shares its walk.
    std::vector<PruneItem> items = front.expand(std::move(icloudRoot), std::move(backupRoot),
                                                kSubtreesPerWalker * workers, kMostFrontListings);
    walkShared(front, items, workers, canceled);
}
