#pragma once
// The real environment that main() hands to the delegate and the command line: the settings store,
// the dialogs, the desktop and the running applications of this machine.

#include "common/Environment.h"

#include <memory>

namespace stashwell {

// The real environment and the objects it points at.
class SystemEnvironment {
public:
    SystemEnvironment();
    ~SystemEnvironment();
    const Environment& environment() const { return m_environment; }

private:
    std::unique_ptr<Settings> m_prefs;
    std::unique_ptr<AlertPresenter> m_alerts;
    std::unique_ptr<FolderChooser> m_folderChooser;
    std::unique_ptr<Workspace> m_workspace;
    std::unique_ptr<RunningApplications> m_runningApps;
    Environment m_environment;
};

} // namespace stashwell
