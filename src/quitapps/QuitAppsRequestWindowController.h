#pragma once
// The window that waits for the running applications that use iCloud to be quit before a backup or
// a restore. It lists them, checks once a second whether they are gone, and asks for the requested
// operation by itself once none is left (proceedRequested); a request given up is told by
// requestAbandoned. One window serves both operations; the proceed button's tag records which
// (0 backup, 1 restore).

#include "operations/OperationKind.h"
#include "quitapps/ICloudAppsRule.h"

#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

class QPushButton;
class QTableWidget;
class QLabel;
namespace Ui {
class QuitAppsRequestWindowController;
}

namespace stashwell {

class RunningApplications;

class QuitAppsRequestWindowController : public QWidget {
    Q_OBJECT
public:
    // mainWindow is brought forward when the applications are gone.
    QuitAppsRequestWindowController(QWidget* mainWindow, RunningApplications* runningApps);
    ~QuitAppsRequestWindowController() override;

    // The opening protocol: shows the window for the operation kind and starts waiting for the
    // applications that use the iCloud folder icloud.
    void openForOperation(OperationKind kind, std::optional<std::filesystem::path> icloud);
    // Hides the window and stops the check, because the operation it waited for has started.
    void stopWaiting();
    bool isWaiting() const { return m_checkAppsStateTimer != nullptr; }
    bool isForRestore() const;
    OperationKind operationKind() const {
        return isForRestore() ? OperationKind::Restore : OperationKind::Backup;
    }

    void showWindow();
    void setUpWindow();
    void reloadTable();
    void detectAppsToQuit();
    int rowCount() const;
    QString tableViewObjectValue(int row) const;
    void activateApp(int clickedRow);
    void checkAppsStateTimerCallback();
    void backUpNowOrRestore(QPushButton* sender);
    void cancelBtnAction();

    const std::vector<AppToQuit>& appsToQuit() const { return m_appsToQuit; }
    QTableWidget* appsToQuitTable() const;
    QPushButton* cancelBtn() const;
    QPushButton* backUpNowOrRestoreBtn() const;
    QLabel* infoLabel() const;

signals:
    // No application is left: the operation may be asked for again.
    void proceedRequested(OperationKind kind);
    // The request was given up here (canceled, closed, or replaced by one for the other operation).
    void requestAbandoned(OperationKind kind);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void stopTimer();
    void bringApplicationToFront();

    QWidget* m_mainWindow;
    RunningApplications* m_runningApps;
    std::optional<std::filesystem::path> m_icloud;
    std::unique_ptr<Ui::QuitAppsRequestWindowController> m_ui;
    bool m_loaded = false;
    std::vector<AppToQuit> m_appsToQuit;
    std::unique_ptr<QTimer> m_checkAppsStateTimer;
};

} // namespace stashwell
