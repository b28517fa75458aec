#pragma once
// The user's processes as /proc tells them, grouped into applications: a process belongs to an
// application when the systemd unit its cgroup lives in, the Flatpak sandbox's .flatpak-info, or a
// GIO_LAUNCHED_DESKTOP_FILE set for that very process names the application's identifier (how a
// unit name is read is told in ProcRunningApplications.h). All processes of one unit or sandbox
// instance are one group. A reader given an ancestor sees only the processes descended from it (a
// test's own children, never the machine's other programs).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace stashwell {

class ProcProcesses {
public:
    struct Process {
        std::int32_t pid = 0;
        std::uint64_t startTime = 0;
    };
    // The processes of one application, keyed by where its identifier came from.
    struct Group {
        std::string key;
        std::string identifier;
        std::filesystem::path launchedDesktopFile; // the file GIO named, when that is the source
        std::vector<Process> processes;            // ascending PIDs
    };

    // procRoot is the /proc tree to read; hasDesktopFile tells whether an identifier names a
    // desktop entry, which picks the identifier out of a unit name; ancestor, when above 0, keeps
    // only the processes whose chain of parents reaches it.
    ProcProcesses(std::filesystem::path procRoot, std::function<bool(const std::string&)> hasDesktopFile,
                  std::int32_t ancestor = 0);

    // The groups of the user's processes, in the order of their lowest PIDs.
    std::vector<Group> scanGroups() const;
    // The start time of pid (field 22 of its stat), which tells a reused PID from the process.
    std::optional<std::uint64_t> startTimeOf(std::int32_t pid) const;

private:
    std::optional<Group> identifyProcess(std::int32_t pid) const;
    // The pids of those that descend from m_ancestor, in the order given.
    std::vector<std::int32_t> descendantsOfAncestor(const std::vector<std::int32_t>& pids) const;
    std::string identifierFromUnit(const std::string& unitName) const;

    std::filesystem::path m_procRoot;
    std::function<bool(const std::string&)> m_hasDesktopFile;
    std::int32_t m_ancestor = 0;
};

} // namespace stashwell
