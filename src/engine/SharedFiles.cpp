#include "engine/SharedFiles.h"

#include "engine/FileCopy.h"
#include "engine/TreeCopy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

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

// Whether the source and the reference carry the same attributes of those a copy takes along:
// mostly neither has any, which two listings tell.
bool sameAttributes(int in, int reference, std::vector<char>& sourceNames, std::vector<char>& referenceNames) {
    if (!listAttributes(in, sourceNames) || !listAttributes(reference, referenceNames))
        return false;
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

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

FolderFd SharedFiles::openRoot(const std::filesystem::path& reference, const FolderFd& destination,
                               std::int64_t granularity) {
    m_granularity = granularity;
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

bool SharedFiles::linkFrom(const FolderFd& reference, const std::string& name, int in, const struct stat& st,
                           int dstDirFd, const char* dstName) {
    if (!reference.valid() || dstDirFd < 0)
        return false;
    const int refDirFd = reference.get();
    // Looked at before it is opened: a fifo or a device put there is never opened.
    struct stat named;
    if (::fstatat(refDirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameAsCopy(st, named))
        return false;
    const int ref = openNoAtime(refDirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, m_tryNoAtime);
    if (ref < 0)
        return false;
    struct stat opened;
    bool linked = ::fstat(ref, &opened) == 0 && sameFile(opened, named) && sameAsCopy(st, opened) &&
                  sameAttributes(in, ref, m_sourceAttributes, m_referenceAttributes) &&
                  ::linkat(refDirFd, name.c_str(), dstDirFd, dstName, 0) == 0;
    if (linked) {
        // The name linked must still be the file checked, as it was: one swapped or changed
        // meanwhile is unlinked again and copied.
        struct stat made;
        struct stat now;
        const bool same = ::fstatat(dstDirFd, dstName, &made, AT_SYMLINK_NOFOLLOW) == 0 &&
                          sameFile(made, opened) && ::fstat(ref, &now) == 0 && sameAsCopy(st, now);
        if (!same) {
            ::unlinkat(dstDirFd, dstName, 0);
            linked = false;
        }
    }
    ::close(ref);
    if (linked)
        ++m_linked;
    return linked;
}
