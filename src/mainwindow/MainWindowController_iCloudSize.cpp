// The size of the iCloud documents folder, measured on a worker, and its refresh on every change
// the watcher reports.

#include "Helpers/DirectoryUtility.h"
#include "app/Formatting.h"
#include "mainwindow/MainWindowController.h"
#include "ui_MainWindowController.h"

#include <QGraphicsDropShadowEffect>

void MainWindowController::setiCloudSize() {
    if (m_calculatingiCloudSize) {
        // The running walk may already have passed the change; one more walk follows it.
        m_iCloudSizeChangedWhileMeasuring = true;
        return;
    }
    if (!m_mobileDocumentsDirectory) {
        m_ui->labeliCloudSize->setText(QStringLiteral("?"));
        return;
    }
    m_calculatingiCloudSize = true;
    const std::filesystem::path folder = *m_mobileDocumentsDirectory;
    m_queue.runThenCallback([folder] { return DirectoryUtility::sizeForDirectoryAtPath(folder); },
                            [this](const MeasurementResult& result) {
                                m_calculatingiCloudSize = false;
                                m_ui->labeliCloudSize->setText(fileStyleByteCount(result.totalSize));
                                applyResultTextStyle(m_ui->labelCurrentlyIniCloud);
                                applyResultTextStyle(m_ui->labeliCloudSize);
                                emit iCloudSizeShown();
                                if (m_iCloudSizeChangedWhileMeasuring) {
                                    m_iCloudSizeChangedWhileMeasuring = false;
                                    setiCloudSize();
                                }
                            });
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

void MainWindowController::fileSystemEventWatcherReportedEvent(FileSystemEventWatcher*, const FileSystemEvent&) {
    setiCloudSize();
}
