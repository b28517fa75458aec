#pragma once
// The window that waits for the running applications that use iCloud to be quit before a backup or
// a restore. It lists them, checks once a second whether they are gone, and starts the requested
// operation by itself once none is left. One window serves both operations; the proceed button's tag
// records which (0 backup, 1 restore).

#include "quitapps/ICloudAppsRule.h"

#include <QTimer>
#include <QWidget>
#include <memory>
#include <vector>

class MainWindowController;
class QPushButton;
class QTableWidget;
class QLabel;
class RunningApplications;

namespace Ui {
class QuitAppsRequestWindowController;
}

class QuitAppsRequestWindowController : public QWidget {
    Q_OBJECT
public:
    QuitAppsRequestWindowController(MainWindowController* mainWindowController, RunningApplications* runningApps);
    ~QuitAppsRequestWindowController() override;

    // The opening protocol: shows the window for a backup (forBackup) or a restore and starts waiting.
    void openForOperation(bool forBackup);
    // Hides the window and stops the check, because the operation it waited for has started.
    void stopWaiting();
    bool isWaiting() const { return m_checkAppsStateTimer != nullptr; }
    bool isForRestore() const;

    void showWindow();
    void windowDidLoad();
    void reloadTable();
    void detectAppsToQuit();
    int numberOfRowsInTableView() const;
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

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void stopTimer();
    void clearOperationFlag(bool forRestore);
    void bringApplicationToFront();

    MainWindowController* m_main;
    RunningApplications* m_runningApps;
    std::unique_ptr<Ui::QuitAppsRequestWindowController> m_ui;
    bool m_loaded = false;
    std::vector<AppToQuit> m_appsToQuit;
    std::unique_ptr<QTimer> m_checkAppsStateTimer;
};
