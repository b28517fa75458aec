/*
 * Looks one relative path up in a series of backups, and copies one backup's item out. The lookup
 * opens each backup root in turn, stats the item beneath it, keeps files and links, and compares
 * each hit with the last one kept. The copy opens root and target folder, reaches the item's
 * parent beneath the root, and hands both descriptors to copyEntryAt.
 */
#include "engine/FileVersions.h"

#include "engine/FileCopy.h"
#include "engine/FolderFd.h"
#include "engine/SystemCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stashwell {

namespace {

// The item at relativePath below root, stat'ed without following a final link; false when there is
// none or it cannot be reached without leaving root or passing a link.
bool statBeneath(int rootFd, const std::string& relativePath, struct stat& st) {
    // For "a/b/c.txt" the parent is "a/b" and the name "c.txt". A path ending in a slash leaves an
    // empty name and counts as not found.
    const std::string::size_type slash = relativePath.rfind('/');
    const std::string name = slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
    if (name.empty())
        return false;
    if (slash == std::string::npos)
        return ::fstatat(rootFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    // The parent is only a base for fstatat, so O_PATH is enough: the folder is never listed here.
    const int parent = openBeneath(rootFd, relativePath.substr(0, slash), O_PATH | O_DIRECTORY);
    if (parent < 0)
        return false;
    const bool found = ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    ::close(parent);
    return found;
}

} // namespace

bool sameVersion(const FileVersion& a, const FileVersion& b) {
    // Hard links to one file share device and inode, which settles it at once. The inode alone
    // would not do, as numbers repeat across volumes.
    if (a.dev == b.dev && a.ino == b.ino)
        return true;
    return a.link == b.link && a.size == b.size && a.modified.tv_sec == b.modified.tv_sec &&
           a.modified.tv_nsec == b.modified.tv_nsec;
}

std::vector<FileVersion> fileVersions(const std::vector<std::filesystem::path>& backups,
                                      const std::string& relativePath) {
    std::vector<FileVersion> versions;
    bool tryNoAtime = true;
    for (std::size_t index = 0; index < backups.size(); ++index) {
        const FolderFd root = FolderFd::openPath(backups[index], tryNoAtime);
        struct stat st;
        if (!root.valid() || !statBeneath(root.get(), relativePath, st))
            continue;
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            continue;
        FileVersion version;
        version.backup = index;
        version.size = static_cast<std::uint64_t>(st.st_size);
        version.modified = st.st_mtim;
        version.link = S_ISLNK(st.st_mode);
        version.dev = st.st_dev;
        version.ino = st.st_ino;
        // Only the last version kept is compared: contents A, B, A give three new versions, while
        // A, A, B flag the first and third. A backup lacking the path is skipped, so its
        // neighbours are compared directly.
        version.newVersion = versions.empty() || !sameVersion(versions.back(), version);
        versions.push_back(version);
    }
    return versions;
}

int copyVersionTo(const std::filesystem::path& backup, const std::string& relativePath,
                  const std::filesystem::path& folder) {
    bool tryNoAtime = true;
    const FolderFd root = FolderFd::openPath(backup, tryNoAtime);
    const FolderFd into = FolderFd::openPath(folder, tryNoAtime);
    if (!root.valid() || !into.valid())
        return errno != 0 ? errno : ENOENT;
    const std::string::size_type slash = relativePath.rfind('/');
    const std::string name = slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
    // With no slash the parent is the root itself. It is duplicated because root and parent each
    // close their own descriptor.
    const FolderFd parent(slash == std::string::npos ? ::fcntl(root.get(), F_DUPFD_CLOEXEC, 0)
                                                     : openBeneath(root.get(), relativePath.substr(0, slash),
                                                                   O_RDONLY | O_DIRECTORY));
    if (!parent.valid())
        return errno;
    if (const int error = copyEntryAt(parent.get(), name.c_str(), into.get(), name.c_str()))
        return error;
    struct stat st;
    // fchmodat follows links here, so a copied link is left out, or the mode of its target would
    // change. Masking with 0444 only takes bits away: 0755 becomes 0444 and 0640 becomes 0440.
    if (::fstatat(into.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        ::fchmodat(into.get(), name.c_str(), st.st_mode & 0444, 0);
    return 0;
}

} // namespace stashwell
