/*
 * Shows a running copy as a bar, a line of counts and an estimate of the time left, and turns the
 * cancel button, Escape and closing into the same cancelRequested signal. beginCopying starts the
 * clock that showCounts reads, and both go through showCountsAt, which sets the bar, writes the
 * labels and refits the window. Nothing here stops the copy or hides the window: that is left to
 * whoever receives the signal.
 */
#include "operations/OperationProgressWindow.h"

#include "common/Formatting.h"
#include "common/Localizer.h"
#include "common/WindowPlacement.h"
#include "ui_OperationProgressWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLocale>
#include <algorithm>
#include <cmath>

namespace stashwell {

namespace {
// About how long is left: seconds by fives below a minute, then minutes, then hours.
QString timeLeftText(double seconds) {
    // Rounds up to the next five, so 41 seconds read as 45 and anything above 55 as 60. The floor
    // of 5 covers an estimate of exactly zero.
    if (seconds < 60)
        return Localizer::localizedStringForCount(QStringLiteral("operationTimeLeftSeconds"),
                                                  std::max<qint64>(5, qint64(std::ceil(seconds / 5)) * 5));
    // The last half minute of the hour belongs to the hours: 3570 seconds would round to 60
    // minutes, and read as 1 hour instead.
    if (seconds < 3600 - 30)
        return Localizer::localizedStringForCount(QStringLiteral("operationTimeLeftMinutes"),
                                                  std::max<qint64>(1, std::llround(seconds / 60)));
    return Localizer::localizedStringForCount(QStringLiteral("operationTimeLeftHours"),
                                              std::max<qint64>(1, std::llround(seconds / 3600)));
}
} // namespace

OperationProgressWindow::OperationProgressWindow(QWidget* parent)
    // A dialog to the window system, so that it stays above the window it belongs to.
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_ui(std::make_unique<Ui::OperationProgressWindow>()) {
    m_ui->setupUi(this);
    fitToTexts();
    connect(m_ui->cancelCopyingBtn, &QPushButton::clicked, this, &OperationProgressWindow::cancelRequested);
}

OperationProgressWindow::~OperationProgressWindow() = default;

QLabel* OperationProgressWindow::operationInfoLabel() const {
    return m_ui->operationInfoLabel;
}
QProgressBar* OperationProgressWindow::copyingTotalProgressIndicator() const {
    return m_ui->copyingTotalProgressIndicator;
}
QPushButton* OperationProgressWindow::cancelCopyingBtn() const {
    return m_ui->cancelCopyingBtn;
}
QLabel* OperationProgressWindow::progressCountsLabel() const {
    return m_ui->progressCountsLabel;
}
QLabel* OperationProgressWindow::timeLeftLabel() const {
    return m_ui->timeLeftLabel;
}

void OperationProgressWindow::beginCopying(std::int64_t totalFiles, std::uint64_t totalBytes) {
    m_copyClock.start();
    showCountsAt(0, totalFiles, 0, totalBytes, 0);
}

void OperationProgressWindow::showCounts(std::int64_t files, std::int64_t totalFiles, std::uint64_t bytes,
                                         std::uint64_t totalBytes) {
    // With no copy begun the clock is invalid and has no elapsed time to give; 0 keeps the
    // estimate blank.
    showCountsAt(files, totalFiles, bytes, totalBytes, m_copyClock.isValid() ? m_copyClock.elapsed() : 0);
}

void OperationProgressWindow::showCountsAt(std::int64_t files, std::int64_t totalFiles, std::uint64_t bytes,
                                           std::uint64_t totalBytes, qint64 elapsedMs) {
    // A tree of empty files has no bytes to go by.
    const bool byFiles = totalBytes == 0;
    // A negative count is raised to 0 before the cast, which would otherwise turn -1 into a huge
    // unsigned number.
    const std::uint64_t done = byFiles ? static_cast<std::uint64_t>(std::max<std::int64_t>(files, 0)) : bytes;
    const std::uint64_t total =
        byFiles ? static_cast<std::uint64_t>(std::max<std::int64_t>(totalFiles, 0)) : totalBytes;
    setDeterminate(total, done);
    m_ui->progressCountsLabel->setText(
        Localizer::localizedStringForCount(QStringLiteral("operationProgressFiles"), totalFiles)
            .arg(QLocale().toString(qint64(files))) +
        QStringLiteral(" — ") +
        Localizer::localizedStringForKey(QStringLiteral("operationProgressBytes"))
            .arg(fileStyleByteCount(bytes), fileStyleByteCount(totalBytes)));
    // The rate so far says how long the rest takes, once there is enough of it to go by.
    const double fraction = total > 0 ? std::min(1.0, double(done) / double(total)) : 0.0;
    // At 0 the division has no answer, and at 1 nothing is left. In between, the rest is taken to
    // run at the average rate so far: 30 seconds for a quarter gives 30 * 0.75 / 0.25 = 90
    // seconds, shown as 2 minutes.
    if (elapsedMs >= kEstimateAfterMs && fraction > 0 && fraction < 1)
        m_ui->timeLeftLabel->setText(timeLeftText(double(elapsedMs) / 1000.0 * (1 - fraction) / fraction));
    else
        m_ui->timeLeftLabel->clear();
    fitToTexts();
}

void OperationProgressWindow::clearCounts() {
    m_ui->progressCountsLabel->clear();
    m_ui->timeLeftLabel->clear();
    // Until the next beginCopying, showCounts then passes 0 elapsed and shows no estimate.
    m_copyClock.invalidate();
}

void OperationProgressWindow::clearTimeLeft() {
    m_ui->timeLeftLabel->clear();
}

void OperationProgressWindow::fitToTexts() {
    if (!layout())
        return; // the title is set while the form is being built
    // Makes the layout take in the new texts at once, or sizeHint could still give the size of the
    // old ones.
    layout()->activate();
    QSize wanted = sizeHint().expandedTo(QSize(420, 110));
    wanted.setWidth(std::max(wanted.width(), titleWidthNeeded(this)));
    if (isVisible())
        wanted = wanted.expandedTo(size());
    // Comes last, so that this limit wins over the minimum, the title's width and the size already
    // shown.
    wanted = wanted.boundedTo(largestWindowSize(this));
    // The two limits differ until the size has been fixed once, so the first call fixes it even
    // when the size already fits.
    if (wanted != size() || minimumSize() != maximumSize())
        setFixedSize(wanted);
}

// A new label text is not among these events, which is why showCountsAt calls fitToTexts itself.
void OperationProgressWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::FontChange)
        fitToTexts();
    QWidget::changeEvent(event);
}

void OperationProgressWindow::setIndeterminate() {
    m_ui->copyingTotalProgressIndicator->setRange(0, 0);
}

void OperationProgressWindow::setDeterminate(std::uint64_t maximum, std::uint64_t value) {
    QProgressBar* bar = m_ui->copyingTotalProgressIndicator;
    // The range is set before the value because setIndeterminate may have left it at 0 to 0.
    bar->setRange(0, kScale);
    if (maximum == 0) {
        bar->setValue(0);
        return;
    }
    // A value past the maximum shows a full bar. 1.5 GB of 6 GB is 0.25, or 250,000 of kScale.
    const double ratio = std::min(1.0, static_cast<double>(value) / static_cast<double>(maximum));
    bar->setValue(static_cast<int>(ratio * kScale));
}

void OperationProgressWindow::describeOperation(bool forBackup) {
    m_ui->cancelCopyingBtn->setToolTip(Localizer::localizedStringForKey(
        QString::fromLatin1(forBackup ? "tooltipCancelBackUpButton" : "tooltipCancelRestoreButton")));
    m_ui->copyingTotalProgressIndicator->setAccessibleName(Localizer::localizedStringForKey(
        QString::fromLatin1(forBackup ? "accessibleNameBackUpProgress" : "accessibleNameRestoreProgress")));
}

void OperationProgressWindow::keyPressEvent(QKeyEvent* event) {
    // Escape is the dialog key for Cancel; the button ignores the click once a cancel is under way.
    if (event->matches(QKeySequence::Cancel)) {
        m_ui->cancelCopyingBtn->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OperationProgressWindow::closeEvent(QCloseEvent* event) {
    // The operation hides the window when it has stopped; closing it is a cancel request.
    event->ignore();
    // The signal goes out without the button here, so its state is checked by hand; for Escape,
    // click() does that itself.
    if (m_ui->cancelCopyingBtn->isEnabled())
        emit cancelRequested();
}

} // namespace stashwell
