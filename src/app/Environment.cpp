/*
 * Works out the default backup folder and gathers the desktop program's services (preferences,
 * alerts, folder chooser, workspace, running applications) in one environment. Relative XDG
 * variables have to be dropped before the environment is built, because the backup root is taken
 * from QStandardPaths during construction.
 */
#include "app/Environment.h"

#include "Helpers/CocoaAdditions.h"
#include "Helpers/DirectoryUtility.h"
#include "app/iCloudPrefs.h"
#include "platform/AlertPresenter.h"
#include "platform/FolderChooser.h"
#include "platform/ProcRunningApplications.h"
#include "platform/Sandbox.h"
#include "platform/Workspace.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cstdlib>

void ignoreRelativeXdgFolders() {
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        // An empty value can stay, since it counts as unset; a relative one would make the folder
        // depend on the working directory.
        if (value && *value && *value != '/')
            ::unsetenv(name);
    }
}

std::filesystem::path standardBackupRoot() {
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return std::filesystem::path(QFile::encodeName(dataHome).toStdString()) / STASHWELL_BUNDLE_NAME;
}

SystemEnvironment::SystemEnvironment()
    : m_prefs(std::make_unique<iCloudPrefs>()), m_alerts(std::make_unique<MessageBoxAlertPresenter>()),
      m_folderChooser(std::make_unique<FileDialogFolderChooser>()),
      m_workspace(std::make_unique<DesktopWorkspace>()),
      m_runningApps(std::make_unique<ProcRunningApplications>()) {
    // The environment gets plain pointers while the members keep ownership, so nothing may use
    // them after this object is gone.
    m_environment.prefs = m_prefs.get();
    m_environment.alerts = m_alerts.get();
    m_environment.folderChooser = m_folderChooser.get();
    m_environment.workspace = m_workspace.get();
    m_environment.runningApps = m_runningApps.get();
    m_environment.isSandboxed = &Sandbox::runsInFlatpak;
    m_environment.freeSpace = &CocoaAdditions::determineFreeSpaceOnDeviceByPath;
    // Asked anew at each call, whereas the process home and the backup root are fixed at
    // construction.
    m_environment.now = [] { return QDateTime::currentDateTime(); };
    m_environment.realHomeDirectory = &DirectoryUtility::realHomeDirectory;
    m_environment.processHome = std::filesystem::path(QFile::encodeName(QDir::homePath()).toStdString());
    m_environment.backupRoot = standardBackupRoot();
}

SystemEnvironment::~SystemEnvironment() = default;
