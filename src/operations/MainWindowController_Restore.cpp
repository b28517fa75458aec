// Restore from backup: prune what the backup does not hold, measure what is missing, copy it back.

#include "Helpers/CocoaAdditions.h"
#include "Helpers/PathChecks.h"
#include "app/Localizer.h"
#include "mainwindow/MainWindowController.h"
#include "operations/engine/TreeScan.h"

#include <QThreadPool>

void MainWindowController::restoreFromBackup() {
    if (m_operationRunning)
        return;
    m_canceled = false;
    const int row = selectedRow();
    if (row < 0 || row >= m_backups.size()) {
        runNoBackupSelectedAlert();
        abandonRequest(false);
        return;
    }
    const std::filesystem::path backupFolder(m_backups.at(row)->backupFolder);
    if (!isFolder(backupFolder)) {
        runBackupNotFoundAlert();
        abandonRequest(false);
        return;
    }
    if (!checkiCloudFolder(false))
        return;
    // A restore prunes the iCloud folder by the backup and then copies from it: from a folder that is
    // the iCloud folder, lies inside it or holds it, it would remove what it is about to read.
    if (isSameOrInside(backupFolder, *m_mobileDocumentsDirectory) ||
        isSameOrInside(*m_mobileDocumentsDirectory, backupFolder)) {
        runBackupNotFoundAlert();
        abandonRequest(false);
        return;
    }

    if (!passQuitAppsCheck(false))
        return;
    if (runRestoreConfirmationDlg() != 1000) {
        m_iCloudBeingRestored = false;
        return;
    }
    m_operationRunning = true;
    m_currentCountOfCopiedItems = 0;
    m_currentSizeOfCopiedItems = 0;
    m_totalCountOfItemsToCopy = 0;
    m_totalSizeOfItemsToCopy = 0;
    showProgressWindow(false);
    m_iCloudBackupDirectory = backupFolder;

    const std::filesystem::path icloud = *m_mobileDocumentsDirectory;
    QThreadPool::globalInstance()->start([this, icloud, backupFolder] {
        auto plan = std::make_shared<const RestorePlan>(pruneForRestore(icloud, backupFolder, m_canceled));
        if (!m_canceled) {
            const ScanTotals totals = measureMissingForRestore(backupFolder, icloud, *plan, m_canceled,
                                                               CocoaAdditions::blockSizeOnDeviceByPath(icloud));
            m_totalCountOfItemsToCopy = totals.count;
            m_totalSizeOfItemsToCopy = totals.size;
            m_bytesToAllocate = totals.allocated;
        }
        QMetaObject::invokeMethod(
            this, [this, plan] { restorePreparationFinished(plan); }, Qt::QueuedConnection);
    });
}

void MainWindowController::restorePreparationFinished(std::shared_ptr<const RestorePlan> plan) {
    if (!readyToCopy(*m_mobileDocumentsDirectory)) {
        m_iCloudBeingRestored = false;
        endOperation();
        return;
    }
    switchProgressToCopying(QStringLiteral("operationRestoringDataToiCloud"));
    // What the first pass left as it is is told with what the copy could not do.
    startCopy(
        *m_iCloudBackupDirectory, *m_mobileDocumentsDirectory, false,
        [this, plan](bool, TreeCopyReport report, BackupFolderResult) {
            addLeftInPlace(report, plan->left);
            restoreCopyFinished(report);
        },
        plan->copyOptions());
}

void MainWindowController::restoreCopyFinished(const TreeCopyReport& report) {
    hideProgressWindow();
    m_iCloudBeingRestored = false;
    const bool quitting = static_cast<bool>(m_afterOperationEnded);
    endOperation();
    // A restore that could not write stopped there: that is what the user must know first.
    if (!quitting && report.writeError != 0)
        reportWriteFailure(report.writeError);
    else if (!quitting)
        reportFilesNotCopied(report);
}
