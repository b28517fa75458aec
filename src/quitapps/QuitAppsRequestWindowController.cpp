/*
 * Holds back a backup or restore while applications using the iCloud folder still run.
 * openForOperation stores the folder and the operation, fills the table and starts the timer; each
 * tick drops the rows of processes that are gone. An empty list leads to backUpNowOrRestore, which
 * detects afresh before it emits proceedRequested, and a click on the proceed button takes the
 * same path. The list and the table share their row numbers, so both must change together. The
 * existence of the timer is what marks a request as waiting.
 */
#include "quitapps/QuitAppsRequestWindowController.h"

#include "common/Localizer.h"
#include "common/WindowLoading.h"
#include "common/WindowPlacement.h"
#include "platform/RunningApplications.h"
#include "ui_QuitAppsRequestWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QShowEvent>
#include <QTableWidget>

namespace stashwell {

QuitAppsRequestWindowController::QuitAppsRequestWindowController(QWidget* mainWindow,
                                                                 RunningApplications* runningApps)
    : QWidget(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_mainWindow(mainWindow), m_runningApps(runningApps),
      m_ui(std::make_unique<Ui::QuitAppsRequestWindowController>()) {}

// Defined here, where the generated Ui class is complete, because the unique_ptr holding it could
// not delete a type that is only declared in the header.
QuitAppsRequestWindowController::~QuitAppsRequestWindowController() = default;

// The widget pointers are filled in by setupUi, so this and the next three getters are of use only
// once the window has been loaded.
QTableWidget* QuitAppsRequestWindowController::appsToQuitTable() const {
    return m_ui->appsToQuitTable;
}
QPushButton* QuitAppsRequestWindowController::cancelBtn() const {
    return m_ui->cancelBtn;
}
QPushButton* QuitAppsRequestWindowController::backUpNowOrRestoreBtn() const {
    return m_ui->backUpNowOrRestoreBtn;
}
QLabel* QuitAppsRequestWindowController::infoLabel() const {
    return m_ui->infoLabel;
}

// Before loading there is no button to ask, so the answer is false and operationKind() reports a
// backup.
bool QuitAppsRequestWindowController::isForRestore() const {
    return m_loaded && m_ui->backUpNowOrRestoreBtn->property("tag").toInt() != 0;
}

void QuitAppsRequestWindowController::showWindow() {
    showWindowLoadingOnce(this, m_loaded);
}

// Must run once per window: a second run would connect the signals twice, and one click would then
// act twice.
void QuitAppsRequestWindowController::setUpWindow() {
    m_ui->setupUi(this);
    m_appsToQuit.clear();
    m_ui->backUpNowOrRestoreBtn->setProperty("tag", 0);
    m_ui->appsToQuitTable->setAccessibleName(L("accessibleNameAppsToQuitTable"));
    detectAppsToQuit();
    reloadTable();
    connect(m_ui->appsToQuitTable, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { activateApp(row); });
    connect(m_ui->backUpNowOrRestoreBtn, &QPushButton::clicked, this,
            [this] { backUpNowOrRestore(m_ui->backUpNowOrRestoreBtn); });
    connect(m_ui->cancelBtn, &QPushButton::clicked, this, [this] { cancelBtnAction(); });
}

void QuitAppsRequestWindowController::openForOperation(OperationKind kind,
                                                       std::optional<std::filesystem::path> icloud) {
    // The comparison below has to come before the tag is rewritten, since operationKind() reads
    // the kind of the earlier request from it.
    const bool forBackup = kind == OperationKind::Backup;
    // A request for the other operation that was still waiting here is abandoned, not left with its flag on.
    if (isWaiting() && operationKind() != kind)
        emit requestAbandoned(operationKind());
    // Set before loading, because setUpWindow already detects applications from this folder.
    m_icloud = std::move(icloud);
    // Its texts first: the window opens as wide as its title needs.
    loadWindowOnce(this, m_loaded);
    const QString proceedTitle = L(forBackup ? "btnTitleBackUpNow" : "btnTitleRestore");
    setWindowTitle(L(forBackup ? "windowTitleCloseAppsBeforeBackUp" : "windowTitleCloseAppsBeforeRestore"));
    m_ui->backUpNowOrRestoreBtn->setText(proceedTitle);
    m_ui->cancelBtn->setText(Localizer::cancelButtonTitle());
    m_ui->backUpNowOrRestoreBtn->setToolTip(
        L(forBackup ? "tooltipQuitAppsBackUpButton" : "tooltipQuitAppsRestoreButton"));
    m_ui->cancelBtn->setToolTip(L("tooltipQuitAppsCancelButton"));
    m_ui->infoLabel->setText(L("formatStringCloseApps").arg(proceedTitle));
    m_ui->backUpNowOrRestoreBtn->setProperty("tag", forBackup ? 0 : 1);
    // A window loaded earlier still holds the list of its previous opening, perhaps for another
    // folder.
    reloadTable();
    // A window already open for the other operation widens to its new title where it must.
    if (isVisible())
        fitWindowToScreen(this);
    showWindow();
    // A repeated request for the same operation finds the timer already there and keeps it, so the
    // checks are not connected twice.
    if (!m_checkAppsStateTimer) {
        m_checkAppsStateTimer = std::make_unique<QTimer>();
        m_checkAppsStateTimer->setInterval(1000);
        connect(m_checkAppsStateTimer.get(), &QTimer::timeout, this, [this] {
            // Like a timer of the default run-loop mode: no check while a modal dialog runs or a menu is
            // open.
            if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
                return;
            checkAppsStateTimerCallback();
        });
    }
    if (!m_checkAppsStateTimer->isActive())
        m_checkAppsStateTimer->start();
}

void QuitAppsRequestWindowController::stopWaiting() {
    stopTimer();
    hide();
}

// Row n shows m_appsToQuit[n]. The table owns its items, and setItem deletes the one it replaces.
void QuitAppsRequestWindowController::reloadTable() {
    detectAppsToQuit();
    QTableWidget* table = m_ui->appsToQuitTable;
    table->setRowCount(rowCount());
    for (int row = 0; row < rowCount(); ++row) {
        auto* item =
            new QTableWidgetItem(m_appsToQuit.at(static_cast<size_t>(row)).Icon, tableViewObjectValue(row));
        table->setItem(row, 0, item);
    }
}

// Without a folder there are no names to match, so the list ends up empty. An application matching
// two entries is listed twice with the same PID.
void QuitAppsRequestWindowController::detectAppsToQuit() {
    m_appsToQuit.clear();
    const auto& folder = m_icloud;
    const std::vector<RunningApplication> apps = m_runningApps->runningApplications();
    const std::vector<std::string> names = folder ? listEntryNames(*folder) : std::vector<std::string>{};
    m_appsToQuit = appsThatUseiCloud(names, apps);
}

int QuitAppsRequestWindowController::rowCount() const {
    return static_cast<int>(m_appsToQuit.size());
}

QString QuitAppsRequestWindowController::tableViewObjectValue(int row) const {
    if (row < 0 || row >= rowCount())
        return {};
    return m_appsToQuit.at(static_cast<size_t>(row)).AppName;
}

void QuitAppsRequestWindowController::activateApp(int clickedRow) {
    if (clickedRow < 0 || clickedRow >= rowCount())
        return;
    // Looked up again by PID, as the application may have quit since the last check.
    const auto app = m_runningApps->runningApplicationWithProcessIdentifier(
        m_appsToQuit.at(static_cast<size_t>(clickedRow)).PID);
    if (!app)
        return;
    m_runningApps->activateApplication(*app);
    m_runningApps->activateApplication(*app);
}

// Looks only at the applications already listed; ones started meanwhile are found by the new
// detection in backUpNowOrRestore.
void QuitAppsRequestWindowController::checkAppsStateTimerCallback() {
    std::vector<size_t> quit;
    for (size_t i = 0; i < m_appsToQuit.size(); ++i) {
        if (!m_runningApps->runningApplicationWithProcessIdentifier(m_appsToQuit[i].PID)) {
            quit.push_back(i);
            bringApplicationToFront();
        }
    }
    if (!quit.empty()) {
        // Removed from the highest index down so that the remaining indices stay right. With four
        // rows and 1 and 3 gone, 3 is erased first, then 1; the other way round, index 3 would lie
        // past the end of the three left.
        for (auto it = quit.rbegin(); it != quit.rend(); ++it)
            m_appsToQuit.erase(m_appsToQuit.begin() + static_cast<std::ptrdiff_t>(*it));
        QTableWidget* table = m_ui->appsToQuitTable;
        for (auto it = quit.rbegin(); it != quit.rend(); ++it)
            table->removeRow(static_cast<int>(*it));
    }
    if (m_appsToQuit.empty())
        backUpNowOrRestore(m_ui->backUpNowOrRestoreBtn);
}

// If the new detection finds applications, the window comes forward and a running timer goes on
// checking.
void QuitAppsRequestWindowController::backUpNowOrRestore(QPushButton* sender) {
    reloadTable();
    if (!m_appsToQuit.empty()) {
        show();
        raise();
        activateWindow();
        return;
    }
    // Timer and window go before the signal, so a receiver sees isWaiting() false and may open a
    // new request. Hiding first also makes bringApplicationToFront choose the main window.
    stopTimer();
    hide();
    bringApplicationToFront();
    const bool restore = sender && sender->property("tag").toInt() != 0;
    emit proceedRequested(restore ? OperationKind::Restore : OperationKind::Backup);
}

// hide() sends no close event, so the request is not reported as abandoned a second time by
// closeEvent.
void QuitAppsRequestWindowController::cancelBtnAction() {
    stopTimer();
    emit requestAbandoned(operationKind());
    hide();
}

void QuitAppsRequestWindowController::closeEvent(QCloseEvent* event) {
    emit requestAbandoned(operationKind());
    stopTimer();
    QWidget::closeEvent(event);
}

// Spontaneous show events come from the window system, as when a minimised window is restored, and
// must not move the window.
void QuitAppsRequestWindowController::showEvent(QShowEvent* event) {
    // Each time it opens, over the window the user works in; while it shows, where the user put it.
    if (!event->spontaneous())
        placeSecondaryWindow(this, m_mainWindow, WindowPlacement::Centred);
    QWidget::showEvent(event);
}

// Destroys the timer instead of pausing it, because isWaiting() tests the pointer; without a timer
// this does nothing.
void QuitAppsRequestWindowController::stopTimer() {
    m_checkAppsStateTimer.reset();
}

void QuitAppsRequestWindowController::bringApplicationToFront() {
    // The main window first and this window last: while it still waits, this window stays in front
    // of the one it belongs to and keeps the keyboard.
    if (m_mainWindow && m_mainWindow->isVisible())
        m_mainWindow->raise();
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window != m_mainWindow && window != this)
            window->raise();
    }
    QWidget* active = isVisible() ? static_cast<QWidget*>(this) : m_mainWindow;
    if (active && active->isVisible()) {
        active->raise();
        active->activateWindow();
    }
}

} // namespace stashwell
