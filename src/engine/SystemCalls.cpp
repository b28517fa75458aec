/*
 * Wraps Linux calls whose support varies by kernel and file system, stepping down to an older call
 * where one exists. Many plain calls go through errnoUnless, which turns errno into the returned
 * value, while functions that give a descriptor leave errno set. openBeneath hands over to
 * openBeneathByComponent on ENOSYS alone, and renameNoReplace tries three calls in turn. cloneFile
 * and kernelCopy do not fall back themselves; cloneRefused and kernelCopyRefused sort their errors
 * for the caller.
 */
#include "engine/SystemCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace stashwell {

namespace {

// Passes no mode, so flags must not hold O_CREAT; createNewFile, which needs one, has its own
// loop.
int openRetrying(int dirFd, const char* name, int flags) {
    int fd;
    do
        fd = ::openat(dirFd, name, flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int errnoUnless(int result) {
    return result == 0 ? 0 : errno;
}

} // namespace

int openNoAtime(int dirFd, const char* name, int flags, bool& tryNoAtime) {
    flags |= O_CLOEXEC;
    if (tryNoAtime) {
        const int fd = openRetrying(dirFd, name, flags | O_NOATIME);
        // Only EPERM speaks of O_NOATIME; an error such as ENOENT would come back without the flag
        // too, so it is final.
        if (fd >= 0 || errno != EPERM)
            return fd;
        tryNoAtime = false;
    }
    return openRetrying(dirFd, name, flags);
}

int noAtimeFlag(bool tryNoAtime) {
    return tryNoAtime ? O_NOATIME : 0;
}

int openBeneathByComponent(int rootFd, const std::string& path, int flags) {
    flags |= O_CLOEXEC;
    std::vector<std::string> components;
    // The whole path is checked as text before anything is opened. "a//./b" gives a and b; an
    // empty first component means a leading slash, which is refused like "..", and ".." is refused
    // even in "a/../b".
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string component = path.substr(start, end - start);
        if (component == ".." || (start == 0 && end == 0 && !path.empty())) {
            errno = EXDEV; // as openat2 answers a path that would leave the root
            return -1;
        }
        if (!component.empty() && component != ".")
            components.push_back(component);
        start = end + 1;
    }
    if (path.empty()) {
        errno = ENOENT;
        return -1;
    }
    if (components.empty())
        return openRetrying(rootFd, ".", flags);
    int dir = rootFd;
    for (std::size_t i = 0; i < components.size(); ++i) {
        const bool last = i + 1 == components.size();
        // O_PATH needs no right to read the folder being opened, only to search those above it.
        // With O_NOFOLLOW it opens a link instead of failing, so the fstat below can tell ELOOP
        // from ENOTDIR.
        int next = openRetrying(dir, components[i].c_str(),
                                last ? flags | O_NOFOLLOW : O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st;
        if (next >= 0 && !last) {
            // A link on the way is refused as openat2 refuses it; anything else is no folder.
            const int error = ::fstat(next, &st) != 0 ? errno
                              : S_ISLNK(st.st_mode)   ? ELOOP
                              : S_ISDIR(st.st_mode)   ? 0
                                                      : ENOTDIR;
            if (error != 0) {
                ::close(next);
                errno = error;
                next = -1;
            }
        }
        // close may change errno, so the open's error is kept across it. rootFd belongs to the
        // caller and stays open; folders opened on the way are closed here.
        const int error = errno;
        if (dir != rootFd)
            ::close(dir);
        errno = error;
        if (next < 0)
            return -1;
        dir = next;
    }
    return dir;
}

int openBeneath(int rootFd, const std::string& path, int flags) {
    struct open_how how {};
    how.flags = static_cast<unsigned>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd;
    do
        fd = ::syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0 || errno != ENOSYS)
        return static_cast<int>(fd);
    return openBeneathByComponent(rootFd, path, flags);
}

int renameNoReplace(int fromDir, const char* from, int toDir, const char* to) {
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // linkat fails with EEXIST when to is taken, so this step overwrites nothing either. The old
    // name goes only after the new one exists, so the file has a name throughout.
    if (::linkat(fromDir, from, toDir, to, 0) == 0) {
        ::unlinkat(fromDir, from, 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP)
        return errno;
    // The entry itself is looked at, so a dangling link at to counts as taken. Only ENOENT shows
    // that the name is free.
    struct stat there;
    if (::fstatat(toDir, to, &there, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return errnoUnless(::renameat(fromDir, from, toDir, to));
}

int hardLink(int fromDir, const char* from, int toDir, const char* to) {
    return errnoUnless(::linkat(fromDir, from, toDir, to, 0));
}

int linkDescriptor(int fd, int toDir, const char* to) {
    return errnoUnless(::linkat(fd, "", toDir, to, AT_EMPTY_PATH));
}

int linkThroughProc(int fd, int toDir, const char* to) {
    // For fd 7 this is /proc/self/fd/7, a link to the open file. Without AT_SYMLINK_FOLLOW linkat
    // would take that link itself, which lies in proc, and fail.
    const std::string held = "/proc/self/fd/" + std::to_string(fd);
    return errnoUnless(::linkat(AT_FDCWD, held.c_str(), toDir, to, AT_SYMLINK_FOLLOW));
}

int cloneFile(int in, int out) {
    return errnoUnless(::ioctl(out, FICLONE, in));
}

bool cloneRefused(int error) {
    return error == EOPNOTSUPP || error == ENOTTY || error == EINVAL || error == EXDEV || error == ENOSYS ||
           error == EBADF;
}

ssize_t kernelCopy(int in, int out, std::size_t length) {
    // With null offsets both descriptors' own positions advance, so later reads and writes carry
    // on from there. One call may move less than length.
    return ::copy_file_range(in, nullptr, out, nullptr, length, 0);
}

bool kernelCopyRefused(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF ||
           error == EPERM || error == ETXTBSY;
}

namespace {
// Debian 12's kernel headers predate the ioctl; its number and record are the kernel's ABI.
struct FileSystemUuidRecord {
    std::uint8_t length;
    std::uint8_t bytes[16];
};
constexpr unsigned long kGetFileSystemUuid = _IOR(0x15, 0, FileSystemUuidRecord);
} // namespace

std::string fileSystemUuid(int fd) {
    FileSystemUuidRecord record{};
    if (::ioctl(fd, kGetFileSystemUuid, &record) != 0 || record.length == 0 || record.length > 16)
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < record.length; ++i) {
        // 16 bytes are written 8-4-4-4-12, with dashes before bytes 4, 6, 8 and 10; a shorter
        // identifier gets no dashes.
        if (record.length == 16 && (i == 4 || i == 6 || i == 8 || i == 10))
            text += '-';
        text += digits[record.bytes[i] >> 4];
        text += digits[record.bytes[i] & 0xf];
    }
    return text;
}

std::string fileSystemLabel(int fd) {
    char label[FSLABEL_MAX + 1] = {};
    if (::ioctl(fd, FS_IOC_GETFSLABEL, label) != 0)
        return {};
    return std::string(label, ::strnlen(label, FSLABEL_MAX));
}

int createNewFile(int dir, const char* name) {
    int fd;
    do
        fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int makeFolder(int dir, const char* name) {
    return errnoUnless(::mkdirat(dir, name, S_IRWXU));
}

int makeSymbolicLink(const char* target, int dir, const char* name) {
    return errnoUnless(::symlinkat(target, dir, name));
}

int removeEntry(int dir, const char* name, bool folder) {
    return errnoUnless(::unlinkat(dir, name, folder ? AT_REMOVEDIR : 0));
}

bool offsetAllowed(int fd, off_t offset) {
    const bool allowed = ::lseek(fd, offset, SEEK_SET) == offset;
    ::lseek(fd, 0, SEEK_SET);
    return allowed;
}

long longestNameOf(int fd) {
    return ::fpathconf(fd, _PC_NAME_MAX);
}

int setUserAttribute(int fd, const char* name, const char* value) {
    return errnoUnless(::fsetxattr(fd, name, value, std::strlen(value), 0));
}

int writeAll(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as failure, since repeating it might never end. After a short
        // write of 4 bytes out of 10, done is 4 and the next call takes the other 6.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace stashwell
