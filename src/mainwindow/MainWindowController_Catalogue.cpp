// The catalogue of backups: loading it into the table, removing a backup, the last-backup line.

#include "Helpers/FolderFd.h"
#include "Helpers/BackupFolders.h"
#include "Helpers/PathChecks.h"
#include "Helpers/RemoveTree.h"
#include "app/Formatting.h"
#include "app/Localizer.h"
#include "app/iCloudPrefs.h"
#include "mainwindow/BackupTableModel.h"
#include "mainwindow/MainWindowController.h"
#include "platform/AlertPresenter.h"
#include "ui_MainWindowController.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <syslog.h>

namespace {
const char* errorText(int error) {
    const char* text = ::strerrordesc_np(error);
    return text ? text : "unknown error";
}
} // namespace

void MainWindowController::loadCatalogue() {
    m_backups.clear();
    if (const auto stored = m_env.prefs->backups())
        m_backups.append(*stored);
    reloadTable();
    setLastBackupInfo();
    tidyBackupRoot();
}

bool MainWindowController::writeCatalogue() {
    if (m_env.prefs->setBackups(m_backups))
        return true;
    syslog(LOG_ERR, "could not write the list of backups to %s", m_env.prefs->fileName().toLocal8Bit().constData());
    reportCatalogueNotSaved();
    return false;
}

void MainWindowController::reportCatalogueNotSaved() {
    AlertSpec spec;
    spec.messageText = Localizer::localizedStringForKey(QStringLiteral("alertSettingsNotSavedMessage"));
    spec.informativeText =
        Localizer::localizedStringForKey(QStringLiteral("alertSettingsNotSavedInformativeText")).arg(m_env.prefs->fileName());
    spec.buttons = {Localizer::okButtonTitle()};
    m_env.alerts->runModal(spec);
}

// Only an entry directly inside our own backup folder may be removed on the catalogue's word: an entry
// edited by hand, or left from a moved data folder, must never make the application delete that place.
bool MainWindowController::isInsideBackupRoot(const std::filesystem::path& folder) const {
    if (!folder.is_absolute() || m_env.backupRoot.empty() ||
        folder.native().find('\0') != std::string::npos || !isPlainEntryName(folder.filename().native()))
        return false;
    // The folder that holds it, links resolved, is the backup root itself; the entry is removed
    // without being followed.
    return isSameOrInside(folder.parent_path(), m_env.backupRoot) &&
           isSameOrInside(m_env.backupRoot, folder.parent_path());
}

// Removes an entry's folder, only ever as one entry of the open backup root, never through a link.
// Answers 0 when it is gone (also when it was gone before or is not ours to remove), else why not.
int MainWindowController::removeBackupFolder(const std::filesystem::path& folder) const {
    if (!isInsideBackupRoot(folder)) {
        syslog(LOG_WARNING, "not removing %s: it is not inside the backup folder", folder.c_str());
        return 0;
    }
    bool tryNoAtime = true;
    const FolderFd root = FolderFd::openPath(m_env.backupRoot, tryNoAtime);
    if (!root.valid())
        return errno == ENOENT ? 0 : errno;
    return removeBackupNamed(root.get(), folder.filename().native());
}

void MainWindowController::reportBackupNotRemoved(const std::filesystem::path& folder, int error) {
    AlertSpec spec;
    spec.messageText = Localizer::localizedStringForKey(QStringLiteral("alertBackupNotRemovedMessage"));
    spec.informativeText =
        Localizer::localizedStringForKey(QStringLiteral("alertBackupNotRemovedInformativeText"))
            .arg(QFile::decodeName(QByteArray::fromStdString(folder.native())),
                 QString::fromLocal8Bit(errorText(error)));
    spec.buttons = {Localizer::okButtonTitle()};
    m_env.alerts->runModal(spec);
}

void MainWindowController::deleteBackup() {
    const int row = selectedRow();
    if (row < 0 || row >= m_backups.size())
        return;
    // A restore may be reading this very backup.
    if (m_iCloudBeingRestored)
        return;
    if (!m_env.prefs->dontAskAgainRemoveBackup() && runRemoveBackupConfirmationDlg() != 1000)
        return;
    const BackupEntryRef entry = m_backups.at(row);
    const std::filesystem::path folder(entry->backupFolder);
    // A backup that is still there keeps its entry, so that it is neither hidden nor forgotten.
    if (const int error = removeBackupFolder(folder)) {
        syslog(LOG_ERR, "could not remove %s: %s", folder.c_str(), errorText(error));
        reportBackupNotRemoved(folder, error);
        return;
    }
    m_backups.removeAt(row);
    reloadTable();
    writeCatalogue();
    setLastBackupInfo();
}

void MainWindowController::setLastBackupInfo() {
    const QString format = QStringLiteral("%1:\n%2");
    const QString caption = Localizer::localizedStringForKey(QStringLiteral("labelLastBackup"));
    if (!m_backups.isEmpty()) {
        m_ui->tableViewPlaceholderLabel->hide();
        m_ui->lastBackupInfoLabel->setText(format.arg(caption, shortDateTimeText(m_backups.last()->backupDate)));
        // Nothing else turns these two on again once the catalogue is no longer empty.
        m_ui->deleteBackupBtn->setEnabled(true);
        m_ui->showInFinderBtn->setEnabled(true);
    } else {
        m_ui->deleteBackupBtn->setEnabled(false);
        m_ui->showInFinderBtn->setEnabled(false);
        m_ui->restoreFromBackupBtn->setEnabled(false);
        m_ui->lastBackupInfoLabel->setText(
            format.arg(caption, Localizer::localizedStringForKey(QStringLiteral("labelLastBackupDateNever"))));
        m_ui->tableViewPlaceholderLabel->show();
    }
}
