// The steps both operations share: the progress window's phases, the tree copy on a worker with one
// progress step per copied file, the cancel request and the stop before quitting.

#include "Helpers/BackupFolders.h"
#include "app/Localizer.h"
#include "mainwindow/MainWindowController.h"
#include "operations/OperationProgressWindow.h"
#include "platform/AlertPresenter.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

namespace {
QString L(const char* key) {
    return Localizer::localizedStringForKey(QString::fromLatin1(key));
}
// Folders, left items, failed files and lost attributes share this one limit, so the kinds listed
// first can use it up.
constexpr qsizetype kFailedPathsShown = kReportedPathsKept; // all the report keeps
} // namespace

// Runs on the main thread once m_operationRunning is set. It clears m_copyStopRequested for the
// new run; its companion m_canceled was already cleared when the request came in.
void MainWindowController::showProgressWindow(bool forBackup) {
    OperationProgressWindow* window = m_progressWindow.get();
    window->setWindowTitle(L(forBackup ? "windowTitleOperationBackUp" : "windowTitleOperationRestore"));
    window->operationInfoLabel()->setText(L("operationPreparingToCopyItems"));
    window->cancelCopyingBtn()->setText(Localizer::cancelButtonTitle());
    window->describeOperation(forBackup);
    // The totals are not known until the scan or the prune ends; switchProgressToCopying gives the
    // bar its range then.
    window->setIndeterminate();
    // A canceled run leaves the button disabled, and progressStep takes a disabled button to mean
    // that a cancel is under way.
    window->cancelCopyingBtn()->setEnabled(true);
    m_copyStopRequested = false;
    const QWidget* reference = forBackup ? static_cast<QWidget*>(this) : QApplication::activeWindow();
    const QRect r = reference ? reference->frameGeometry() : QRect();
    const QSize p = window->frameGeometry().size();
    // Centres the window on the reference. With a reference at x = 100, 800 wide, and a window 420
    // wide, the left edge lands at 100 + 400 - 210 = 290.
    window->move(r.x() + r.width() / 2 - p.width() / 2, r.y() + r.height() / 2 - p.height() / 2);
    window->show();
    window->raise();
    window->activateWindow();
    backUpNowBtn()->setEnabled(false);
    restoreFromBackupBtn()->setEnabled(false);
}

// The gate between measuring and copying. On false the window is hidden and the buttons are back,
// but the operation still counts as running: the caller must clear its own flag and call
// endOperation.
bool MainWindowController::readyToCopy(const std::filesystem::path& volume) {
    // Tested before the space, because a canceled restore can skip its measuring and
    // m_bytesToAllocate is then not this run's figure.
    if (m_canceled) {
        hideProgressWindow();
        return false;
    }
    // A volume that cannot be asked does not stop the operation; too little space for what the copy
    // will take of it does.
    std::error_code error;
    const std::int64_t freeBytes = m_env.freeSpace(volume, &error);
    // Exactly enough is enough: with 5000 bytes to allocate, 5000 free passes and 4999 is refused.
    // On an error freeBytes is not looked at.
    if (!error && static_cast<std::uint64_t>(freeBytes) < m_bytesToAllocate) {
        hideProgressWindow();
        runNotEnoughDiskSpaceAlert();
        return false;
    }
    return true;
}

void MainWindowController::switchProgressToCopying(const QString& textKey) {
    // The total is in bytes. The worker stored it before it queued the call that leads here.
    m_progressWindow->setDeterminate(m_totalSizeOfItemsToCopy, 0);
    m_progressWindow->operationInfoLabel()->setText(Localizer::localizedStringForKey(textKey));
}

void MainWindowController::hideProgressWindow() {
    m_progressWindow->hide();
    backUpNowBtn()->setEnabled(true);
    restoreFromBackupBtn()->setEnabled(true);
}

// Only leaves requests and returns. m_canceled stops the scan or the prune and is what readyToCopy
// tests, m_copyStopRequested stops the tree copy; setting both reaches whichever stage is running.
void MainWindowController::cancelCopying() {
    m_progressWindow->cancelCopyingBtn()->setEnabled(false);
    m_copyStopRequested = true;
    m_progressWindow->operationInfoLabel()->setText(L("operationCanceling"));
    m_progressWindow->setIndeterminate();
    m_canceled = true;
}

// Runs on the main thread, one queued call per copied file, so the counters and the bar are not
// touched from the copy's threads.
void MainWindowController::progressStep(std::uint64_t size) {
    m_currentCountOfCopiedItems += 1;
    m_currentSizeOfCopiedItems += size;
    // Steps queued before a cancel still arrive after it. They are counted, but must not turn the
    // busy bar back into a measured one.
    if (m_progressWindow->cancelCopyingBtn()->isEnabled())
        m_progressWindow->setDeterminate(m_totalSizeOfItemsToCopy, m_currentSizeOfCopiedItems);
}

// Returns at once. The completion is called on the main thread after a whole copy and a stopped
// one alike, so the caller can rely on it to end the operation. The arguments are captured by
// value because they must outlive this call.
void MainWindowController::startCopy(std::filesystem::path source, std::filesystem::path destination,
                                     bool forBackup,
                                     std::function<void(bool, TreeCopyReport, BackupFolderResult)> completion,
                                     TreeCopyOptions options) {
    QThreadPool::globalInstance()->start([this, source, destination, forBackup, completion, options] {
        // Opened before the copy: its flush then reports every write-back failure of the copy.
        const int staging = forBackup ? ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        TreeCopyReport report;
        const bool completed = copyDirectoryTree(
            source, destination, m_copyStopRequested,
            [this](const std::filesystem::path&, std::uint64_t size) {
                // Widgets may be used only on the main thread. Qt delivers queued calls to one
                // object in the order they were posted, so the steps of the copy come before its
                // completion.
                QMetaObject::invokeMethod(
                    this, [this, size] { progressStep(size); }, Qt::QueuedConnection);
            },
            &report, options);
        // A backup is recorded only once what it copied is on the disk under its dated name.
        BackupFolderResult finished;
        // A stopped backup keeps its staging name, and backupCopyFinished removes it under that
        // name. A restore has no staging folder, so its result stays as constructed.
        if (forBackup && completed)
            finished = finishBackupFolder(destination, staging);
        // The descriptor is -1 for a restore or when the open failed. It is closed only here
        // because finishBackupFolder needs it.
        if (staging >= 0)
            ::close(staging);
        QMetaObject::invokeMethod(
            this, [this, completion, completed, report, finished] { completion(completed, report, finished); },
            Qt::QueuedConnection);
    });
}

// Gathers four kinds of trouble into a single alert, and shows nothing when all four counts are
// zero.
void MainWindowController::reportFilesNotCopied(const TreeCopyReport& report) {
    if (report.filesNotCopied <= 0 && report.foldersNotRead <= 0 && report.itemsLeftInPlace <= 0 &&
        report.attributesNotKept <= 0)
        return;
    // Folders first: one of them can stand for many files the copy never saw.
    QStringList shown;
    // Paths past the limit are dropped here; the counts in the report still include them.
    const auto show = [&shown](const std::filesystem::path& path, const char* suffix) {
        if (shown.size() < kFailedPathsShown)
            shown.append(QFile::decodeName(QByteArray::fromStdString(path.string())) + QLatin1String(suffix));
    };
    // The slash marks the entry as a folder.
    for (const auto& path : report.unreadFolders)
        show(path, "/");
    for (const auto& path : report.leftInPlace)
        show(path, "");
    for (const auto& path : report.failedSources)
        show(path, "");
    for (const auto& path : report.attributesNotKeptAt)
        show(path, "");
    // The counts cover everything, the list only what was kept: 7 problems with 5 lines shown add
    // the ellipsis, 5 with 5 do not.
    if (report.filesNotCopied + report.foldersNotRead + report.itemsLeftInPlace + report.attributesNotKept >
        shown.size())
        shown.append(QStringLiteral("…"));
    QStringList message;
    if (report.filesNotCopied > 0)
        message << Localizer::localizedStringForCount(QStringLiteral("alertFilesNotCopiedMessage"),
                                                      report.filesNotCopied);
    if (report.foldersNotRead > 0)
        message << Localizer::localizedStringForCount(QStringLiteral("alertFoldersNotReadMessage"),
                                                      report.foldersNotRead);
    if (report.itemsLeftInPlace > 0)
        message << Localizer::localizedStringForCount(QStringLiteral("alertItemsLeftInPlaceMessage"),
                                                      report.itemsLeftInPlace);
    if (report.attributesNotKept > 0)
        message << Localizer::localizedStringForCount(QStringLiteral("alertAttributesNotKeptMessage"),
                                                      report.attributesNotKept);
    AlertSpec spec;
    spec.messageText = message.join(QLatin1Char(' '));
    spec.informativeText = L("alertFilesNotCopiedInformativeText").arg(shown.join(QLatin1Char('\n')));
    spec.buttons = {Localizer::okButtonTitle()};
    m_env.alerts->runModal(spec);
}

// A full volume and a used-up quota get the same alert about space; other errors are shown with
// the system's own text.
void MainWindowController::reportWriteFailure(int error) {
    if (error == ENOSPC || error == EDQUOT)
        runNotEnoughDiskSpaceAlert();
    else
        runNotWrittenAlert(error);
}

// The wording follows m_iCloudBackingUp, so a backup must call this before it clears that flag.
void MainWindowController::runNotWrittenAlert(int error) {
    AlertSpec spec;
    spec.messageText = L(m_iCloudBackingUp ? "alertBackupNotWrittenMessage" : "alertRestoreNotWrittenMessage");
    spec.informativeText =
        L(m_iCloudBackingUp ? "alertBackupNotWrittenInformativeText" : "alertRestoreNotWrittenInformativeText")
            .arg(QString::fromLocal8Bit(::strerror(error)));
    spec.buttons = {Localizer::okButtonTitle()};
    m_env.alerts->runModal(spec);
}

// Callers that want to know whether the application is quitting must read m_afterOperationEnded
// before this call, which empties it.
void MainWindowController::endOperation() {
    m_operationRunning = false;
    if (m_afterOperationEnded) {
        // Moved out and cleared before it is called, so that it runs once even if it leads back
        // here. The explicit null is needed because a moved-from std::function has no specified
        // content.
        auto done = std::move(m_afterOperationEnded);
        m_afterOperationEnded = nullptr;
        done();
    }
    // Emitted after done() as well, so done must not destroy this object.
    emit operationFinished();
}

// With nothing running, done is called before this returns; otherwise endOperation calls it later.
void MainWindowController::stopOperationForQuit(std::function<void()> done) {
    if (!m_operationRunning) {
        done();
        return;
    }
    // The running stage notices the request, the backup removes its unfinished folder, and only
    // then does the application end; nothing waits in a nested loop.
    m_afterOperationEnded = std::move(done);
    cancelCopying();
}
