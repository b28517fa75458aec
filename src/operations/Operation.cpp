#include "operations/Operation.h"

#include "Helpers/PathChecks.h"
#include "operations/OperationPrompts.h"
#include "operations/OperationState.h"
#include "operations/engine/VolumeFlush.h"

Operation::Operation(OperationKind kind, OperationContext context, OperationState& state, OperationPrompts& prompts)
    : m_kind(kind), m_context(std::move(context)), m_state(state), m_prompts(prompts) {
    m_outcome.kind = kind;
    m_progressFrame.setInterval(kProgressIntervalMs);
    connect(&m_progressFrame, &QTimer::timeout, this, &Operation::progressed);
}

Operation::~Operation() {
    // A task still running (its owner is going away) stops at its next check; the queue then waits.
    if (m_outcome.started && !m_finished) {
        m_state.canceled = true;
        m_state.copyStopRequested = true;
    }
}

bool Operation::checkiCloudFolder() {
    const std::filesystem::path& icloud = m_kind == OperationKind::Backup ? m_context.source : m_context.destination;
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

bool Operation::passQuitAppsCheck() {
    m_state.flag(m_kind) = true;
    return m_prompts.applicationsAllowStart(m_kind);
}

void Operation::beginStages() {
    m_state.running = true;
    m_outcome.started = true;
    m_state.resetCounters();
    m_state.copyStopRequested = false;
    emit stageChanged(OperationStage::Preparing);
}

bool Operation::readyToCopy(const std::filesystem::path& volume) {
    if (m_state.canceled) {
        emit stageChanged(OperationStage::Ending);
        return false;
    }
    // A volume that cannot be asked does not stop the operation; too little space does.
    std::error_code error;
    const std::int64_t freeBytes = m_context.freeSpace(volume, &error);
    if (!error && static_cast<std::uint64_t>(freeBytes) < m_state.totalSizeOfItemsToCopy) {
        emit stageChanged(OperationStage::Ending);
        m_prompts.notEnoughDiskSpace(m_kind);
        return false;
    }
    return true;
}

void Operation::copyTree(std::filesystem::path source, std::filesystem::path destination, bool flush,
                         std::function<void(CopyResult)> then, TreeCopyOptions options) {
    OperationState* state = &m_state;
    if (m_progressShown)
        m_progressFrame.start();
    m_queue.runThenCallback(
        [state, source = std::move(source), destination = std::move(destination), flush, options = std::move(options)] {
            CopyResult result;
            result.completed = copyDirectoryTree(
                source, destination, state->copyStopRequested,
                [state](const std::filesystem::path&, std::uint64_t size) {
                    state->currentCountOfCopiedItems += 1;
                    state->currentSizeOfCopiedItems += size;
                },
                &result.report, options);
            result.flushed = !(flush && result.completed) || flushVolumeOf(destination);
            return result;
        },
        [this, then = std::move(then)](CopyResult result) {
            // The last files copied are shown before anything reads the counters as final.
            m_progressFrame.stop();
            emit progressed();
            then(std::move(result));
        });
}

void Operation::finish() {
    m_outcome.canceled = m_state.canceled;
    m_state.flag(m_kind) = false;
    m_state.running = false;
    m_finished = true;
    emit finished(m_outcome);
}
