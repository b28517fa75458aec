#include "platform/ProcProcesses.h"

#include "platform/DesktopEntry.h"
#include "platform/KeyFile.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace stashwell {

namespace fs = std::filesystem;

namespace {

// The whole text must be the number: from_chars stops at the first character that doesn't fit, so
// "12a" is caught by comparing the end. Overflow and empty text give nothing too.
template <typename Int> std::optional<Int> parseDecimal(std::string_view text) {
    Int value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Undoes systemd's unit-name escaping, in which every byte that may not stand in a name is \xNN.
std::string undoUnitEscapes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // All four characters must be present; "\x2d" gives 2 * 16 + 13 = 45, a dash. Anything
        // incomplete is copied as it stands. Decoded bytes are not looked at again, so "\x5cx2d"
        // becomes the text "\x2d".
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hexDigit(text[i + 2]) >= 0 &&
            hexDigit(text[i + 3]) >= 0) {
            out.push_back(static_cast<char>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3])));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The cgroup paths of a /proc/PID/cgroup file that systemd manages: the unified (v2) one first,
// then the named systemd hierarchy of a hybrid setup.
std::vector<std::string_view> systemdCgroupPaths(std::string_view content) {
    std::vector<std::string_view> unified, named;
    for (const auto line : splitText(content, '\n')) {
        const auto first = line.find(':');
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        const auto hierarchy = line.substr(0, first);
        const auto controllers = line.substr(first + 1, second - first - 1);
        // Only the first two colons separate fields, so a path may hold colons itself: "0::/a:b"
        // gives "/a:b".
        const auto path = line.substr(second + 1);
        if (hierarchy == "0" && controllers.empty())
            unified.push_back(path);
        else if (controllers == "name=systemd")
            named.push_back(path);
    }
    unified.insert(unified.end(), named.begin(), named.end());
    return unified;
}

struct UnitInCgroup {
    std::string_view path; // the cgroup path up to and including the unit
    std::string_view name;
};

// The innermost unit a cgroup path lies in; deeper components that are not units (a service's
// own sub-groups) still belong to it.
std::optional<UnitInCgroup> innermostUnit(std::string_view cgroupPath) {
    const auto components = splitText(cgroupPath, '/');
    for (auto it = components.rbegin(); it != components.rend(); ++it) {
        if (it->ends_with(".scope") || it->ends_with(".service")) {
            // The parts are views into cgroupPath, so pointer arithmetic gives the unit's end.
            // "/user.slice/app-x-1.scope/sub" yields the path "/user.slice/app-x-1.scope" and the
            // name "app-x-1.scope".
            const auto end = static_cast<std::size_t>(it->data() + it->size() - cgroupPath.data());
            return UnitInCgroup{cgroupPath.substr(0, end), *it};
        }
    }
    return std::nullopt;
}

} // namespace

ProcProcesses::ProcProcesses(fs::path procRoot, std::function<bool(const std::string&)> hasDesktopFile,
                             std::int32_t ancestor)
    : m_procRoot(std::move(procRoot)), m_hasDesktopFile(std::move(hasDesktopFile)), m_ancestor(ancestor) {}

namespace {
// Field number (counted from 1, as proc(5) does) of /proc/PID/stat, as text; empty when absent.
std::optional<std::string> statField(const fs::path& procRoot, std::int32_t pid, std::size_t number) {
    const auto stat = readSmallFile(procRoot / std::to_string(pid) / "stat");
    if (!stat)
        return std::nullopt;
    // The command name in parentheses may itself hold spaces and ")", so fields count from the last ")".
    const auto close = stat->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::vector<std::string_view> fields;
    for (const auto field : splitText(std::string_view(*stat).substr(close + 1), ' ')) {
        if (!trimText(field).empty())
            fields.push_back(trimText(field));
    }
    const std::size_t index = number - 3; // field 3 (the state) is the first after ")"
    if (fields.size() <= index)
        return std::nullopt;
    return std::string(fields[index]);
}
} // namespace

std::optional<std::uint64_t> ProcProcesses::startTimeOf(std::int32_t pid) const {
    const auto field = statField(m_procRoot, pid, 22);
    return field ? parseDecimal<std::uint64_t>(*field) : std::nullopt;
}

std::vector<std::int32_t> ProcProcesses::descendantsOfAncestor(const std::vector<std::int32_t>& pids) const {
    std::map<std::int32_t, std::int32_t> parentOf;
    for (const std::int32_t pid : pids) {
        const auto field = statField(m_procRoot, pid, 4);
        if (const auto parent = field ? parseDecimal<std::int32_t>(*field) : std::nullopt)
            parentOf[pid] = *parent;
    }
    std::vector<std::int32_t> kept;
    for (const std::int32_t pid : pids) {
        // A chain longer than the processes there are has a loop (a PID reused while it was read).
        std::int32_t at = pid;
        for (std::size_t steps = 0; steps <= parentOf.size(); ++steps) {
            const auto parent = parentOf.find(at);
            if (parent == parentOf.end())
                break;
            at = parent->second;
            if (at == m_ancestor) {
                kept.push_back(pid);
                break;
            }
        }
    }
    return kept;
}

std::string ProcProcesses::identifierFromUnit(const std::string& unitName) const {
    std::string_view name = unitName;
    if (!name.starts_with("app-"))
        return {};
    const bool scope = name.ends_with(".scope");
    if (!scope && !name.ends_with(".service"))
        return {};
    // Takes off "app-" and then ".scope" (6) or ".service" (8). Prefix and suffix can't overlap,
    // so the length never drops below zero.
    std::string_view body = name.substr(4, name.size() - 4 - (scope ? 6 : 8));
    if (scope) {
        // A scope always ends in -RANDOM.
        const auto dash = body.rfind('-');
        if (dash == std::string_view::npos)
            return {};
        body = body.substr(0, dash);
    } else if (const auto at = body.find('@'); at != std::string_view::npos) {
        body = body.substr(0, at);
    }
    if (body.empty())
        return {};

    // The identifier is the text after some dash, or all of it: any launcher comes before it.
    const std::string unescaped = undoUnitEscapes(body);
    std::vector<std::string> candidates{unescaped};
    // Candidates run from longest to shortest: "app-gnome-my\x2dapp-42.scope" gives
    // "gnome-my-app", "my-app" and "app". The bound skips a dash at the very end, which would add
    // an empty candidate.
    for (std::size_t i = 0; i + 1 < unescaped.size(); ++i) {
        if (unescaped[i] == '-')
            candidates.push_back(unescaped.substr(i + 1));
    }
    for (const auto& candidate : candidates) {
        if (m_hasDesktopFile(candidate))
            return candidate;
    }
    // A second pass, so that an installed desktop file for any candidate beats a longer one that
    // merely looks right.
    for (const auto& candidate : candidates) {
        if (looksReverseDns(candidate))
            return candidate;
    }
    // Launchers escape the dashes of the identifier, so it is what follows the last literal dash.
    const auto lastDash = body.rfind('-');
    // The split comes before the unescaping: "gnome-my\x2dapp" gives "my-app", where the last dash
    // of the unescaped text would give "app". The result may be empty, which the caller takes as
    // no identifier.
    return undoUnitEscapes(lastDash == std::string_view::npos ? body : body.substr(lastDash + 1));
}

std::optional<ProcProcesses::Group> ProcProcesses::identifyProcess(std::int32_t pid) const {
    const fs::path dir = m_procRoot / std::to_string(pid);
    struct stat st {};
    // Only processes owned by the user running this code count; one that has already ended fails
    // here as well.
    if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::getuid())
        return std::nullopt;
    const auto startTime = startTimeOf(pid);
    if (!startTime)
        return std::nullopt;
    Group group;
    group.processes.push_back({pid, *startTime});

    if (const auto cgroup = readSmallFile(dir / "cgroup")) {
        for (const auto path : systemdCgroupPaths(*cgroup)) {
            const auto unit = innermostUnit(path);
            if (!unit)
                continue;
            std::string id = identifierFromUnit(std::string(unit->name));
            if (!id.empty()) {
                // The key uses the whole path, so units with the same name in different places of
                // the tree stay separate groups.
                group.key = "unit:" + std::string(unit->path);
                group.identifier = std::move(id);
                return group;
            }
        }
    }

    // The path goes through the process's own root, where a Flatpak sandbox keeps this file.
    if (const auto info = readSmallFile(dir / "root" / ".flatpak-info")) {
        const auto application = readKeyFileGroup(*info, "Application");
        const auto instance = readKeyFileGroup(*info, "Instance");
        const auto name = application.find("name");
        if (name != application.end() && !name->second.empty()) {
            const auto id = instance.find("instance-id");
            // The instance keeps two runs of one application apart; without it, they share a key.
            group.key = "flatpak:" + name->second + ':' + (id == instance.end() ? std::string() : id->second);
            group.identifier = name->second;
            return group;
        }
    }

    if (const auto environment = readSmallFile(dir / "environ")) {
        std::string_view desktopFile;
        std::optional<std::int64_t> launchedPid;
        for (const auto variable : splitText(*environment, '\0')) {
            if (variable.starts_with("GIO_LAUNCHED_DESKTOP_FILE="))
                desktopFile = variable.substr(std::string_view("GIO_LAUNCHED_DESKTOP_FILE=").size());
            else if (variable.starts_with("GIO_LAUNCHED_DESKTOP_FILE_PID="))
                launchedPid = parseDecimal<std::int64_t>(
                    variable.substr(std::string_view("GIO_LAUNCHED_DESKTOP_FILE_PID=").size()));
        }
        // Children inherit the variables; only the process that was launched is the application.
        if (launchedPid && *launchedPid == pid && !desktopFile.empty()) {
            const fs::path file{std::string(desktopFile)};
            const std::string base = file.filename().native();
            constexpr std::string_view suffix = ".desktop";
            if (base.size() > suffix.size() && base.ends_with(suffix)) {
                // PID and start time make this key unique to one process, so such a group never
                // gains a second one.
                group.key = "gio:" + std::to_string(pid) + ':' + std::to_string(*startTime);
                group.identifier = base.substr(0, base.size() - suffix.size());
                group.launchedDesktopFile = file;
                return group;
            }
        }
    }
    return std::nullopt;
}

std::vector<ProcProcesses::Group> ProcProcesses::scanGroups() const {
    std::vector<std::int32_t> pids;
    std::error_code ec;
    for (fs::directory_iterator it(m_procRoot, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        if (const auto pid = parseDecimal<std::int32_t>(name); pid && *pid > 0)
            pids.push_back(*pid);
    }
    std::sort(pids.begin(), pids.end());
    if (m_ancestor > 0)
        pids = descendantsOfAncestor(pids);

    // Ascending PIDs make each group's first process its lowest and keep the groups in PID order.
    std::vector<Group> groups;
    std::map<std::string, std::size_t> indexByKey;
    for (const std::int32_t pid : pids) {
        auto group = identifyProcess(pid);
        if (!group)
            continue;
        const auto [it, inserted] = indexByKey.emplace(group->key, groups.size());
        if (inserted)
            groups.push_back(std::move(*group));
        else
            groups[it->second].processes.push_back(group->processes.front());
    }
    return groups;
}

} // namespace stashwell
