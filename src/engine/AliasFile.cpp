/*
 * Tells a file by its first 16 bytes, cheapest check first: type and size from a stat, then an
 * open, then a read at offset 0 that leaves the descriptor's own offset alone. A failed open or
 * read stays distinct from a plain no only in the optional result; the bool tests fold it into
 * false. The removal walks the tree depth first on an explicit stack, clearing each folder before
 * entering the sub-folders found there.
 */
#include "engine/AliasFile.h"

#include "engine/FolderFd.h"
#include "engine/FolderStack.h"
#include "engine/SystemCalls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace stashwell {

namespace {

// Holds zero bytes, so it is compared with memcmp over its full size; a string comparison would
// stop after four letters.
constexpr char kSignature[kAliasSignatureSize] = {'b', 'o', 'o', 'k', 0, 0, 0, 0,
                                                  'm', 'a', 'r', 'k', 0, 0, 0, 0};

// 1: the signature, 0: other bytes or fewer, -1: the read failed.
int readSignature(int fd) {
    char head[sizeof kSignature];
    ssize_t n;
    do
        n = ::pread(fd, head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    // A short read, as from a file truncated since its stat, gives 0 without the comparison, so
    // unset bytes of head are never looked at.
    return n == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kSignature, sizeof head) == 0;
}

bool startsWithSignature(int fd) {
    return readSignature(fd) == 1;
}

// O_NONBLOCK keeps a fifo that took the file's place since the stat from stalling the walk, and
// pread, which a fifo refuses, never waits on one nor takes its writer's bytes.
constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK;

} // namespace

bool mayBeAliasFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(sizeof kSignature);
}

bool isAliasSignature(const char* head) {
    return std::memcmp(head, kSignature, sizeof kSignature) == 0;
}

bool hasAliasSignature(int fd, const struct stat& st) {
    return mayBeAliasFile(st) && startsWithSignature(fd);
}

std::optional<bool> readAliasSignatureAt(int dirFd, const char* name, const struct stat& st,
                                         bool& tryNoAtime) {
    if (!mayBeAliasFile(st))
        return false;
    const int fd = openNoAtime(dirFd, name, kOpenFlags, tryNoAtime);
    if (fd < 0)
        return std::nullopt;
    const int read = readSignature(fd);
    ::close(fd);
    if (read < 0)
        return std::nullopt;
    return read == 1;
}

bool isAliasFileAt(int dirFd, const char* name, const struct stat& st, bool& tryNoAtime) {
    return readAliasSignatureAt(dirFd, name, st, tryNoAtime).value_or(false);
}

bool isAliasFileAt(int dirFd, const char* name) {
    // Stat first so that devices and fifos are never opened by the test.
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !mayBeAliasFile(st))
        return false;
    bool tryNoAtime = true;
    const int fd = openNoAtime(dirFd, name, kOpenFlags, tryNoAtime);
    if (fd < 0)
        return false;
    struct stat opened;
    // The name may have passed to another file between the stat and the open, so type and size are
    // checked again on the descriptor that is read.
    const bool alias = ::fstat(fd, &opened) == 0 && mayBeAliasFile(opened) && startsWithSignature(fd);
    ::close(fd);
    return alias;
}

bool isAliasFile(const std::filesystem::path& path) {
    return isAliasFileAt(AT_FDCWD, path.c_str());
}

namespace {

// One folder on the path being walked; next is the index of the first sub-folder not yet entered,
// where the walk resumes once a child is popped.
struct RemovalFrame {
    FolderFd dir;
    std::vector<std::string> subfolders;
    std::size_t next = 0;
};

} // namespace

std::int64_t removeAliasFilesBelow(const std::filesystem::path& root, const std::atomic<bool>& stop) {
    bool tryNoAtime = true;
    std::vector<char> buffer;
    std::int64_t removed = 0;
    // Removes the folder's alias files and collects its sub-folders.
    const auto clear = [&](RemovalFrame& frame) {
        // The entries are collected before the first unlink, so removals do not disturb the
        // reading of the folder.
        std::vector<FolderEntry> entries;
        frame.dir.readEntries(entries, buffer);
        for (const FolderEntry& entry : entries) {
            struct stat st;
            if (::fstatat(frame.dir.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(st.st_mode))
                frame.subfolders.push_back(entry.name);
            else if (isAliasFileAt(frame.dir.get(), entry.name.c_str(), st, tryNoAtime) &&
                     ::unlinkat(frame.dir.get(), entry.name.c_str(), 0) == 0)
                ++removed;
        }
    };
    RemovalFrame top;
    top.dir = FolderFd::openPath(root, tryNoAtime);
    if (!top.dir.valid())
        return 0;
    clear(top);
    FolderStack<RemovalFrame, &RemovalFrame::dir> stack;
    stack.push(std::move(top));
    // stop is read between folders only: a folder being cleared is finished, and the count so far
    // is returned.
    while (!stack.empty() && !stop) {
        RemovalFrame& frame = stack.top();
        if (frame.next == frame.subfolders.size() || !frame.dir.valid()) {
            stack.pop();
            continue;
        }
        RemovalFrame child;
        // next moves on before the open is checked, so a sub-folder that cannot be opened is
        // skipped, not tried forever.
        child.dir =
            FolderFd::openAt(frame.dir.get(), frame.subfolders[frame.next++].c_str(), false, tryNoAtime);
        if (!child.dir.valid())
            continue;
        clear(child);
        stack.push(std::move(child));
    }
    return removed;
}

} // namespace stashwell
