#include "Helpers/FileCopy.h"

#include "Helpers/FolderFd.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Kept bits: read, write and execute for owner, group and others. Set-id bits are dropped, as a
// copy belongs to whoever made it.
constexpr mode_t kKeptModeBits = S_IRWXU | S_IRWXG | S_IRWXO;

int copyLink(int srcDirFd, const char* srcName, const struct stat& st, int dstDirFd, const char* dstName) {
    std::string target(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(srcDirFd, srcName, target.data(), target.size());
        if (n < 0)
            return errno;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            break;
        }
        target.resize(target.size() * 2); // the link grew since it was stat'ed
    }
    if (::symlinkat(target.c_str(), dstDirFd, dstName) != 0)
        return errno;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::utimensat(dstDirFd, dstName, times, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        ::unlinkat(dstDirFd, dstName, 0);
        return error;
    }
    return 0;
}

int writeAll(int out, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(out, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int readWriteLoop(int in, int out) {
    constexpr std::size_t kBufferSize = 256 * 1024;
    const std::unique_ptr<char[]> buffer(new char[kBufferSize]);
    for (;;) {
        const ssize_t n = ::read(in, buffer.get(), kBufferSize);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (const int error = writeAll(out, buffer.get(), static_cast<std::size_t>(n)))
            return error;
    }
}

bool kernelCopyUnavailable(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EBADF ||
           error == EPERM || error == ETXTBSY;
}

// The data: a shared-extent clone where the file system offers one, else an in-kernel copy, else
// read and write. Both descriptors are at offset 0.
int copyData(int in, int out) {
    if (::ioctl(out, FICLONE, in) == 0)
        return 0;
    off_t copied = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(1) << 30, 0);
        if (n > 0) {
            copied += n;
            continue;
        }
        if (n == 0)
            break;
        if (errno == EINTR)
            continue;
        if (copied == 0 && kernelCopyUnavailable(errno))
            break;
        return errno;
    }
    // Nothing moved in the kernel: an empty file, or one (such as a pseudo-file) whose size the
    // kernel copy cannot see; plain reads settle both.
    return copied > 0 ? 0 : readWriteLoop(in, out);
}

int copyFile(int srcDirFd, const char* srcName, int dstDirFd, const char* dstName) {
    bool tryNoAtime = true;
    const int in = openNoAtime(srcDirFd, srcName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, tryNoAtime);
    if (in < 0)
        return errno;
    struct stat st;
    const int statError = ::fstat(in, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EOPNOTSUPP);
    if (statError != 0) {
        ::close(in);
        return statError;
    }
    // Owner-only until finished, so that nobody reads a half-written copy with the final bits.
    int out;
    do
        out = ::openat(dstDirFd, dstName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       S_IRUSR | S_IWUSR);
    while (out < 0 && errno == EINTR);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    int error = copyData(in, out);
    if (error == 0 && ::fchmod(out, st.st_mode & kKeptModeBits) != 0)
        error = errno;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (error == 0 && ::futimens(out, times) != 0)
        error = errno;
    if (::close(out) != 0 && error == 0 && errno != EINTR)
        error = errno;
    ::close(in);
    if (error != 0)
        ::unlinkat(dstDirFd, dstName, 0);
    return error;
}

} // namespace

int copyEntryAt(int srcDirFd, const char* srcName, int dstDirFd, const char* dstName) {
    struct stat st;
    if (::fstatat(srcDirFd, srcName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISLNK(st.st_mode))
        return copyLink(srcDirFd, srcName, st, dstDirFd, dstName);
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return EOPNOTSUPP;
    return copyFile(srcDirFd, srcName, dstDirFd, dstName);
}

std::error_code copyEntry(const std::filesystem::path& source, const std::filesystem::path& destination) {
    const int error = copyEntryAt(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str());
    return error ? std::error_code(error, std::generic_category()) : std::error_code();
}
