// The alerts of the main window: refusals, failures and the two confirmations, and the operations'
// prompts they answer.

#include "common/Formatting.h"
#include "common/Localizer.h"
#include "common/Settings.h"
#include "engine/TreeScan.h"
#include "mainwindow/MainWindowController.h"
#include "operations/OperationProgressWindow.h"
#include "operations/OutcomeText.h"
#include "platform/AlertPresenter.h"

#include <QFile>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

namespace stashwell {

namespace {
// The release number the desktop layer reports for the interface toolkit; above the threshold the
// newer wording of the missing-folder alert applies.
constexpr double kToolkitReleaseNumber = 1400.0;

} // namespace

// Builds one block of the details text: the localized heading, then the lines pathLines makes of
// the paths. The count travels separately from the list, so both have to come from the same tally.
// Without an iCloud folder an empty path is passed in its place.
QString MainWindowController::pathDetails(const char* headingKey, std::int64_t count,
                                          const std::vector<std::filesystem::path>& paths) const {
    // The user knows the containers by the names the information window gives them.
    const QStringList lines =
        pathLines(count, paths, m_mobileDocumentsDirectory.value_or(std::filesystem::path()));
    return (QStringList{L(headingKey)} + lines).join(QLatin1Char('\n'));
}

// The fraction is dropped before the comparison, so 1265.9 becomes 1265 and still gets the older
// wording, while 1266.0 is the first number to get the newer one.
bool MainWindowController::toolkitNamesICloudDrive(double releaseNumber) {
    return std::floor(releaseNumber) > 1265.0;
}
// With the constant above, floor(1400.0) is 1400, which is over 1265, so the newer wording is
// chosen.
bool MainWindowController::toolkitNamesICloudDrive() {
    return toolkitNamesICloudDrive(kToolkitReleaseNumber);
}

// The first two parameters are localization keys, looked up here; the button title is text already
// localized by the caller. With a single button there is nothing to choose, so the answer is not
// returned.
void MainWindowController::runSimpleAlert(const QString& messageKey, const QString& informativeKey,
                                          const QString& buttonTitle) {
    AlertSpec spec;
    spec.messageText = Localizer::localizedStringForKey(messageKey);
    // An empty key means an alert without informative text, as runiCloudDriveRequiredAlert asks
    // for; the lookup is then skipped.
    if (!informativeKey.isEmpty())
        spec.informativeText = Localizer::localizedStringForKey(informativeKey);
    spec.buttons = {buttonTitle};
    m_env.alerts->runModal(spec);
}

// Asks only; deleteBackup does the removal, and goes on only when the answer is First, the Yes
// button. The order of the buttons is therefore part of the contract.
AlertButton MainWindowController::runRemoveBackupConfirmationDlg() {
    // Named by the date the table shows, so that the user sees which backup goes.
    const int row = selectedRow();
    // The row is checked against the catalogue before it is used as an index. With no valid
    // selection the date stays empty and the question is still asked.
    const QString date =
        row >= 0 && row < m_catalogue.size() ? shortDateTimeText(m_catalogue.at(row)->backupDate) : QString();
    AlertSpec spec;
    spec.buttons = {Localizer::yesButtonTitle(), Localizer::noButtonTitle()};
    spec.suppressionTitle = Localizer::dontAskAgainButtonTitle();
    spec.messageText = L("alertDeleteBackupMessage");
    spec.informativeText = L("alertDeleteBackupInformativeText").arg(date);
    const AlertAnswer answer = m_env.alerts->runModal(spec);
    // Once this is stored, deleteBackup no longer asks this question. The one for a backup marked
    // Keep does not depend on it.
    if (answer.suppressed)
        m_env.prefs->setDontAskAgainRemoveBackup(true);
    return answer.button;
}

// The second question, asked by deleteBackup after the first one was agreed to or skipped. It
// offers no suppression box, so it comes up for each kept backup. Delete stands first, and only
// First lets the removal go on.
AlertButton MainWindowController::runRemoveKeptBackupConfirmationDlg() {
    const int row = selectedRow();
    const QString date =
        row >= 0 && row < m_catalogue.size() ? shortDateTimeText(m_catalogue.at(row)->backupDate) : QString();
    AlertSpec spec;
    spec.buttons = {L("btnTitleDelete"), Localizer::cancelButtonTitle()};
    spec.messageText = L("alertDeleteKeptBackupMessage");
    spec.informativeText = L("alertDeleteKeptBackupInformativeText").arg(date);
    return m_env.alerts->runModal(spec).button;
}

// The date of the backup the running restore reads, from its entry.
QString MainWindowController::restoredBackupDateText() const {
    // Without an operation the folder is an empty string. The folders are compared as plain text,
    // and if no entry names the same one the date comes back empty.
    const std::string folder = m_operation ? m_operation->context().source.string() : std::string();
    for (qsizetype row = 0; row < m_catalogue.size(); ++row)
        if (m_catalogue.at(row)->backupFolder == folder)
            return fullDateTimeText(m_catalogue.at(row)->backupDate);
    return QString();
}

// Turns the preview into one alert: the informative text gives the counts, the detailed text lists
// the paths behind them. The function blocks until the user answers, and First means go on,
// whichever titles the buttons have. With items set, the wording is that of restoring single
// items.
AlertButton MainWindowController::runRestoreConfirmationDlg(const RestorePreview& preview, bool items) {
    const QString date = restoredBackupDateText();
    AlertSpec spec;
    spec.buttons = {Localizer::yesButtonTitle(), Localizer::noButtonTitle()};
    // The item wording carries the date in its message; the wording for a whole restore carries it
    // in the informative text instead.
    spec.messageText =
        items ? L("alertItemRestoreConfirmationMessage").arg(date) : L("alertRestoreWarningMessage");
    QStringList details;
    // A restore that changes nothing gets one sentence instead of the two counts. The hidden items
    // and those the Trash cannot take are still looked at afterwards, and add their lines to
    // either text.
    if (preview.nothingChanges()) {
        spec.informativeText = L("alertRestoreNothingChangesInformativeText").arg(date);
    } else {
        // The date belongs only to the whole-restore sentence, and the size only to the line of
        // copied files. Both counts are shown even at zero, whereas the details get a block only
        // for a count above zero: with 0 removed and 3 copied, the text has both lines and the
        // details only the copied block.
        spec.informativeText =
            QStringList{items ? L("alertItemRestoreConfirmationInformativeText")
                              : L("alertRestorePreviewInformativeText").arg(date),
                        Localizer::localizedStringForCount(QStringLiteral("alertRestoreItemsRemoved"),
                                                           preview.removed.count),
                        Localizer::localizedStringForCount(QStringLiteral("alertRestoreFilesCopied"),
                                                           preview.copied.count)
                            .arg(fileStyleByteCount(preview.copied.size))}
                .join(QLatin1Char('\n'));
        if (preview.removed.count > 0)
            details << pathDetails("alertRestoreDetailsRemoved", preview.removed.count,
                                   preview.removed.paths);
        if (preview.copied.count > 0)
            details << pathDetails("alertRestoreDetailsCopied", preview.copied.count, preview.copiedPaths);
    }
    // What it leaves as it is although it differs: hidden items, never removed or replaced.
    if (preview.hidden.count > 0) {
        spec.informativeText +=
            QLatin1Char('\n') + Localizer::localizedStringForCount(QStringLiteral("alertRestoreHiddenLeft"),
                                                                   preview.hidden.count);
        details << pathDetails("alertRestoreDetailsHidden", preview.hidden.count, preview.hidden.paths);
    }
    // What the Trash cannot take would be gone for good: the user says whether to go on so.
    if (!preview.notTrashable.empty()) {
        spec.informativeText += QLatin1Char('\n') + notTrashableLines(preview).join(QLatin1Char('\n'));
        // Replaces Yes and No, but the button that goes on stays first, so the test for First here
        // and in the callers holds for both pairs.
        spec.buttons = {L("btnTitleRestoreRemovingForGood"), Localizer::cancelButtonTitle()};
    }
    // The blocks are set apart by an empty line; with no blocks the text is empty.
    spec.detailedText = details.join(QStringLiteral("\n\n"));
    // The preview's preparing phase is over; the window comes back for the restore's own.
    m_progressWindow->hide();
    // Stands only while the alert is open. stopOperationForQuit reads it during that time and then
    // does not wait for the operation to end, as that operation is itself waiting for this answer.
    m_confirmingRestore = true;
    const AlertButton answer = m_env.alerts->runModal(spec).button;
    m_confirmingRestore = false;
    // If the operation was canceled while the alert was open, the progress window stays hidden.
    // The button is returned as it was pressed all the same.
    if (answer == AlertButton::First && !m_state.canceled) // Restore
        showProgressWindow(OperationKind::Restore);
    return answer;
}

// Shown by backUpNow when the user chose no folder, or one other than the real home folder; the
// backup request is abandoned after it.
void MainWindowController::runBadHomeDirectoryAlert() {
    runSimpleAlert(QStringLiteral("alertBadDirectoryWarningMessage"),
                   QStringLiteral("alertBadDirectoryInformativeText"), Localizer::okButtonTitle());
}

// Shown by restoreFromBackup when the selected row is not a row of the catalogue, before any
// operation is created.
void MainWindowController::runNoBackupSelectedAlert() {
    runSimpleAlert(QStringLiteral("alertNoBackupSelectedWarningMessage"),
                   QStringLiteral("alertNoBackupSelectedInformativeText"), Localizer::okButtonTitle());
}

// Only the message differs with the toolkit release; the informative text is the same for both.
void MainWindowController::runNotAvailableiCloudAlert() {
    runSimpleAlert(toolkitNamesICloudDrive()
                       ? QStringLiteral("alertNotAvailableiCloudInYosemiteWarningMessage")
                       : QStringLiteral("alertNotAvailableiCloudWarningMessage"),
                   QStringLiteral("alertNotAvailableiCloudInformativeText"), Localizer::okButtonTitle());
}

// Takes the kind from the shared state, where whatever is not a backup counts as a restore. A
// caller that knows the kind uses showNotEnoughDiskSpaceAlert, which does not depend on the state.
void MainWindowController::runNotEnoughDiskSpaceAlert() {
    showNotEnoughDiskSpaceAlert(m_state.backingUp ? OperationKind::Backup : OperationKind::Restore);
}

void MainWindowController::showNotEnoughDiskSpaceAlert(OperationKind kind) {
    runSimpleAlert(QStringLiteral("alertNotEnoughDiskSpaceWarningMessage"),
                   kind == OperationKind::Backup ? QStringLiteral("alertNotEnoughDiskSpaceToBackUpInfo")
                                                 : QStringLiteral("alertNotEnoughDiskSpaceToRestoreInfo"),
                   Localizer::okButtonTitle());
}

void MainWindowController::runBackupNotFoundAlert() {
    runSimpleAlert(QStringLiteral("alertBackupNotFoundMessage"),
                   QStringLiteral("alertBackupNotFoundInformativeText"), Localizer::okButtonTitle());
}

void MainWindowController::runiCloudDriveRequiredAlert() {
    runSimpleAlert(QStringLiteral("alertiCloudDriveRequiredMessage"), QString(),
                   Localizer::cancelButtonTitle());
}

// Settles whether a whole restore goes on, and calls answer exactly once on each path: false after
// the refusal, true for a restore confirmed by a command, otherwise what the user chose in the
// dialog.
void MainWindowController::confirmRestore(const RestorePreview& preview, std::function<void(bool)> answer) {
    // A restore asked for on a terminal was agreed to without knowing that some items would be gone for
    // good: it does not run, and the user is told why.
    if (m_restoreConfirmed && !preview.notTrashable.empty()) {
        // This path returns before takeCommandConfirmation could use up the agreement, so it is
        // cleared here; left set, it could answer for a later restore.
        m_restoreConfirmed = false;
        emit exitStatusDecided(ExitStatus::NotWritten);
        AlertSpec spec;
        spec.messageText = L("alertRestoreNotTrashableMessage");
        spec.informativeText = notTrashableLines(preview).join(QLatin1Char('\n'));
        spec.buttons = {Localizer::okButtonTitle()};
        // The preparing stage has put the progress window on screen; it goes before the alert
        // opens.
        m_progressWindow->hide();
        m_env.alerts->runModal(spec);
        // The operation hears the refusal only after the user has closed the alert.
        answer(false);
        return;
    }
    // Has to come before takeCommandConfirmation, which clears the flag copied here.
    // operationFinishedWith reads the copy at the end, and for a command's restore leaves out the
    // number of items moved to the Trash.
    m_restoreForCommand = m_restoreConfirmed;
    if (takeCommandConfirmation()) {
        answer(true);
        return;
    }
    answer(runRestoreConfirmationDlg(preview) == AlertButton::First);
}
// Uses up the agreement given with a command: the flag is read and cleared in one step, so it
// answers for one restore only. False means that nobody has agreed yet and the user must be asked.
bool MainWindowController::takeCommandConfirmation() {
    if (!std::exchange(m_restoreConfirmed, false))
        return false;
    // Showing the window again enables its cancel button and puts back the preparing text, which
    // would hide a cancel already asked for. The confirmation counts as given in either case.
    if (!m_state.canceled)
        showProgressWindow(OperationKind::Restore);
    return true;
}
// A command waiting for the operation has its answer before an alert waits for the user.
void MainWindowController::iCloudNotAvailable() {
    emit exitStatusDecided(ExitStatus::ICloudFolderMissing);
    runNotAvailableiCloudAlert();
}
void MainWindowController::iCloudDriveRequired() {
    emit exitStatusDecided(ExitStatus::ICloudFolderMissing);
    runiCloudDriveRequiredAlert();
}
void MainWindowController::backupNotFound() {
    emit exitStatusDecided(ExitStatus::BackupNotFound);
    runBackupNotFoundAlert();
}
// Asks the same question for single items, and calls answer once on either path. The dialog gets
// true for its second argument, which selects the item wording.
void MainWindowController::confirmItemRestore(const RestorePreview& preview,
                                              std::function<void(bool)> answer) {
    if (takeCommandConfirmation()) {
        answer(true);
        return;
    }
    answer(runRestoreConfirmationDlg(preview, true) == AlertButton::First);
}
// The date is looked up through the running operation, so this has to be called while m_operation
// is still set.
void MainWindowController::itemNotInBackup(const std::filesystem::path& item) {
    emit exitStatusDecided(ExitStatus::ItemNotInBackup);
    const QString date = restoredBackupDateText();
    AlertSpec spec;
    spec.messageText = L("alertItemNotInBackupMessage");
    // Both values go into one arg call, which fills the places in a single pass: a path that
    // itself contains %2 is shown as it is and does not swallow the date.
    spec.informativeText = L("alertItemNotInBackupInformativeText").arg(displayPath(item), date);
    spec.buttons = {Localizer::okButtonTitle()};
    m_env.alerts->runModal(spec);
}
void MainWindowController::restoreTargetRefused(const std::filesystem::path& target) {
    emit exitStatusDecided(ExitStatus::Failed);
    AlertSpec spec;
    spec.messageText = L("alertRestoreTargetRefusedMessage");
    spec.informativeText = L("alertRestoreTargetRefusedInformativeText").arg(displayPath(target));
    spec.buttons = {Localizer::okButtonTitle()};
    m_env.alerts->runModal(spec);
}
void MainWindowController::backupsOverlapiCloud(const std::filesystem::path& folder,
                                                const std::filesystem::path& icloud) {
    emit exitStatusDecided(ExitStatus::Failed);
    runBackupsOverlapiCloudAlert(folder, icloud);
}
// The kind comes from the operation that reports, so the text fits it whatever the shared state
// says.
void MainWindowController::notEnoughDiskSpace(OperationKind kind) {
    emit exitStatusDecided(ExitStatus::NotEnoughSpace);
    showNotEnoughDiskSpaceAlert(kind);
}
void MainWindowController::backupFolderNotCreated(const std::filesystem::path& backupRoot, int error) {
    emit exitStatusDecided(ExitStatus::NotWritten);
    runBackupFolderNotCreatedAlert(backupRoot, error);
}
// No exit status is emitted here, since reportCatalogueNotSaved emits NotWritten itself before its
// alert.
void MainWindowController::catalogueNotSaved() {
    reportCatalogueNotSaved();
}
void MainWindowController::backupDiskNotConnected(const QString& diskName) {
    emit exitStatusDecided(ExitStatus::BackupDiskNotConnected);
    runBackupDiskNotConnectedAlert(diskName);
}

void MainWindowController::runBackupDiskNotConnectedAlert(const QString& diskName) {
    AlertSpec spec;
    spec.messageText = L("alertBackupDiskNotConnectedMessage").arg(diskName);
    spec.informativeText = L("alertBackupDiskNotConnectedInformativeText");
    spec.buttons = {Localizer::okButtonTitle()};
    m_env.alerts->runModal(spec);
}

// The error is an errno value, put into words by strerror. Those words come as bytes in the local
// encoding, and the path as bytes of a file name, so each has its own conversion to QString.
void MainWindowController::runBackupFolderNotCreatedAlert(const std::filesystem::path& backupRoot,
                                                          int error) {
    AlertSpec spec;
    spec.messageText = L("alertBackupFolderNotCreatedMessage");
    spec.informativeText = L("alertBackupFolderNotCreatedInformativeText")
                               .arg(QFile::decodeName(QByteArray::fromStdString(backupRoot.string())),
                                    QString::fromLocal8Bit(::strerror(error)));
    spec.buttons = {Localizer::okButtonTitle()};
    m_env.alerts->runModal(spec);
}

void MainWindowController::runBackupsOverlapiCloudAlert(const std::filesystem::path& folder,
                                                        const std::filesystem::path& icloud) {
    AlertSpec spec;
    spec.messageText = L("alertBackupsOverlapiCloudMessage");
    // The backup folder fills the first place and the iCloud folder the second; the localized text
    // relies on that order.
    spec.informativeText = L("alertBackupsOverlapiCloudInformativeText")
                               .arg(QFile::decodeName(QByteArray::fromStdString(folder.string())),
                                    QFile::decodeName(QByteArray::fromStdString(icloud.string())));
    spec.buttons = {Localizer::okButtonTitle()};
    m_env.alerts->runModal(spec);
}

// A full disk and an exhausted quota both get the alert about space, as the user can cure either
// by freeing some. Another error, such as EIO, gets the alert that quotes the system's own words.
void MainWindowController::reportWriteFailure(OperationKind kind, int error) {
    if (error == ENOSPC || error == EDQUOT)
        showNotEnoughDiskSpaceAlert(kind);
    else
        runNotWrittenAlert(kind, error);
}

// The kind selects only the pair of texts. operationFinishedWith also comes here directly, with
// notWrittenError, for a backup that completed but was not flushed.
void MainWindowController::runNotWrittenAlert(OperationKind kind, int error) {
    const bool backup = kind == OperationKind::Backup;
    AlertSpec spec;
    spec.messageText = L(backup ? "alertBackupNotWrittenMessage" : "alertRestoreNotWrittenMessage");
    spec.informativeText =
        L(backup ? "alertBackupNotWrittenInformativeText" : "alertRestoreNotWrittenInformativeText")
            .arg(QString::fromLocal8Bit(::strerror(error)));
    spec.buttons = {Localizer::okButtonTitle()};
    m_env.alerts->runModal(spec);
}

// Serves both operations, with the words taken from the outcome. operationFinishedWith shows it
// before endOperation for a backup and after it for a restore, and in neither case when a quit is
// waiting.
void MainWindowController::runBackupDiskGoneAlert(const OperationResult& outcome) {
    const OutcomeText text = backupDiskGoneText(outcome);
    AlertSpec spec;
    spec.messageText = text.summary;
    spec.informativeText = text.body;
    spec.buttons = {Localizer::okButtonTitle()};
    m_env.alerts->runModal(spec);
}

} // namespace stashwell
