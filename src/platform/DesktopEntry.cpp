/*
 * Locates a desktop file, reads one group of it and answers lookups in that group. The path from
 * find goes to load, which keeps the raw strings in a map; the lookups work on that map and do not
 * touch the disk again. Failure shows as emptiness at every step: an empty path loads an entry
 * without values, and its lookups return empty strings.
 */
#include "platform/DesktopEntry.h"

#include "platform/KeyFile.h"

#include <algorithm>
#include <sys/stat.h>

namespace stashwell {

namespace fs = std::filesystem;

namespace {

// The id becomes part of a path in find, so a slash must not let it lead out of the applications
// folder.
bool isPlainFileName(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

} // namespace

bool looksReverseDns(std::string_view id) {
    const auto labels = splitText(id, '.');
    if (labels.size() < 2 || id.size() > 255)
        return false;
    for (const auto label : labels) {
        if (label.empty() || !std::all_of(label.begin(), label.end(), isNameChar))
            return false;
    }
    // A letter or "_" first in the top-level domain, and no dash there: the dash-free first label
    // is what tells "gnome-org.gnome.Terminal" (launcher and identifier) from the identifier.
    const auto tld = labels.front();
    return !(tld.front() >= '0' && tld.front() <= '9') && tld.find('-') == std::string_view::npos;
}

namespace {

// Undoes the escapes in one pass from left to right. Each escape consumes both of its characters,
// so two backslashes followed by n give a backslash and an n, not a line break.
std::string unescapeDesktopValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it stands.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out.push_back(value[i]);
            continue;
        }
        switch (value[++i]) {
        case 's':
            out.push_back(' ');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case '\\':
            out.push_back('\\');
            break;
        // An unknown escape is kept whole, with its backslash.
        default:
            out.push_back('\\');
            out.push_back(value[i]);
        }
    }
    return out;
}

} // namespace

fs::path DesktopEntry::find(const std::string& id, const std::vector<fs::path>& dataDirs) {
    if (!isPlainFileName(id))
        return {};
    for (const auto& dir : dataDirs) {
        const fs::path candidate = dir / "applications" / (id + ".desktop");
        struct stat st {};
        // stat follows symbolic links, so a link to a regular file counts, while a dangling one
        // lets the search go on to the next directory.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return candidate;
    }
    return {};
}

DesktopEntry DesktopEntry::load(const fs::path& file) {
    DesktopEntry entry;
    if (file.empty())
        return entry;
    if (const auto content = readSmallFile(file))
        entry.m_values = readKeyFileGroup(*content, "Desktop Entry");
    return entry;
}

std::string DesktopEntry::value(const std::string& key) const {
    const auto it = m_values.find(key);
    return it == m_values.end() ? std::string() : it->second;
}

// Builds the locale suffixes from the most to the least specific and takes the first that has a
// value. For sr-RS.UTF-8@latin the modifier latin is cut off first, then the encoding, which
// leaves sr_RS; the keys tried are sr_RS@latin, sr_RS, sr@latin and sr.
std::string DesktopEntry::localizedValue(const std::string& key, const QString& language) const {
    const std::map<std::string, std::string>& entry = m_values;
    std::string locale = language.toStdString();
    std::replace(locale.begin(), locale.end(), '-', '_');
    std::string modifier;
    if (const auto at = locale.find('@'); at != std::string::npos) {
        modifier = locale.substr(at + 1);
        locale.erase(at);
    }
    // The modifier has to be taken out before this, since erasing from the dot to the end would
    // lose it.
    if (const auto dot = locale.find('.'); dot != std::string::npos)
        locale.erase(dot);
    std::string lang = locale, country;
    if (const auto underscore = locale.find('_'); underscore != std::string::npos) {
        lang = locale.substr(0, underscore);
        country = locale.substr(underscore + 1);
    }
    std::vector<std::string> keys;
    if (!lang.empty()) {
        if (!country.empty() && !modifier.empty())
            keys.push_back(lang + '_' + country + '@' + modifier);
        if (!country.empty())
            keys.push_back(lang + '_' + country);
        if (!modifier.empty())
            keys.push_back(lang + '@' + modifier);
        keys.push_back(lang);
    }
    for (const auto& suffix : keys) {
        // A translation that is present but empty is passed over, so that a less specific one can
        // still answer.
        if (const auto it = entry.find(key + '[' + suffix + ']'); it != entry.end() && !it->second.empty())
            return unescapeDesktopValue(it->second);
    }
    const auto it = entry.find(key);
    return it == entry.end() ? std::string() : unescapeDesktopValue(it->second);
}

} // namespace stashwell
