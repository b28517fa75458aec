#include "operations/engine/TreeScan.h"

#include "Helpers/AliasFile.h"
#include "Helpers/FolderFd.h"
#include "Helpers/RemoveTree.h"
#include "Helpers/TreeCount.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <limits>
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
    return totals;
}

struct PruneFrame {
    FolderFd icloud;
    FolderFd backup; // the counterpart folder
    std::vector<FolderEntry> entries;
    std::size_t next = 0;
};

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether the counterpart of an item is missing. Only a definite answer counts as missing: a
// counterpart that cannot be looked at (a backup folder without search permission, say) is not
// taken as absent, so that an unreadable backup never empties the iCloud folder.
enum class Counterpart { Missing, Present, Unknown };

Counterpart lookUp(const FolderFd& folder, const char* name, struct stat& st, bool follow) {
    if (!folder.valid())
        return Counterpart::Missing; // its folder is missing, so is it
    if (::fstatat(folder.get(), name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0)
        return Counterpart::Present;
    return errno == ENOENT || errno == ENOTDIR || (follow && errno == ELOOP) ? Counterpart::Missing
                                                                             : Counterpart::Unknown;
}

} // namespace

ScanTotals scanTreeForBackup(const std::filesystem::path& root, const std::atomic<bool>& canceled) {
    return totalsOf(countTreeItems(root, nullptr, &canceled));
}

ScanTotals measureMissingForRestore(const std::filesystem::path& backup, const std::filesystem::path& icloud,
                                    const std::atomic<bool>& canceled) {
    return totalsOf(countTreeItems(backup, &icloud, &canceled));
}

void pruneForRestore(const std::filesystem::path& icloud, const std::filesystem::path& backup,
                     const std::atomic<bool>& canceled) {
    bool tryNoAtime = true;
    PruneFrame top;
    top.icloud = FolderFd::openPath(icloud, tryNoAtime);
    if (!top.icloud.valid())
        return;
    top.backup = FolderFd::openPath(backup, tryNoAtime);
    if (!top.backup.valid())
        return; // a backup that cannot be opened says nothing about what to keep
    top.entries = top.icloud.readEntries();
    std::vector<PruneFrame> stack;
    stack.push_back(std::move(top));
    while (!stack.empty()) {
        PruneFrame& frame = stack.back();
        if (frame.next == frame.entries.size() || !frame.icloud.valid()) {
            PruneFrame done = std::move(stack.back());
            stack.pop_back();
            if (!stack.empty()) {
                PruneFrame& parent = stack.back();
                if (parent.icloud.parked() && !parent.icloud.unparkFrom(done.icloud))
                    parent.next = parent.entries.size(); // it moved away meanwhile
                if (parent.backup.parked() && !parent.backup.unparkFrom(done.backup))
                    parent.next = parent.entries.size();
            }
            continue;
        }
        const std::string& name = frame.entries[frame.next++].name;
        if (name[0] == '.')
            continue; // hidden: neither touched nor entered
        if (canceled.load())
            return;
        const int dirFd = frame.icloud.get();
        struct stat item;
        if (::fstatat(dirFd, name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (isAliasFileAt(dirFd, name.c_str(), item, tryNoAtime)) {
            ::unlinkat(dirFd, name.c_str(), 0);
            continue;
        }
        struct stat counterpart;
        if (S_ISDIR(item.st_mode)) {
            const Counterpart found = lookUp(frame.backup, name.c_str(), counterpart, true);
            if (found == Counterpart::Unknown)
                continue;
            if (found == Counterpart::Missing || !S_ISDIR(counterpart.st_mode)) {
                removeTreeAt(dirFd, name.c_str());
                continue;
            }
            PruneFrame child;
            child.icloud = FolderFd::openAt(dirFd, name.c_str(), false, tryNoAtime);
            child.backup = FolderFd::openAt(frame.backup.get(), name.c_str(), true, tryNoAtime);
            if (!child.icloud.valid() || !child.backup.valid())
                continue; // cannot look inside one of them: leave it as it is
            child.entries = child.icloud.readEntries();
            if (stack.size() >= kHeldLevels) {
                frame.icloud.parkBehind(child.icloud);
                frame.backup.parkBehind(child.backup);
            }
            stack.push_back(std::move(child));
            continue;
        }
        // A file where the backup holds a folder goes whatever its time: left there, it would take
        // the name the copy needs for that folder, and nothing below it would come back.
        const Counterpart found = lookUp(frame.backup, name.c_str(), counterpart, false);
        if (found == Counterpart::Missing ||
            (found == Counterpart::Present &&
             (S_ISDIR(counterpart.st_mode) || !sameTime(item.st_mtim, counterpart.st_mtim))))
            ::unlinkat(dirFd, name.c_str(), 0);
    }
}
