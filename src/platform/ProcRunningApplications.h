#pragma once
// The running applications of the user as Linux knows them: read from /proc on every call.
//
// A process belongs to an application when one of these names the application's identifier, in
// this order: the systemd unit its cgroup lives in (app-[launcher-]ID-RANDOM.scope or
// app-[launcher-]ID[@RANDOM].service), the Flatpak sandbox's .flatpak-info, or a
// GIO_LAUNCHED_DESKTOP_FILE that was set for that very process. All processes of one unit (one
// sandbox instance) are one application; its process identifier is the lowest PID the unit had
// when the application was first listed, and the application stays alive as long as any process
// of that unit does. The display name and the icon come from ID.desktop on the XDG data path.
//
// How the identifier is read from a unit name: launchers escape the dashes inside the identifier
// as \x2d, but not all of them do, and a launcher name may hold dashes itself ("dbus-:1.2"). So
// the candidates are the whole unescaped name part and every tail of it that follows a dash,
// longest first. The first candidate that names a desktop file on the XDG data path wins; without
// one, the first that looks like a reverse-DNS name (org.gnome.Terminal); failing that, the part
// after the last unescaped dash, which is the identifier wherever the launcher followed the rules.

#include "platform/ApplicationActivation.h"
#include "platform/ProcProcesses.h"
#include "platform/RunningApplications.h"

#include <QLocale>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace stashwell {

class ProcRunningApplications : public RunningApplications {
public:
    // procRoot is the /proc tree to read; xdgDataDirs the data folders searched for
    // applications/ID.desktop, first match wins; language a locale name such as "de" or "de_DE"
    // that picks Name[...] from the desktop file; ancestor, when above 0, limits the applications to
    // processes descended from that one (a test's own children).
    explicit ProcRunningApplications(std::filesystem::path procRoot = "/proc",
                                     std::vector<std::filesystem::path> xdgDataDirs = defaultXdgDataDirs(),
                                     QString language = QLocale().name(), std::int32_t ancestor = 0);
    ~ProcRunningApplications() override;

    // XDG_DATA_HOME (or ~/.local/share) followed by XDG_DATA_DIRS (or /usr/local/share:/usr/share).
    static std::vector<std::filesystem::path> defaultXdgDataDirs();

    std::vector<RunningApplication> runningApplications() override;
    std::optional<RunningApplication> runningApplicationWithProcessIdentifier(std::int32_t pid) override;
    // D-Bus activation for a DBusActivatable application, else _NET_ACTIVE_WINDOW on X11, else nothing.
    void activateApplication(const RunningApplication& app) override;

private:
    // What was answered for one PID, so that later look-ups follow the same application.
    struct Record {
        std::uint64_t startTime = 0;
        std::string groupKey;
        std::filesystem::path desktopFile;
        RunningApplication app;
    };

    std::filesystem::path findDesktopFile(const std::string& id) const;
    Record makeRecord(const ProcProcesses::Group& group) const;

    std::vector<std::filesystem::path> m_xdgDataDirs;
    QString m_language;
    ProcProcesses m_processes;
    std::map<std::int32_t, Record> m_records;
    ApplicationActivation m_activation;
};

} // namespace stashwell
