/*
 * Presents the process groups that ProcProcesses finds as applications with a name, an icon and a
 * PID, and remembers in m_records what it answered for a PID. Listing the applications renews
 * these records, a look-up by PID follows them for as long as the group lives, and activation
 * takes the desktop file and the group key from them. The records are read and changed without a
 * lock, so calls must not overlap.
 */
#include "platform/ProcRunningApplications.h"

#include "platform/DesktopEntry.h"

#include <algorithm>
#include <set>
#include <sys/stat.h>

namespace stashwell {

namespace fs = std::filesystem;

// The lambda keeps this object's address, so the object must stay in place while m_processes is in
// use. It reads m_xdgDataDirs, which is declared, and so initialised, before m_processes.
ProcRunningApplications::ProcRunningApplications(fs::path procRoot, std::vector<fs::path> xdgDataDirs,
                                                 QString language, std::int32_t ancestor)
    : m_xdgDataDirs(std::move(xdgDataDirs)), m_language(std::move(language)),
      m_processes(
          std::move(procRoot), [this](const std::string& id) { return !findDesktopFile(id).empty(); },
          ancestor) {}

ProcRunningApplications::~ProcRunningApplications() = default;

std::vector<fs::path> ProcRunningApplications::defaultXdgDataDirs() {
    std::vector<fs::path> dirs;
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME counts as unset and falls back to HOME; with neither, the list has
    // no folder of the user's own.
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

fs::path ProcRunningApplications::findDesktopFile(const std::string& id) const {
    return DesktopEntry::find(id, m_xdgDataDirs);
}

// Needs a group with at least one process, which scanGroups() ensures. PID and start time come
// from the same first process, so that together they identify it later.
ProcRunningApplications::Record ProcRunningApplications::makeRecord(const ProcProcesses::Group& group) const {
    Record record;
    record.groupKey = group.key;
    record.startTime = group.processes.front().startTime;
    struct stat st {};
    if (!group.launchedDesktopFile.empty() && ::stat(group.launchedDesktopFile.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
        record.desktopFile = group.launchedDesktopFile;
    else
        record.desktopFile = findDesktopFile(group.identifier);

    // A missing Name falls back to the identifier, a missing Icon to a generic one. An icon
    // starting with '/' is loaded as a file, any other is looked up in the theme.
    const DesktopEntry entry = DesktopEntry::load(record.desktopFile);
    const std::string name = entry.localizedValue("Name", m_language);
    const std::string icon = entry.localizedValue("Icon", m_language);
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
    const std::vector<ProcProcesses::Group> groups = m_processes.scanGroups();
    std::set<std::string> liveKeys;
    for (const auto& group : groups)
        liveKeys.insert(group.key);
    // Records go by group, not by PID: if process 100 ends while 105 of its unit runs on, the
    // record for 100 stays beside the new one for 105, and both lead to the same application.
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
    // startTimeOf() gives nothing for a process that has ended, which equals no start time, so
    // that case goes on to the scan of all groups, as does a PID whose start time differs.
    if (const auto it = m_records.find(pid); it != m_records.end()) {
        // The very process that was listed still runs.
        if (m_processes.startTimeOf(pid) == it->second.startTime)
            return it->second.app;
        // Otherwise the application lives on while any process of its unit does.
        for (const auto& group : m_processes.scanGroups()) {
            if (group.key == it->second.groupKey)
                return it->second.app;
        }
        // This call answers nothing even if another application has the PID by now; with the
        // record gone, the next call can find that one.
        m_records.erase(it);
        return std::nullopt;
    }
    for (const auto& group : m_processes.scanGroups()) {
        // Only the lowest PID stands for a group: one with 200 and 205 is found by 200, not by
        // 205.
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

    // The record may name a launched file that lies outside the XDG folders, which a search by
    // identifier would miss.
    const fs::path desktopFile = record != m_records.end() ? record->second.desktopFile : findDesktopFile(id);
    if (m_activation.activateOverDBus(id, DesktopEntry::load(desktopFile)))
        return;

    // The group is scanned anew, as its processes may have changed since it was listed. Without a
    // record, the PID of any member picks the group, not just the lowest.
    std::vector<std::int32_t> pids;
    for (const auto& group : m_processes.scanGroups()) {
        const bool isTheApp =
            record != m_records.end()
                ? group.key == record->second.groupKey
                : std::any_of(group.processes.begin(), group.processes.end(),
                              [&](const ProcProcesses::Process& p) { return p.pid == pid; });
        if (isTheApp) {
            for (const auto& process : group.processes)
                pids.push_back(process.pid);
        }
    }
    // With no matching group, the PID that was passed in is still tried by itself.
    if (pids.empty())
        pids.push_back(pid);
    m_activation.activateOnX11(pids);
}

} // namespace stashwell
