#pragma once
// One backup or restore, as an object that needs no window: it carries its run context, runs its
// stages in order (BackupOperation.cpp, RestoreOperation.cpp) and tells its observer by signals
// how far it is, how much it has copied and how it ended. What needs the user is asked through
// OperationPrompts. Work that leaves the main thread runs on the operation's own queue.

#include "catalogue/BackupLocation.h"
#include "catalogue/KeepingRule.h"
#include "common/BackgroundQueue.h"
#include "common/BackupEntry.h"
#include "common/StageHold.h"
#include "engine/TreeCopy.h"
#include "engine/TreeScan.h"
#include "operations/OperationKind.h"
#include "operations/OperationState.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

namespace stashwell {

class AliasVerdicts;
class OperationPrompts;

// The free space of the volume that holds a path (an error skips the space check).
using FreeSpaceQuery = std::function<std::int64_t(const std::filesystem::path&, std::error_code*)>;
// What a backup's scan of the iCloud folder would count for a volume of the block size given, when
// the caller knows it to be still true (the window's measurement, kept fresh by the watcher); none
// when it does not. Asked on the main thread as the scan would start.
using KnownScanTotals = std::function<std::optional<ScanTotals>(std::uint64_t blockSize)>;
// A mark of what the caller has been told of changes in the iCloud folder: two equal marks say that
// nothing in it changed between them (the window's watcher, asked to hand over what it holds first);
// none when that cannot be said. Asked on the main thread.
using ChangeMark = std::function<std::optional<std::uint64_t>()>;

struct OperationContext {
    QDateTime startDate;
    std::filesystem::path source;      // the iCloud folder (backup) or the backup's folder (restore)
    std::filesystem::path destination; // the backup's dated folder (backup) or the iCloud folder (restore)
    // A restore's: the folder that holds the backups, which must lie apart from the iCloud folder
    // (a backup's is the one its dated folder is made in). Empty: not checked.
    std::filesystem::path backupRoot;
    // A backup's: where it is made (destination lies in its root); refused while its disk is not
    // connected.
    BackupLocation location;
    // A restore's: the volume the backup lies on (BackupEntry::volumeId), which must be connected;
    // empty: not checked.
    QString sourceVolumeId;
    QString sourceVolumeName;
    FreeSpaceQuery freeSpace;
    unsigned copyWorkers = 0;    // the copy's workers (TreeCopyOptions::workers); 0: as the machine allows
    StageHold stageHold;         // a test's hold at a named moment; empty: none
    KnownScanTotals knownTotals; // a backup's: taken in place of its scan when they are known
    // A restore's: with equal marks at its preview's start and its own, it takes the preview's
    // decisions instead of walking both trees again.
    ChangeMark iCloudChangeMark;
    // The iCloud folder's remembered alias-file answers, which the walks of the iCloud folder use and
    // add to (null: every file is read).
    std::shared_ptr<AliasVerdicts> aliasVerdicts;
    // Where a restore keeps what it removes or replaces in the iCloud folder; null: removed for good.
    std::shared_ptr<TrashCan> trash;
};

// How an operation ended, the one thing a caller switches on.
enum class OutcomeKind {
    Done,                 // it copied everything (a backup: and recorded it)
    DoneWithSkippedItems, // it ran to its end, some items not taken whole (OperationResult::report)
    Canceled,             // it stopped on a cancel request
    Declined,             // a restore the user did not confirm once its preview was shown
    NotEnoughSpace,       // the volume takes too little: before the copy, or a write ran out of space
    NotWritten,           // a write failed, or a backup could not be flushed, named or recorded
    BackupDiskGone,       // the backup disk went away during the run: a backup recorded nothing, a
                          // restore stopped where it was
};

// How an operation ended: its kind, and the details that tell it.
struct OperationResult {
    OperationKind operation = OperationKind::Backup;
    OutcomeKind kind = OutcomeKind::NotWritten; // set when it finishes
    bool started = false;                       // its checks passed and its stages ran
    bool completed = false;                     // the copy walked the whole tree
    bool folderCreated = false;                 // a backup's staging folder was made
    bool flushed = false;                       // a backup's copy reached the disk under its dated name
    bool recorded = false;                      // a backup's entry was added to the catalogue
    int notWrittenError = 0; // why a complete backup could not be flushed or named (an errno value)
    std::filesystem::path backupFolder;
    TreeCopyReport report;            // its writeError: a failure writing the copy, which stopped it
    QList<BackupEntryRef> thinnedOut; // the old backups the keeping rule deleted after it, oldest first
    // A restore's hidden items that differ from the backup, left as they are (RestorePlan::hidden).
    PathTally hiddenLeft;
    std::int64_t trashed = 0;                   // the items a restore moved to the Trash
    std::optional<BackupDiskLow> backupDiskLow; // the keeping rule could not free the space asked for
    // The backup disk went away during the run (unplugged, unmounted, its connection lost): the
    // errno value that told it, 0 when it did not; and whether a restore stopped before its copy.
    int backupDiskGoneError = 0;
    bool goneBeforeCopy = false;
    OperationProgress progress; // the copy's counters when it ended

    // It stopped at the space check before its copy, which told the user then.
    bool stoppedBeforeCopyForSpace() const {
        return kind == OutcomeKind::NotEnoughSpace && report.writeError == 0;
    }
};

// The stages an observer shows: preparing (scan or prune and measure), copying, removing (after a
// backup, the old backups the keeping rule lets go) and the end of the stages (the progress is no
// longer shown).
enum class OperationStage { Preparing, Copying, Removing, Ending };

class Operation : public QObject {
    Q_OBJECT
public:
    Operation(OperationKind kind, OperationContext context, OperationState& state, OperationPrompts& prompts);
    ~Operation() override;

    OperationKind kind() const { return m_kind; }
    const OperationContext& context() const { return m_context; }
    const OperationResult& result() const { return m_outcome; }
    // The copy's counters as they stand (its workers add to them while it runs).
    OperationProgress progress() const { return m_state.progress(); }

    // The checks, then the stages. False when a check refused it (the prompts said why) or it waits
    // for applications to quit; finished is then never emitted.
    virtual bool start() = 0;
    // Asks the stages and the copy to stop: the one under way stops at its next check, and the
    // operation finishes Canceled (a backup removing what it had written).
    void cancel();

    // How often the copied files are shown while the copy runs: once per displayed frame.
    static constexpr int kProgressIntervalMs = 16;
    // Off: the copied files are counted but not shown until the copy ends (a diagnosis of what
    // showing them costs).
    void setProgressShown(bool shown) { m_progressShown = shown; }

signals:
    void stageChanged(OperationStage stage);
    // The counters have grown since the last signal (at most once per frame).
    void progressed(const OperationProgress& progress);
    void finished(const OperationResult& outcome);

protected:
    // The backup disk named diskName is connected; otherwise the prompt, and false.
    bool checkBackupDisk(bool connected, const QString& diskName);
    // The iCloud folder exists and holds the iCloud Drive folder; otherwise the prompt, and false.
    bool checkiCloudFolder();
    // Neither the folder (a backup root, a backup) nor the iCloud folder is the other or lies inside
    // it, also by way of a link or a bind mount; otherwise the prompt, and false.
    bool checkApartFromiCloud(const std::filesystem::path& folder);
    // Turns the operation's flag on and asks whether it may start now.
    bool passQuitAppsCheck();
    // The stages begin: the counters start from zero.
    void beginStages();
    // Before a copy: false (the stages ended, the prompt shown) when canceled or when the volume at
    // volume has less free space than there is to copy.
    bool readyToCopy(const std::filesystem::path& volume);
    // Whether the volume has the space the copy takes (m_state.bytesToAllocate); true when it cannot
    // be asked.
    bool fitsOnVolume(const std::filesystem::path& volume) const;

    // While a copy runs, the counters are shown once per frame; when it ends, the last count is
    // shown before anything reads them as final.
    void startShowingProgress();
    void stopShowingProgress();
    // The tree copy, run on the queue: the copying thread adds each copied file to state's counters;
    // hold, when set, is held at "copy" once the first file is counted.
    static bool copyCounting(OperationState& state, const std::filesystem::path& source,
                             const std::filesystem::path& destination, TreeCopyReport* report,
                             const TreeCopyOptions& options = {}, const StageHold& hold = {});
    // The same for any copy that reports its files as the tree copy does: copy is called with the
    // callback that counts them.
    static bool copyCounting(OperationState& state,
                             const std::function<bool(const FileCopiedCallback&)>& copy,
                             const StageHold& hold = {});
    // The operation's flag off, the end told.
    void finish();
    // Before a restore copies anything back: the disk of its backup went away (errno error), so it
    // ends where it is, having changed nothing more.
    void stopForGoneDisk(int error);
    // Unless canceled meanwhile, asks the user through ask (which passes the prompt its answer's
    // callback); a yes, at once or later and only while the operation is still there, goes on with
    // goOn, a no ends it declined.
    void askToGoOn(const std::function<void(std::function<void(bool)>)>& ask, std::function<void()> goOn);
    // How its removals of backup folders go on: they stop once the application quits.
    RemovalGoOn removalGoOn() const { return stashwell::removalGoOn(m_state.quitting, m_context.stageHold); }

    // The iCloud folder: what a backup reads, what a restore writes.
    const std::filesystem::path& iCloudFolder() const;

    OperationKind m_kind;
    OperationContext m_context;
    OperationState& m_state;
    OperationPrompts& m_prompts;
    OperationResult m_outcome;
    // What the result's kind is derived from besides its details, when it finishes.
    bool m_declined = false;
    bool m_notEnoughSpace = false;

private:
    QTimer m_progressFrame;
    bool m_progressShown = true;
    bool m_finished = false;

protected:
    // Last, so that it waits for the operation's tasks before anything they use goes.
    BackgroundQueue m_queue{this};
};

} // namespace stashwell
