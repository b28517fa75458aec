/*
 * Holds what a backup and a restore have in common: checks that refuse a start, the opening of the
 * stages, the space check, the counting of copied files, and the end that turns all details into
 * one outcome. A check that fails shows its prompt, abandons the request and returns false,
 * without emitting finished. Once beginStages has run, control passes through the space check and
 * the copy to finish, which emits the result. The shared OperationState carries the counters and
 * stop flags between the threads, so cancel only sets flags that running work looks at.
 */
#include "operations/Operation.h"

#include "common/Logging.h"
#include "engine/PathChecks.h"
#include "operations/OperationPrompts.h"
#include "operations/OperationState.h"

#include <QPointer>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace stashwell {

namespace {
const char* nameOf(OperationKind kind) {
    return kind == OperationKind::Backup ? "backup" : "restore";
}
} // namespace

Operation::Operation(OperationKind kind, OperationContext context, OperationState& state,
                     OperationPrompts& prompts)
    : m_kind(kind), m_context(std::move(context)), m_state(state), m_prompts(prompts) {
    m_outcome.operation = kind;
    m_progressFrame.setInterval(kProgressIntervalMs);
    connect(&m_progressFrame, &QTimer::timeout, this, [this] { emit progressed(progress()); });
}

Operation::~Operation() {
    // A task still running (its owner is going away) stops at its next check; the queue then waits.
    if (m_outcome.started && !m_finished)
        cancel();
}

// Two flags, because the copy is handed only copyStopRequested, while the steps between stages and
// the final outcome look at canceled.
void Operation::cancel() {
    m_state.copyStopRequested = true;
    m_state.canceled = true;
}

const std::filesystem::path& Operation::iCloudFolder() const {
    return m_kind == OperationKind::Backup ? m_context.source : m_context.destination;
}

bool Operation::checkBackupDisk(bool connected, const QString& diskName) {
    if (connected)
        return true;
    m_prompts.backupDiskNotConnected(diskName);
    m_state.abandonRequest(m_kind);
    return false;
}

bool Operation::checkiCloudFolder() {
    const std::filesystem::path& icloud = iCloudFolder();
    if (icloud.empty() || !isFolder(icloud)) {
        m_prompts.iCloudNotAvailable();
        m_state.abandonRequest(m_kind);
        return false;
    }
    if (!isFolder(icloud / "com~apple~CloudDocs")) {
        m_prompts.iCloudDriveRequired();
        m_state.abandonRequest(m_kind);
        return false;
    }
    return true;
}

bool Operation::checkApartFromiCloud(const std::filesystem::path& folder) {
    if (!foldersOverlap(folder, iCloudFolder()))
        return true;
    m_prompts.backupsOverlapiCloud(folder, iCloudFolder());
    m_state.abandonRequest(m_kind);
    return false;
}

// The flag goes up before the question and stays up when the answer is no; here only finish lowers
// it again.
bool Operation::passQuitAppsCheck() {
    m_state.flag(m_kind) = true;
    return m_prompts.applicationsAllowStart(m_kind);
}

// Once started is set, destroying the operation before finish requests a cancel. The counters must
// be at zero before a copy, since copyCounting knows the first file by a count of 0.
void Operation::beginStages() {
    m_state.running = true;
    m_outcome.started = true;
    m_state.resetCounters();
    m_state.copyStopRequested = false;
    qCDebug(lcOperations, "%s of %s to %s begins", nameOf(m_kind), m_context.source.c_str(),
            m_context.destination.c_str());
    emit stageChanged(OperationStage::Preparing);
}

// On false the Ending stage has been announced but finish has not been called, so that is left to
// the caller. Ending goes out before the prompt, so an observer hears of it before the user is
// asked to read anything.
bool Operation::readyToCopy(const std::filesystem::path& volume) {
    if (m_state.canceled) {
        emit stageChanged(OperationStage::Ending);
        return false;
    }
    if (!fitsOnVolume(volume)) {
        m_notEnoughSpace = true;
        emit stageChanged(OperationStage::Ending);
        m_prompts.notEnoughDiskSpace(m_kind);
        return false;
    }
    return true;
}

bool Operation::fitsOnVolume(const std::filesystem::path& volume) const {
    // A volume that cannot be asked does not stop the operation; too little space for what the copy
    // will take of it does.
    std::error_code error;
    const std::int64_t freeBytes = m_context.freeSpace(volume, &error);
    // An exact fit passes: 4096 bytes free are enough for 4096 to allocate. The error is tested
    // first, so freeBytes counts only when the query succeeded.
    return error || static_cast<std::uint64_t>(freeBytes) >= m_state.bytesToAllocate;
}

void Operation::startShowingProgress() {
    if (m_progressShown)
        m_progressFrame.start();
}

// The last signal is sent even when the timer never ran, so with progress display off an observer
// still gets the final counts.
void Operation::stopShowingProgress() {
    m_progressFrame.stop();
    emit progressed(progress());
}

bool Operation::copyCounting(OperationState& state, const std::filesystem::path& source,
                             const std::filesystem::path& destination, TreeCopyReport* report,
                             const TreeCopyOptions& options, const StageHold& hold) {
    return copyCounting(
        state,
        [&](const FileCopiedCallback& counted) {
            return copyDirectoryTree(source, destination, state.copyStopRequested, counted, report, options);
        },
        hold);
}

bool Operation::copyCounting(OperationState& state,
                             const std::function<bool(const FileCopiedCallback&)>& copy,
                             const StageHold& hold) {
    // Called on the copy's workers: the counters are atomic. While the first file's worker is held,
    // the others wait at their next file, so that the whole copy stands still.
    std::atomic<bool> holding{false};
    // The callback refers to holding on this stack frame, so copy must not call it after
    // returning.
    return copy([&state, &hold, &holding](const std::filesystem::path&, std::uint64_t size) {
        state.currentSizeOfCopiedItems += size;
        // fetch_add returns the count before the addition, so exactly one worker sees 0, however
        // many finish a file at once.
        const bool first = state.currentCountOfCopiedItems.fetch_add(1) == 0;
        if (!hold)
            return;
        if (first) {
            holding = true;
            hold("copy", state.copyStopRequested);
            holding = false;
        }
        // The stop flag is tested as well, so a cancel frees the waiting workers even while the
        // hold lasts.
        while (holding && !state.copyStopRequested)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
}

namespace {
// The order decides when several things are true: a declined restore stays Declined even if
// canceled too, and a cancel outranks a lost disk or a failed write. A write error of ENOSPC gives
// NotEnoughSpace, EIO gives NotWritten, and a completed restore with two files not copied gives
// DoneWithSkippedItems.
OutcomeKind outcomeKindOf(const OperationResult& result, bool canceled, bool declined, bool notEnoughSpace) {
    if (declined)
        return OutcomeKind::Declined;
    if (canceled)
        return OutcomeKind::Canceled;
    if (result.backupDiskGoneError != 0)
        return OutcomeKind::BackupDiskGone;
    const int writeError = result.report.writeError;
    if (notEnoughSpace || writeError == ENOSPC || writeError == EDQUOT)
        return OutcomeKind::NotEnoughSpace;
    if (writeError != 0)
        return OutcomeKind::NotWritten;
    if (result.operation == OperationKind::Backup && !result.recorded)
        return OutcomeKind::NotWritten; // no folder, not whole, not on the disk or no entry
    if (!result.completed)
        return OutcomeKind::NotWritten;
    const TreeCopyReport& report = result.report;
    if (report.filesNotCopied > 0 || report.foldersNotRead > 0 || report.itemsLeftInPlace > 0 ||
        report.itemsLeftOut() > 0)
        return OutcomeKind::DoneWithSkippedItems;
    return OutcomeKind::Done;
}
} // namespace

void Operation::askToGoOn(const std::function<void(std::function<void(bool)>)>& ask,
                          std::function<void()> goOn) {
    if (m_state.canceled) {
        emit stageChanged(OperationStage::Ending);
        finish();
        return;
    }
    // The answer may come after the operation is destroyed; the guarded pointer is then null and
    // the answer is dropped.
    QPointer<Operation> self(this);
    ask([self, goOn = std::move(goOn)](bool confirmed) {
        if (!self)
            return;
        if (self->m_state.canceled || !confirmed) {
            // A yes that arrives after a cancel leaves this false, so the outcome is Canceled and
            // not Declined.
            self->m_declined = !confirmed;
            emit self->stageChanged(OperationStage::Ending);
            self->finish();
            return;
        }
        goOn();
    });
}

void Operation::stopForGoneDisk(int error) {
    logFile(lcOperations(), QtCriticalMsg, m_context.source.native(),
            "the disk of the backup %s went away before the restore copied anything back: %s",
            m_context.source.c_str(), ::strerror(error));
    m_outcome.backupDiskGoneError = error;
    m_outcome.goneBeforeCopy = true;
    emit stageChanged(OperationStage::Ending);
    finish();
}

// The outcome is settled and the shared flags are lowered before the signal, so a directly
// connected slot already finds no operation running.
void Operation::finish() {
    m_outcome.progress = progress();
    m_outcome.kind = outcomeKindOf(m_outcome, m_state.canceled, m_declined, m_notEnoughSpace);
    m_state.flag(m_kind) = false;
    m_state.running = false;
    m_finished = true;
    qCDebug(lcOperations, "%s ended: kind %d, started %d, completed %d, flushed %d, recorded %d",
            nameOf(m_kind), static_cast<int>(m_outcome.kind), m_outcome.started, m_outcome.completed,
            m_outcome.flushed, m_outcome.recorded);
    emit finished(m_outcome);
}

} // namespace stashwell
