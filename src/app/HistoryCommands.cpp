/*
 * Answers three questions about the backups on the command line: which versions of a path they
 * hold, which files are gone from the iCloud folder, and what changed between two backups or since
 * one. Each command loads the catalogue afresh, lets the engine do the search and prints the
 * result either as JSON or as lines of text. The engine names a backup by its position in the list
 * of folders it was given, so that list and the catalogue entries have to stay in step. Failures
 * are reported through commandErr and a matching exit code before any result is printed.
 */
#include "app/HistoryCommands.h"

#include "catalogue/BackupCatalogue.h"
#include "common/Environment.h"
#include "common/Formatting.h"
#include "common/Localizer.h"
#include "common/Settings.h"
#include "engine/DeletedFiles.h"
#include "engine/FileVersions.h"
#include "engine/PathChecks.h"
#include "engine/TreeComparison.h"
#include "operations/ExitStatus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <algorithm>

namespace stashwell {

namespace {

// A JSON document holds an array or an object at its top; any other kind of value would come out
// here as an empty object.
void outJson(const QJsonValue& value) {
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    commandOut(QString::fromUtf8(document.toJson(QJsonDocument::Indented)));
}

// The catalogue's entries by date: "the previous backup" is the one made before.
QList<BackupEntryRef> entriesByDate() {
    // The settings and the catalogue last only for this call; the callers go on with the returned
    // list alone.
    Settings prefs;
    BackupCatalogue catalogue(&prefs, standardBackupRoot());
    catalogue.load();
    return catalogue.entriesByDate();
}

// Keeps order and count, so that folder number n belongs to entries.at(n). Skipping or sorting
// folders here would attach results to the wrong backup.
std::vector<std::filesystem::path> foldersOf(const QList<BackupEntryRef>& entries) {
    std::vector<std::filesystem::path> folders;
    for (const BackupEntryRef& entry : entries)
        folders.emplace_back(entry->backupFolder);
    return folders;
}

// In UTC, so the output does not depend on the machine's time zone: 10:00 at two hours ahead of
// UTC is written as 08:00 with a "Z".
QString isoDate(const QDateTime& date) {
    return date.toUTC().toString(Qt::ISODate);
}

// Drops the nanoseconds; addModified() writes them separately.
QDateTime dateOf(const struct timespec& time) {
    return QDateTime::fromSecsSinceEpoch(time.tv_sec, QTimeZone::utc());
}

// The modification time in JSON: to the second in UTC, and its nanoseconds apart (a double holds
// no count of nanoseconds since 1970 exactly).
void addModified(QJsonObject& object, const struct timespec& time) {
    // For 1700000000 seconds and 500000000 nanoseconds this writes "2023-11-14T22:13:20Z" here and
    // 500000000 in the field below.
    object.insert(QStringLiteral("modified"), isoDate(dateOf(time)));
    object.insert(QStringLiteral("modifiedNanoseconds"), static_cast<qint64>(time.tv_nsec));
}

// The fields that identify a backup, the same in all three commands: the version and deleted-file
// rows add their own to them, the comparison uses them as they are.
QJsonObject backupJson(const BackupEntry& entry) {
    return QJsonObject{{QStringLiteral("date"), isoDate(entry.backupDate)},
                       {QStringLiteral("folder"), escapedPath(entry.backupFolder)}};
}

} // namespace

int showVersions(const CommandRequest& request) {
    const std::filesystem::path icloud = commandICloudFolder();
    // The engine looks the item up by its path below the iCloud folder, so a path outside it is a
    // usage error and ends the command before the catalogue is read.
    const std::optional<std::string> relative = relativePathInside(request.path, icloud);
    if (!relative) {
        commandErr(L("cliPathOutsideICloud").arg(escapedPath(request.path), displayPath(icloud)));
        return code(ExitStatus::Usage);
    }
    const QList<BackupEntryRef> entries = entriesByDate();
    const std::vector<FileVersion> versions = fileVersions(foldersOf(entries), *relative);
    // Checked before the choice of output, so with JSON too an unknown path gives an error and an
    // exit code, not an empty list.
    if (versions.empty()) {
        commandErr(L("cliPathInNoBackup").arg(escapedPath(*relative)));
        return code(ExitStatus::ItemNotInBackup);
    }
    if (request.json) {
        QJsonArray rows;
        for (const FileVersion& version : versions) {
            // version.backup is a position in the folder list made from entries, hence the lookup
            // in that same list.
            QJsonObject row = backupJson(*entries.at(qsizetype(version.backup)));
            row.insert(QStringLiteral("size"), static_cast<qint64>(version.size));
            addModified(row, version.modified);
            row.insert(QStringLiteral("link"), version.link);
            row.insert(QStringLiteral("new"), version.newVersion);
            rows.append(row);
        }
        outJson(QJsonObject{{QStringLiteral("path"), escapedPath(*relative)},
                            {QStringLiteral("versions"), rows}});
        return code(ExitStatus::Done);
    }
    commandOut(L("cliVersionsHeading").arg(escapedPath(*relative)) + QLatin1Char('\n'));
    // Sizes are padded on the left to ten characters to line up; a longer one is printed whole and
    // shifts the rest of its line.
    for (const FileVersion& version : versions)
        commandOut(L("cliVersionLine")
                       .arg(listedDate(entries.at(qsizetype(version.backup))->backupDate),
                            fileStyleByteCount(version.size).rightJustified(10),
                            listedDate(dateOf(version.modified)),
                            L(version.newVersion ? "versionsNewVersion" : "versionsSameVersion")) +
                   QLatin1Char('\n'));
    return code(ExitStatus::Done);
}

int showDeletedFiles(const CommandRequest& request) {
    const std::filesystem::path icloud = commandICloudFolder();
    // The search sets the backups against the present iCloud folder, so without that folder there
    // is no answer to give; showVersions() has no such check.
    if (!isFolder(icloud)) {
        commandErr(L("alertNotAvailableiCloudInYosemiteWarningMessage") + QLatin1Char(' ') +
                   L("alertNotAvailableiCloudInformativeText"));
        return code(ExitStatus::ICloudFolderMissing);
    }
    const QList<BackupEntryRef> entries = entriesByDate();
    // The engine takes a flag for stopping early. Nothing sets this one, so the search runs to its
    // end.
    const std::atomic<bool> stop{false};
    const std::vector<DeletedFile> files = deletedFiles(foldersOf(entries), icloud, &stop);
    // Comes before the test for no files, so a script gets an empty array where a person gets a
    // sentence.
    if (request.json) {
        QJsonArray rows;
        for (const DeletedFile& file : files) {
            QJsonObject row = backupJson(*entries.at(qsizetype(file.backup)));
            row.insert(QStringLiteral("path"), escapedPath(file.path));
            row.insert(QStringLiteral("size"), static_cast<qint64>(file.size));
            addModified(row, file.modified);
            row.insert(QStringLiteral("link"), file.link);
            row.insert(QStringLiteral("backups"), static_cast<qint64>(file.holders));
            rows.append(row);
        }
        outJson(rows);
        return code(ExitStatus::Done);
    }
    // Finding nothing is a valid answer, so the exit code is still Done.
    if (files.empty()) {
        commandOut(L("deletedFilesNone") + QLatin1Char('\n'));
        return code(ExitStatus::Done);
    }
    for (const DeletedFile& file : files)
        commandOut(QStringLiteral("%1  %2  %3\n")
                       .arg(listedDate(entries.at(qsizetype(file.backup))->backupDate),
                            fileStyleByteCount(file.size).rightJustified(10), escapedPath(file.path)));
    return code(ExitStatus::Done);
}

int showComparison(const CommandRequest& request) {
    Settings prefs;
    // The catalogue itself is kept here, not just its entries, because findBackup() searches it
    // and returns a position for catalogue.at().
    BackupCatalogue catalogue(&prefs, standardBackupRoot());
    catalogue.load();
    ExitStatus status = ExitStatus::Done;
    // When no backup is found, the exit code to return is the one findBackup() leaves in status.
    const std::optional<qsizetype> first = findBackup(request, catalogue, request.target, &status);
    if (!first)
        return code(status);
    BackupEntryRef older = catalogue.at(*first);
    // Stays null when no second backup was asked for; from here on that means a comparison with
    // the iCloud folder as it is now.
    BackupEntryRef newer;
    if (!request.laterTarget.isEmpty()) {
        const std::optional<qsizetype> second = findBackup(request, catalogue, request.laterTarget, &status);
        if (!second)
            return code(status);
        newer = catalogue.at(*second);
        // With 5 May typed first and 1 May second, the two change places, so a file made in
        // between counts as added, not removed. Equal dates keep the order typed.
        if (newer->backupDate < older->backupDate)
            std::swap(older, newer); // what changed reads from the older to the newer
    }
    // A catalogue entry does not prove that its folder is still there, so both are checked before
    // comparing. A null newer is skipped.
    for (const BackupEntryRef& entry : {older, newer}) {
        if (entry && !isFolder(entry->backupFolder)) {
            commandErr(L("alertBackupNotFoundMessage") + QLatin1Char(' ') +
                       L("alertBackupNotFoundInformativeText"));
            return code(ExitStatus::BackupNotFound);
        }
    }
    const std::filesystem::path icloud = commandICloudFolder();
    // Two backups can be compared without an iCloud folder; only a comparison with the present
    // needs it.
    if (!newer && !isFolder(icloud)) {
        commandErr(L("alertNotAvailableiCloudInYosemiteWarningMessage") + QLatin1Char(' ') +
                   L("alertNotAvailableiCloudInformativeText"));
        return code(ExitStatus::ICloudFolderMissing);
    }
    const std::atomic<bool> stop{false};
    // An empty second path stands for no second backup.
    const TreeComparison comparison = compareBackupWith(
        older->backupFolder, newer ? std::filesystem::path(newer->backupFolder) : std::filesystem::path(),
        icloud, &stop);

    if (request.json) {
        QJsonArray containers;
        for (const ContainerChanges& changes : comparison.containers) {
            QJsonArray added, removed, changed;
            for (const ComparedItem& item : changes.items) {
                QJsonObject row{{QStringLiteral("path"), escapedPath(item.path)},
                                {QStringLiteral("size"), static_cast<qint64>(item.bytes)}};
                // A changed item gets its earlier size and goes straight to its own list, without
                // the folder and files fields that added and removed rows carry.
                if (item.change == ComparedItem::Change::Changed) {
                    row.insert(QStringLiteral("previousSize"), static_cast<qint64>(item.previousBytes));
                    changed.append(row);
                    continue;
                }
                row.insert(QStringLiteral("folder"), item.folder);
                row.insert(QStringLiteral("files"), static_cast<qint64>(item.files));
                (item.change == ComparedItem::Change::Added ? added : removed).append(row);
            }
            // The three lists are written even when empty, so a reader can count on the same keys
            // for each container.
            containers.append(QJsonObject{{QStringLiteral("container"), escapedPath(changes.container)},
                                          {QStringLiteral("name"), containerDisplayName(changes.container)},
                                          {QStringLiteral("added"), added},
                                          {QStringLiteral("removed"), removed},
                                          {QStringLiteral("changed"), changed}});
        }
        // "to" is null when the backup was compared with the present iCloud folder.
        outJson(QJsonObject{{QStringLiteral("from"), backupJson(*older)},
                            {QStringLiteral("to"), newer ? QJsonValue(backupJson(*newer)) : QJsonValue()},
                            {QStringLiteral("containers"), containers}});
        return code(ExitStatus::Done);
    }
    commandOut(
        L("compareHeading")
            .arg(listedDate(older->backupDate), newer ? listedDate(newer->backupDate) : L("compareWithNow")) +
        QStringLiteral(":\n"));
    // The heading is already out, so the reader sees what was compared even when nothing differs.
    if (comparison.containers.empty())
        commandOut(L("compareNoChanges") + QLatin1Char('\n'));
    for (const ContainerChanges& changes : comparison.containers) {
        commandOut(L("cliCompareContainer")
                       .arg(containerDisplayName(changes.container), escapedPath(changes.container))
                       .arg(changes.added)
                       .arg(changes.removed)
                       .arg(changes.changed) +
                   QLatin1Char('\n'));
        for (const ComparedItem& item : changes.items) {
            const QChar sign = item.change == ComparedItem::Change::Added     ? QLatin1Char('+')
                               : item.change == ComparedItem::Change::Removed ? QLatin1Char('-')
                                                                              : QLatin1Char('~');
            // The sign is filled in first and the other three texts in one step, so a path that
            // happens to contain "%2" is not mistaken for a place to fill. An added folder "Notes"
            // starts its line as "  + Notes/".
            commandOut(QStringLiteral("  %1 %2%3  %4\n")
                           .arg(sign)
                           .arg(escapedPath(item.path), item.folder ? QStringLiteral("/") : QString(),
                                comparedSizeText(item)));
        }
    }
    return code(ExitStatus::Done);
}

} // namespace stashwell
