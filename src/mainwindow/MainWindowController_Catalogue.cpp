// The catalogue of backups: loading it into the table, removing a backup, the last-backup line.

#include "Helpers/PathChecks.h"
#include "Helpers/RemoveTree.h"
#include "app/Formatting.h"
#include "app/Localizer.h"
#include "app/iCloudPrefs.h"
#include "mainwindow/BackupTableModel.h"
#include "platform/AlertPresenter.h"
#include "mainwindow/MainWindowController.h"
#include "ui_MainWindowController.h"

#include <syslog.h>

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

// Only a folder strictly inside our own backup folder may be removed on the catalogue's word: an entry
// edited by hand, or left from a moved data folder, must never make the application delete that place.
bool MainWindowController::isInsideBackupRoot(const std::filesystem::path& folder) const {
    if (!folder.is_absolute() || m_env.backupRoot.empty())
        return false;
    const std::filesystem::path normal = folder.lexically_normal();
    if (normal.filename().empty() || normal.filename() == "." || normal.filename() == "..")
        return false;
    // The containing folders are resolved (links included); the last component itself is removed
    // without being followed.
    return isSameOrInside(normal.parent_path(), m_env.backupRoot);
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
    if (isInsideBackupRoot(folder))
        removeTree(folder);
    else
        syslog(LOG_WARNING, "not removing %s: it is not inside the backup folder", folder.c_str());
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
