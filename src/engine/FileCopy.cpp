#include "engine/FileCopy.h"

#include "engine/FolderFd.h"
#include "engine/SystemCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <endian.h>
#include <fcntl.h>
#include <linux/limits.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace stashwell {

namespace {

// Kept bits: read, write and execute for owner, group and others. Set-id bits are dropped, as a
// copy belongs to whoever made it.
constexpr mode_t kKeptModeBits = S_IRWXU | S_IRWXG | S_IRWXO;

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

// Reads and writes until limit bytes have moved (or the end of the file when limit is negative);
// writing says whether a failure was the write's.
int readWriteLoop(int in, int out, off_t limit, off_t& copied, bool& writing) {
    constexpr std::size_t kBufferSize = 64 * 1024;
    char buffer[kBufferSize];
    while (limit < 0 || copied < limit) {
        std::size_t want = kBufferSize;
        if (limit >= 0 && static_cast<off_t>(want) > limit - copied)
            want = static_cast<std::size_t>(limit - copied);
        const ssize_t n = ::read(in, buffer, want);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (const int error = writeAll(out, buffer, static_cast<std::size_t>(n))) {
            writing = true;
            return error;
        }
        copied += n;
    }
    return 0;
}

// Moves length bytes from in's file offset to out's: in the kernel where the volumes allow it, else
// by reads and writes. moved tells how far it got: less than length when the file ended sooner.
int copyRun(int in, int out, off_t length, dev_t srcDev, dev_t dstDev, CopyContext& context, off_t& moved,
            bool& writing) {
    moved = 0;
    if (context.kernelCopyMayWork(srcDev, dstDev)) {
        while (moved < length) {
            const ssize_t n = kernelCopy(in, out, static_cast<std::size_t>(length - moved));
            if (n > 0) {
                moved += n;
                continue;
            }
            if (n == 0)
                return 0; // the file ended sooner
            if (errno == EINTR)
                continue;
            // A failure part-way, or one that is not a refusal, may be either side's: the reads and
            // writes below go on from where it stopped and tell which, should it fail again.
            if (moved == 0 && kernelCopyRefused(errno))
                context.kernelCopyRefused(srcDev, dstDev);
            break;
        }
        if (moved == length)
            return 0;
    }
    return readWriteLoop(in, out, length, moved, writing);
}

// Whether a file's allocated size is clearly below its length, so that it has holes worth keeping.
// Small files never qualify, so that the common case pays nothing for the question.
bool hasHoles(const struct stat& st) {
    constexpr off_t kSlack = 64 * 1024;
    return st.st_size > kSlack && static_cast<off_t>(st.st_blocks) * 512 < st.st_size - kSlack;
}

// The data regions of a file of size bytes, each where it is in the file, and the holes between and
// after them left as holes (the length is set at the end).
int copySparse(int in, int out, off_t size, dev_t srcDev, dev_t dstDev, CopyContext& context, off_t& copied,
               bool& writing) {
    off_t end = size; // where the file's data ends: sooner when it shrank meanwhile
    for (off_t offset = 0; offset < size;) {
        const off_t data = ::lseek(in, offset, SEEK_DATA);
        if (data < 0 && errno != ENXIO)
            return errno;
        if (data < 0 || data >= size)
            break; // a hole to the end
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole < 0 || ::lseek(in, data, SEEK_SET) < 0)
            return errno;
        hole = std::min(hole, size);
        if (::lseek(out, data, SEEK_SET) < 0) {
            writing = true;
            return errno;
        }
        off_t moved = 0;
        if (const int error = copyRun(in, out, hole - data, srcDev, dstDev, context, moved, writing))
            return error;
        if (moved < hole - data) {
            end = data + moved;
            break;
        }
        offset = hole;
    }
    struct stat now;
    if (::fstat(in, &now) != 0)
        return errno;
    copied = std::min({end, size, now.st_size});
    if (::ftruncate(out, copied) == 0)
        return 0;
    writing = true;
    return errno;
}

// The data of a file whose stat is st: a shared-extent clone where the volume offers one, else the
// data regions of a file with holes, else an in-kernel copy of exactly its size, else reads and
// writes. Both descriptors are at offset 0. copied tells how far it got: less than the size when the
// file ended sooner; writing, whether a failure was on the copy's side.
int copyData(int in, int out, const struct stat& st, dev_t dstDev, CopyContext& context, off_t& copied,
             bool& writing) {
    const off_t size = st.st_size;
    const dev_t srcDev = st.st_dev;
    copied = 0;
    if (size == 0) // empty, or a pseudo-file whose size the kernel does not know: plain reads settle both
        return readWriteLoop(in, out, -1, copied, writing);
    if (context.cloneMayWork(srcDev, dstDev)) {
        const int cloneError = cloneFile(in, out);
        if (cloneError == 0) {
            // The clone takes the file as it is now, which may be more than size: cut to what it was.
            struct stat cloned;
            writing = true; // only the copy is asked from here on
            if (::fstat(out, &cloned) != 0)
                return errno;
            copied = cloned.st_size;
            if (copied > size) {
                if (::ftruncate(out, size) != 0)
                    return errno;
                copied = size;
            }
            return 0;
        }
        if (cloneRefused(cloneError))
            context.cloneRefused(srcDev, dstDev);
    }
    if (hasHoles(st))
        return copySparse(in, out, size, srcDev, dstDev, context, copied, writing);
    return copyRun(in, out, size, srcDev, dstDev, context, copied, writing);
}

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";

} // namespace

bool copiedAttribute(const char* name, bool folder) {
    return std::strncmp(name, "user.", 5) == 0 || std::strcmp(name, kAccessAcl) == 0 ||
           (folder && std::strcmp(name, kDefaultAcl) == 0);
}

namespace {

// The bits an access ACL (in the kernel's form: a version, then tag, permissions and id per entry)
// grants the owning group: its group entry, limited by its mask; none when it cannot be read.
mode_t groupBitsOfAcl(const std::vector<char>& acl, std::size_t size) {
    constexpr std::uint16_t kGroupObj = 0x04;
    constexpr std::uint16_t kMask = 0x10;
    constexpr std::size_t kHeader = 4;
    constexpr std::size_t kEntry = 8;
    if (size < kHeader || (size - kHeader) % kEntry != 0)
        return 0;
    mode_t group = 0;
    mode_t mask = 07;
    bool found = false;
    for (std::size_t at = kHeader; at < size; at += kEntry) {
        std::uint16_t tag;
        std::uint16_t perm;
        std::memcpy(&tag, acl.data() + at, 2);
        std::memcpy(&perm, acl.data() + at + 2, 2);
        tag = le16toh(tag);
        perm = le16toh(perm) & 07;
        if (tag == kGroupObj) {
            group = perm;
            found = true;
        } else if (tag == kMask)
            mask = perm;
    }
    return found ? (group & mask) << 3 : 0;
}

} // namespace

int copyAttributes(int in, int out, mode_t bits, bool folder, bool& lost) {
    char small[1024];
    std::vector<char> large;
    char* names = small;
    ssize_t length = ::flistxattr(in, small, sizeof small);
    while (length < 0 && errno == ERANGE) { // a long list: asked for its size, which may grow meanwhile
        const ssize_t needed = ::flistxattr(in, nullptr, 0);
        if (needed < 0)
            break;
        large.resize(static_cast<std::size_t>(needed) + 256);
        names = large.data();
        length = ::flistxattr(in, names, large.size());
    }
    lost = false;
    if (length <= 0)
        return 0; // none, or a volume that holds none
    std::vector<char> value;
    for (const char* name = names; name < names + length; name += std::strlen(name) + 1) {
        if (!copiedAttribute(name, folder))
            continue;
        value.resize(XATTR_SIZE_MAX);
        const ssize_t size = ::fgetxattr(in, name, value.data(), value.size());
        if (size < 0)
            continue; // removed meanwhile
        if (::fsetxattr(out, name, value.data(), static_cast<std::size_t>(size), 0) == 0)
            continue;
        lost = true;
        // Without its ACL the copy has the mode alone, whose group bits are the ACL's mask: the
        // group gets what its own entry grants instead, never more than the original gave it.
        if (std::strcmp(name, kAccessAcl) == 0) {
            const mode_t group = groupBitsOfAcl(value, static_cast<std::size_t>(size));
            if ((bits & S_IRWXG) != group && ::fchmod(out, (bits & ~S_IRWXG) | group) != 0)
                return errno;
        }
    }
    return 0;
}

int copyLinkAt(int srcDirFd, const char* srcName, const struct stat& st, int dstDirFd, const char* dstName,
               bool* writing) {
    if (writing)
        *writing = false;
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
    int error = 0;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // A volume that cannot give a link times of its own (sshfs sets those of its target, or fails
    // where the target is not there) keeps the link all the same, with the times it gave it.
    if (::symlinkat(target.c_str(), dstDirFd, dstName) != 0)
        error = errno;
    else
        ::utimensat(dstDirFd, dstName, times, AT_SYMLINK_NOFOLLOW);
    if (writing)
        *writing = error != 0; // from the link's target on, only the copy is written
    return error;
}

void CopyContext::learnCreationMask() {
    // umask(2) cannot be read without setting it, which other threads would see: the kernel's
    // status file tells it instead.
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char text[4096];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return;
    text[n] = '\0';
    const char* line = std::strstr(text, "\nUmask:");
    if (!line)
        return;
    char* end = nullptr;
    const unsigned long mask = std::strtoul(line + 7, &end, 8);
    if (end == line + 7 || mask > 0777)
        return;
    m_mask = static_cast<mode_t>(mask);
    m_maskKnown = true;
}

int copyOpenFile(int in, struct stat& st, int dstDirFd, const char* dstName, dev_t dstDev, bool plainFolder,
                 CopyContext& context, bool* writing) {
    const mode_t bits = st.st_mode & kKeptModeBits;
    const bool bitsAtCreation = plainFolder && context.creationKeeps(bits);
    int out;
    do
        out = ::openat(dstDirFd, dstName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       bitsAtCreation ? bits : S_IRUSR | S_IWUSR);
    while (out < 0 && errno == EINTR);
    if (out < 0) {
        if (writing)
            *writing = true;
        return errno;
    }
    off_t copied = 0;
    bool onCopySide = false;
    int error = copyData(in, out, st, dstDev, context, copied, onCopySide);
    if (error == 0 && st.st_size > 0 && copied != st.st_size) {
        // The file shrank since it was opened: what was copied is the file only if that is all of
        // it now, and then it carries the date of that state.
        if (::fstat(in, &st) != 0)
            error = errno;
        else if (st.st_size != copied || !S_ISREG(st.st_mode))
            error = EAGAIN;
    }
    if (error == 0) {
        onCopySide = true; // from here on only the copy is written
        if ((!bitsAtCreation || (st.st_mode & kKeptModeBits) != bits) &&
            ::fchmod(out, st.st_mode & kKeptModeBits) != 0)
            error = errno;
        bool lost = false;
        if (error == 0)
            error = copyAttributes(in, out, st.st_mode & kKeptModeBits, false, lost);
        if (lost)
            context.attributesNotTaken();
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (error == 0 && ::futimens(out, times) != 0)
        error = errno;
    if (::close(out) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error != 0)
        ::unlinkat(dstDirFd, dstName, 0);
    if (writing)
        *writing = error != 0 && onCopySide;
    return error;
}

int copyEntryAt(int srcDirFd, const char* srcName, int dstDirFd, const char* dstName) {
    // Stat first so that devices and fifos are never opened.
    struct stat st;
    if (::fstatat(srcDirFd, srcName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISLNK(st.st_mode))
        return copyLinkAt(srcDirFd, srcName, st, dstDirFd, dstName);
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    if (!S_ISREG(st.st_mode))
        return EOPNOTSUPP;
    bool tryNoAtime = true;
    const int in = openNoAtime(srcDirFd, srcName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, tryNoAtime);
    if (in < 0)
        return errno;
    int error = ::fstat(in, &st) != 0 ? errno : 0;
    if (error == 0 && !S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : EOPNOTSUPP; // replaced since the stat
    CopyContext context;
    if (error == 0)
        error = copyOpenFile(in, st, dstDirFd, dstName, 0, false, context);
    ::close(in);
    return error;
}

std::error_code copyEntry(const std::filesystem::path& source, const std::filesystem::path& destination) {
    const int error = copyEntryAt(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str());
    return error ? std::error_code(error, std::generic_category()) : std::error_code();
}

} // namespace stashwell
