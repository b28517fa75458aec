#include "operations/OperationProgressWindow.h"

#include "app/Localizer.h"
#include "ui_OperationProgressWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>

OperationProgressWindow::OperationProgressWindow(QWidget* parent)
    // A dialog to the window system, so that it stays above the window it belongs to.
    : QWidget(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_ui(std::make_unique<Ui::OperationProgressWindow>()) {
    m_ui->setupUi(this);
    setFixedSize(sizeHint().expandedTo(QSize(420, 110)));
    connect(m_ui->cancelCopyingBtn, &QPushButton::clicked, this, &OperationProgressWindow::cancelRequested);
}

OperationProgressWindow::~OperationProgressWindow() = default;

QLabel* OperationProgressWindow::operationInfoLabel() const { return m_ui->operationInfoLabel; }
QProgressBar* OperationProgressWindow::copyingTotalProgressIndicator() const { return m_ui->copyingTotalProgressIndicator; }
QPushButton* OperationProgressWindow::cancelCopyingBtn() const { return m_ui->cancelCopyingBtn; }

void OperationProgressWindow::setIndeterminate() { m_ui->copyingTotalProgressIndicator->setRange(0, 0); }

void OperationProgressWindow::setDeterminate(std::uint64_t maximum, std::uint64_t value) {
    QProgressBar* bar = m_ui->copyingTotalProgressIndicator;
    bar->setRange(0, kScale);
    if (maximum == 0) {
        bar->setValue(0);
        return;
    }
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
    if (m_ui->cancelCopyingBtn->isEnabled())
        emit cancelRequested();
}
