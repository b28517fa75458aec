#pragma once
// The running applications of the user, as the iCloud-apps rule and the quit-apps window see them.
// RunningApplications is the seam: the real provider reads /proc, tests pass a fake.

#include <QIcon>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace stashwell {

struct RunningApplication {
    std::optional<QString> bundleIdentifier; // the application's identifier; absent when unknown
    QString localizedName;                   // display name
    std::int32_t processIdentifier = 0;
    QIcon icon;
};

class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    // Every running application of the user, in a stable order; one per application, not per process.
    virtual std::vector<RunningApplication> runningApplications() = 0;
    // The application with that process identifier, or nothing once it has ended (or the PID was reused).
    virtual std::optional<RunningApplication> runningApplicationWithProcessIdentifier(std::int32_t pid) = 0;
    // Brings that application to the front, where the desktop allows it.
    virtual void activateApplication(const RunningApplication& app) = 0;
};

} // namespace stashwell
