#pragma once
// The main window: the table of the catalogue, the iCloud size display, the alerts, and the
// progress window of the operation it starts and observes (the operations' stages are their own,
// in operations/). It answers the operations' prompts. Its implementation is split by concern over
// mainwindow/MainWindowController*.cpp.

#include "catalogue/BackupCatalogue.h"
#include "common/BackgroundQueue.h"
#include "common/BackupEntry.h"
#include "common/Command.h"
#include "common/Environment.h"
#include "engine/FolderTotals.h"
#include "mainwindow/CustomTableView.h"
#include "operations/ExitStatus.h"
#include "operations/Operation.h"
#include "operations/OperationPrompts.h"
#include "operations/OperationState.h"
#include "platform/AlertPresenter.h"
#include "platform/DesktopNotifications.h"
#include "platform/FileSystemEventWatcher.h"
#include "platform/MountWatch.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
namespace Ui {
class MainWindowController;
}

namespace stashwell {

class BackupComparisonWindow;
class BackupTableModel;
struct OutcomeText;
class MainWindowOwner;
class CustomTableView;
class OperationProgressWindow;
class QuitAppsRequestWindowController;

class MainWindowController : public QMainWindow,
                             public FileSystemEventListener,
                             public CustomTableViewDelegate,
                             public OperationPrompts {
    Q_OBJECT
public:
    MainWindowController(MainWindowOwner* owner, const Environment& environment, QWidget* parent = nullptr);
    ~MainWindowController() override;

    // Shows the window; the first time, the window's load steps run first.
    void showWindow();
    void setUpWindow();

    // Table data source.
    int rowCount() const;
    QString tableViewObjectValue(const QString& columnIdentifier, int row) const;
    // The row's tooltip: the backup's full date and its folder.
    QString tableViewToolTip(int row) const;
    QMenu* contextualMenuForTableView(CustomTableView* table, int row) override;
    bool validateMenuItem(const QAction* item) const;

    // Commands (the sender is ignored).
    void showInFileManager();
    void deleteBackup();
    // Marks the backup at row Keep (the keeping rule then never deletes it) or not, and writes the
    // catalogue; false when the row is none or the settings could not be written.
    bool setBackupKept(int row, bool kept);
    void backUpNow();
    // Off: the next backup started shares no file with an earlier one (a command line's --no-link).
    void setNextBackupShares(bool shares) { m_nextBackupShares = shares; }
    // The next backup started is made in folder in place of the settings' (--backup-folder).
    void setNextBackupFolder(std::optional<std::filesystem::path> folder) {
        m_nextBackupFolder = std::move(folder);
    }
    // Measures on the queue what each backup of the catalogue adds on the disk; the table shows it.
    void measureAddedOnDisk();
    void restoreFromBackup();
    // Restores the chosen items (paths below the iCloud folder) of the backup in backupFolder: into
    // their place, or with elsewhere into that folder. Asked again from the start once the
    // applications that use iCloud have quit, as a restore is.
    void restoreItems(const std::filesystem::path& backupFolder,
                      const std::vector<std::filesystem::path>& items,
                      const std::filesystem::path& elsewhere = {});
    // For a command handed over: the row whose backup folder is exactly folder, or -1.
    int rowOfBackupFolder(const std::filesystem::path& folder)
        const; // Restores items of the backup in backupFolder into their place; its confirmation was given on
    // the command's terminal.
    void restoreItemsConfirmed(const std::filesystem::path& backupFolder,
                               const std::vector<std::filesystem::path>& items);
    // Selects row and restores it; its confirmation was given on the command's terminal.
    void restoreConfirmed(int row);
    // Forgets a confirmation that no restore took (the request was abandoned before it asked).
    void forgetRestoreConfirmation() { m_restoreConfirmed = false; }
    // Removes the backup at row as Delete does, without asking, off the main thread; then done(0), or
    // done(the error that kept it) when its entry stays.
    void removeBackupAt(int row, std::function<void(int error)> done = {});
    // Whether a backup's removal (Delete) is under way.
    bool isRemovingBackups() const { return m_removalsUnderWay > 0; }
    void cancelCopying();
    // Whether the selected backup lies on a disk that is not connected.
    bool isSelectedBackupAway() const;
    // With the backup at row on a disk that is away: says so and answers true.
    bool refuseIfAway(int row);
    // Whether Compare can act: two backups selected, or one and the iCloud folder is known.
    bool canCompareSelection() const;
    // Opens a window with what changed between the two selected backups (older to newer), or since the
    // one selected; the window, or null when the selection does not allow it.
    BackupComparisonWindow* compareSelectedBackups();

    void setLastBackupInfo();
    // Measures the whole iCloud folder (a reported change measures only what changed).
    void setiCloudSize();
    void fileSystemEventWatcherReportedEvent(FileSystemEventWatcher* watcher,
                                             const FileSystemEvent& event) override;

    // Alerts.
    AlertButton runRemoveBackupConfirmationDlg();
    // Asked before a backup marked Keep is deleted, also when the first question is not asked.
    AlertButton runRemoveKeptBackupConfirmationDlg();
    // The restore's confirmation, with what its preview found.
    // items: of a restore of chosen items, whose question names them and not the whole folder.
    AlertButton runRestoreConfirmationDlg(const RestorePreview& preview, bool items = false);
    void runBadHomeDirectoryAlert();
    void runNoBackupSelectedAlert();
    void runNotAvailableiCloudAlert();
    void runNotEnoughDiskSpaceAlert();
    void runBackupNotFoundAlert();
    void runiCloudDriveRequiredAlert();
    void runBackupFolderNotCreatedAlert(const std::filesystem::path& backupRoot, int error);
    void runBackupDiskNotConnectedAlert(const QString& diskName);
    void runBackupsOverlapiCloudAlert(const std::filesystem::path& folder,
                                      const std::filesystem::path& icloud);
    static bool toolkitNamesICloudDrive(double releaseNumber);
    static bool toolkitNamesICloudDrive();

    std::int64_t calculateCountOfRunningAppsThatUseiCloud() const;

    // Shared state.
    const std::optional<std::filesystem::path>& mobileDocumentsDirectory() const {
        return m_mobileDocumentsDirectory;
    }
    void setMobileDocumentsDirectory(std::optional<std::filesystem::path> path) {
        m_mobileDocumentsDirectory = std::move(path);
    }
    // Takes the iCloud documents folder under home as the one backed up and restored to, watches it
    // and measures it.
    void adoptHomeFolder(const std::filesystem::path& home);
    const QList<BackupEntryRef>& backups() const { return m_catalogue.entries(); }
    void setBackups(QList<BackupEntryRef> backups) { m_catalogue.setEntries(std::move(backups)); }
    const BackupCatalogue& catalogue() const { return m_catalogue; }
    bool isiCloudBackingUp() const { return m_state.backingUp; }
    void setICloudBackingUp(bool value) { m_state.backingUp = value; }
    bool isiCloudBeingRestored() const { return m_state.beingRestored; }
    void setICloudBeingRestored(bool value) { m_state.beingRestored = value; }
    bool isCalculatingiCloudSizeInProgress() const { return m_calculatingiCloudSize; }
    void setCalculatingiCloudSize(bool value) { m_calculatingiCloudSize = value; }
    // The copy's counters of the operation under way or last run.
    OperationProgress progress() const { return m_state.progress(); }
    // The folder of the operation under way or last run: the backup written or restored from.
    const std::optional<std::filesystem::path>& iCloudBackupDirectory() const {
        return m_iCloudBackupDirectory;
    }
    FileSystemEventWatcher* folderEvents() const { return m_folderEvents; }
    QuitAppsRequestWindowController* quitAppsController() const { return m_quitAppsController.get(); }
    // True while an operation has passed its quit-apps check and its stages run.
    bool isOperationRunning() const { return m_state.running; }
    // The operation under way, or null.
    Operation* operation() const { return m_operation.get(); }

    const Environment& environment() const { return m_env; }

    // Controls, for the delegate and for tests.
    CustomTableView* backupsTable() const;
    QPushButton* backUpNowBtn() const;
    QPushButton* restoreFromBackupBtn() const;
    QPushButton* deleteBackupBtn() const;
    QPushButton* showInFinderBtn() const;
    QLabel* lastBackupInfoLabel() const;
    // How the last scheduled backup ended, under the last backup; hidden when none has run.
    QLabel* lastScheduledBackupLabel() const;
    // Shows it again from the settings (setLastBackupInfo does too), after a scheduled run wrote them.
    void showLastScheduledBackup();
    QLabel* labeliCloudSize() const;
    QLabel* labelCurrentlyIniCloud() const;
    // Shown under the size when the iCloud documents folder is missing: where it is looked for.
    QLabel* labeliCloudFolderLocation() const;
    QLabel* tableViewPlaceholderLabel() const;
    OperationProgressWindow* operationProgressWindow() const { return m_progressWindow.get(); }
    int selectedRow() const;

    // Waits for the window's own background tasks (the size measurement, the start-up look at the
    // backup root) to end; their results still come through the event loop.
    void waitForBackgroundTasks() { m_queue.waitForDone(); }

    // Quit while an operation or a removal runs: asks the copy to stop, waits for it and for the
    // removals without a nested event loop, then calls done. A removal gets kQuitRemovalGraceMs to end;
    // past it, it stops where it is, and the next start removes the rest.
    void stopOperationForQuit(std::function<void()> done);
    static constexpr int kQuitRemovalGraceMs = 1000;

protected:
    void closeEvent(QCloseEvent* event) override;

signals:
    void operationFinished();
    // How an operation that ran its stages ended, before its end is told.
    void operationEndedWith(const OperationResult& outcome);
    // What a command waiting for the operation is to get, said before the alert that tells the user
    // why: a refusal of its checks, too little space, a folder or a catalogue that was not written.
    void exitStatusDecided(ExitStatus status);
    // The backup root was looked over at start-up: leftovers removed, complete backups listed again.
    void backupRootTidied();
    // A removal of a backup ended: 0 when it went, else the error that kept its entry.
    void backupRemovalEnded(int error);
    void iCloudSizeShown();
    // A volume came or went, and the backups on it were shown as they now are.
    void backupVolumesChecked();
    // The information window of the selected backup is asked for (a double click, the context menu).
    void backupInfoRequested();

private:
    // The operations' prompts.
    bool applicationsAllowStart(OperationKind kind) override;
    void confirmRestore(const RestorePreview& preview, std::function<void(bool)> answer) override;
    void iCloudNotAvailable() override;
    void iCloudDriveRequired() override;
    void backupNotFound() override;
    void confirmItemRestore(const RestorePreview& preview, std::function<void(bool)> answer) override;
    void itemNotInBackup(const std::filesystem::path& item) override;
    void restoreTargetRefused(const std::filesystem::path& target) override;
    void backupsOverlapiCloud(const std::filesystem::path& folder,
                              const std::filesystem::path& icloud) override;
    void notEnoughDiskSpace(OperationKind kind) override;
    void backupFolderNotCreated(const std::filesystem::path& backupRoot, int error) override;
    void catalogueNotSaved() override;
    void backupDiskNotConnected(const QString& diskName) override;

    void loadCatalogue();
    // Where a backup started now goes: the settings' place, or folder in its place.
    BackupLocation currentLocation(const std::optional<std::filesystem::path>& folder = std::nullopt) const;
    void showSelectedBackupAvailability();
    void volumesChanged();
    // Removes what stopped backups left in the backup root and lists complete backups missing from
    // the catalogue again.
    void tidyBackupRoot();
    bool writeCatalogue();
    // Loads the table again; selectFolder's row, when given and listed, becomes the selected row.
    void reloadTable(const std::optional<std::filesystem::path>& selectFolder = std::nullopt);
    void applyResultTextStyle(QLabel* label);
    // The size after the changes reported since the last measurement, or of the whole folder.
    void measureiCloudSize();
    // What a backup's scan of the iCloud folder would count, from the measurement, when every change
    // the watcher saw has been measured; none otherwise.
    std::optional<ScanTotals> knowniCloudTotals(std::uint64_t blockSize);
    // The count of the watcher's reports once it has handed over all it holds, for folder (the iCloud
    // folder); none when it cannot tell (OperationContext::iCloudChangeMark).
    std::optional<std::uint64_t> iCloudChangeMark(const std::filesystem::path& folder);
    // Whether a window uses the backup, so that the keeping rule leaves it.
    bool isBackupInUse(const BackupEntryRef& entry) const;
    void runSimpleAlert(const QString& messageKey, const QString& informativeKey, const QString& buttonTitle);
    // The end of a copy that did not take everything whole, and of a restore that left hidden items
    // differing from the backup (the two told in one alert).
    void reportFilesNotCopied(const TreeCopyReport& report, const PathTally& hiddenLeft = {},
                              std::int64_t trashed = 0);
    // A heading, then the first paths kept of count items, and how many more there are.
    QString pathDetails(const char* headingKey, std::int64_t count,
                        const std::vector<std::filesystem::path>& paths) const;
    void runHiddenItemsLeftAlert(const PathTally& hiddenLeft, std::int64_t trashed);
    void runRestoreTrashedAlert(std::int64_t trashed);
    // A confirmation a handed-over command gave on its terminal, taken once: the progress window
    // comes back for the restore's own stages.
    bool takeCommandConfirmation();
    QString restoredBackupDateText() const;
    void reportCatalogueNotSaved();
    void reportBackupNotRemoved(const std::filesystem::path& folder, int error);
    void endBackupRemoval(const BackupRemoval& removal, int error,
                          const std::function<void(int error)>& done);
    // Calls done once no removal is under way.
    void whenRemovalsEnded(std::function<void()> done);
    // The keeping rule could not give the backup disk the free space asked for.
    void reportBackupDiskLow(const BackupDiskLow& low);
    void showNotEnoughDiskSpaceAlert(OperationKind kind);
    // A failure writing a copy: the not-enough-space alert, or the one that says why it failed.
    void reportWriteFailure(OperationKind kind, int error);
    // The backup could not be written to the disk, or the restore to the iCloud folder: why.
    void runNotWrittenAlert(OperationKind kind, int error);
    // The backup disk went away during the backup or the restore: what became of it.
    void runBackupDiskGoneAlert(const OperationResult& outcome);

    // What a restore from backupFolder into the iCloud folder runs with.
    OperationContext restoreContext(const BackupEntry& entry);
    // Starting an operation and observing it.
    void startOperation(std::unique_ptr<Operation> operation);
    void operationStageChanged(OperationKind kind, OperationStage stage);
    void showOperationProgress(const OperationProgress& progress);
    void operationFinishedWith(const OperationResult& outcome);
    // What a notice of the end offers: the window, and after a failure the end's text in an alert.
    QList<NotificationAction> noticeActions(const OperationResult& outcome, const OutcomeText& text);
    void showProgressWindow(OperationKind kind);
    void hideProgressWindow();
    void endOperation();
    void hideQuitAppsWindow(OperationKind starting);
    void openQuitAppsWindow(OperationKind kind);

    MainWindowOwner* m_owner;
    Environment m_env;
    std::unique_ptr<Ui::MainWindowController> m_ui;
    BackupTableModel* m_model = nullptr;
    bool m_loaded = false;
    bool m_nextBackupShares = true;
    bool m_awayButtonsOff = false;    // showSelectedBackupAvailability turned the buttons off
    bool m_makingUpScheduled = false; // the backup under way makes up a scheduled run its disk missed
    std::optional<std::filesystem::path> m_nextBackupFolder;
    // The latest measurement of what the backups add on the disk is moot once this is set: a newer
    // one started, or the window goes. Its walks then stop.
    std::shared_ptr<std::atomic<bool>> m_addedOnDiskMoot;

    std::optional<std::filesystem::path> m_mobileDocumentsDirectory;
    BackupCatalogue m_catalogue;
    OperationState m_state;
    std::atomic<bool> m_calculatingiCloudSize{false};
    std::atomic<bool> m_closing{false}; // the window goes: the start-up tidying stops measuring
    // A change reported while a measurement ran, which that measurement may have missed.
    bool m_iCloudSizeChangedWhileMeasuring = false;
    // The iCloud folder measured folder by folder, the folders reported changed since, and whether
    // the next measurement walks the whole folder.
    std::shared_ptr<FolderTotals> m_iCloudTotals;
    std::vector<FolderChange> m_iCloudChanges;
    bool m_iCloudWholeWalk = false;
    FileSystemEventWatcher* m_folderEvents = nullptr;
    std::uint64_t m_iCloudReportsSeen = 0;       // the watcher's reports so far, of any folder
    std::filesystem::path m_watchediCloudFolder; // the folder the watcher was started on
    MountWatch m_mountWatch;
    std::unique_ptr<QuitAppsRequestWindowController> m_quitAppsController;
    std::optional<std::filesystem::path> m_iCloudBackupDirectory;
    std::function<void()> m_afterOperationEnded;
    int m_removalsUnderWay = 0;
    std::function<void()> m_afterRemovalsEnded;
    QTimer m_quitGrace; // a quit's removals stop once it has run out
    std::unique_ptr<OperationProgressWindow> m_progressWindow;
    bool m_confirmingRestore = false; // the restore's confirmation is on screen
    bool m_restoreConfirmed = false;  // once: a handed-over restore was confirmed by its command
    // A restore of chosen items that waits for applications to quit, asked again once they have.
    struct ItemRequest {
        std::filesystem::path backupFolder;
        std::vector<std::filesystem::path> items;
        std::filesystem::path elsewhere;
    };
    std::optional<ItemRequest> m_itemRequest;
    bool m_restoreForCommand = false; // the restore under way is a command's, which tells its own end
    // After the state it shares: the operation waits for its tasks before the state goes.
    std::unique_ptr<Operation> m_operation;
    // Last: the window's own tasks (the size measurement, the start-up tidying) are waited for
    // before anything else goes.
    BackgroundQueue m_queue{this};
};

} // namespace stashwell
