/*
 * Turns paths a user names into checked relative paths, then counts, groups or copies what they
 * name in a backup. The functions share no state: they open the root folders afresh, reach an
 * item's parent through openFolderBeneath, and look at the last name through that descriptor
 * without following a link. Whole folders are handed on by path to countTreeItems and
 * copyDirectoryTree. The paths itemPathBelow yields are the form the other functions expect. For a
 * restore in place, makeFoldersOnTheWay comes first and fills the list of made folders, which
 * finishFoldersMade needs once their contents are there.
 */
#include "engine/ItemRestore.h"

#include "engine/FileCopy.h"
#include "engine/FolderFd.h"
#include "engine/Log.h"
#include "engine/SystemCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace stashwell {

namespace {

// The steps of a path as written, "." steps and empty ones (repeated slashes) dropped; false
// when one is "..".
bool stepsOf(const std::string& path, std::vector<std::string>& steps) {
    std::size_t start = 0;
    // The bound is inclusive so that an empty path or a trailing slash ends in one last empty
    // step, which is dropped: "/a/./b/" gives a and b.
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string step = path.substr(start, end - start);
        if (step == "..")
            return false;
        if (!step.empty() && step != ".")
            steps.push_back(step);
        start = end + 1;
    }
    return true;
}

// The steps of path after those of folder, when it begins with them.
bool stepsAfter(const std::vector<std::string>& path, const std::vector<std::string>& folder,
                std::vector<std::string>& rest) {
    // The size is compared first because std::equal reads as many steps of path as folder has.
    // Whole steps are compared, so "/x/Cloud2/a" does not count as lying in "/x/Cloud".
    if (path.size() < folder.size() || !std::equal(folder.begin(), folder.end(), path.begin()))
        return false;
    rest.assign(path.begin() + static_cast<std::ptrdiff_t>(folder.size()), path.end());
    return true;
}

bool isHiddenStep(const std::filesystem::path& step) {
    const std::string& name = step.native();
    return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

// The folder relative below the open root, opened without following a link on the way.
FolderFd openFolderBeneath(int rootFd, const std::filesystem::path& relative) {
    // An item directly in the root has an empty parent path, which is opened as ".".
    return FolderFd(
        openBeneath(rootFd, relative.empty() ? std::string(".") : relative.native(), O_RDONLY | O_DIRECTORY));
}

FolderFd openRoot(const std::filesystem::path& path) {
    bool tryNoAtime = false;
    return FolderFd::openPath(path, tryNoAtime);
}

} // namespace

ItemPathProblem itemPathBelow(const std::string& given, const std::filesystem::path& icloud,
                              std::filesystem::path& relative) {
    std::vector<std::string> steps;
    if (!stepsOf(given, steps))
        return ItemPathProblem::ParentStep;
    // A relative path is taken as it stands; only an absolute one has the folder's steps taken off
    // below.
    std::vector<std::string> rest = steps;
    if (!given.empty() && given[0] == '/') {
        std::vector<std::string> folder;
        std::vector<std::string> real;
        std::error_code error;
        const std::filesystem::path resolved = std::filesystem::canonical(icloud, error);
        // The configured path is tried first, and the resolved one only when that does not match,
        // so a failed canonical() matters only then. With "/home/u/Cloud" a link to "/data/Cloud",
        // both "/home/u/Cloud/a" and "/data/Cloud/a" leave the single step a. stepsAfter leaves
        // rest alone when it fails, so the second try starts clean.
        if (!stepsOf(icloud.native(), folder) ||
            (!stepsAfter(steps, folder, rest) &&
             (error || !stepsOf(resolved.native(), real) || !stepsAfter(steps, real, rest))))
            return ItemPathProblem::Outside;
    }
    // Reached with nothing left for "", "." or the iCloud folder's own path.
    if (rest.empty())
        return ItemPathProblem::Empty;
    // relative is written only on success. Built from plain steps, it has no leading or trailing
    // slash, so its filename() is not empty, which the functions below rely on.
    relative.clear();
    for (const std::string& step : rest)
        relative /= step;
    return ItemPathProblem::None;
}

bool backupHoldsItem(const std::filesystem::path& backup, const std::filesystem::path& relative) {
    const std::filesystem::path name = relative.filename();
    // The same name is passed over by countChosenItems, so the two agree on what can be chosen.
    if (name.empty() || name == ".DS_Store")
        return false;
    const FolderFd root = openRoot(backup);
    if (!root.valid())
        return false;
    const FolderFd folder = openFolderBeneath(root.get(), relative.parent_path());
    struct stat st;
    // A link counts as held even when its target is gone. A parent that cannot be opened gives the
    // same answer as a missing item.
    return folder.valid() && ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

TreeCount countChosenItems(const std::filesystem::path& backup,
                           const std::vector<std::filesystem::path>& items, const std::atomic<bool>& canceled,
                           std::uint64_t blockSize, std::size_t pathsKept, bool noneInBackup) {
    TreeCount total;
    const FolderFd root = openRoot(backup);
    for (const std::filesystem::path& item : items) {
        const FolderFd folder = root.valid() ? openFolderBeneath(root.get(), item.parent_path()) : FolderFd();
        struct stat st;
        // Items that are missing or cannot be reached add nothing and are not reported. After a
        // cancel the remaining items are skipped too, so the total is then partial and the caller
        // has to look at canceled itself.
        if (canceled || !folder.valid() || item.filename() == ".DS_Store" ||
            ::fstatat(folder.get(), item.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(st.st_mode)) {
            ++total.files;
            const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
            total.bytes += size;
            // Rounds up to whole blocks: 5000 bytes at a block size of 4096 give 9095 / 4096 = 2
            // blocks, 8192 bytes, and an empty file takes none. A block size of 0 leaves allocated
            // out and avoids dividing by zero.
            if (blockSize > 0)
                total.allocated += (size + blockSize - 1) / blockSize * blockSize;
            if (total.firstPaths.size() < pathsKept)
                total.firstPaths.push_back(item);
            continue;
        }
        TreeCount below = countTreeItems(backup / item, nullptr, &canceled, 0, true, blockSize, pathsKept,
                                         AliasKnowledge{nullptr, noneInBackup});
        // The paths found are relative to the chosen folder; they are put below backup before they
        // join those of the other items.
        for (std::filesystem::path& path : below.firstPaths)
            path = item / path;
        addCount(total, below, pathsKept);
    }
    return total;
}

std::vector<ItemGroup> groupChosenItems(std::vector<std::filesystem::path> items) {
    // std::unique removes only neighbours, and the check below needs a folder to be in kept before
    // its contents come up; the sort provides both.
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    std::vector<std::filesystem::path> kept;
    for (const std::filesystem::path& item : items) {
        // Sorted by their steps, a folder comes right before what lies inside it.
        const bool covered =
            std::any_of(kept.begin(), kept.end(), [&item](const std::filesystem::path& folder) {
                // When the mismatch lies at the folder's end, all its steps begin the item's path.
                // "Docs" thus covers "Docs/a" but not "Docs2/a".
                const auto [end, at] = std::mismatch(folder.begin(), folder.end(), item.begin(), item.end());
                return end == folder.end();
            });
        // An empty path, or one ending in a slash, has no name to restore. An empty one in kept
        // would also count as covering all items after it.
        if (!covered && !item.filename().empty())
            kept.push_back(item);
    }
    std::map<std::filesystem::path, std::vector<std::string>> byFolder;
    for (const std::filesystem::path& item : kept)
        byFolder[item.parent_path()].push_back(item.filename().native());
    std::vector<ItemGroup> groups;
    for (auto& [folder, names] : byFolder) {
        std::sort(names.begin(), names.end());
        ItemGroup group;
        group.folder = folder;
        // Judged by the containing folder alone: items in "a/.b/c" are in a hidden group, while
        // ".b" chosen in the root itself is not.
        group.hidden = std::any_of(folder.begin(), folder.end(), isHiddenStep);
        group.names = std::make_shared<const std::vector<std::string>>(std::move(names));
        groups.push_back(std::move(group));
    }
    return groups;
}

// Goes down one step at a time, each opened below the folder before it. When it fails, the folders
// made so far stay and are listed in made, so they can still be finished.
bool makeFoldersOnTheWay(const std::filesystem::path& icloud, const std::filesystem::path& backup,
                         const std::filesystem::path& folder, std::vector<std::filesystem::path>& made,
                         std::filesystem::path& blocked, bool make) {
    FolderFd here = openRoot(icloud);
    const FolderFd backupRoot = openRoot(backup);
    if (!here.valid() || !backupRoot.valid()) {
        blocked = std::filesystem::path();
        return false;
    }
    std::filesystem::path at;
    for (const std::filesystem::path& step : folder) {
        at /= step;
        FolderFd next(openBeneath(here.get(), step.native(), O_RDONLY | O_DIRECTORY));
        // Whatever lies below the first missing folder is missing as well, so a dry run can stop
        // here.
        if (!next.valid() && errno == ENOENT && !make) {
            made.push_back(at);
            return true;
        }
        // Only a missing entry is made. Another failure, such as a file or a link in the way,
        // falls through to blocked.
        if (!next.valid() && errno == ENOENT) {
            // Made owner-writable for what goes into it; finishFoldersMade gives it the backup's bits.
            struct stat counterpart;
            // A counterpart of 0555 gives 0755 here, as a folder without owner write could not
            // take the next step's folder. Without a counterpart the folder is open to its owner
            // alone.
            const mode_t bits =
                ::fstatat(backupRoot.get(), at.c_str(), &counterpart, AT_SYMLINK_NOFOLLOW) == 0
                    ? (counterpart.st_mode & 07777) | S_IRWXU
                    : S_IRWXU;
            // If this fails, next stays invalid and the step is reported as blocked. mkdirat
            // returns no descriptor, so the new folder is opened in the same way as one found.
            if (::mkdirat(here.get(), step.c_str(), bits) == 0) {
                made.push_back(at);
                next = FolderFd(openBeneath(here.get(), step.native(), O_RDONLY | O_DIRECTORY));
            }
        }
        if (!next.valid()) {
            blocked = at;
            return false;
        }
        here = std::move(next);
    }
    return true;
}

void finishFoldersMade(const std::filesystem::path& icloud, const std::filesystem::path& backup,
                       const std::vector<std::filesystem::path>& made) {
    const FolderFd root = openRoot(icloud);
    const FolderFd backupRoot = openRoot(backup);
    if (!root.valid() || !backupRoot.valid())
        return;
    // Going inward first also matters for the bits: an outer folder that got bits without search
    // permission could no longer be passed to reach the inner ones.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        const FolderFd folder = openFolderBeneath(root.get(), *it);
        const FolderFd counterpart = openFolderBeneath(backupRoot.get(), *it);
        struct stat st;
        // A folder without a counterpart in backup keeps the bits and times it was made with.
        if (!folder.valid() || !counterpart.valid() || ::fstat(counterpart.get(), &st) != 0)
            continue;
        ::fchmod(folder.get(), st.st_mode & 07777);
        // futimens takes the access time first, then the modification time.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(folder.get(), times);
    }
}

std::string restoredName(const std::string& name, const std::string& mark, bool file, int number) {
    // A file keeps its extension, so that it still opens with the application it belongs to; a
    // hidden name's leading dot is no extension.
    const std::size_t dot = file ? name.rfind('.') : std::string::npos;
    // Only the last dot counts: "a.tar.gz" becomes "a.tar (mark).gz". ".profile" has its dot at 0
    // and becomes ".profile (mark)", and a folder "v1.2" becomes "v1.2 (mark)".
    const bool extension = dot != std::string::npos && dot > 0;
    const std::string stem = extension ? name.substr(0, dot) : name;
    const std::string suffix = extension ? name.substr(dot) : std::string();
    const std::string numbered = number > 1 ? " " + std::to_string(number) : std::string();
    return stem + " (" + mark + numbered + ")" + suffix;
}

bool copyItemsInto(const std::filesystem::path& backup, const std::vector<std::filesystem::path>& items,
                   const std::filesystem::path& target, const std::string& mark,
                   const std::atomic<bool>& stop, const FileCopiedCallback& onFileCopied,
                   TreeCopyReport* report, std::vector<std::string>* placed) {
    const FolderFd backupRoot = openRoot(backup);
    const FolderFd into = openRoot(target);
    TreeCopyReport own;
    // Gives the checks below a report to work on even when the caller passed none.
    TreeCopyReport& told = report ? *report : own;
    if (!into.valid()) {
        told.writeError = errno;
        told.writeFailedAt = target;
        return false;
    }
    for (const std::filesystem::path& item : items) {
        // A writeError already in the caller's report stops the copy before the first item, so a
        // report used again must have it cleared.
        if (stop || told.writeError != 0)
            return false;
        const std::string name = item.filename().native();
        const FolderFd folder =
            backupRoot.valid() ? openFolderBeneath(backupRoot.get(), item.parent_path()) : FolderFd();
        struct stat st;
        // A missing item counts as one file not copied and the others go on. The count has no
        // limit, while the paths kept with it do.
        if (!folder.valid() || ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ++told.filesNotCopied;
            if (told.failedSources.size() < kReportedPathsKept)
                told.failedSources.push_back(backup / item);
            continue;
        }
        // The first name that target does not hold; one that appears meanwhile is never
        // overwritten, as the copies create their files exclusively.
        std::string free = name;
        struct stat there;
        // The plain name is tried first, then "a (mark).txt", then "a (mark 2).txt". Two chosen
        // items of one name from different folders are told apart here too, as the first is
        // already in place when the second comes. A dangling link also takes up its name.
        for (int number = 1; ::fstatat(into.get(), free.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0; ++number)
            free = restoredName(name, mark, !S_ISDIR(st.st_mode), number);
        // Items skipped above add no name, so placed does not run parallel to items.
        if (placed)
            placed->push_back(free);
        if (S_ISDIR(st.st_mode)) {
            if (!copyDirectoryTree(backup / item, target / free, stop, onFileCopied, report))
                return false;
            continue;
        }
        const int error = copyEntryAt(folder.get(), name.c_str(), into.get(), free.c_str());
        if (error != 0) {
            logEngine(LogLevel::Warning, (backup / item).native(), "could not be copied into %s: %s",
                      target.c_str(), std::strerror(error));
            // An error of this kind ends the whole copy; others cost only this item.
            if (writeFailureStopsCopy(error)) {
                told.writeError = error;
                told.writeFailedAt = backup / item;
                return false;
            }
            ++told.filesNotCopied;
            if (told.failedSources.size() < kReportedPathsKept)
                told.failedSources.push_back(backup / item);
        }
        if (onFileCopied)
            onFileCopied(backup / item, st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0);
    }
    // A stop raised during the last item still gives false.
    return !stop;
}

std::filesystem::path readOnlyCopyOf(const std::filesystem::path& backup, const std::filesystem::path& item,
                                     const std::filesystem::path& temporaryFolder, int& error) {
    const FolderFd root = openRoot(backup);
    const FolderFd folder = root.valid() ? openFolderBeneath(root.get(), item.parent_path()) : FolderFd();
    if (!folder.valid()) {
        error = errno;
        return {};
    }
    // mkdtemp writes the chosen name over the X's in this string, so it must be a writable copy.
    // The folder is new and empty, so the item can keep its own name.
    std::string made = (temporaryFolder / "stashwell-open-XXXXXX").native();
    if (!::mkdtemp(made.data())) {
        error = errno;
        return {};
    }
    const FolderFd into = openRoot(made);
    const std::string name = item.filename().native();
    error = into.valid() ? copyEntryAt(folder.get(), name.c_str(), into.get(), name.c_str()) : errno;
    struct stat st;
    // fchmodat follows links here, so a copied link is left out: the change would reach its
    // target. The mask takes away the write bits alone: 0644 becomes 0444 and 0755 becomes 0555.
    if (error == 0 && ::fstatat(into.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
        ::fchmodat(into.get(), name.c_str(), st.st_mode & 07555, 0);
    if (error != 0)
        return {};
    return std::filesystem::path(made) / name;
}

} // namespace stashwell
