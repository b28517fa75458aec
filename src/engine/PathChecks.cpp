/*
 * Answers questions about paths in two ways. pathExists, isFolder, isSameOrInside and
 * foldersOverlap ask the file system and follow links, so their answers hold only for the moment
 * of the call. relativePathInside works on the spelling and asks the file system only for root's
 * resolved name.
 */
#include "engine/PathChecks.h"

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace stashwell {

namespace {
// The real path of path, or of the nearest folder on its way up that exists.
std::optional<std::filesystem::path> realPathOfNearest(std::filesystem::path path) {
    char buffer[PATH_MAX];
    while (!::realpath(path.c_str(), buffer)) {
        // A relative path shrinks to empty and an absolute one to "/", its own parent, so the
        // climb ends. With only /data present, /data/new/x gives /data; a relative "new" that does
        // not exist gives nothing.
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
        // A folder that cannot be examined does not end the search; the climb goes on to its
        // parent.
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
    // The character after the prefix must be a slash, otherwise /data/ab would count as inside
    // /data/a. "/" needs its own case, as its slash is already part of the prefix.
    return in.compare(0, out.size(), out) == 0 &&
           (in.size() == out.size() || out == "/" || in[out.size()] == '/');
}

bool foldersOverlap(const std::filesystem::path& a, const std::filesystem::path& b) {
    // Only the inner path may be missing, so both orders are asked: with /data/new not made yet as
    // a and /data as b, the first call climbs to /data and answers true.
    return liesInside(a, b) || liesInside(b, a);
}

std::optional<std::string> relativePathInside(const std::string& path, const std::filesystem::path& root) {
    if (path.empty() || path.find('\0') != std::string::npos)
        return std::nullopt;
    const auto plainNames = [](const std::filesystem::path& relative) -> std::optional<std::string> {
        std::string joined;
        for (const std::filesystem::path& part : relative) {
            const std::string name = part.string();
            if (name.empty() || name == ".")
                continue;
            if (name == ".." || name == "/")
                return std::nullopt;
            joined += (joined.empty() ? "" : "/") + name;
        }
        // Root itself arrives as ".", which is skipped above and leaves nothing joined.
        if (joined.empty())
            return std::nullopt;
        return joined;
    };
    const std::filesystem::path given(path);
    if (!given.is_absolute())
        return plainNames(given);
    // An absolute path is taken apart before anything is resolved, so a ".." cannot climb out.
    for (const std::filesystem::path& part : given)
        if (part == "..")
            return std::nullopt;
    std::vector<std::filesystem::path> roots{root.lexically_normal()};
    char buffer[PATH_MAX];
    if (::realpath(root.c_str(), buffer))
        roots.emplace_back(buffer);
    const std::filesystem::path normal = given.lexically_normal();
    for (const std::filesystem::path& candidate : roots) {
        // Against /data, /data/a/b gives "a/b", while /etc gives "../etc" and the next spelling of
        // root is tried. A relative candidate gives an empty result, since normal is absolute
        // here.
        const std::filesystem::path relative = normal.lexically_relative(candidate);
        if (!relative.empty() && *relative.begin() != "..")
            return plainNames(relative);
    }
    return std::nullopt;
}

} // namespace stashwell
