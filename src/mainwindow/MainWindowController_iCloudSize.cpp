// The size of the iCloud documents folder, measured on a worker, and its refresh on every change
// the watcher reports, which lists again only the folders reported; the watcher starts once the
// first measurement has ended. A missing folder is
// said to be missing, with the place it is looked for; the watcher reports the folder when it appears
// (it watches the nearest existing parent meanwhile), and the size then shows again.

#include "common/Formatting.h"
#include "common/Localizer.h"
#include "common/StartupLog.h"
#include "engine/FolderMeasurement.h"
#include "engine/FolderTotals.h"
#include "engine/PathChecks.h"
#include "mainwindow/MainWindowController.h"
#include "ui_MainWindowController.h"

#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <algorithm>
#include <climits>
#include <utility>

namespace stashwell {

void MainWindowController::setiCloudSize() {
    m_iCloudWholeWalk = true;
    measureiCloudSize();
}

// After a change only the folders the watcher reported are listed again (engine/FolderTotals.h); the
// whole folder is walked at the start, for a new folder, and after the watcher lost reports.
void MainWindowController::measureiCloudSize() {
    if (m_calculatingiCloudSize) {
        // The running walk may already have passed the change; one more walk follows it.
        m_iCloudSizeChangedWhileMeasuring = true;
        return;
    }
    if (!m_mobileDocumentsDirectory) {
        m_iCloudChanges.clear();
        m_ui->labeliCloudSize->setText(QStringLiteral("?"));
        m_ui->labeliCloudFolderLocation->hide();
        return;
    }
    m_calculatingiCloudSize = true;
    const std::filesystem::path folder = *m_mobileDocumentsDirectory;
    if (!m_iCloudTotals || m_iCloudTotals->root() != folder)
        m_iCloudTotals = std::make_shared<FolderTotals>(folder, m_env.aliasVerdicts.get());
    std::vector<FolderChange> changes = std::exchange(m_iCloudChanges, {});
    const bool whole = std::exchange(m_iCloudWholeWalk, false);
    const timespec measuredSince = FileSystemEventWatcher::changesFromNow();
    m_queue.runThenCallback(
        [folder, totals = m_iCloudTotals, verdicts = m_env.aliasVerdicts, changes = std::move(changes),
         whole] {
            if (!isFolder(folder)) {
                totals->forget();
                return std::make_pair(false, MeasurementResult{});
            }
            if (whole)
                totals->measureAll();
            else
                totals->update(changes);
            MeasurementResult result;
            result.totalSize = totals->bytes();
            result.totalFilesCount =
                static_cast<std::int32_t>(std::min<std::int64_t>(totals->files(), INT32_MAX));
            return std::make_pair(true, result);
        },
        [this, folder, measuredSince](const std::pair<bool, MeasurementResult>& measured) {
            const auto& [found, result] = measured;
            m_calculatingiCloudSize = false;
            // The watcher's first walk of a big folder would only slow the first measurement down, so
            // it follows it, and reports what changed while the measurement ran.
            if (m_folderEvents && !m_folderEvents->isWatching() && m_mobileDocumentsDirectory == folder &&
                m_folderEvents->startWatchingPaths({folder}, measuredSince))
                m_watchediCloudFolder = folder;
            QLabel* location = m_ui->labeliCloudFolderLocation;
            if (found) {
                m_ui->labeliCloudSize->setText(fileStyleByteCount(result.totalSize));
            } else {
                m_ui->labeliCloudSize->setText(
                    Localizer::localizedStringForKey(QStringLiteral("labeliCloudFolderNotFound")));
                location->setText(
                    Localizer::localizedStringForKey(QStringLiteral("formatStringiCloudFolderLookedFor"))
                        .arg(QFile::decodeName(QByteArray::fromStdString(folder.native()))));
            }
            location->setVisible(!found);
            applyResultTextStyle(m_ui->labelCurrentlyIniCloud);
            applyResultTextStyle(m_ui->labeliCloudSize);
            applyResultTextStyle(location);
            logStartupMoment("size shown");
            emit iCloudSizeShown();
            if (m_iCloudSizeChangedWhileMeasuring) {
                m_iCloudSizeChangedWhileMeasuring = false;
                measureiCloudSize();
            }
        });
}

// The totals are those of the folder as it is only when the watcher has handed over everything it saw
// (it would otherwise hold a change of the last seconds for its latency) and each change has been
// measured; a change measured meanwhile, or anything the watcher could not follow, leaves the backup
// to scan.
std::optional<ScanTotals> MainWindowController::knowniCloudTotals(std::uint64_t blockSize) {
    if (!m_folderEvents || !m_iCloudTotals || m_mobileDocumentsDirectory != m_iCloudTotals->root() ||
        !m_folderEvents->deliverPending())
        return std::nullopt;
    if (m_calculatingiCloudSize || m_iCloudWholeWalk || !m_iCloudChanges.empty() ||
        !m_iCloudTotals->measured() || m_iCloudTotals->blockSize() != blockSize ||
        m_iCloudTotals->files() > INT32_MAX)
        return std::nullopt;
    ScanTotals totals;
    totals.count = static_cast<std::int32_t>(m_iCloudTotals->files());
    totals.size = m_iCloudTotals->bytes();
    totals.allocated = m_iCloudTotals->allocated();
    return totals;
}

// Every report of the watcher counts, whatever folder it names: a restore takes its preview's
// decisions only when no change at all was seen between the two marks.
std::optional<std::uint64_t> MainWindowController::iCloudChangeMark(const std::filesystem::path& folder) {
    if (!m_folderEvents || folder.empty() || m_mobileDocumentsDirectory != folder ||
        m_watchediCloudFolder != folder || !m_folderEvents->deliverPending())
        return std::nullopt;
    return m_iCloudReportsSeen;
}

// White, centred, with a dark grey shadow one point below the text; it sits on the dark band.
void MainWindowController::applyResultTextStyle(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    label->setAlignment(Qt::AlignCenter);
    auto* shadow = new QGraphicsDropShadowEffect(label);
    shadow->setOffset(0.0, 1.0);
    shadow->setBlurRadius(0.0);
    shadow->setColor(QColor::fromRgbF(69.0 / 255.0, 69.0 / 255.0, 69.0 / 255.0, 1.0));
    label->setGraphicsEffect(shadow);
}

void MainWindowController::fileSystemEventWatcherReportedEvent(FileSystemEventWatcher*,
                                                               const FileSystemEvent& event) {
    ++m_iCloudReportsSeen;
    if (event.flags & FileSystemEvent::RootChanged)
        m_iCloudWholeWalk = true;
    const bool everythingBelow = event.flags & FileSystemEvent::MustScanSubDirs;
    m_iCloudChanges.push_back(FolderChange{std::filesystem::path(event.path), everythingBelow});
    measureiCloudSize();
}

} // namespace stashwell
