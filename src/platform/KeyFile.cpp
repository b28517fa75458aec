/*
 * Reads small files whole and picks the key=value pairs of one bracketed group out of such text.
 * readKeyFileGroup cuts its content with splitText and trimText, whose results are views into the
 * caller's text, so that text must outlive them; the map it returns owns copies.
 */
#include "platform/KeyFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace stashwell {

namespace {

// /proc files report a size of 0, so they are read to their end; nothing we read is this big.
constexpr std::size_t kMaxFileBytes = 1 << 20;

} // namespace

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        // A longer file is cut, not refused: the check comes before the append, so up to
        // kMaxFileBytes + 8192 bytes are returned.
        if (n == 0 || bytes.size() > kMaxFileBytes)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

std::vector<std::string_view> splitText(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find(separator, begin);
        // Empty parts are kept: "a\n" gives "a" and "", and an empty text gives one empty part.
        parts.push_back(
            text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
        if (end == std::string_view::npos)
            return parts;
        begin = end + 1;
    }
}

std::string_view trimText(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::map<std::string, std::string> readKeyFileGroup(std::string_view content, std::string_view group) {
    std::map<std::string, std::string> values;
    bool inGroup = false;
    for (const auto rawLine : splitText(content, '\n')) {
        const auto line = trimText(rawLine);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            // Any line starting with "[" ends the current group, even a malformed header; a later
            // header with the same name resumes it.
            inGroup = line.size() >= 2 && line.back() == ']' && line.substr(1, line.size() - 2) == group;
            continue;
        }
        const auto equals = line.find('=');
        if (!inGroup || equals == std::string_view::npos)
            continue;
        // emplace keeps the first value of a repeated key. Only the first "=" splits, so "a = b=c"
        // gives "a" and "b=c".
        values.emplace(std::string(trimText(line.substr(0, equals))),
                       std::string(trimText(line.substr(equals + 1))));
    }
    return values;
}

} // namespace stashwell
