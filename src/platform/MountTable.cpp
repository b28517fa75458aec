/*
 * Turns the text of /proc/self/mountinfo into Mount records and picks the record a path lies on.
 * read() loads the whole table and hands it to parse(), which cuts each line into fields and
 * undoes the escapes; holding() searches the records its caller passes in. Nothing is kept between
 * calls, so the caller decides how old a table may get.
 */
#include "platform/MountTable.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace stashwell {

namespace {
// The views point into line, and runs of spaces give no empty fields. Splitting comes before
// unescaping, since a "\040" undone earlier would cut a path in two.
std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t end = line.find(' ', at);
        const std::size_t stop = end == std::string_view::npos ? line.size() : end;
        if (stop > at)
            fields.push_back(line.substr(at, stop - at));
        at = stop + 1;
    }
    return fields;
}

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

// Whether path is folder or lies below it.
bool isAtOrBelow(const std::string& path, const std::string& folder) {
    // The general test below would want a second '/' right after the root's own and so refuse
    // "/home".
    if (folder == "/")
        return !path.empty() && path.front() == '/';
    // The '/' after the prefix keeps "/mnt/ab" from counting as below "/mnt/a".
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}
} // namespace

std::string MountTable::unescape(std::string_view field) {
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // "\040" gives 0 << 6 | 4 << 3 | 0 = 32, a space. An incomplete escape is copied as it
        // stands.
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            text += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                      (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// "36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue": an ID,
// its parent's, the device, root and mount point, the mount's options and any number of optional
// fields up to "-", then the type, the source and the file system's options.
std::vector<Mount> MountTable::parse(std::string_view text) {
    std::vector<Mount> mounts;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::vector<std::string_view> fields = fieldsOf(text.substr(at, end - at));
        at = end + 1;
        // Fields 0 to 5 are fixed, so the search starts behind them; in the example above it stops
        // at 7, with the type at 8 and the source at 9.
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-")
            ++dash;
        // Without a "-", dash ends at or past fields.size(), so this also drops such lines.
        if (fields.size() < 6 || dash + 2 >= fields.size())
            continue;
        Mount mount;
        unsigned major = 0, minor = 0;
        const std::string ids(fields[0]), parent(fields[1]), device(fields[2]);
        if (std::sscanf(ids.c_str(), "%d", &mount.id) != 1 ||
            std::sscanf(parent.c_str(), "%d", &mount.parentId) != 1 ||
            std::sscanf(device.c_str(), "%u:%u", &major, &minor) != 2)
            continue;
        mount.major = major;
        mount.minor = minor;
        mount.root = unescape(fields[3]);
        mount.mountPoint = unescape(fields[4]);
        mount.fileSystem = unescape(fields[dash + 1]);
        mount.source = unescape(fields[dash + 2]);
        if (mount.mountPoint.empty() || mount.mountPoint.front() != '/')
            continue;
        mounts.push_back(std::move(mount));
    }
    return mounts;
}

std::vector<Mount> MountTable::read() {
    std::ifstream file("/proc/self/mountinfo");
    if (!file)
        return {};
    std::ostringstream text;
    text << file.rdbuf();
    return parse(text.str());
}

std::optional<Mount> MountTable::holding(const std::vector<Mount>& mounts, const std::string& path) {
    // For "/mnt/disk/a", a mount at "/mnt/disk" (length 9) beats "/" (length 1). At equal length
    // >= takes the later record, so the table's order must be kept.
    const Mount* best = nullptr;
    for (const Mount& mount : mounts)
        if (isAtOrBelow(path, mount.mountPoint) &&
            (!best || mount.mountPoint.size() >= best->mountPoint.size()))
            best = &mount;
    return best ? std::optional<Mount>(*best) : std::nullopt;
}

} // namespace stashwell
