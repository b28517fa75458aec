// Back up now: the checks on the main thread, the scan and the copy on a worker, the catalogue entry
// once the copy is complete and on the disk.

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

// Creates the backup folder exclusively; a name already taken (two backups in one second) gets
// "-2", "-3", ... appended. Answers the folder created, or nothing.
std::optional<std::filesystem::path> createBackupFolder(const std::filesystem::path& wanted) {
    std::error_code ec;
    std::filesystem::create_directories(wanted.parent_path(), ec);
    for (int attempt = 1; attempt < 1000; ++attempt) {
        std::filesystem::path candidate = wanted;
        if (attempt > 1)
            candidate += "-" + std::to_string(attempt);
        if (::mkdir(candidate.c_str(), 0700) == 0)
            return candidate;
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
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
    QThreadPool::globalInstance()->start([this, source, startDate] {
        const ScanTotals totals = scanTreeForBackup(source, m_canceled);
        m_totalCountOfItemsToCopy = totals.count;
        m_totalSizeOfItemsToCopy = totals.size;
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
    const auto folder = createBackupFolder(*m_iCloudBackupDirectory);
    if (!folder) {
        syslog(LOG_ERR, "could not create the backup folder %s", m_iCloudBackupDirectory->c_str());
        hideProgressWindow();
        end();
        return;
    }
    m_iCloudBackupDirectory = *folder;
    startCopy(*m_mobileDocumentsDirectory, *folder, true,
              [this, startDate](bool completed, TreeCopyReport report, bool flushed) {
                  backupCopyFinished(startDate, completed, report, flushed);
              });
}

void MainWindowController::backupCopyFinished(QDateTime startDate, bool completed, const TreeCopyReport& report,
                                              bool flushed) {
    m_progressWindow->hide();
    const std::filesystem::path folder = *m_iCloudBackupDirectory;
    if (completed && flushed) {
        m_backups.append(std::make_shared<const BackupEntry>(
            BackupEntry{startDate, folder.string(), static_cast<std::uint64_t>(m_totalSizeOfItemsToCopy)}));
        writeCatalogue();
        reloadTable();
        restoreFromBackupBtn()->setEnabled(true);
        setLastBackupInfo();
    } else {
        if (completed)
            syslog(LOG_ERR, "the backup in %s could not be flushed to disk and is not recorded", folder.c_str());
        removeTree(folder);
    }
    m_iCloudBackingUp = false;
    backUpNowBtn()->setEnabled(true);
    restoreFromBackupBtn()->setEnabled(true);
    const bool quitting = static_cast<bool>(m_afterOperationEnded);
    endOperation();
    if (completed && !quitting)
        reportFilesNotCopied(report);
}
