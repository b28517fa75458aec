#pragma once
// The main window and the hub of the application: it holds the catalogue of backups and its table,
// the state the two long operations share with their background stages, the iCloud size display,
// the alerts, and the progress window. Its implementation is split by concern over
// mainwindow/MainWindowController*.cpp and operations/MainWindowController*.cpp.

#include "Helpers/BackupFolders.h"
#include "app/BackupEntry.h"
#include "app/Command.h"
#include "app/Environment.h"
#include "operations/engine/TreeCopy.h"
#include "mainwindow/CustomTableView.h"
#include "platform/FileSystemEventWatcher.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

class AppDelegate;
class BackupTableModel;
class CustomTableView;
class OperationProgressWindow;
class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
struct RestorePlan;
class QuitAppsRequestWindowController;

namespace Ui {
class MainWindowController;
}

class MainWindowController : public QMainWindow, public FileSystemEventListener, public CustomTableViewDelegate {
    Q_OBJECT
public:
    MainWindowController(AppDelegate* delegate, const Environment& environment, QWidget* parent = nullptr);
    ~MainWindowController() override;

    // Shows the window; the first time, the window's load steps run first.
    void showWindow();
    void windowDidLoad();

    // Table data source.
    int numberOfRowsInTableView() const;
    QString tableViewObjectValue(const QString& columnIdentifier, int row) const;
    // The row's tooltip: the backup's full date and its folder.
    QString tableViewToolTip(int row) const;
    QMenu* contextualMenuForTableView(CustomTableView* table, int row) override;
    bool validateMenuItem(const QAction* item) const;

    // Commands (the sender is ignored).
    void showInFinder();
    void deleteBackup();
    void backUpNow();
    void restoreFromBackup();
    void cancelCopying();

    void setLastBackupInfo();
    void setiCloudSize();
    void fileSystemEventWatcherReportedEvent(FileSystemEventWatcher* watcher, const FileSystemEvent& event) override;

    // Alerts.
    long long runRemoveBackupConfirmationDlg();
    long long runRestoreConfirmationDlg();
    void runBadHomeDirectoryAlert();
    void runNoBackupSelectedAlert();
    void runNotAvailableiCloudAlert();
    void runNotEnoughDiskSpaceAlert();
    void runBackupNotFoundAlert();
    void runiCloudDriveRequiredAlert();
    void runBackupFolderNotCreatedAlert(const std::filesystem::path& backupRoot, int error);
    static bool isYosemiteRunning(double releaseNumber);
    static bool isYosemiteRunning();

    std::int64_t calculateCountOfRunningAppsThatUseiCloud() const;

    // Shared state.
    const std::optional<std::filesystem::path>& mobileDocumentsDirectory() const { return m_mobileDocumentsDirectory; }
    void setMobileDocumentsDirectory(std::optional<std::filesystem::path> path) { m_mobileDocumentsDirectory = std::move(path); }
    const QList<BackupEntryRef>& backups() const { return m_backups; }
    void setBackups(QList<BackupEntryRef> backups) { m_backups = std::move(backups); }
    bool isiCloudBackingUp() const { return m_iCloudBackingUp; }
    void setICloudBackingUp(bool value);
    bool isiCloudBeingRestored() const { return m_iCloudBeingRestored; }
    void setICloudBeingRestored(bool value);
    bool isCanceled() const { return m_canceled; }
    void setCanceled(bool value) { m_canceled = value; }
    bool isCalculatingiCloudSizeInProgress() const { return m_calculatingiCloudSize; }
    void setCalculatingiCloudSize(bool value) { m_calculatingiCloudSize = value; }
    std::uint64_t totalSizeOfItemsToCopy() const { return m_totalSizeOfItemsToCopy; }
    std::int32_t totalCountOfItemsToCopy() const { return m_totalCountOfItemsToCopy; }
    std::uint64_t currentSizeOfCopiedItems() const { return m_currentSizeOfCopiedItems; }
    std::int32_t currentCountOfCopiedItems() const { return m_currentCountOfCopiedItems; }
    const std::optional<std::filesystem::path>& iCloudBackupDirectory() const { return m_iCloudBackupDirectory; }
    FileSystemEventWatcher* folderEvents() const { return m_folderEvents; }
    QuitAppsRequestWindowController* quitAppsController() const { return m_quitAppsController.get(); }
    // True while an operation has passed its quit-apps check and its stages run.
    bool isOperationRunning() const { return m_operationRunning; }

    const Environment& environment() const { return m_env; }
    AppDelegate* appDelegate() const { return m_delegate; }

    // Controls, for the delegate and for tests.
    CustomTableView* backupsTable() const;
    QPushButton* backUpNowBtn() const;
    QPushButton* restoreFromBackupBtn() const;
    QPushButton* deleteBackupBtn() const;
    QPushButton* showInFinderBtn() const;
    QLabel* lastBackupInfoLabel() const;
    QLabel* labeliCloudSize() const;
    QLabel* labelCurrentlyIniCloud() const;
    // Shown under the size when the iCloud documents folder is missing: where it is looked for.
    QLabel* labeliCloudFolderLocation() const;
    QLabel* tableViewPlaceholderLabel() const;
    OperationProgressWindow* operationProgressWindow() const { return m_progressWindow.get(); }
    int selectedRow() const;

    // Quit while an operation runs: asks the copy to stop, waits for it without a nested event loop,
    // removes an unfinished backup folder, then calls done.
    void stopOperationForQuit(std::function<void()> done);

protected:
    void closeEvent(QCloseEvent* event) override;

signals:
    void operationFinished();
    // The backup root was looked over at start-up: leftovers removed, complete backups listed again.
    void backupRootTidied();
    void iCloudSizeShown();

private:
    void loadCatalogue();
    bool writeCatalogue();
    void reloadTable();
    void applyResultTextStyle(QLabel* label);
    bool isInsideBackupRoot(const std::filesystem::path& folder) const;
    int removeBackupFolder(const std::filesystem::path& folder) const;
    void reportBackupNotRemoved(const std::filesystem::path& folder, int error);
    void runSimpleAlert(const QString& messageKey, const QString& informativeKey, const QString& buttonTitle);
    void reportFilesNotCopied(const TreeCopyReport& report);
    void reportCatalogueNotSaved();
    // A failure writing a copy: the not-enough-space alert, or the one that says why it failed.
    void reportWriteFailure(int error);
    // The backup could not be written to the disk, or the restore to the iCloud folder: why.
    void runNotWrittenAlert(int error);
    // Removes what stopped backups left in the backup root and lists complete backups missing from
    // the catalogue again (mainwindow/MainWindowController_FoundBackups.cpp).
    void tidyBackupRoot();

    // Operation stages.
    void showProgressWindow(bool forBackup);
    // The continuation's checks before a copy: false (window hidden, alert shown) when it must end.
    bool readyToCopy(const std::filesystem::path& volume);
    void switchProgressToCopying(const QString& textKey);
    void hideProgressWindow();
    void startBackupScan(QDateTime startDate);
    bool checkiCloudFolder(bool forBackup);
    void backupScanFinished(QDateTime startDate);
    void backupCopyFinished(QDateTime startDate, bool completed, const TreeCopyReport& report,
                            const BackupFolderResult& finished);
    void restorePreparationFinished(std::shared_ptr<const RestorePlan> plan);
    void restoreCopyFinished(const TreeCopyReport& report);
    void startCopy(std::filesystem::path source, std::filesystem::path destination, bool forBackup,
                   std::function<void(bool, TreeCopyReport, BackupFolderResult)> completion,
                   TreeCopyOptions options = {});
    void progressStep(std::uint64_t size);
    void endOperation();
    void abandonRequest(bool forBackup);
    void hideQuitAppsWindow(bool startingBackup);
    void openQuitAppsWindow(bool forBackup);
    // Turns the operation's flag on; while applications that use iCloud run, the operation waits in
    // the quit-apps window (false), otherwise that window stops waiting and it may start (true).
    bool passQuitAppsCheck(bool forBackup);
    std::filesystem::path makeBackupFolderPath(const QDateTime& startDate) const;

    AppDelegate* m_delegate;
    Environment m_env;
    std::unique_ptr<Ui::MainWindowController> m_ui;
    BackupTableModel* m_model = nullptr;
    bool m_loaded = false;

    std::optional<std::filesystem::path> m_mobileDocumentsDirectory;
    QList<BackupEntryRef> m_backups;
    std::atomic<std::uint64_t> m_totalSizeOfItemsToCopy{0};
    std::atomic<std::uint64_t> m_bytesToAllocate{0}; // what the copy takes of its volume, by its blocks
    std::atomic<std::int32_t> m_totalCountOfItemsToCopy{0};
    std::atomic<std::uint64_t> m_currentSizeOfCopiedItems{0};
    std::atomic<std::int32_t> m_currentCountOfCopiedItems{0};
    std::atomic<bool> m_iCloudBeingRestored{false};
    std::atomic<bool> m_iCloudBackingUp{false};
    std::atomic<bool> m_canceled{false};
    std::atomic<bool> m_calculatingiCloudSize{false};
    std::atomic<bool> m_closing{false}; // the window goes: the start-up tidying stops measuring
    // A change reported while a measurement ran, which that measurement may have missed.
    bool m_iCloudSizeChangedWhileMeasuring = false;
    // Mirror of the cancel button's enabled state, which is the copy's stop signal.
    std::atomic<bool> m_copyStopRequested{false};
    FileSystemEventWatcher* m_folderEvents = nullptr;
    std::unique_ptr<QuitAppsRequestWindowController> m_quitAppsController;
    std::optional<std::filesystem::path> m_iCloudBackupDirectory;
    bool m_operationRunning = false;
    std::function<void()> m_afterOperationEnded;
    std::unique_ptr<OperationProgressWindow> m_progressWindow;
};
