#include "support/Backups.h"

#include "common/Environment.h"
#include "operations/BackupOperation.h"
#include "operations/OperationPrompts.h"
#include "operations/OperationState.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

namespace stashwell {

namespace fixture {

namespace {
// Every prompt answered "go on"; a refusal is a failure of the test that made the backup.
class GoAhead : public OperationPrompts {
public:
    bool applicationsAllowStart(OperationKind) override { return true; }
    void confirmRestore(const RestorePreview&, std::function<void(bool)> answer) override { answer(true); }
    void iCloudNotAvailable() override { refused = true; }
    void iCloudDriveRequired() override { refused = true; }
    void backupNotFound() override { refused = true; }
    void backupsOverlapiCloud(const std::filesystem::path&, const std::filesystem::path&) override {
        refused = true;
    }
    void notEnoughDiskSpace(OperationKind) override { refused = true; }
    void backupFolderNotCreated(const std::filesystem::path&, int) override { refused = true; }
    void catalogueNotSaved() override { refused = true; }
    void confirmItemRestore(const RestorePreview&, std::function<void(bool)> answer) override {
        answer(true);
    }
    void itemNotInBackup(const std::filesystem::path&) override { refused = true; }
    void restoreTargetRefused(const std::filesystem::path&) override { refused = true; }
    void backupDiskNotConnected(const QString&) override { refused = true; }
    // Read once by makeBackup, right after start(); an obstacle reported later has to show through
    // the wait or the result.
    bool refused = false;
};
} // namespace

std::filesystem::path homeICloudFolder() {
    return std::filesystem::path(QFile::encodeName(QDir::homePath()).toStdString()) / "Library" /
           "Mobile Documents";
}

BackupEntryRef makeBackup(BackupCatalogue& catalogue, const QDateTime& start, bool sharing) {
    OperationContext context;
    context.startDate = start;
    context.source = homeICloudFolder();
    // The folder's name comes from the same moment as context.startDate, so the two cannot
    // disagree.
    context.destination = BackupOperation::folderPathFor(standardBackupRoot(), start);
    // Reports 1 << 40 bytes, one TiB, whatever the disk holds, so the outcome does not depend on
    // the machine's free space.
    context.freeSpace = [](const std::filesystem::path&, std::error_code* error) -> std::int64_t {
        error->clear();
        return std::int64_t(1) << 40;
    };
    OperationState state;
    GoAhead answers;
    BackupOperation backup(std::move(context), state, answers, &catalogue);
    backup.setSharingAllowed(sharing);
    QSignalSpy finished(&backup, &Operation::finished);
    if (!backup.start() || answers.refused)
        return nullptr;
    // QSignalSpy::wait runs an event loop and counts only a signal emitted while it waits, so
    // finished must come after start() has returned.
    if (!finished.wait(60000))
        return nullptr;
    if (!backup.result().recorded)
        return nullptr;
    // The backup just made was appended, hence the last entry and not the first.
    return catalogue.entries().isEmpty() ? nullptr : catalogue.entries().last();
}

} // namespace fixture

} // namespace stashwell
