// The catalogue of backups in the window: loading it into the table, removing a backup, the
// last-backup line.

#include "common/Formatting.h"
#include "common/Localizer.h"
#include "common/Logging.h"
#include "common/Settings.h"
#include "mainwindow/BackupTableModel.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/MainWindowOwner.h"
#include "operations/BackupRootTidying.h"
#include "operations/Operation.h"
#include "operations/OutcomeText.h"
#include "platform/AlertPresenter.h"
#include "preferences/BackupSchedule.h"
#include "ui_MainWindowController.h"

#include <QFile>
#include <utility>

namespace stashwell {

BackupLocation
MainWindowController::currentLocation(const std::optional<std::filesystem::path>& folder) const {
    BackupLocation location = BackupLocation::current(*m_env.prefs, folder, m_catalogue.entries());
    if (!location.isChosen())
        location.root = m_env.backupRoot;
    return location;
}

void MainWindowController::loadCatalogue() {
    m_catalogue.load();
    // The start looks over the folder the next backup goes to, on a disk that is there.
    m_catalogue.setLocation(currentLocation());
    reloadTable();
    setLastBackupInfo();
    tidyBackupRoot();
}

void MainWindowController::tidyBackupRoot() {
    stashwell::tidyBackupRoot(m_catalogue, m_queue, m_closing, [this](const BackupRootTidied& tidied) {
        if (tidied.stopped)
            return; // measured part-way only: found again at the next start
        if (tidied.found > 0) {
            if (!tidied.written)
                reportCatalogueNotSaved();
            reloadTable();
            setLastBackupInfo();
            if (!m_state.running && !isSelectedBackupAway())
                restoreFromBackupBtn()->setEnabled(true);
            AlertSpec spec;
            spec.messageText =
                Localizer::localizedStringForKey(QStringLiteral("alertBackupsFoundAgainMessage"));
            spec.informativeText =
                Localizer::localizedStringForKey(QStringLiteral("alertBackupsFoundAgainInformativeText"))
                    .arg(tidied.found);
            spec.buttons = {Localizer::okButtonTitle()};
            m_env.alerts->runModal(spec);
        }
        emit backupRootTidied();
    });
}

// On false the user has already been told, so callers need not report it again.
bool MainWindowController::writeCatalogue() {
    if (m_catalogue.write())
        return true;
    reportCatalogueNotSaved();
    return false;
}

void MainWindowController::reportCatalogueNotSaved() {
    emit exitStatusDecided(ExitStatus::NotWritten);
    AlertSpec spec;
    spec.messageText = Localizer::localizedStringForKey(QStringLiteral("alertSettingsNotSavedMessage"));
    spec.informativeText =
        Localizer::localizedStringForKey(QStringLiteral("alertSettingsNotSavedInformativeText"))
            .arg(m_catalogue.fileName());
    spec.buttons = {Localizer::okButtonTitle()};
    m_env.alerts->runModal(spec);
}

void MainWindowController::reportBackupNotRemoved(const std::filesystem::path& folder, int error) {
    AlertSpec spec;
    spec.messageText = Localizer::localizedStringForKey(QStringLiteral("alertBackupNotRemovedMessage"));
    spec.informativeText =
        Localizer::localizedStringForKey(QStringLiteral("alertBackupNotRemovedInformativeText"))
            .arg(QFile::decodeName(QByteArray::fromStdString(folder.native())),
                 QString::fromLocal8Bit(BackupCatalogue::errorText(error)));
    spec.buttons = {Localizer::okButtonTitle()};
    m_env.alerts->runModal(spec);
}

void MainWindowController::deleteBackup() {
    const int row = selectedRow();
    if (row < 0 || row >= m_catalogue.size())
        return;
    // A restore may be reading this very backup; one being removed already goes.
    if (m_state.beingRestored || m_catalogue.isBeingRemoved(m_catalogue.at(row)) || refuseIfAway(row))
        return;
    if (!m_env.prefs->dontAskAgainRemoveBackup() && runRemoveBackupConfirmationDlg() != AlertButton::First)
        return;
    // One marked Keep is asked for once more, whatever the user chose not to be asked again.
    if (m_catalogue.at(row)->pinned && runRemoveKeptBackupConfirmationDlg() != AlertButton::First)
        return;
    const std::filesystem::path folder(m_catalogue.at(row)->backupFolder);
    removeBackupAt(row, [this, folder](int error) {
        if (error != 0)
            reportBackupNotRemoved(folder, error);
    });
}

bool MainWindowController::setBackupKept(int row, bool kept) {
    if (row < 0 || row >= m_catalogue.size())
        return false;
    m_catalogue.at(row)->pinned = kept;
    m_model->rowChanged(row);
    return writeCatalogue();
}

// The folder goes on the queue, as a tree of many files takes long to remove; its row says so
// meanwhile, and the entry goes once its folder has.
void MainWindowController::removeBackupAt(int row, std::function<void(int error)> done) {
    const BackupRemoval removal = m_catalogue.prepareRemoval(m_catalogue.at(row));
    if (removal.refused != 0) {
        endBackupRemoval(removal, removal.refused, done);
        return;
    }
    m_catalogue.beginRemoval(removal.entry);
    ++m_removalsUnderWay;
    m_model->rowChanged(row);
    m_queue.runThenCallback(
        [removal, goOn = removalGoOn(m_state.quitting, m_env.stageHold)] {
            return BackupCatalogue::removeFolder(removal, goOn);
        },
        [this, removal, done](int error) {
            --m_removalsUnderWay;
            endBackupRemoval(removal, error, done);
            if (m_removalsUnderWay == 0 && m_afterRemovalsEnded)
                std::exchange(m_afterRemovalsEnded, nullptr)();
        });
}

void MainWindowController::endBackupRemoval(const BackupRemoval& removal, int error,
                                            const std::function<void(int error)>& done) {
    // A backup that is still there keeps its entry, so that it is neither hidden nor forgotten.
    const bool gone = m_catalogue.endRemoval(removal, error);
    if (!gone)
        logFile(lcMainWindow(), QtCriticalMsg, removal.entry->backupFolder, "could not remove %s: %s",
                removal.entry->backupFolder.c_str(), BackupCatalogue::errorText(error));
    reloadTable();
    if (gone) {
        writeCatalogue();
        setLastBackupInfo();
    }
    emit backupRemovalEnded(gone ? 0 : error);
    if (done)
        done(gone ? 0 : error);
}

// Paths are compared part by part, without looking at the disk: "/b//x" matches "/b/x", but
// "/b/x/" does not, nor does a link to the folder. The first matching row wins.
int MainWindowController::rowOfBackupFolder(const std::filesystem::path& folder) const {
    for (qsizetype row = 0; row < m_catalogue.size(); ++row)
        if (std::filesystem::path(m_catalogue.at(row)->backupFolder) == folder)
            return static_cast<int>(row);
    return -1;
}

void MainWindowController::setLastBackupInfo() {
    const QString format = QStringLiteral("%1:\n%2");
    const QString caption = Localizer::localizedStringForKey(QStringLiteral("labelLastBackup"));
    if (!m_catalogue.isEmpty()) {
        m_ui->tableViewPlaceholderLabel->hide();
        m_ui->lastBackupInfoLabel->setText(
            format.arg(caption, shortDateTimeText(m_catalogue.entries().last()->backupDate)));
        // Nothing else turns these two on again once the catalogue is no longer empty.
        m_ui->deleteBackupBtn->setEnabled(true);
        m_ui->showInFinderBtn->setEnabled(true);
        m_awayButtonsOff = false;
        showSelectedBackupAvailability();
    } else {
        m_ui->deleteBackupBtn->setEnabled(false);
        m_ui->showInFinderBtn->setEnabled(false);
        m_ui->restoreFromBackupBtn->setEnabled(false);
        m_ui->lastBackupInfoLabel->setText(format.arg(
            caption, Localizer::localizedStringForKey(QStringLiteral("labelLastBackupDateNever"))));
        m_ui->tableViewPlaceholderLabel->show();
    }
    showLastScheduledBackup();
}

// Written by the scheduled run itself (in its own process) as its date and exit code: read as it
// left them, the code told in the words its notification used.
void MainWindowController::showLastScheduledBackup() {
    const std::optional<QDateTime> date = m_env.prefs->lastScheduledBackupDate();
    if (!date) {
        m_ui->lastScheduledBackupLabel->hide();
        return;
    }
    const auto status = static_cast<ExitStatus>(m_env.prefs->lastScheduledBackupOutcome());
    // A run missed for its disk says so: it is made up once the disk is back.
    if (status == ExitStatus::BackupDiskNotConnected) {
        m_ui->lastScheduledBackupLabel->setText(
            L("labelLastScheduledBackupDiskAway").arg(shortDateTimeText(*date)));
        m_ui->lastScheduledBackupLabel->show();
        return;
    }
    const QString outcome = statusText(status).summary;
    m_ui->lastScheduledBackupLabel->setText(
        Localizer::localizedStringForKey(QStringLiteral("labelLastScheduledBackup"))
            .arg(shortDateTimeText(*date) + QStringLiteral(", ") + outcome));
    m_ui->lastScheduledBackupLabel->show();
}

// An information window shows it, or it is being restored.
bool MainWindowController::isBackupInUse(const BackupEntryRef& entry) const {
    // The owner may be null, in which case only the restore below counts.
    if (m_owner && m_owner->showsBackup(entry))
        return true;
    // m_operation is tested before it is used, as there may be none. Both sides are compared as
    // paths, so a doubled slash in the entry's folder does not hide the match.
    return m_state.beingRestored && m_operation && m_operation->kind() == OperationKind::Restore &&
           m_operation->context().source == std::filesystem::path(entry->backupFolder);
}

} // namespace stashwell
