// Back up now: the checks on the main thread, the scan and the copy on a worker, the catalogue entry
// once the copy is complete and on the disk. The copy is made in a staging folder that gets its dated
// name only then (Helpers/BackupFolders.h), so that a dated name always means a complete backup.

#include "Helpers/BackupFolders.h"
#include "Helpers/CocoaAdditions.h"
#include "Helpers/PathChecks.h"
#include "Helpers/RemoveTree.h"
#include "app/AppDelegate.h"
#include "app/Localizer.h"
#include "app/iCloudPrefs.h"
#include "mainwindow/MainWindowController.h"
#include "operations/OperationProgressWindow.h"
#include "operations/engine/TreeScan.h"
#include "platform/FolderChooser.h"
#include "platform/Sandbox.h"

#include <QFile>
#include <QLocale>
#include <QPushButton>
#include <QThreadPool>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>

namespace {
QString L(const char* key) { return Localizer::localizedStringForKey(QString::fromLatin1(key)); }

// The nearest folder that exists on the way to path: the volume a new folder there would land on.
std::filesystem::path nearestExistingAncestor(std::filesystem::path path) {
    while (!path.empty() && !isFolder(path) && path != path.root_path())
        path = path.parent_path();
    return path.empty() ? std::filesystem::path("/") : path;
}
} // namespace

std::filesystem::path MainWindowController::makeBackupFolderPath(const QDateTime& startDate) const {
    const QString name = QLocale().toString(startDate.toLocalTime(), QStringLiteral("yyyy.MM.dd-HH.mm.ss"));
    return m_env.backupRoot / QFile::encodeName(name).toStdString();
}

// An early check failed. A request that came back from the quit-apps window still carries the flag
// its first call set; with no operation under way it is cleared, or the menus would stay disabled.
void MainWindowController::abandonRequest(bool forBackup) {
    if (m_operationRunning)
        return;
    if (forBackup)
        m_iCloudBackingUp = false;
    else
        m_iCloudBeingRestored = false;
}

bool MainWindowController::checkiCloudFolder(bool forBackup) {
    if (!m_mobileDocumentsDirectory || !isFolder(*m_mobileDocumentsDirectory)) {
        runNotAvailableiCloudAlert();
        abandonRequest(forBackup);
        return false;
    }
    if (!isFolder(*m_mobileDocumentsDirectory / "com~apple~CloudDocs")) {
        runiCloudDriveRequiredAlert();
        abandonRequest(forBackup);
        return false;
    }
    return true;
}

void MainWindowController::backUpNow() {
    if (m_operationRunning)
        return;
    m_canceled = false;

    if (m_delegate && !m_delegate->homeDirectory()) {
        const auto chosen = m_env.folderChooser->chooseFolder(L("openPanelTitle"));
        if (!chosen || chosen->string() != m_env.realHomeDirectory().string()) {
            runBadHomeDirectoryAlert();
            abandonRequest(true);
            return;
        }
        m_delegate->setHomeDirectory(*chosen);
        std::error_code error;
        const QByteArray bookmark = Sandbox::makeBookmark(*chosen, &error);
        if (!error) {
            m_env.prefs->setHomeDirBookmarkData(bookmark);
            Sandbox::startAccessingSecurityScopedResource(*chosen);
            m_mobileDocumentsDirectory = *chosen / "Library" / "Mobile Documents";
            m_folderEvents->startWatchingPaths({*m_mobileDocumentsDirectory});
            setiCloudSize();
        }
    }

    if (!checkiCloudFolder(true))
        return;

    if (!passQuitAppsCheck(true))
        return;
    m_operationRunning = true;

    m_totalSizeOfItemsToCopy = 0;
    m_totalCountOfItemsToCopy = 0;
    m_currentSizeOfCopiedItems = 0;
    m_currentCountOfCopiedItems = 0;
    showProgressWindow(true);

    const QDateTime startDate = m_env.now();
    m_iCloudBackupDirectory = makeBackupFolderPath(startDate);
    startBackupScan(startDate);
}

void MainWindowController::startBackupScan(QDateTime startDate) {
    const std::filesystem::path source = *m_mobileDocumentsDirectory;
    // The copy takes whole blocks of the volume the backup is written to.
    const std::uint64_t blockSize =
        CocoaAdditions::blockSizeOnDeviceByPath(nearestExistingAncestor(m_iCloudBackupDirectory->parent_path()));
    QThreadPool::globalInstance()->start([this, source, startDate, blockSize] {
        const ScanTotals totals = scanTreeForBackup(source, m_canceled, blockSize);
        m_totalCountOfItemsToCopy = totals.count;
        m_totalSizeOfItemsToCopy = totals.size;
        m_bytesToAllocate = totals.allocated;
        QMetaObject::invokeMethod(this, [this, startDate] { backupScanFinished(startDate); }, Qt::QueuedConnection);
    });
}

void MainWindowController::backupScanFinished(QDateTime startDate) {
    auto end = [this] {
        m_iCloudBackingUp = false;
        endOperation();
    };
    // The space that matters is where the backup is written.
    if (!readyToCopy(nearestExistingAncestor(m_iCloudBackupDirectory->parent_path()))) {
        end();
        return;
    }
    switchProgressToCopying(QStringLiteral("operationCopyingDataFromiCloud"));
    const BackupFolderResult staging =
        createStagingFolder(m_iCloudBackupDirectory->parent_path(), m_iCloudBackupDirectory->filename().string());
    if (staging.error != 0) {
        syslog(LOG_ERR, "could not create the backup folder in %s: %s", m_iCloudBackupDirectory->parent_path().c_str(),
               ::strerror(staging.error));
        hideProgressWindow();
        runBackupFolderNotCreatedAlert(m_iCloudBackupDirectory->parent_path(), staging.error);
        end();
        return;
    }
    m_iCloudBackupDirectory = staging.folder;
    startCopy(*m_mobileDocumentsDirectory, staging.folder, true,
              [this, startDate](bool completed, TreeCopyReport report, BackupFolderResult finished) {
                  backupCopyFinished(startDate, completed, report, finished);
              });
}

void MainWindowController::backupCopyFinished(QDateTime startDate, bool completed, const TreeCopyReport& report,
                                              const BackupFolderResult& finished) {
    m_progressWindow->hide();
    const bool recorded = completed && finished.error == 0 && !finished.folder.empty();
    if (recorded) {
        m_iCloudBackupDirectory = finished.folder;
        m_backups.append(std::make_shared<const BackupEntry>(BackupEntry{
            startDate, finished.folder.string(), static_cast<std::uint64_t>(m_totalSizeOfItemsToCopy)}));
        writeCatalogue();
        reloadTable();
        restoreFromBackupBtn()->setEnabled(true);
        setLastBackupInfo();
    } else {
        // Stopped, or not whole, or not on the disk: nothing of it is kept.
        const std::filesystem::path folder = finished.folder.empty() ? *m_iCloudBackupDirectory : finished.folder;
        if (completed)
            syslog(LOG_ERR, "the backup in %s could not be written to the disk and is not recorded: %s",
                   folder.c_str(), ::strerror(finished.error));
        removeTree(folder);
    }
    const bool quitting = static_cast<bool>(m_afterOperationEnded);
    // Told while the operation is still the backup's, which the alerts' wording follows. A flush
    // that fails says only that what was written did not reach the disk, whatever its reason.
    if (!quitting && report.writeError != 0)
        reportWriteFailure(report.writeError);
    else if (!quitting && completed && !recorded)
        runNotWrittenAlert(finished.error);
    m_iCloudBackingUp = false;
    backUpNowBtn()->setEnabled(true);
    restoreFromBackupBtn()->setEnabled(true);
    endOperation();
    if (recorded && !quitting)
        reportFilesNotCopied(report);
}
