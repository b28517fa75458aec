#include "engine/PathChecks.h"

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace stashwell {

namespace {
// The real path of path, or of the nearest folder on its way up that exists.
std::optional<std::filesystem::path> realPathOfNearest(std::filesystem::path path) {
    char buffer[PATH_MAX];
    while (!::realpath(path.c_str(), buffer)) {
        if (path.empty() || path == path.parent_path())
            return std::nullopt;
        path = path.parent_path();
    }
    return std::filesystem::path(buffer);
}

// Whether folder is real or one of the folders on its way up, by device and inode.
bool isOnTheWayUp(const struct stat& folder, std::filesystem::path real) {
    for (;;) {
        struct stat st;
        if (::stat(real.c_str(), &st) == 0 && st.st_dev == folder.st_dev && st.st_ino == folder.st_ino)
            return true;
        if (real == real.parent_path())
            return false;
        real = real.parent_path();
    }
}

// Whether inner is outer or lies inside it.
bool liesInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    struct stat st;
    const std::optional<std::filesystem::path> real = realPathOfNearest(inner);
    return real && ::stat(outer.c_str(), &st) == 0 && isOnTheWayUp(st, *real);
}
} // namespace

bool pathExists(const std::filesystem::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool isFolder(const std::filesystem::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isSameOrInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    char innerBuffer[PATH_MAX];
    char outerBuffer[PATH_MAX];
    if (!::realpath(inner.c_str(), innerBuffer) || !::realpath(outer.c_str(), outerBuffer))
        return false;
    const std::string in(innerBuffer);
    const std::string out(outerBuffer);
    return in.compare(0, out.size(), out) == 0 &&
           (in.size() == out.size() || out == "/" || in[out.size()] == '/');
}

bool foldersOverlap(const std::filesystem::path& a, const std::filesystem::path& b) {
    return liesInside(a, b) || liesInside(b, a);
}

} // namespace stashwell
