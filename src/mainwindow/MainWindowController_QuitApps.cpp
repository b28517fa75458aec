// The count of running applications that use iCloud, and the quit-apps window that waits for them.

#include "mainwindow/MainWindowController.h"
#include "platform/RunningApplications.h"
#include "quitapps/ICloudAppsRule.h"
#include "quitapps/QuitAppsRequestWindowController.h"

namespace stashwell {

std::int64_t MainWindowController::calculateCountOfRunningAppsThatUseiCloud() const {
    if (!m_env.runningApps)
        return 0;
    const std::vector<RunningApplication> apps = m_env.runningApps->runningApplications();
    const std::vector<std::string> names =
        m_mobileDocumentsDirectory ? listEntryNames(*m_mobileDocumentsDirectory) : std::vector<std::string>{};
    return static_cast<std::int64_t>(appsThatUseiCloud(names, apps).size());
}

// The operation's flag is on already; while applications that use iCloud run, it waits in the
// quit-apps window, otherwise that window stops waiting and it may start.
bool MainWindowController::applicationsAllowStart(OperationKind kind) {
    if (calculateCountOfRunningAppsThatUseiCloud() > 0) {
        openQuitAppsWindow(kind);
        return false;
    }
    hideQuitAppsWindow(kind);
    return true;
}

void MainWindowController::openQuitAppsWindow(OperationKind kind) {
    if (!m_quitAppsController) {
        m_quitAppsController = std::make_unique<QuitAppsRequestWindowController>(this, m_env.runningApps);
        connect(m_quitAppsController.get(), &QuitAppsRequestWindowController::proceedRequested, this,
                [this](OperationKind requested) {
                    if (requested == OperationKind::Restore && m_itemRequest)
                        restoreItems(m_itemRequest->backupFolder, m_itemRequest->items,
                                     m_itemRequest->elsewhere);
                    else if (requested == OperationKind::Restore)
                        restoreFromBackup();
                    else
                        backUpNow();
                });
        connect(m_quitAppsController.get(), &QuitAppsRequestWindowController::requestAbandoned, this,
                [this](OperationKind abandoned) {
                    m_state.flag(abandoned) = false;
                    if (abandoned == OperationKind::Restore)
                        m_itemRequest.reset();
                });
    }
    m_quitAppsController->openForOperation(kind, m_mobileDocumentsDirectory);
}

// An operation has passed its quit-apps check: the window must not start a second run of it later,
// and a request for the other operation that still waited there is abandoned.
void MainWindowController::hideQuitAppsWindow(OperationKind starting) {
    if (!m_quitAppsController || !m_quitAppsController->isWaiting())
        return;
    if (m_quitAppsController->operationKind() != starting)
        m_state.flag(m_quitAppsController->operationKind()) = false;
    m_quitAppsController->stopWaiting();
}

} // namespace stashwell
