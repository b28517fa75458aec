#include "engine/AliasFile.h"

#include "engine/FolderFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char kSignature[kAliasSignatureSize] = {'b', 'o', 'o', 'k', 0, 0, 0, 0,
                                                  'm', 'a', 'r', 'k', 0, 0, 0, 0};

bool candidate(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(sizeof kSignature);
}

bool startsWithSignature(int fd) {
    char head[sizeof kSignature];
    ssize_t n;
    do
        n = ::pread(fd, head, sizeof head, 0);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof head) && std::memcmp(head, kSignature, sizeof head) == 0;
}

// O_NONBLOCK keeps a fifo that took the file's place since the stat from stalling the walk, and
// pread, which a fifo refuses, never waits on one nor takes its writer's bytes.
constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK;

} // namespace

bool isAliasSignature(const char* head) {
    return std::memcmp(head, kSignature, sizeof kSignature) == 0;
}

bool hasAliasSignature(int fd, const struct stat& st) {
    return candidate(st) && startsWithSignature(fd);
}

bool isAliasFileAt(int dirFd, const char* name, const struct stat& st, bool& tryNoAtime) {
    if (!candidate(st))
        return false;
    const int fd = openNoAtime(dirFd, name, kOpenFlags, tryNoAtime);
    if (fd < 0)
        return false;
    const bool alias = startsWithSignature(fd);
    ::close(fd);
    return alias;
}

bool isAliasFileAt(int dirFd, const char* name) {
    // Stat first so that devices and fifos are never opened by the test.
    struct stat st;
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !candidate(st))
        return false;
    bool tryNoAtime = true;
    const int fd = openNoAtime(dirFd, name, kOpenFlags, tryNoAtime);
    if (fd < 0)
        return false;
    struct stat opened;
    const bool alias = ::fstat(fd, &opened) == 0 && candidate(opened) && startsWithSignature(fd);
    ::close(fd);
    return alias;
}

bool isAliasFile(const std::filesystem::path& path) {
    return isAliasFileAt(AT_FDCWD, path.c_str());
}
