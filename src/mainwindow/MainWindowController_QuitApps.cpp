// The count of running applications that use iCloud, and the quit-apps window that waits for them.

#include "mainwindow/MainWindowController.h"
#include "platform/RunningApplications.h"
#include "quitapps/ICloudAppsRule.h"
#include "quitapps/QuitAppsRequestWindowController.h"

std::int64_t MainWindowController::calculateCountOfRunningAppsThatUseiCloud() const {
    if (!m_env.runningApps)
        return 0;
    const std::vector<RunningApplication> apps = m_env.runningApps->runningApplications();
    const std::vector<std::string> names =
        m_mobileDocumentsDirectory ? listEntryNames(*m_mobileDocumentsDirectory) : std::vector<std::string>{};
    return static_cast<std::int64_t>(appsThatUseiCloud(names, apps).size());
}

bool MainWindowController::passQuitAppsCheck(bool forBackup) {
    (forBackup ? m_iCloudBackingUp : m_iCloudBeingRestored) = true;
    if (calculateCountOfRunningAppsThatUseiCloud() > 0) {
        openQuitAppsWindow(forBackup);
        return false;
    }
    hideQuitAppsWindow(forBackup);
    return true;
}

void MainWindowController::openQuitAppsWindow(bool forBackup) {
    if (!m_quitAppsController)
        m_quitAppsController = std::make_unique<QuitAppsRequestWindowController>(this, m_env.runningApps);
    m_quitAppsController->openForOperation(forBackup);
}

// An operation has passed its quit-apps check: the window must not start a second run of it later,
// and a request for the other operation that still waited there is abandoned.
void MainWindowController::hideQuitAppsWindow(bool startingBackup) {
    if (!m_quitAppsController || !m_quitAppsController->isWaiting())
        return;
    if (m_quitAppsController->isForRestore() == startingBackup) {
        if (startingBackup)
            m_iCloudBeingRestored = false;
        else
            m_iCloudBackingUp = false;
    }
    m_quitAppsController->stopWaiting();
}
