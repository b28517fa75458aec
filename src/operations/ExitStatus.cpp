#include "operations/ExitStatus.h"

#include "common/Localizer.h"
#include "operations/Operation.h"

#include <cerrno>

namespace stashwell {

ExitStatus exitStatusFor(const OperationOutcome& outcome) {
    const bool backup = outcome.kind == OperationKind::Backup;
    if (outcome.canceled || outcome.declined)
        return ExitStatus::Canceled;
    if (outcome.notEnoughSpace || outcome.report.writeError == ENOSPC || outcome.report.writeError == EDQUOT)
        return ExitStatus::NotEnoughSpace;
    if (outcome.report.writeError != 0)
        return ExitStatus::NotWritten;
    if (backup && !outcome.recorded)
        return ExitStatus::NotWritten; // no folder, not whole, not on the disk or no entry
    if (!outcome.completed)
        return ExitStatus::NotWritten;
    const TreeCopyReport& report = outcome.report;
    if (report.filesNotCopied > 0 || report.foldersNotRead > 0 || report.itemsLeftInPlace > 0)
        return ExitStatus::FilesNotCopied;
    return ExitStatus::Done;
}

namespace {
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
};
} // namespace

QString exitStatusHelpLine(ExitStatus status) {
    for (const auto& row : kMeanings)
        if (row.status == status)
            return Localizer::localizedStringForKey(QString::fromLatin1(row.key));
    return QString::number(code(status));
}

QString exitStatusHelpText() {
    QString text = Localizer::localizedStringForKey(QStringLiteral("exitStatusHeading")) + QLatin1Char('\n');
    for (const auto& row : kMeanings)
        text += QStringLiteral("  %1  %2\n").arg(code(row.status), 2).arg(exitStatusHelpLine(row.status));
    return text;
}

} // namespace stashwell
