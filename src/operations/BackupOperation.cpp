// A backup from its checks to its catalogue entry, stage by stage: the checks on the main thread,
// the scan on the queue, the free space, the backup folder, the copy and its flush on the queue,
// then the entry, written only for a backup that is complete and on the disk.

#include "operations/BackupOperation.h"

#include "Helpers/PathChecks.h"
#include "Helpers/RemoveTree.h"
#include "catalogue/BackupCatalogue.h"
#include "operations/OperationPrompts.h"
#include "operations/OperationState.h"
#include "operations/engine/TreeScan.h"

#include <QFile>
#include <QLocale>
#include <cerrno>
#include <sys/stat.h>
#include <syslog.h>

namespace {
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
            candidate += std::string("-").append(std::to_string(attempt));
        if (::mkdir(candidate.c_str(), 0700) == 0)
            return candidate;
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}
} // namespace

BackupOperation::BackupOperation(OperationContext context, OperationState& state, OperationPrompts& prompts,
                                 BackupCatalogue* catalogue)
    : Operation(OperationKind::Backup, std::move(context), state, prompts), m_catalogue(catalogue) {}

std::filesystem::path BackupOperation::folderPathFor(const std::filesystem::path& backupRoot,
                                                     const QDateTime& startDate) {
    const QString name = QLocale().toString(startDate.toLocalTime(), QStringLiteral("yyyy.MM.dd-HH.mm.ss"));
    return backupRoot / QFile::encodeName(name).toStdString();
}

// The checks: the iCloud folder, then the applications that use it.
bool BackupOperation::start() {
    m_state.canceled = false;
    if (!checkiCloudFolder())
        return false;
    if (!passQuitAppsCheck())
        return false;
    beginStages();
    m_outcome.backupFolder = m_context.destination;

    // The scan: what there is to copy.
    const std::filesystem::path source = m_context.source;
    const std::atomic<bool>* canceled = &m_state.canceled;
    m_queue.runThenCallback([source, canceled] { return scanTreeForBackup(source, *canceled); },
                            [this](ScanTotals totals) { scanned(totals); });
    return true;
}

void BackupOperation::scanned(const ScanTotals& totals) {
    m_state.totalCountOfItemsToCopy = totals.count;
    m_state.totalSizeOfItemsToCopy = totals.size;

    // The space: what matters is where the backup is written.
    if (!readyToCopy(nearestExistingAncestor(m_context.destination.parent_path()))) {
        finish();
        return;
    }
    emit stageChanged(OperationStage::Copying);

    // The backup folder.
    const auto folder = createBackupFolder(m_context.destination);
    if (!folder) {
        syslog(LOG_ERR, "could not create the backup folder %s", m_context.destination.c_str());
        emit stageChanged(OperationStage::Ending);
        finish();
        return;
    }
    m_outcome.backupFolder = *folder;
    m_outcome.folderCreated = true;

    // The copy, and the flush of what it wrote.
    copyTree(m_context.source, *folder, /*flush=*/true, [this](CopyResult result) { copied(std::move(result)); });
}

void BackupOperation::copied(CopyResult result) {
    emit stageChanged(OperationStage::Ending);
    m_outcome.completed = result.completed;
    m_outcome.flushed = result.completed && result.flushed;
    m_outcome.report = std::move(result.report);
    if (m_outcome.completed && m_outcome.flushed) {
        record();
    } else {
        if (m_outcome.completed)
            syslog(LOG_ERR, "the backup in %s could not be flushed to disk and is not recorded",
                   m_outcome.backupFolder.c_str());
        removeTree(m_outcome.backupFolder);
    }
    finish();
}

// The entry: the backup is complete and on the disk.
void BackupOperation::record() {
    if (!m_catalogue)
        return;
    m_catalogue->append(std::make_shared<const BackupEntry>(BackupEntry{
        m_context.startDate, m_outcome.backupFolder.string(), static_cast<std::uint64_t>(m_state.totalSizeOfItemsToCopy)}));
    m_outcome.recorded = true;
    if (!m_catalogue->write())
        m_prompts.catalogueNotSaved();
}

