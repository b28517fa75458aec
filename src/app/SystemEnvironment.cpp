/*
 * Builds the concrete services of a desktop run and gathers them in one Environment value. The
 * objects stay owned by this class while the Environment holds plain pointers to them, so it must
 * outlive whoever uses that value.
 */
#include "app/SystemEnvironment.h"

#include "common/Settings.h"
#include "engine/AliasVerdicts.h"
#include "engine/FolderMeasurement.h"
#include "engine/Volume.h"
#include "operations/AliasVerdictsFile.h"
#include "platform/AlertPresenter.h"
#include "platform/FolderChooser.h"
#include "platform/ProcRunningApplications.h"
#include "platform/Sandbox.h"
#include "platform/Workspace.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

namespace stashwell {

SystemEnvironment::SystemEnvironment()
    : m_prefs(std::make_unique<Settings>()), m_alerts(std::make_unique<MessageBoxAlertPresenter>()),
      m_folderChooser(std::make_unique<FileDialogFolderChooser>()),
      m_workspace(std::make_unique<DesktopWorkspace>()),
      m_runningApps(std::make_unique<ProcRunningApplications>()) {
    m_environment.prefs = m_prefs.get();
    m_environment.alerts = m_alerts.get();
    m_environment.folderChooser = m_folderChooser.get();
    m_environment.workspace = m_workspace.get();
    m_environment.runningApps = m_runningApps.get();
    // Functions are handed over here, so each call asks the system afresh; processHome and
    // backupRoot below are worked out once, at construction.
    m_environment.isSandboxed = &Sandbox::runsInFlatpak;
    m_environment.freeSpace = &Volume::freeSpace;
    m_environment.now = [] { return QDateTime::currentDateTime(); };
    m_environment.realHomeDirectory = &FolderMeasurement::realHomeDirectory;
    m_environment.processHome = std::filesystem::path(QFile::encodeName(QDir::homePath()).toStdString());
    m_environment.backupRoot = standardBackupRoot();
    m_environment.aliasVerdicts = std::make_shared<AliasVerdicts>(standardAliasVerdictsFile());
}

// Defined where the platform headers are included, because unique_ptr needs the complete type to
// delete it.
SystemEnvironment::~SystemEnvironment() = default;

} // namespace stashwell
