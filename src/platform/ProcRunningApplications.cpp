#include "platform/ProcRunningApplications.h"

#include "platform/XcbLibrary.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QVariantMap>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// /proc files report a size of 0, so they are read to their end; nothing we read is this big.
constexpr std::size_t kMaxFileBytes = 1 << 20;

std::optional<std::string> readSmallFile(const fs::path& path) {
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
        if (n == 0 || bytes.size() > kMaxFileBytes)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = text.find(separator, begin);
        parts.push_back(
            text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
        if (end == std::string_view::npos)
            return parts;
        begin = end + 1;
    }
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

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

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// At least two dot-separated labels of name characters, the first a top-level domain (a letter
// or "_" first, no dash): the shape of an identifier such as org.gnome.Terminal. The dash-free
// first label is what tells "gnome-org.gnome.Terminal" (launcher and identifier) from the identifier.
bool looksReverseDns(std::string_view id) {
    const auto labels = split(id, '.');
    if (labels.size() < 2 || id.size() > 255)
        return false;
    for (const auto label : labels) {
        if (label.empty() || !std::all_of(label.begin(), label.end(), isNameChar))
            return false;
    }
    const auto tld = labels.front();
    return !(tld.front() >= '0' && tld.front() <= '9') && tld.find('-') == std::string_view::npos;
}

// A well-formed D-Bus name: no element empty or starting with a digit.
bool isValidBusName(std::string_view name) {
    if (!looksReverseDns(name))
        return false;
    const auto labels = split(name, '.');
    return std::none_of(labels.begin(), labels.end(),
                        [](std::string_view l) { return l.front() >= '0' && l.front() <= '9'; });
}

bool isPlainFileName(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The cgroup paths of a /proc/PID/cgroup file that systemd manages: the unified (v2) one first,
// then the named systemd hierarchy of a hybrid setup.
std::vector<std::string_view> systemdCgroupPaths(std::string_view content) {
    std::vector<std::string_view> unified, named;
    for (const auto line : split(content, '\n')) {
        const auto first = line.find(':');
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            continue;
        const auto hierarchy = line.substr(0, first);
        const auto controllers = line.substr(first + 1, second - first - 1);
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
    const auto components = split(cgroupPath, '/');
    for (auto it = components.rbegin(); it != components.rend(); ++it) {
        if (it->ends_with(".scope") || it->ends_with(".service")) {
            const auto end = static_cast<std::size_t>(it->data() + it->size() - cgroupPath.data());
            return UnitInCgroup{cgroupPath.substr(0, end), *it};
        }
    }
    return std::nullopt;
}

// The key=value pairs of one [group] of a key file (a desktop entry, .flatpak-info); the first
// occurrence of a key counts.
std::map<std::string, std::string> readKeyFileGroup(std::string_view content, std::string_view group) {
    std::map<std::string, std::string> values;
    bool inGroup = false;
    for (const auto rawLine : split(content, '\n')) {
        const auto line = trim(rawLine);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            inGroup = line.size() >= 2 && line.back() == ']' && line.substr(1, line.size() - 2) == group;
            continue;
        }
        const auto equals = line.find('=');
        if (!inGroup || equals == std::string_view::npos)
            continue;
        values.emplace(std::string(trim(line.substr(0, equals))), std::string(trim(line.substr(equals + 1))));
    }
    return values;
}

std::string unescapeDesktopValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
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
        default:
            out.push_back('\\');
            out.push_back(value[i]);
        }
    }
    return out;
}

// The value of key for the language, matched the way desktop entries match locales:
// lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER, lang, then the unlocalised key.
std::string localizedValue(const std::map<std::string, std::string>& entry, const std::string& key,
                           const QString& language) {
    std::string locale = language.toStdString();
    std::replace(locale.begin(), locale.end(), '-', '_');
    std::string modifier;
    if (const auto at = locale.find('@'); at != std::string::npos) {
        modifier = locale.substr(at + 1);
        locale.erase(at);
    }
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
        if (const auto it = entry.find(key + '[' + suffix + ']'); it != entry.end() && !it->second.empty())
            return it->second;
    }
    const auto it = entry.find(key);
    return it == entry.end() ? std::string() : it->second;
}

std::map<std::string, std::string> readDesktopEntry(const fs::path& file) {
    if (file.empty())
        return {};
    const auto content = readSmallFile(file);
    return content ? readKeyFileGroup(*content, "Desktop Entry") : std::map<std::string, std::string>{};
}

std::vector<std::uint32_t> property32(const XcbLibrary& x, xcb_connection_t* c, xcb_window_t window,
                                      xcb_atom_t property, xcb_atom_t type) {
    std::vector<std::uint32_t> values;
    if (property == XCB_ATOM_NONE)
        return values;
    const auto cookie = x.get_property(c, 0, window, property, type, 0, 65536);
    xcb_get_property_reply_t* reply = x.get_property_reply(c, cookie, nullptr);
    if (!reply)
        return values;
    if (reply->type == type && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(x.get_property_value(reply));
        const int length = x.get_property_value_length(reply) / 4;
        values.assign(data, data + std::max(length, 0));
    }
    std::free(reply);
    return values;
}

// The top-level windows of a screen, bottom to top: the window manager's lists when it keeps
// them, else the root's children (no window manager, so client windows are the children).
std::vector<std::uint32_t> topLevelWindows(const XcbLibrary& x, xcb_connection_t* c, xcb_window_t root) {
    auto windows = property32(x, c, root, x.atom(c, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    if (windows.empty())
        windows = property32(x, c, root, x.atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    if (!windows.empty())
        return windows;
    xcb_query_tree_reply_t* tree = x.query_tree_reply(c, x.query_tree(c, root), nullptr);
    if (tree) {
        const xcb_window_t* children = x.query_tree_children(tree);
        windows.assign(children, children + x.query_tree_children_length(tree));
        std::free(tree);
    }
    return windows;
}

} // namespace

ProcRunningApplications::ProcRunningApplications(fs::path procRoot, std::vector<fs::path> xdgDataDirs,
                                                 QString language)
    : m_procRoot(std::move(procRoot)), m_xdgDataDirs(std::move(xdgDataDirs)),
      m_language(std::move(language)) {}

ProcRunningApplications::~ProcRunningApplications() = default;

std::vector<fs::path> ProcRunningApplications::defaultXdgDataDirs() {
    std::vector<fs::path> dirs;
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    if (!dataHome.isEmpty() && dataHome.startsWith('/'))
        dirs.emplace_back(dataHome.toStdString());
    else if (const QByteArray home = qgetenv("HOME"); !home.isEmpty())
        dirs.push_back(fs::path(home.toStdString()) / ".local/share");
    QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = "/usr/local/share:/usr/share";
    for (const QByteArray& dir : dataDirs.split(':')) {
        // Relative entries are invalid on the XDG path and are ignored.
        if (dir.startsWith('/'))
            dirs.emplace_back(dir.toStdString());
    }
    return dirs;
}

std::optional<std::uint64_t> ProcRunningApplications::startTimeOf(std::int32_t pid) const {
    const auto stat = readSmallFile(m_procRoot / std::to_string(pid) / "stat");
    if (!stat)
        return std::nullopt;
    // The command name in parentheses may itself hold spaces and ")", so fields count from the last ")".
    const auto close = stat->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::vector<std::string_view> fields;
    for (const auto field : split(std::string_view(*stat).substr(close + 1), ' ')) {
        if (!trim(field).empty())
            fields.push_back(trim(field));
    }
    constexpr std::size_t kStartTimeIndex = 22 - 3; // field 3 (the state) is the first after ")"
    if (fields.size() <= kStartTimeIndex)
        return std::nullopt;
    return parseDecimal<std::uint64_t>(fields[kStartTimeIndex]);
}

fs::path ProcRunningApplications::findDesktopFile(const std::string& id) const {
    if (!isPlainFileName(id))
        return {};
    for (const auto& dir : m_xdgDataDirs) {
        const fs::path candidate = dir / "applications" / (id + ".desktop");
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return candidate;
    }
    return {};
}

bool ProcRunningApplications::hasDesktopFile(const std::string& id) const {
    return !findDesktopFile(id).empty();
}

std::string ProcRunningApplications::identifierFromUnit(const std::string& unitName) const {
    std::string_view name = unitName;
    if (!name.starts_with("app-"))
        return {};
    const bool scope = name.ends_with(".scope");
    if (!scope && !name.ends_with(".service"))
        return {};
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
    for (std::size_t i = 0; i + 1 < unescaped.size(); ++i) {
        if (unescaped[i] == '-')
            candidates.push_back(unescaped.substr(i + 1));
    }
    for (const auto& candidate : candidates) {
        if (hasDesktopFile(candidate))
            return candidate;
    }
    for (const auto& candidate : candidates) {
        if (looksReverseDns(candidate))
            return candidate;
    }
    // Launchers escape the dashes of the identifier, so it is what follows the last literal dash.
    const auto lastDash = body.rfind('-');
    return undoUnitEscapes(lastDash == std::string_view::npos ? body : body.substr(lastDash + 1));
}

std::optional<ProcRunningApplications::Group>
ProcRunningApplications::identifyProcess(std::int32_t pid) const {
    const fs::path dir = m_procRoot / std::to_string(pid);
    struct stat st {};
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
                group.key = "unit:" + std::string(unit->path);
                group.identifier = std::move(id);
                return group;
            }
        }
    }

    if (const auto info = readSmallFile(dir / "root" / ".flatpak-info")) {
        const auto application = readKeyFileGroup(*info, "Application");
        const auto instance = readKeyFileGroup(*info, "Instance");
        const auto name = application.find("name");
        if (name != application.end() && !name->second.empty()) {
            const auto id = instance.find("instance-id");
            group.key = "flatpak:" + name->second + ':' + (id == instance.end() ? std::string() : id->second);
            group.identifier = name->second;
            return group;
        }
    }

    if (const auto environment = readSmallFile(dir / "environ")) {
        std::string_view desktopFile;
        std::optional<std::int64_t> launchedPid;
        for (const auto variable : split(*environment, '\0')) {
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
                group.key = "gio:" + std::to_string(pid) + ':' + std::to_string(*startTime);
                group.identifier = base.substr(0, base.size() - suffix.size());
                group.launchedDesktopFile = file;
                return group;
            }
        }
    }
    return std::nullopt;
}

std::vector<ProcRunningApplications::Group> ProcRunningApplications::scanGroups() const {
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

ProcRunningApplications::Record ProcRunningApplications::makeRecord(const Group& group) const {
    Record record;
    record.groupKey = group.key;
    record.startTime = group.processes.front().startTime;
    struct stat st {};
    if (!group.launchedDesktopFile.empty() && ::stat(group.launchedDesktopFile.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
        record.desktopFile = group.launchedDesktopFile;
    else
        record.desktopFile = findDesktopFile(group.identifier);

    const auto entry = readDesktopEntry(record.desktopFile);
    const std::string name = unescapeDesktopValue(localizedValue(entry, "Name", m_language));
    const std::string icon = unescapeDesktopValue(localizedValue(entry, "Icon", m_language));
    record.app.bundleIdentifier = QString::fromUtf8(group.identifier);
    record.app.localizedName = QString::fromUtf8(name.empty() ? group.identifier : name);
    record.app.processIdentifier = group.processes.front().pid;
    if (icon.empty())
        record.app.icon = QIcon::fromTheme(QStringLiteral("application-x-executable"));
    else if (icon.front() == '/')
        record.app.icon = QIcon(QString::fromUtf8(icon));
    else
        record.app.icon = QIcon::fromTheme(QString::fromUtf8(icon));
    return record;
}

std::vector<RunningApplication> ProcRunningApplications::runningApplications() {
    const std::vector<Group> groups = scanGroups();
    std::set<std::string> liveKeys;
    for (const auto& group : groups)
        liveKeys.insert(group.key);
    std::erase_if(m_records, [&](const auto& entry) { return !liveKeys.contains(entry.second.groupKey); });

    std::vector<RunningApplication> apps;
    apps.reserve(groups.size());
    for (const auto& group : groups) {
        Record record = makeRecord(group);
        apps.push_back(record.app);
        m_records[record.app.processIdentifier] = std::move(record);
    }
    return apps;
}

std::optional<RunningApplication>
ProcRunningApplications::runningApplicationWithProcessIdentifier(std::int32_t pid) {
    if (const auto it = m_records.find(pid); it != m_records.end()) {
        // The very process that was listed still runs.
        if (startTimeOf(pid) == it->second.startTime)
            return it->second.app;
        // Otherwise the application lives on while any process of its unit does.
        for (const auto& group : scanGroups()) {
            if (group.key == it->second.groupKey)
                return it->second.app;
        }
        m_records.erase(it);
        return std::nullopt;
    }
    for (const auto& group : scanGroups()) {
        if (group.processes.front().pid == pid) {
            Record record = makeRecord(group);
            RunningApplication app = record.app;
            m_records[pid] = std::move(record);
            return app;
        }
    }
    return std::nullopt;
}

void ProcRunningApplications::activateApplication(const RunningApplication& app) {
    const std::int32_t pid = app.processIdentifier;
    const auto record = m_records.find(pid);
    const std::string id = app.bundleIdentifier ? app.bundleIdentifier->toStdString() : std::string();

    const fs::path desktopFile = record != m_records.end() ? record->second.desktopFile : findDesktopFile(id);
    const auto entry = readDesktopEntry(desktopFile);
    if (const auto it = entry.find("DBusActivatable");
        it != entry.end() && it->second == "true" && isValidBusName(id)) {
        // The object path of an application is its identifier with "." as "/" and "-" as "_".
        QString path = QLatin1Char('/') + QString::fromStdString(id);
        path.replace(QLatin1Char('.'), QLatin1Char('/')).replace(QLatin1Char('-'), QLatin1Char('_'));
        QDBusMessage message = QDBusMessage::createMethodCall(QString::fromStdString(id), path,
                                                              QStringLiteral("org.freedesktop.Application"),
                                                              QStringLiteral("Activate"));
        message << QVariantMap();
        if (QDBusConnection::sessionBus().send(message))
            return;
    }

    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    std::vector<std::int32_t> pids;
    for (const auto& group : scanGroups()) {
        const bool isTheApp = record != m_records.end()
                                  ? group.key == record->second.groupKey
                                  : std::any_of(group.processes.begin(), group.processes.end(),
                                                [&](const Process& p) { return p.pid == pid; });
        if (isTheApp) {
            for (const auto& process : group.processes)
                pids.push_back(process.pid);
        }
    }
    if (pids.empty())
        pids.push_back(pid);
    activateOnX11(pids);
}

void ProcRunningApplications::activateOnX11(const std::vector<std::int32_t>& pids) {
    if (!m_xcbTried) {
        m_xcbTried = true;
        m_xcb = XcbLibrary::load();
    }
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!m_xcb || !c)
        return;
    const XcbLibrary& x = *m_xcb;
    const xcb_atom_t wmPid = x.atom(c, "_NET_WM_PID");
    const xcb_atom_t activeWindow = x.atom(c, "_NET_ACTIVE_WINDOW");
    if (wmPid == XCB_ATOM_NONE || activeWindow == XCB_ATOM_NONE)
        return;
    for (auto screens = x.setup_roots_iterator(x.get_setup(c)); screens.rem; x.screen_next(&screens)) {
        const xcb_window_t root = screens.data->root;
        const auto windows = topLevelWindows(x, c, root);
        // Topmost first, so that the window the user saw last is the one raised.
        for (auto w = windows.rbegin(); w != windows.rend(); ++w) {
            const auto windowPid = property32(x, c, *w, wmPid, XCB_ATOM_CARDINAL);
            if (windowPid.empty() || std::find(pids.begin(), pids.end(),
                                               static_cast<std::int32_t>(windowPid.front())) == pids.end())
                continue;
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = *w;
            event.type = activeWindow;
            event.data.data32[0] = 2; // source: a direct user request, which window managers honour
            event.data.data32[1] = XCB_CURRENT_TIME;
            event.data.data32[2] = XCB_WINDOW_NONE;
            x.send_event(c, 0, root,
                         XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                         reinterpret_cast<const char*>(&event));
            x.flush(c);
            return;
        }
    }
}
