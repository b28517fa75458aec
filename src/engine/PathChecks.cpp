/*
 * Asks the file system afresh on every call and keeps no state; any failure, such as a parent
 * folder that may not be searched, reads as false.
 */
#include "engine/PathChecks.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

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
    // A shared prefix must end at a slash: /a/bc is not inside /a/b, as 'c' follows. "/" already
    // ends in one, hence its own case.
    return in.compare(0, out.size(), out) == 0 &&
           (in.size() == out.size() || out == "/" || in[out.size()] == '/');
}
