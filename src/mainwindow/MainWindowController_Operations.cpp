// The window's side of the two operations: it starts one, shows its progress window through the
// stages, applies the copied files to the bar once per frame, and updates the table and the buttons
// when it ends. The stages themselves are the operations' own (operations/).

#include "common/Localizer.h"
#include "common/Settings.h"
#include "common/TrashSetting.h"
#include "common/WindowPlacement.h"
#include "mainwindow/MainWindowController.h"
#include "mainwindow/MainWindowOwner.h"
#include "operations/BackupOperation.h"
#include "operations/ItemRestoreOperation.h"
#include "operations/OperationProgressWindow.h"
#include "operations/OutcomeText.h"
#include "operations/RestoreOperation.h"
#include "platform/AlertPresenter.h"
#include "platform/DesktopNotifications.h"
#include "platform/FolderChooser.h"
#include "platform/Sandbox.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <utility>

namespace stashwell {

namespace {
constexpr qsizetype kFailedPathsShown = kReportedPathsKept; // all the report keeps
} // namespace

void MainWindowController::backUpNow() {
    if (m_state.running)
        return;
    m_state.canceled = false;

    if (m_owner && !m_owner->homeDirectory()) {
        const auto chosen = m_env.folderChooser->chooseFolder(L("openPanelTitle"));
        if (!chosen || chosen->string() != m_env.realHomeDirectory().string()) {
            runBadHomeDirectoryAlert();
            m_state.abandonRequest(OperationKind::Backup);
            return;
        }
        m_owner->setHomeDirectory(*chosen);
        std::error_code error;
        const QByteArray bookmark = Sandbox::makeBookmark(*chosen, &error);
        if (!error) {
            m_env.prefs->setHomeDirBookmarkData(bookmark);
            Sandbox::startAccessingSecurityScopedResource(*chosen);
            adoptHomeFolder(*chosen);
        }
    }

    // The place of the settings now (Preferences may have changed it), or of a command handed over.
    const BackupLocation location = currentLocation(m_nextBackupFolder);
    m_catalogue.setLocation(location);
    OperationContext context;
    context.startDate = m_env.now();
    context.source = m_mobileDocumentsDirectory.value_or(std::filesystem::path());
    context.destination = BackupOperation::folderPathFor(location.root, context.startDate);
    context.location = location;
    context.freeSpace = m_env.freeSpace;
    context.stageHold = m_env.stageHold;
    context.aliasVerdicts = m_env.aliasVerdicts;
    context.knownTotals = [self = QPointer<MainWindowController>(this)](std::uint64_t blockSize) {
        return self ? self->knowniCloudTotals(blockSize) : std::nullopt;
    };
    auto backup = std::make_unique<BackupOperation>(std::move(context), m_state, *this, &m_catalogue);
    backup->setSharingAllowed(m_nextBackupShares);
    startOperation(std::move(backup));
}

void MainWindowController::restoreFromBackup() {
    if (m_state.running)
        return;
    m_state.canceled = false;
    const int row = selectedRow();
    if (row < 0 || row >= m_catalogue.size()) {
        runNoBackupSelectedAlert();
        m_state.abandonRequest(OperationKind::Restore);
        return;
    }
    startOperation(std::make_unique<RestoreOperation>(restoreContext(*m_catalogue.at(row)), m_state, *this));
}

OperationContext MainWindowController::restoreContext(const BackupEntry& entry) {
    OperationContext context;
    context.startDate = m_env.now();
    context.source = std::filesystem::path(entry.backupFolder);
    context.destination = m_mobileDocumentsDirectory.value_or(std::filesystem::path());
    // A backup on another disk lies in that disk's own folder of backups.
    context.backupRoot = entry.volumeId.isEmpty() ? m_env.backupRoot : context.source.parent_path();
    context.sourceVolumeId = entry.volumeId;
    context.sourceVolumeName = entry.volumeName;
    context.freeSpace = m_env.freeSpace;
    context.stageHold = m_env.stageHold;
    context.aliasVerdicts = m_env.aliasVerdicts;
    context.iCloudChangeMark = [self = QPointer<MainWindowController>(this),
                                folder = context.destination]() -> std::optional<std::uint64_t> {
        return self ? self->iCloudChangeMark(folder) : std::nullopt;
    };
    context.trash = restoreTrash(*m_env.prefs);
    return context;
}

void MainWindowController::restoreItems(const std::filesystem::path& backupFolder,
                                        const std::vector<std::filesystem::path>& items,
                                        const std::filesystem::path& elsewhere) {
    // Asked from a browser, whose buttons do not know that another operation runs.
    if (m_state.running) {
        AlertSpec spec;
        spec.messageText = L("cliBusy");
        spec.buttons = {Localizer::okButtonTitle()};
        m_env.alerts->runModal(spec);
        return;
    }
    m_state.canceled = false;
    m_itemRequest = ItemRequest{backupFolder, items, elsewhere};
    // The entry's disk, for a backup on another one; a folder the catalogue no longer names has none.
    BackupEntry entry{QDateTime(), backupFolder.native(), 0};
    for (const BackupEntryRef& listed : m_catalogue.entries())
        if (listed->backupFolder == backupFolder.native())
            entry = *listed;
    startOperation(
        std::make_unique<ItemRestoreOperation>(restoreContext(entry), items, elsewhere, m_state, *this));
    // Kept only while it waits for applications to quit.
    if (m_state.running || !m_state.beingRestored)
        m_itemRequest.reset();
}

void MainWindowController::restoreItemsConfirmed(const std::filesystem::path& backupFolder,
                                                 const std::vector<std::filesystem::path>& items) {
    m_restoreConfirmed = true;
    restoreItems(backupFolder, items);
}

void MainWindowController::restoreConfirmed(int row) {
    backupsTable()->selectRow(row);
    m_restoreConfirmed = true;
    restoreFromBackup();
}

void MainWindowController::startOperation(std::unique_ptr<Operation> operation) {
    Operation* op = operation.get();
    const OperationKind kind = op->kind();
    connect(op, &Operation::stageChanged, this,
            [this, kind](OperationStage stage) { operationStageChanged(kind, stage); });
    connect(op, &Operation::progressed, this, &MainWindowController::showOperationProgress);
    connect(op, &Operation::finished, this, &MainWindowController::operationFinishedWith);
    m_operation = std::move(operation);
    if (!m_operation->start()) {
        m_operation.reset();
        return;
    }
    m_iCloudBackupDirectory = m_operation->result().backupFolder;
}

void MainWindowController::operationStageChanged(OperationKind kind, OperationStage stage) {
    switch (stage) {
    case OperationStage::Preparing:
        m_progressWindow->clearCounts();
        showProgressWindow(kind);
        break;
    case OperationStage::Copying:
        m_progressWindow->beginCopying(m_operation->progress().filesTotal,
                                       m_operation->progress().bytesTotal);
        m_progressWindow->operationInfoLabel()->setText(L(kind == OperationKind::Backup
                                                              ? "operationCopyingDataFromiCloud"
                                                              : "operationRestoringDataToiCloud"));
        break;
    case OperationStage::Removing:
        // The copy is over; what the keeping rule lets go cannot be taken back half-way.
        m_progressWindow->cancelCopyingBtn()->setEnabled(false);
        m_progressWindow->operationInfoLabel()->setText(L("operationTidyingOldBackups"));
        m_progressWindow->setIndeterminate();
        m_progressWindow->clearTimeLeft();
        break;
    case OperationStage::Ending:
        hideProgressWindow();
        break;
    }
}

void MainWindowController::showProgressWindow(OperationKind kind) {
    const bool forBackup = kind == OperationKind::Backup;
    OperationProgressWindow* window = m_progressWindow.get();
    window->setWindowTitle(L(forBackup ? "windowTitleOperationBackUp" : "windowTitleOperationRestore"));
    window->operationInfoLabel()->setText(L("operationPreparingToCopyItems"));
    window->cancelCopyingBtn()->setText(Localizer::cancelButtonTitle());
    window->describeOperation(forBackup);
    window->setIndeterminate();
    window->cancelCopyingBtn()->setEnabled(true);
    placeSecondaryWindow(window, this, WindowPlacement::Centred);
    window->show();
    window->raise();
    window->activateWindow();
    backUpNowBtn()->setEnabled(false);
    restoreFromBackupBtn()->setEnabled(false);
}

void MainWindowController::hideProgressWindow() {
    m_progressWindow->hide();
    backUpNowBtn()->setEnabled(true);
    restoreFromBackupBtn()->setEnabled(!isSelectedBackupAway());
}

void MainWindowController::cancelCopying() {
    m_progressWindow->cancelCopyingBtn()->setEnabled(false);
    if (m_operation)
        m_operation->cancel();
    m_progressWindow->operationInfoLabel()->setText(L("operationCanceling"));
    m_progressWindow->setIndeterminate();
    m_progressWindow->clearTimeLeft();
}

// The copying thread counts the files itself; the window shows the counters once per frame, as they
// stand, which is what a step per file would have shown by then.
void MainWindowController::showOperationProgress(const OperationProgress& progress) {
    if (m_progressWindow->cancelCopyingBtn()->isEnabled())
        m_progressWindow->showCounts(progress.filesDone, progress.filesTotal, progress.bytesDone,
                                     progress.bytesTotal);
}

QList<NotificationAction> MainWindowController::noticeActions(const OperationResult& outcome,
                                                              const OutcomeText& text) {
    QList<NotificationAction> actions{
        {QStringLiteral("show"), L("noticeActionShow"), [this] { showWindow(); }}};
    const OutcomeKind kind = outcome.kind;
    if (kind != OutcomeKind::Done && kind != OutcomeKind::Canceled && kind != OutcomeKind::Declined)
        actions.append({QStringLiteral("details"), L("noticeActionDetails"), [this, text] {
                            showWindow();
                            AlertSpec spec;
                            spec.messageText = text.summary;
                            spec.informativeText = text.body;
                            spec.buttons = {Localizer::okButtonTitle()};
                            m_env.alerts->runModal(spec);
                        }});
    return actions;
}

void MainWindowController::operationFinishedWith(const OperationResult& ended) {
    // A copy: the operation, and the window with it, may be gone once a quit waiting for it ends.
    const OperationResult outcome = ended;
    m_restoreConfirmed = false;
    m_iCloudBackupDirectory = outcome.backupFolder;
    // The scheduled run it made up ends as that run would have.
    if (std::exchange(m_makingUpScheduled, false) && outcome.operation == OperationKind::Backup) {
        m_env.prefs->setLastScheduledBackup(m_env.now(), code(exitStatusFor(outcome)));
        showLastScheduledBackup();
    }
    if (outcome.recorded) {
        reloadTable(outcome.backupFolder);
        restoreFromBackupBtn()->setEnabled(true);
        setLastBackupInfo();
        showSelectedBackupAvailability();
    }
    // The operation is done with; it goes once this signal has returned.
    Operation* done = m_operation.release();
    done->setParent(this);
    done->deleteLater();

    const bool quitting = static_cast<bool>(m_afterOperationEnded);
    const bool backup = outcome.operation == OperationKind::Backup;
    emit operationEndedWith(outcome);
    // A user who is not looking at the window learns the end from the desktop.
    if (!quitting && (!isVisible() || !isActiveWindow())) {
        const OutcomeText text = outcomeText(outcome, done->progress().bytesTotal);
        DesktopNotifications::notify(text.summary, text.body, noticeActions(outcome, text), this);
    }
    // A backup's failure is told before its end is. A flush that fails says only that what was
    // written did not reach the disk, whatever its reason.
    const bool diskGone = outcome.kind == OutcomeKind::BackupDiskGone;
    if (backup && !quitting && diskGone)
        runBackupDiskGoneAlert(outcome);
    else if (backup && !quitting && outcome.report.writeError != 0)
        reportWriteFailure(outcome.operation, outcome.report.writeError);
    else if (backup && !quitting && outcome.completed && !outcome.flushed)
        runNotWrittenAlert(outcome.operation, outcome.notWrittenError);
    endOperation();
    if (quitting)
        return;
    // A backup that is not whole was removed: what it did not copy no longer matters. A restore that
    // could not write stopped there: that is what the user must know first.
    if (backup && outcome.flushed)
        reportFilesNotCopied(outcome.report);
    else if (!backup && diskGone)
        runBackupDiskGoneAlert(outcome);
    else if (!backup && outcome.report.writeError != 0)
        reportWriteFailure(outcome.operation, outcome.report.writeError);
    else if (!backup)
        reportFilesNotCopied(outcome.report, outcome.completed ? outcome.hiddenLeft : PathTally(),
                             std::exchange(m_restoreForCommand, false) ? 0 : outcome.trashed);
    if (backup && outcome.backupDiskLow)
        reportBackupDiskLow(*outcome.backupDiskLow);
}

void MainWindowController::reportBackupDiskLow(const BackupDiskLow& low) {
    AlertSpec spec;
    spec.messageText = L("alertBackupDiskLowMessage");
    spec.informativeText = backupDiskLowText(low) + QLatin1Char(' ') + L("alertBackupDiskLowInformativeText");
    spec.buttons = {Localizer::okButtonTitle()};
    m_env.alerts->runModal(spec);
}

void MainWindowController::reportFilesNotCopied(const TreeCopyReport& report, const PathTally& hiddenLeft,
                                                std::int64_t trashed) {
    if (!report.anythingNotKept()) {
        if (hiddenLeft.count > 0)
            runHiddenItemsLeftAlert(hiddenLeft, trashed);
        else if (trashed > 0)
            runRestoreTrashedAlert(trashed);
        return;
    }
    // Folders first: one of them can stand for many files the copy never saw.
    QStringList shown;
    const auto show = [&shown](const std::filesystem::path& path, const char* suffix) {
        if (shown.size() < kFailedPathsShown)
            shown.append(QFile::decodeName(QByteArray::fromStdString(path.string())) + QLatin1String(suffix));
    };
    for (const auto& path : report.unreadFolders)
        show(path, "/");
    for (const auto& path : report.leftInPlace)
        show(path, "");
    for (const auto& path : report.failedSources)
        show(path, "");
    for (const ItemsNotKept* items :
         {&report.linksNotKept, &report.twinsNotKept, &report.namesRefused, &report.filesTooLarge})
        for (const auto& path : items->paths)
            show(path, "");
    for (const auto& path : report.attributesNotKeptAt)
        show(path, "");
    if (report.filesNotCopied + report.foldersNotRead + report.itemsLeftInPlace + report.itemsLeftOut() +
            report.attributesNotKept >
        shown.size())
        shown.append(QStringLiteral("…"));
    QStringList message = problemLines(report);
    AlertSpec spec;
    spec.informativeText = L("alertFilesNotCopiedInformativeText").arg(shown.join(QLatin1Char('\n')));
    if (hiddenLeft.count > 0) {
        message << Localizer::localizedStringForCount(QStringLiteral("noticeRestoreHiddenLeft"),
                                                      hiddenLeft.count);
        spec.detailedText = pathDetails("alertRestoreDetailsHidden", hiddenLeft.count, hiddenLeft.paths);
    }
    if (trashed > 0)
        message << Localizer::localizedStringForCount(QStringLiteral("noticeRestoreTrashed"), trashed);
    spec.messageText = message.join(QLatin1Char(' '));
    spec.buttons = {Localizer::okButtonTitle()};
    m_env.alerts->runModal(spec);
}

// A restore that copied everything, but left hidden items that differ from the backup: the folder
// is not what the backup holds there, and the user is told which.
void MainWindowController::runHiddenItemsLeftAlert(const PathTally& hiddenLeft, std::int64_t trashed) {
    AlertSpec spec;
    spec.messageText =
        Localizer::localizedStringForCount(QStringLiteral("noticeRestoreHiddenLeft"), hiddenLeft.count);
    if (trashed > 0)
        spec.messageText += QLatin1Char(' ') + Localizer::localizedStringForCount(
                                                   QStringLiteral("noticeRestoreTrashed"), trashed);
    spec.informativeText = L("alertRestoreHiddenLeftInformativeText");
    spec.detailedText = pathDetails("alertRestoreDetailsHidden", hiddenLeft.count, hiddenLeft.paths);
    spec.buttons = {Localizer::okButtonTitle()};
    m_env.alerts->runModal(spec);
}

// A restore that did all it was to do says where what it removed and replaced went.
void MainWindowController::runRestoreTrashedAlert(std::int64_t trashed) {
    AlertSpec spec;
    spec.messageText = Localizer::localizedStringForCount(QStringLiteral("noticeRestoreTrashed"), trashed);
    spec.informativeText = L("alertRestoreTrashedInformativeText");
    spec.buttons = {Localizer::okButtonTitle()};
    m_env.alerts->runModal(spec);
}

void MainWindowController::endOperation() {
    if (m_afterOperationEnded) {
        auto done = std::move(m_afterOperationEnded);
        m_afterOperationEnded = nullptr;
        done();
    }
    emit operationFinished();
}

void MainWindowController::stopOperationForQuit(std::function<void()> done) {
    // What is being removed gets a moment to go; past it, the removals stop where they are, so that a
    // quit never waits for a big tree.
    if ((m_state.running || m_removalsUnderWay > 0) && !m_quitGrace.isActive())
        m_quitGrace.start();
    auto afterRemovals = [this, done = std::move(done)]() mutable { whenRemovalsEnded(std::move(done)); };
    // With the restore's confirmation on screen nothing has changed yet: the quit closes it, and the
    // restore ends declined.
    if (!m_state.running || m_confirmingRestore) {
        afterRemovals();
        return;
    }
    // The running stage notices the request, the backup removes its unfinished folder, and only
    // then does the application end; nothing waits in a nested loop.
    m_afterOperationEnded = std::move(afterRemovals);
    cancelCopying();
}

void MainWindowController::whenRemovalsEnded(std::function<void()> done) {
    if (m_removalsUnderWay > 0) {
        m_afterRemovalsEnded = std::move(done);
        return;
    }
    // The quit is through: removals started from now on (where it does not end the program) go whole.
    m_quitGrace.stop();
    m_state.quitting = false;
    done();
}

} // namespace stashwell
