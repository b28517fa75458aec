/*
 * Turns the result of a backup or a restore into the title and body that the user reads.
 * outcomeText takes the pair that endText picks for the kind of end, then appends lines to the
 * body for hidden items, trashed items, deleted backups and a low disk, each only when there is
 * something to tell. The remaining functions word single parts: problem counts, path lists, an
 * exit status or a refusal. No state is kept between calls.
 */
#include "operations/OutcomeText.h"

#include "common/Formatting.h"
#include "common/Localizer.h"
#include "operations/Operation.h"

#include <QLocale>
#include <QStringList>
#include <algorithm>
#include <cstring>

namespace stashwell {

// A count of zero gives no line, so a report without problems gives an empty list. The order of
// the add calls is the order the reader sees.
QStringList problemLines(const TreeCopyReport& report) {
    QStringList lines;
    const auto add = [&lines](const char* key, std::int64_t count) {
        if (count > 0)
            lines << Localizer::localizedStringForCount(QString::fromLatin1(key), count);
    };
    add("alertFilesNotCopiedMessage", report.filesNotCopied);
    add("alertFoldersNotReadMessage", report.foldersNotRead);
    add("alertItemsLeftInPlaceMessage", report.itemsLeftInPlace);
    add("alertAttributesNotKeptMessage", report.attributesNotKept);
    add("alertLinksNotKeptMessage", report.linksNotKept.count);
    add("alertTwinsNotKeptMessage", report.twinsNotKept.count);
    add("alertNamesRefusedMessage", report.namesRefused.count);
    add("alertFilesTooLargeMessage", report.filesTooLarge.count);
    return lines;
}

QStringList pathLines(std::int64_t count, const std::vector<std::filesystem::path>& paths,
                      const std::optional<std::filesystem::path>& containersOf) {
    QStringList lines;
    for (const std::filesystem::path& path : paths)
        lines << (containersOf ? containerDisplayPath(path, *containersOf) : displayPath(path));
    // Sorted before the closing line is added, so that line stays last. With a count of 120 and
    // 100 paths it tells of 20 more; when the paths are complete there is none.
    lines.sort();
    if (count > static_cast<std::int64_t>(paths.size()))
        lines << Localizer::localizedStringForCount(QStringLiteral("alertRestoreDetailsMore"),
                                                    count - static_cast<std::int64_t>(paths.size()));
    return lines;
}

QStringList notTrashableLines(const RestorePreview& preview) {
    QStringList lines;
    for (const auto& [volume, count] : preview.notTrashable)
        lines << Localizer::localizedStringForCount(QStringLiteral("alertRestoreNotTrashable"), count)
                     .arg(displayPath(volume));
    return lines;
}

namespace {
// size is used only for a backup that ended as Done; the other ends ignore it.
OutcomeText endText(const OperationResult& outcome, std::uint64_t size) {
    const bool backup = outcome.operation == OperationKind::Backup;
    switch (outcome.kind) {
    case OutcomeKind::Done:
        return backup ? OutcomeText{L("noticeBackupDone"),
                                    L("noticeBackupDoneBody")
                                        .arg(fileStyleByteCount(size), displayPath(outcome.backupFolder))}
                      : OutcomeText{L("noticeRestoreDone"), L("noticeRestoreDoneBody")};
    case OutcomeKind::DoneWithSkippedItems:
        return {L(backup ? "noticeBackupProblems" : "noticeRestoreProblems"),
                problemLines(outcome.report).join(QLatin1Char(' '))};
    case OutcomeKind::Canceled:
    case OutcomeKind::Declined:
        return {L(backup ? "noticeBackupCanceled" : "noticeRestoreCanceled"),
                L(backup ? "noticeBackupCanceledBody" : "noticeRestoreCanceledBody")};
    case OutcomeKind::NotEnoughSpace:
        return {L(backup ? "noticeBackupFailed" : "noticeRestoreFailed"),
                L("alertNotEnoughDiskSpaceWarningMessage")};
    case OutcomeKind::BackupDiskGone:
        // Only the body is taken from backupDiskGoneText; the title stays that of the failed
        // notice.
        return {L(backup ? "noticeBackupFailed" : "noticeRestoreFailed"), backupDiskGoneText(outcome).body};
    // Leaves the switch for the fallback below. With no default case, a compiler that checks
    // switches over enums can point out a kind added later.
    case OutcomeKind::NotWritten:
        break;
    }
    return {L(backup ? "noticeBackupFailed" : "noticeRestoreFailed"),
            L(backup ? "alertBackupNotWrittenMessage" : "alertRestoreNotWrittenMessage")};
}
} // namespace

OutcomeText outcomeText(const OperationResult& outcome, std::uint64_t size) {
    OutcomeText text = endText(outcome, size);
    // A restore that ran to its end says which hidden items it left as they are, differing.
    const bool ranToEnd =
        outcome.kind == OutcomeKind::Done || outcome.kind == OutcomeKind::DoneWithSkippedItems;
    if (outcome.hiddenLeft.count > 0 && ranToEnd)
        text.body +=
            QLatin1Char('\n') + Localizer::localizedStringForCount(QStringLiteral("noticeRestoreHiddenLeft"),
                                                                   outcome.hiddenLeft.count);
    // What went to the Trash can be taken back from there, whatever the end.
    if (outcome.trashed > 0)
        text.body += QLatin1Char('\n') + Localizer::localizedStringForCount(
                                             QStringLiteral("noticeRestoreTrashed"), outcome.trashed);
    // What the keeping rule deleted after the backup is told with it.
    if (!outcome.thinnedOut.isEmpty()) {
        QStringList dates;
        for (const BackupEntryRef& entry : outcome.thinnedOut)
            dates << shortDateTimeText(entry->backupDate);
        text.body +=
            QLatin1Char('\n') + Localizer::localizedStringForCount(QStringLiteral("noticeBackupsThinnedOut"),
                                                                   outcome.thinnedOut.size())
                                    .arg(dates.join(QStringLiteral(", ")));
    }
    // The kind of end is not asked here, so a failed or canceled operation can carry this warning
    // too.
    if (outcome.backupDiskLow)
        text.body += QLatin1Char('\n') + backupDiskLowText(*outcome.backupDiskLow);
    return text;
}

OutcomeText backupDiskGoneText(const OperationResult& outcome) {
    // strerror may reuse its buffer on a later call, so the text is copied into a QString at once.
    const QString error = QString::fromLocal8Bit(::strerror(outcome.backupDiskGoneError));
    if (outcome.operation == OperationKind::Backup)
        return {L("alertBackupDiskGoneMessage"), L("alertBackupDiskGoneInformativeText").arg(error)};
    // This text takes only the error; the one below also tells how many files were done of the
    // total.
    if (outcome.goneBeforeCopy)
        return {L("alertRestoreDiskGoneMessage"),
                L("alertRestoreDiskGoneBeforeCopyInformativeText").arg(error)};
    return {L("alertRestoreDiskGoneMessage"),
            L("alertRestoreDiskGoneInformativeText")
                .arg(QLocale().toString(outcome.progress.filesDone),
                     QLocale().toString(outcome.progress.filesTotal), error)};
}

QString backupDiskLowText(const BackupDiskLow& low) {
    // A negative free size is shown as 0; cast as it is, it would become an enormous unsigned
    // number.
    QString text =
        L("noticeBackupDiskLow")
            .arg(fileStyleByteCount(static_cast<std::uint64_t>(std::max<std::int64_t>(low.freeBytes, 0))),
                 fileStyleByteCount(static_cast<std::uint64_t>(low.minimumFree)));
    // The freeable size is told only with noneDeleted set; otherwise the text ends with the two
    // sizes above.
    if (low.noneDeleted)
        text += QLatin1Char(' ') + L("noticeBackupDiskLowNoneDeleted").arg(fileStyleByteCount(low.freeable));
    return text;
}

// Words a status for a backup only, since all the titles are the backup's. A status other than the
// three named here gets the failed title, and the body comes from exitStatusHelpLine.
OutcomeText statusText(ExitStatus status) {
    const char* summary = status == ExitStatus::Done             ? "noticeBackupDone"
                          : status == ExitStatus::FilesNotCopied ? "noticeBackupProblems"
                          : status == ExitStatus::Canceled       ? "noticeBackupCanceled"
                                                                 : "noticeBackupFailed";
    return {L(summary), exitStatusHelpLine(status)};
}

// The status only chooses the title: Canceled gets the canceled one and any other, even Done, the
// failed one. Call it just for a request that did not go through. detail becomes the body
// unchanged.
OutcomeText refusalText(bool backup, ExitStatus status, const QString& detail) {
    if (status == ExitStatus::Canceled)
        return {L(backup ? "noticeBackupCanceled" : "noticeRestoreCanceled"), detail};
    return {L(backup ? "noticeBackupFailed" : "noticeRestoreFailed"), detail};
}

} // namespace stashwell
