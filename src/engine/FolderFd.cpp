/*
 * Owns one folder descriptor, with -1 for none, and closes it on reset, move assignment or
 * destruction. Folders are opened by name or path, and the listing methods all draw on one chunked
 * read that advances the descriptor's position, so a second listing continues where the first
 * ended. Parking swaps the descriptor for the folder's device and inode, which unparking checks
 * after reopening through the child.
 */
#include "engine/FolderFd.h"

#include "engine/SystemCalls.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stashwell {

FolderFd::FolderFd(FolderFd&& other) noexcept
    : m_fd(other.m_fd), m_parked(other.m_parked), m_dev(other.m_dev), m_ino(other.m_ino) {
    // The source gives up the descriptor, or its destructor would close the one now owned here.
    other.m_fd = -1;
    other.m_parked = false;
}

FolderFd& FolderFd::operator=(FolderFd&& other) noexcept {
    // On self-assignment, reset would close the very descriptor about to be taken over.
    if (this != &other) {
        reset();
        m_fd = other.m_fd;
        m_parked = other.m_parked;
        m_dev = other.m_dev;
        m_ino = other.m_ino;
        other.m_fd = -1;
        other.m_parked = false;
    }
    return *this;
}

FolderFd::~FolderFd() {
    reset();
}

void FolderFd::reset() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_parked = false;
}

FolderFd FolderFd::openAt(int dirFd, const char* name, bool followLink, bool& tryNoAtime) {
    // An invalid FolderFd passes -1 and is refused here, while AT_FDCWD, negative too, must get
    // through.
    if (dirFd < 0 && dirFd != AT_FDCWD) {
        errno = EBADF;
        return FolderFd();
    }
    const int flags = O_RDONLY | O_DIRECTORY | (followLink ? 0 : O_NOFOLLOW);
    return FolderFd(openNoAtime(dirFd, name, flags, tryNoAtime));
}

FolderFd FolderFd::openPath(const std::filesystem::path& path, bool& tryNoAtime) {
    if (path.empty()) {
        errno = ENOENT;
        return FolderFd();
    }
    FolderFd whole = openAt(AT_FDCWD, path.c_str(), true, tryNoAtime);
    // Any other failure is final; only an overlong path is worth retrying in pieces.
    if (whole.valid() || errno != ENAMETOOLONG)
        return whole;
    // Too long for one lookup: walk it a component at a time, as the kernel would.
    FolderFd current = openAt(AT_FDCWD, path.is_absolute() ? "/" : ".", true, tryNoAtime);
    for (const std::filesystem::path& component : path.relative_path()) {
        if (!current.valid())
            break;
        if (component.empty() || component == ".")
            continue;
        // The new folder is opened before the assignment closes the old one, so each lookup has an
        // open base. Links are followed and ".." is left to the kernel.
        current = openAt(current.get(), component.c_str(), true, tryNoAtime);
    }
    return current;
}

ssize_t FolderFd::readChunk(std::vector<char>& buffer) const {
    if (buffer.size() < 32 * 1024)
        buffer.resize(32 * 1024);
    // Bytes filled, 0 at the end of the listing, negative on failure; a call interrupted by a
    // signal is repeated.
    ssize_t n;
    do
        n = ::getdents64(m_fd, buffer.data(), buffer.size());
    while (n < 0 && errno == EINTR);
    return n;
}

std::vector<FolderEntry> FolderFd::readEntries() const {
    std::vector<FolderEntry> entries;
    std::vector<char> buffer;
    readEntries(entries, buffer);
    return entries;
}

bool FolderFd::readEntries(std::vector<FolderEntry>& entries, std::vector<char>& buffer) const {
    entries.clear();
    return forEachEntry(buffer, [&entries](const char* name, unsigned char type) {
        // The name is copied, since it points into buffer, which the next chunk overwrites.
        entries.push_back(FolderEntry{name, type});
        return true;
    });
}

bool FolderFd::readSortedNames(std::vector<std::string>& names, std::vector<char>& buffer) const {
    names.clear();
    const bool complete = forEachEntry(buffer, [&names](const char* name, unsigned char) {
        names.emplace_back(name);
        return true;
    });
    // Sorted even after a failed listing, so a partial result can still be searched.
    std::sort(names.begin(), names.end());
    return complete;
}

bool FolderFd::parkBehind(const FolderFd& child) {
    if (m_fd < 0 || !child.valid())
        return false;
    struct stat self;
    struct stat childParent;
    if (::fstat(m_fd, &self) != 0 || ::fstatat(child.get(), "..", &childParent, 0) != 0)
        return false;
    if (self.st_dev != childParent.st_dev || self.st_ino != childParent.st_ino)
        return false; // child was reached through a link: its ".." leads elsewhere
    // Recorded before closing: these two numbers are all that identifies the folder while it is
    // parked.
    m_dev = self.st_dev;
    m_ino = self.st_ino;
    ::close(m_fd);
    m_fd = -1;
    m_parked = true;
    return true;
}

bool FolderFd::unparkFrom(const FolderFd& child) {
    // A folder that was not parked just reports whether it is open.
    if (!m_parked)
        return m_fd >= 0;
    // Cleared before the attempt, so a failure is final: later calls find no descriptor and return
    // false.
    m_parked = false;
    bool tryNoAtime = true;
    FolderFd reopened = openAt(child.get(), "..", false, tryNoAtime);
    struct stat st;
    if (!reopened.valid() || ::fstat(reopened.get(), &st) != 0 || st.st_dev != m_dev || st.st_ino != m_ino)
        return false; // moved away meanwhile: the rest of this folder is left alone
    // Ownership moves by hand; left in reopened, the descriptor would be closed on return.
    m_fd = reopened.m_fd;
    reopened.m_fd = -1;
    return true;
}

} // namespace stashwell
