/*
 * Turns the result of an operation into its exit code, and exit codes into the text of the help.
 * Both help functions read one table, so a single line and the whole list say the same.
 */
#include "operations/ExitStatus.h"

#include "common/Localizer.h"
#include "operations/Operation.h"

namespace stashwell {

ExitStatus exitStatusFor(const OperationResult& result) {
    switch (result.kind) {
    case OutcomeKind::Done:
        return ExitStatus::Done;
    case OutcomeKind::DoneWithSkippedItems:
        return ExitStatus::FilesNotCopied;
    case OutcomeKind::Canceled:
    case OutcomeKind::Declined:
        return ExitStatus::Canceled;
    case OutcomeKind::NotEnoughSpace:
        return ExitStatus::NotEnoughSpace;
    // Leaves the switch for the return below it, which also takes a kind that no case names.
    case OutcomeKind::NotWritten:
        break;
    }
    return ExitStatus::NotWritten;
}

namespace {
// Searched by status, not indexed, as the codes skip 11. The order here is the order of the help,
// and a status without a row is absent from it.
const struct {
    ExitStatus status;
    const char* key;
} kMeanings[] = {
    {ExitStatus::Done, "exitDone"},
    {ExitStatus::Failed, "exitFailed"},
    {ExitStatus::Usage, "exitUsage"},
    {ExitStatus::ICloudFolderMissing, "exitICloudFolderMissing"},
    {ExitStatus::NotEnoughSpace, "exitNotEnoughSpace"},
    {ExitStatus::ApplicationsRunning, "exitApplicationsRunning"},
    {ExitStatus::FilesNotCopied, "exitFilesNotCopied"},
    {ExitStatus::NotWritten, "exitNotWritten"},
    {ExitStatus::Canceled, "exitCanceled"},
    {ExitStatus::BackupNotFound, "exitBackupNotFound"},
    {ExitStatus::Busy, "exitBusy"},
    {ExitStatus::ItemNotInBackup, "exitItemNotInBackup"},
};
} // namespace

QString exitStatusHelpLine(ExitStatus status) {
    for (const auto& row : kMeanings)
        if (row.status == status)
            return Localizer::localizedStringForKey(QString::fromLatin1(row.key));
    // A status without a row is shown as its bare number.
    return QString::number(code(status));
}

QString exitStatusHelpText() {
    QString text = Localizer::localizedStringForKey(QStringLiteral("exitStatusHeading")) + QLatin1Char('\n');
    // The width of 2 pads on the left, so 8 and 12 end in the same column and the meanings line
    // up.
    for (const auto& row : kMeanings)
        text += QStringLiteral("  %1  %2\n").arg(code(row.status), 2).arg(exitStatusHelpLine(row.status));
    return text;
}

} // namespace stashwell
