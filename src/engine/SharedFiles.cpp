#include "engine/SharedFiles.h"

#include "engine/FileCopy.h"
#include "engine/FolderStack.h"
#include "engine/SystemCalls.h"
#include "engine/TreeCopy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string_view>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace stashwell {

namespace {

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The names of fd's extended attributes into names (its size is what they take); false when they
// cannot be listed. A volume without attributes has none.
bool listAttributes(int fd, std::vector<char>& names) {
    if (names.size() < 1024)
        names.resize(1024);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t length = ::flistxattr(fd, names.data(), names.size());
        if (length >= 0) {
            names.resize(static_cast<std::size_t>(length));
            return true;
        }
        if (errno == ENOTSUP) {
            names.clear();
            return true;
        }
        if (errno != ERANGE)
            return false;
        const ssize_t needed = ::flistxattr(fd, nullptr, 0);
        if (needed < 0)
            return false;
        names.resize(static_cast<std::size_t>(needed) + 256); // it may grow meanwhile
    }
    return false;
}

bool hasCopiedAttribute(const std::vector<char>& names) {
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1)
        if (copiedAttribute(names.data() + at, false))
            return true;
    return false;
}

// The attributes a copy takes along, with their values, sorted by name; false when one of them
// cannot be read.
bool copiedAttributes(int fd, const std::vector<char>& names, Attributes& out) {
    out.clear();
    std::string value;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        if (!copiedAttribute(name, false))
            continue;
        value.resize(XATTR_SIZE_MAX);
        const ssize_t size = ::fgetxattr(fd, name, value.data(), value.size());
        if (size < 0)
            return false;
        value.resize(static_cast<std::size_t>(size));
        out.emplace_back(name, value);
    }
    std::sort(out.begin(), out.end());
    return true;
}

// Whether the source and the reference, whose attribute names are listed, carry the same
// attributes of those a copy takes along.
bool sameAttributes(int in, int reference, const std::vector<char>& sourceNames,
                    const std::vector<char>& referenceNames) {
    const bool sourceHas = hasCopiedAttribute(sourceNames);
    const bool referenceHas = hasCopiedAttribute(referenceNames);
    if (!sourceHas || !referenceHas)
        return sourceHas == referenceHas;
    Attributes sourceAttributes;
    Attributes referenceAttributes;
    return copiedAttributes(in, sourceNames, sourceAttributes) &&
           copiedAttributes(reference, referenceNames, referenceAttributes) &&
           sourceAttributes == referenceAttributes;
}

bool before(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The newest change time a file may have to count as unchanged since a reference that started then.
struct timespec unchangedBefore(std::chrono::system_clock::time_point referenceStarted) {
    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                (referenceStarted - kChangeTimeMargin).time_since_epoch())
                                .count();
    constexpr std::int64_t kSecond = 1000000000;
    // Cut towards minus infinity, so that the nanoseconds stay in their range.
    const std::int64_t seconds = ns >= 0 ? ns / kSecond : -((-ns + kSecond - 1) / kSecond);
    struct timespec limit {};
    limit.tv_sec = static_cast<time_t>(seconds);
    limit.tv_nsec = static_cast<long>(ns - seconds * kSecond);
    return limit;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the metadata of the source (its bits, owner, attributes, ACL) has not changed since the
// reference's file last changed, which is after its copy was made: any change sets a file's change
// time. Strictly earlier, as two changes within one tick of the clock get the same time.
bool changedBefore(const struct stat& source, const struct stat& reference) {
    return before(source.st_ctim, reference.st_ctim);
}

} // namespace

FolderFd SharedFiles::openRoot(const std::filesystem::path& reference, const FolderFd& destination,
                               std::int64_t granularity,
                               std::chrono::system_clock::time_point referenceStarted) {
    m_granularity = granularity;
    m_unchangedBefore = unchangedBefore(referenceStarted);
    m_owner = ::geteuid();
    m_group = ::getegid();
    struct stat st;
    if (reference.empty() || !destination.valid() || ::fstat(destination.get(), &st) != 0)
        return FolderFd();
    if (st.st_mode & S_ISGID)
        m_group = st.st_gid;
    return FolderFd::openPath(reference, m_tryNoAtime);
}

FolderFd SharedFiles::openFolder(const FolderFd& parent, const std::string& name) {
    if (!parent.valid())
        return FolderFd();
    return FolderFd::openAt(parent.get(), name.c_str(), false, m_tryNoAtime);
}

// The file as a copy would make it: the source's size, time and bits; the owner and group of
// whoever copies (a copy keeps neither of the source's), and no set-id bits, which a copy drops.
bool SharedFiles::sameAsCopy(const struct stat& source, const struct stat& reference) const {
    constexpr mode_t kBits = S_IRWXU | S_IRWXG | S_IRWXO;
    return S_ISREG(reference.st_mode) && reference.st_size == source.st_size &&
           (reference.st_mode & 07777) == (source.st_mode & kBits) && reference.st_uid == m_owner &&
           reference.st_gid == m_group && sameTimeAt(reference.st_mtim, source.st_mtim, m_granularity);
}

bool SharedFiles::linkFrom(int refDirFd, int srcDirFd, const std::string& name, int dstDirFd,
                           const char* dstName, std::uint64_t& size) {
    if (refDirFd < 0 || dstDirFd < 0)
        return false;
    // A file with other names is left to the copy, which keeps its names together.
    // So is one written since the reference started, whatever time it shows.
    struct stat st;
    if (::fstatat(srcDirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_nlink != 1 || !before(st.st_ctim, m_unchangedBefore))
        return false;
    // The reference's file is held by a descriptor that opens nothing (a fifo or a device put there
    // never sees an open), so that what is checked is what is linked.
    const int held = ::openat(refDirFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0)
        return false;
    struct stat named;
    bool linked = ::fstat(held, &named) == 0 && sameAsCopy(st, named) &&
                  // Mostly nothing is read: a source whose metadata is older than the reference's file
                  // had the attributes it has now when that file was copied from it.
                  (changedBefore(st, named) || sameAttributesAt(srcDirFd, refDirFd, name, named)) &&
                  linkHeld(held, refDirFd, name, named, dstDirFd, dstName);
    if (linked) {
        // Changed meanwhile: unlinked again, and copied.
        struct stat now;
        if (::fstat(held, &now) != 0 || !sameAsCopy(st, now)) {
            ::unlinkat(dstDirFd, dstName, 0);
            linked = false;
        }
    }
    ::close(held);
    if (!linked)
        return false;
    size = static_cast<std::uint64_t>(st.st_size);
    ++m_linked;
    return true;
}

// The descriptor itself is linked where the kernel lets this process do so; elsewhere the name,
// which must then still be the file held.
bool SharedFiles::linkHeld(int held, int refDirFd, const std::string& name, const struct stat& named,
                           int dstDirFd, const char* dstName) {
    if (m_linkDescriptors) {
        const int error = linkDescriptor(held, dstDirFd, dstName);
        if (error == 0)
            return true;
        if (error != ENOENT && error != EPERM)
            return false;
        m_linkDescriptors = false; // not for this process: by name from now on
    }
    if (hardLink(refDirFd, name.c_str(), dstDirFd, dstName) != 0)
        return false;
    struct stat made;
    if (::fstatat(dstDirFd, dstName, &made, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(made, named))
        return true;
    ::unlinkat(dstDirFd, dstName, 0);
    return false;
}

bool SharedFiles::sameAttributesAt(int srcDirFd, int refDirFd, const std::string& name,
                                   const struct stat& named) {
    const int in = openNoAtime(srcDirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, m_tryNoAtime);
    if (in < 0)
        return false;
    const int ref = openNoAtime(refDirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, m_tryNoAtime);
    struct stat opened;
    const bool same = ref >= 0 && ::fstat(ref, &opened) == 0 && sameFile(opened, named) &&
                      listAttributes(in, m_sourceAttributes) && listAttributes(ref, m_referenceAttributes) &&
                      sameAttributes(in, ref, m_sourceAttributes, m_referenceAttributes);
    if (ref >= 0)
        ::close(ref);
    ::close(in);
    return same;
}

namespace {
struct MeasuredFolder {
    FolderFd dir;
    std::vector<std::string> subfolders;
    std::size_t next = 0;
};

// A source folder and its counterpart in the reference, walked side by side.
struct ComparedFolder {
    FolderFd dir;
    FolderFd ref;
    std::vector<std::string> subfolders;
    std::size_t next = 0;
};
} // namespace

void BlocksOnlyIn::count(const struct stat& st) {
    // The unit of st_blocks is 512 bytes on Linux, whatever the volume's block size.
    const std::uint64_t bytes = st.st_blocks > 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
    if (S_ISDIR(st.st_mode) || st.st_nlink <= 1) {
        m_bytes += bytes;
        return;
    }
    // Freed only once its last name goes: when every one of its names has been met here.
    if (++m_namesMet[{st.st_dev, st.st_ino}] == st.st_nlink)
        m_bytes += bytes;
}

bool BlocksOnlyIn::add(const std::filesystem::path& folder, const std::atomic<bool>& stop) {
    bool tryNoAtime = true;
    std::vector<char> buffer;
    dev_t volume = 0;
    FolderStack<MeasuredFolder, &MeasuredFolder::dir> stack;
    // Counts a folder and lists its entries: its other items counted at once, its sub-folders kept
    // for later.
    const auto enter = [&](FolderFd dir) {
        MeasuredFolder frame;
        frame.dir = std::move(dir);
        const int fd = frame.dir.get();
        struct stat own;
        if (::fstat(fd, &own) != 0 || own.st_dev != volume)
            return;
        count(own);
        frame.dir.forEachEntry(buffer, [&](const char* name, unsigned char type) {
            if (type == DT_DIR) {
                frame.subfolders.emplace_back(name);
                return true;
            }
            struct stat st;
            if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != volume)
                return true;
            if (S_ISDIR(st.st_mode))
                frame.subfolders.emplace_back(name);
            else
                count(st);
            return true;
        });
        stack.push(std::move(frame));
    };
    FolderFd root = FolderFd::openPath(folder, tryNoAtime);
    struct stat rootStat;
    if (!root.valid() || ::fstat(root.get(), &rootStat) != 0)
        return false;
    volume = rootStat.st_dev;
    enter(std::move(root));
    while (!stack.empty()) {
        if (stop)
            return false;
        MeasuredFolder& top = stack.top();
        if (top.next == top.subfolders.size() || !top.dir.valid()) {
            stack.pop();
            continue;
        }
        const std::string& name = top.subfolders[top.next++];
        FolderFd child = FolderFd::openAt(top.dir.get(), name.c_str(), false, tryNoAtime);
        if (child.valid())
            enter(std::move(child));
    }
    return true;
}

std::optional<std::uint64_t> bytesOnlyIn(const std::filesystem::path& folder, const std::atomic<bool>& stop) {
    BlocksOnlyIn blocks;
    if (!blocks.add(folder, stop))
        return std::nullopt;
    return blocks.bytes();
}

std::uint64_t blocksSharedWith(const std::filesystem::path& source, const std::filesystem::path& reference,
                               std::chrono::system_clock::time_point referenceStarted,
                               std::uint64_t blockSize, std::int64_t granularity,
                               const std::atomic<bool>& stop) {
    constexpr mode_t kBits = S_IRWXU | S_IRWXG | S_IRWXO;
    const struct timespec limit = unchangedBefore(referenceStarted);
    bool tryNoAtime = true;
    std::vector<char> buffer;
    std::uint64_t blocks = 0;
    FolderStack<ComparedFolder, &ComparedFolder::dir, &ComparedFolder::ref> stack;
    const auto enter = [&](FolderFd dir, FolderFd ref) {
        ComparedFolder frame;
        frame.dir = std::move(dir);
        frame.ref = std::move(ref);
        const int fd = frame.dir.get();
        const int refFd = frame.ref.get();
        frame.dir.forEachEntry(buffer, [&](const char* name, unsigned char type) {
            if (type == DT_DIR) {
                frame.subfolders.emplace_back(name);
                return true;
            }
            struct stat st;
            struct stat there;
            if ((type != DT_REG && type != DT_UNKNOWN) || refFd < 0 ||
                ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return true;
            if (S_ISDIR(st.st_mode))
                frame.subfolders.emplace_back(name);
            // What the copy would link: a file of one name not changed since the reference started,
            // the reference's alike in size, time and bits.
            if (S_ISREG(st.st_mode) && st.st_nlink == 1 && before(st.st_ctim, limit) &&
                ::fstatat(refFd, name, &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(there.st_mode) &&
                there.st_size == st.st_size && (there.st_mode & kBits) == (st.st_mode & kBits) &&
                sameTimeAt(there.st_mtim, st.st_mtim, granularity) && st.st_size > 0 && blockSize > 0)
                blocks += (static_cast<std::uint64_t>(st.st_size) + blockSize - 1) / blockSize * blockSize;
            return true;
        });
        stack.push(std::move(frame));
    };
    FolderFd root = FolderFd::openPath(source, tryNoAtime);
    FolderFd refRoot = FolderFd::openPath(reference, tryNoAtime);
    if (!root.valid() || !refRoot.valid())
        return 0;
    enter(std::move(root), std::move(refRoot));
    while (!stack.empty()) {
        if (stop)
            return 0;
        ComparedFolder& top = stack.top();
        if (top.next == top.subfolders.size() || !top.dir.valid() || !top.ref.valid()) {
            stack.pop();
            continue;
        }
        const std::string& name = top.subfolders[top.next++];
        FolderFd child = FolderFd::openAt(top.dir.get(), name.c_str(), false, tryNoAtime);
        FolderFd childRef = FolderFd::openAt(top.ref.get(), name.c_str(), false, tryNoAtime);
        if (child.valid() && childRef.valid())
            enter(std::move(child), std::move(childRef));
    }
    return blocks;
}

} // namespace stashwell
