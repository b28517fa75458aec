/*
 * Builds and takes down the main window, keeps its table in step with the catalogue, and decides
 * which commands may act on the selected backups. setUpWindow makes the form, model, connections
 * and folder watcher; from then on reloadTable follows changes of the list, and volumesChanged
 * follows disks that come and go. A row number is an index into m_catalogue, so a row is checked
 * against its size before use. Buttons and menu items depend on the selection, on whether the
 * backup's disk is connected, and on the flags in m_state, which the operations share. The
 * destructor stops running work before the data it uses is destroyed.
 */
#include "mainwindow/MainWindowController.h"

#include "common/Localizer.h"
#include "common/Settings.h"
#include "common/StartupLog.h"
#include "common/WindowLoading.h"
#include "common/WindowPlacement.h"
#include "engine/PathChecks.h"
#include "inspector/BackupComparisonWindow.h"
#include "mainwindow/BackupTableModel.h"
#include "mainwindow/MainWindowOwner.h"
#include "operations/OperationProgressWindow.h"
#include "platform/Workspace.h"
#include "quitapps/QuitAppsRequestWindowController.h"
#include "ui_MainWindowController.h"

#include <QAction>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMenu>
#include <QScreen>
#include <algorithm>

namespace stashwell {

namespace {
// Used both to read the frame in setUpWindow and to write it in closeEvent. With another name,
// frames saved so far would no longer be found.
const QString kFrameAutosaveName = QStringLiteral("MainWindow");
} // namespace

MainWindowController::MainWindowController(MainWindowOwner* owner, const Environment& environment,
                                           QWidget* parent)
    : QMainWindow(parent), m_owner(owner), m_env(environment),
      m_ui(std::make_unique<Ui::MainWindowController>()),
      m_catalogue(environment.prefs, environment.backupRoot) {
    // Lets the catalogue ask this controller whether an entry is in use. The function captures
    // this, so it must not be called once the controller is gone.
    m_catalogue.setInUse([this](const BackupEntryRef& entry) { return isBackupInUse(entry); });
    // When the time runs out, the timer raises m_state.quitting, the flag at which a removal under
    // way stops. Raising it once is enough, so the timer does not repeat.
    m_quitGrace.setSingleShot(true);
    m_quitGrace.setInterval(kQuitRemovalGraceMs);
    connect(&m_quitGrace, &QTimer::timeout, this, [this] { m_state.quitting = true; });
}

MainWindowController::~MainWindowController() {
    // An operation under way holds the shared state; stop it and wait for its tasks here.
    if (m_operation)
        m_operation->cancel();
    m_state.quitting = true; // a removal under way stops where it is; the next start takes the rest
    // This flag and the next go up before m_operation is reset, so that work which looks at them
    // can end early instead of being waited for in full.
    m_closing = true;
    if (m_addedOnDiskMoot)
        *m_addedOnDiskMoot = true;
    m_operation.reset();
    // The table must not ask a half-destroyed controller for its rows.
    if (m_loaded && m_ui->backupsTable)
        m_ui->backupsTable->setModel(nullptr);
    // As a child of this window the model would otherwise be deleted by the QObject base, after
    // m_catalogue, which it refers to, is gone.
    delete m_model;
    m_model = nullptr;
}

void MainWindowController::showWindow() {
    showWindowLoadingOnce(this, m_loaded);
}

// Has to run before anything else uses the form's widgets. The model and the connections are made
// before loadCatalogue, so that a selection made while loading already reaches
// showSelectedBackupAvailability.
void MainWindowController::setUpWindow() {
    logFirstPaint(this);
    m_ui->setupUi(this);
    setWindowTitle(QStringLiteral("Stashwell"));
    // A frame saved on a larger screen, or at another scale, is brought within this one.
    const QByteArray frame = m_env.prefs->windowFrame(kFrameAutosaveName);
    // An empty frame, as on a first start, and one that restoreGeometry rejects both count as not
    // restored.
    const bool restored = !frame.isEmpty() && restoreGeometry(frame);
    fitWindowToScreen(this, !restored);

    // In a sandbox the folder stays unset until adoptHomeFolder supplies a home. Until then a
    // single backup cannot be compared with the present state. isSandboxed may hold no function,
    // so it is tested before it is called.
    if (m_owner && m_env.isSandboxed && m_env.isSandboxed())
        m_mobileDocumentsDirectory.reset();
    else
        m_mobileDocumentsDirectory = mobileDocumentsDirectoryIn(m_env.processHome);

    // Starts from an empty list and idle flags, before the model is made and the catalogue loaded.
    m_catalogue.setEntries({});
    m_state.resetCounters();
    m_state.beingRestored = false;
    m_state.backingUp = false;
    m_state.canceled = false;
    m_calculatingiCloudSize = false;

    m_model = new BackupTableModel(m_catalogue, this);
    CustomTableView* table = m_ui->backupsTable;
    // Gives the table a new selection model as well, so the connection to selectionModel() below
    // must come after this line.
    table->setModel(m_model);
    table->setMenuDelegate(this);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    // With this policy the table's own contextMenuEvent runs, and that asks this controller for
    // the menu through the delegate set above.
    table->setContextMenuPolicy(Qt::DefaultContextMenu);
    // Room for its header and one row at the least, so that on a small screen the window keeps the
    // rest of its controls; it scrolls through the others.
    table->setMinimumHeight(table->horizontalHeader()->sizeHint().height() +
                            table->verticalHeader()->defaultSectionSize() + 2 * table->frameWidth());
    // Signal to signal: the index clicked is dropped, and the receiver goes by the selection.
    connect(table, &QAbstractItemView::doubleClicked, this, &MainWindowController::backupInfoRequested);
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &MainWindowController::showSelectedBackupAvailability);
    connect(&m_mountWatch, &MountWatch::mountsChanged, this, &MainWindowController::volumesChanged);
    // The table sends this only with exactly one row selected. The key goes past the button and
    // the menu item, so the check for a restore under way is made here.
    connect(table, &CustomTableView::deleteKeyPressed, this, [this] {
        if (!m_state.beingRestored)
            deleteBackup();
    });
    // Lets clicks on the label through to the widget beneath it.
    m_ui->tableViewPlaceholderLabel->setAttribute(Qt::WA_TransparentForMouseEvents);

    loadCatalogue();
    setiCloudSize();

    // The caption starts bold, 14 points, red; the first measurement result restyles it.
    QLabel* caption = m_ui->labelCurrentlyIniCloud;
    QFont captionFont = caption->font();
    captionFont.setBold(true);
    captionFont.setPointSizeF(14.0);
    caption->setFont(captionFont);
    QPalette captionPalette = caption->palette();
    captionPalette.setColor(QPalette::WindowText, Qt::red);
    caption->setPalette(captionPalette);
    caption->setText(Localizer::localizedStringForKey(QStringLiteral("labelCurrentlyIniCloud")));

    m_ui->allYourBackupsLabel->setText(
        Localizer::localizedStringForKey(QStringLiteral("labelAllYourBackups")));
    // In the order of the model's identifiers: date, size, added. The model pairs titles and
    // columns by position alone.
    m_model->setColumnTitles({Localizer::localizedStringForKey(QStringLiteral("tableColumnTitleDate")),
                              Localizer::localizedStringForKey(QStringLiteral("tableColumnTitleSize")),
                              L("tableColumnTitleAddedOnDisk")});
    m_ui->deleteBackupBtn->setText(Localizer::localizedStringForKey(QStringLiteral("btnTitleDelete")));
    m_ui->showInFinderBtn->setText(Localizer::localizedStringForKey(QStringLiteral("titleShowInFinder")));
    m_ui->restoreFromBackupBtn->setText(Localizer::localizedStringForKey(QStringLiteral("btnTitleRestore")));
    m_ui->backUpNowBtn->setText(Localizer::localizedStringForKey(QStringLiteral("btnTitleBackUp")));
    m_ui->tableViewPlaceholderLabel->setText(
        Localizer::localizedStringForKey(QStringLiteral("placeholderBackupTable")));
    m_ui->backupsTable->setAccessibleName(
        Localizer::localizedStringForKey(QStringLiteral("accessibleNameBackupsTable")));
    m_ui->deleteBackupBtn->setToolTip(
        Localizer::localizedStringForKey(QStringLiteral("tooltipDeleteButton")));
    m_ui->showInFinderBtn->setToolTip(
        Localizer::localizedStringForKey(QStringLiteral("tooltipShowInFileManagerButton")));
    m_ui->restoreFromBackupBtn->setToolTip(
        Localizer::localizedStringForKey(QStringLiteral("tooltipRestoreButton")));
    m_ui->backUpNowBtn->setToolTip(Localizer::localizedStringForKey(QStringLiteral("tooltipBackUpButton")));

    connect(m_ui->deleteBackupBtn, &QPushButton::clicked, this, [this] { deleteBackup(); });
    connect(m_ui->showInFinderBtn, &QPushButton::clicked, this, [this] { showInFileManager(); });
    connect(m_ui->restoreFromBackupBtn, &QPushButton::clicked, this, [this] { restoreFromBackup(); });
    connect(m_ui->backUpNowBtn, &QPushButton::clicked, this, [this] { backUpNow(); });

    // Held by the unique_ptr and without a Qt parent, so it lives exactly as long as this
    // controller keeps it.
    m_progressWindow = std::make_unique<OperationProgressWindow>();
    connect(m_progressWindow.get(), &OperationProgressWindow::cancelRequested, this,
            [this] { cancelCopying(); });

    // Keeps a second set-up from leaving two watchers that both report to this controller; on the
    // first one the pointer is null and nothing happens.
    delete m_folderEvents;
    m_folderEvents = new FileSystemEventWatcher(this);
    m_folderEvents->setListener(this);
    m_folderEvents->setWalkHook(m_env.folderWalkHook);
    connect(m_folderEvents, &FileSystemEventWatcher::watchesReady, this,
            [] { logStartupMoment("watches ready"); });
    // The watcher starts once the first measurement has ended (setiCloudSize).
}

// Supplies the folder that setUpWindow leaves unset in a sandbox, then measures at once, since the
// size shown so far did not come from it.
void MainWindowController::adoptHomeFolder(const std::filesystem::path& home) {
    m_mobileDocumentsDirectory = mobileDocumentsDirectoryIn(home);
    setiCloudSize();
}

void MainWindowController::closeEvent(QCloseEvent* event) {
    // Saved on every close, for setUpWindow to restore the next time.
    m_env.prefs->setWindowFrame(kFrameAutosaveName, saveGeometry());
    QMainWindow::closeEvent(event);
}

int MainWindowController::rowCount() const {
    return static_cast<int>(m_catalogue.size());
}

// Passes no measurements, so the "added" column is empty here unless the backup is being deleted
// or its disk is away. The table gets its figures through the model.
QString MainWindowController::tableViewObjectValue(const QString& columnIdentifier, int row) const {
    return BackupTableModel::cellText(m_catalogue, columnIdentifier, row);
}

QString MainWindowController::tableViewToolTip(int row) const {
    return BackupTableModel::toolTipText(m_catalogue, row);
}

// Null when the click hit no row, upon which the table falls back to its base class. Otherwise the
// menu is a child of the table, which sets it to delete itself on closing.
QMenu* MainWindowController::contextualMenuForTableView(CustomTableView* table, int row) {
    if (row < 0)
        return nullptr;
    auto* menu = new QMenu(table);
    struct Item {
        const char* titleKey;
        Command command;
        QKeySequence shortcut;
    };
    const Item items[] = {
        {"contextMenuItemTitleGetInfo", Command::ShowBackupInfo, QKeySequence(Qt::CTRL | Qt::Key_I)},
        {"titleShowInFinder", Command::ShowInFinder, QKeySequence(Qt::CTRL | Qt::Key_O)},
        {"btnTitleRestore", Command::RestoreFromBackup, QKeySequence()},
        {"btnTitleDelete", Command::DeleteBackup, QKeySequence(Qt::Key_Delete)},
        {"contextMenuItemTitleKeep", Command::KeepBackup, QKeySequence()},
    };
    for (const Item& item : items) {
        QAction* action =
            menu->addAction(Localizer::localizedStringForKey(QString::fromLatin1(item.titleKey)));
        // The command and the row are stored on the action before validateMenuItem is asked,
        // because it reads both from there.
        setCommand(action, item.command);
        action->setData(row);
        action->setShortcut(item.shortcut);
        // Shown for reference; the table and the main menu handle the keys themselves.
        action->setShortcutContext(Qt::WidgetShortcut);
        // These act on one backup: with several selected, on none. The information window needs a
        // selected backup on a disk that is there, as the main menu's item does.
        const bool enabled =
            selectedRow() != -1 && (item.command == Command::ShowBackupInfo
                                        ? (m_owner && !m_catalogue.isEmpty() && !isSelectedBackupAway())
                                        : validateMenuItem(action));
        // With two rows selected selectedRow() is -1, so all five items are greyed and only the
        // comparison below can be chosen.
        action->setEnabled(enabled);
        // Keep is a mark the row has or has not.
        if (item.command == Command::KeepBackup) {
            // Qt flips a checkable action before it sends triggered, so the handler's checked is
            // the state the user wants, not the former one.
            action->setCheckable(true);
            action->setChecked(row < m_catalogue.size() && m_catalogue.at(row)->pinned);
        }
        // The command is captured by value, since items is gone by the time the user chooses. The
        // handlers work on the selected row, which the table has set to the clicked one where that
        // was not already selected.
        connect(action, &QAction::triggered, this, [this, command = item.command](bool checked) {
            switch (command) {
            case Command::ShowBackupInfo:
                emit backupInfoRequested();
                break;
            case Command::ShowInFinder:
                showInFileManager();
                break;
            case Command::RestoreFromBackup:
                restoreFromBackup();
                break;
            case Command::DeleteBackup:
                deleteBackup();
                break;
            case Command::KeepBackup:
                setBackupKept(selectedRow(), checked);
                break;
            default:
                break;
            }
        });
    }
    // Two rows compare with each other, one with the folder as it is now.
    menu->addSeparator();
    // Any number of rows other than two gets the title for comparing with the present; from three
    // rows on the item is greyed as well.
    QAction* compare = menu->addAction(L(m_ui->backupsTable->selectedRows().size() == 2
                                             ? "contextMenuItemTitleCompare"
                                             : "contextMenuItemTitleCompareWithNow"));
    setCommand(compare, Command::CompareBackups);
    compare->setEnabled(canCompareSelection());
    connect(compare, &QAction::triggered, this, [this] { compareSelectedBackups(); });
    return menu;
}

// Two backups can be compared whether or not the iCloud folder is known. One alone needs that
// folder as the other side, and none or more than two cannot be compared.
bool MainWindowController::canCompareSelection() const {
    const QList<int> rows = m_ui->backupsTable ? m_ui->backupsTable->selectedRows() : QList<int>();
    return rows.size() == 2 || (rows.size() == 1 && m_mobileDocumentsDirectory.has_value());
}

// Null when the selection does not allow it. The window deletes itself on closing, so a caller
// must not hold on to the pointer past that.
BackupComparisonWindow* MainWindowController::compareSelectedBackups() {
    if (!canCompareSelection())
        return nullptr;
    const QList<int> rows = m_ui->backupsTable->selectedRows();
    BackupEntryRef older = m_catalogue.at(rows.first());
    // Null stands for the folder as it is now. selectedRows is sorted, so first and last are the
    // two rows chosen.
    BackupEntryRef newer = rows.size() == 2 ? m_catalogue.at(rows.last()) : nullptr;
    // Table order need not be the order of the dates: if rows 1 and 4 are selected and row 1 is
    // the later backup, the two change places. With equal dates they stay as they are.
    if (newer && newer->backupDate < older->backupDate)
        std::swap(older, newer);
    // The path can be empty only when two backups are compared, as canCompareSelection requires
    // the folder for one.
    auto* window = new BackupComparisonWindow(
        older, newer, m_mobileDocumentsDirectory.value_or(std::filesystem::path()), this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->showWindow();
    return window;
}

// A restore waits for both kinds of operation, a deletion only for a restore. True does not mean
// that a row is selected, since isSelectedBackupAway is false with none; the command itself has to
// check that.
bool MainWindowController::validateMenuItem(const QAction* item) const {
    switch (commandOf(item)) {
    case Command::RestoreFromBackup:
        return !m_state.backingUp && !m_state.beingRestored && !isSelectedBackupAway();
    case Command::DeleteBackup:
        return !m_state.beingRestored && !isSelectedBackupAway();
    case Command::ShowInFinder:
        return !isSelectedBackupAway();
    // Goes by the row stored on the action rather than by the selection. Being away does not
    // matter here, as the mark needs no access to the disk.
    case Command::KeepBackup: {
        const int row = item->data().toInt();
        return row >= 0 && row < m_catalogue.size() && !m_catalogue.isBeingRemoved(m_catalogue.at(row));
    }
    default:
        return true;
    }
}

void MainWindowController::showInFileManager() {
    const int row = selectedRow();
    if (row < 0 || row >= m_catalogue.size())
        return;
    const std::filesystem::path folder = m_catalogue.at(row)->backupFolder;
    // Asked before the folder is looked for: on a disk that is not connected the folder is missing
    // too, and the user would be told that the backup is gone.
    if (refuseIfAway(row))
        return;
    if (!pathExists(folder)) {
        runBackupNotFoundAlert();
        return;
    }
    m_env.workspace->selectFile(folder);
}

void MainWindowController::reloadTable(const std::optional<std::filesystem::path>& selectFolder) {
    // The backup the user was on stays selected where it is now; a new backup is selected; one that
    // is gone gives way to the row now in its place; with nothing selected before, the newest.
    const int previousRow = selectedRow();
    // Remembers the folder and not just the row, since the same backup may stand in another row
    // after the reload. Both are read before the reset, which clears the selection.
    const std::optional<std::filesystem::path> previous =
        previousRow >= 0 && previousRow < m_catalogue.size()
            ? std::optional<std::filesystem::path>(m_catalogue.at(previousRow)->backupFolder)
            : std::nullopt;
    m_model->reloadData();
    measureAddedOnDisk();
    // A folder given by the caller wins over the former selection. If it is not in the list, the
    // result is below 0 and the former selection is tried next.
    int row = selectFolder ? rowOfBackupFolder(*selectFolder) : -1;
    if (row < 0 && previous)
        row = rowOfBackupFolder(*previous);
    // With row 4 selected before and four entries left, this gives min(4, 3) = 3, the last row.
    // With nothing selected before it is 3 as well. An empty list gives -1, which selectCurrentRow
    // ignores.
    if (row < 0)
        row = previousRow >= 0 ? std::min(previousRow, static_cast<int>(m_catalogue.size()) - 1)
                               : static_cast<int>(m_catalogue.size()) - 1;
    m_ui->backupsTable->selectCurrentRow(row);
    // Called outright because a reset drops the selection without selectionChanged, so with an
    // empty list nothing else would bring the buttons up to date.
    showSelectedBackupAvailability();
}

// False also when no row or several rows are selected, as selectedRow() is -1 then.
bool MainWindowController::isSelectedBackupAway() const {
    const int row = selectedRow();
    return row >= 0 && row < m_catalogue.size() && m_catalogue.isAway(m_catalogue.at(row));
}

// True when the disk is away and the caller must stop; the user has been told by then. The row
// must be a valid one, as it is not checked here.
bool MainWindowController::refuseIfAway(int row) {
    // Looks at the disks anew, so that the answer does not rest on the last mount change that was
    // noticed.
    m_catalogue.refreshVolumes();
    const BackupEntryRef& entry = m_catalogue.at(row);
    if (!m_catalogue.isAway(entry))
        return false;
    // Redraws the row, which may have looked connected until now.
    m_model->rowChanged(row);
    showSelectedBackupAvailability();
    runBackupDiskNotConnectedAlert(entry->volumeName);
    return true;
}

// A backup whose disk is away can be neither restored, shown nor deleted: its three buttons go off
// while it is selected, and back to what the list and the operations set once it is not.
void MainWindowController::showSelectedBackupAvailability() {
    if (isSelectedBackupAway()) {
        m_ui->restoreFromBackupBtn->setEnabled(false);
        m_ui->deleteBackupBtn->setEnabled(false);
        m_ui->showInFinderBtn->setEnabled(false);
        // Records that the buttons were switched off here, so that only then are they switched on
        // again below.
        m_awayButtonsOff = true;
        return;
    }
    // Reads the flag and clears it in one step. While no backup on a missing disk was selected it
    // is false, and the buttons keep whatever state an operation gave them.
    if (!std::exchange(m_awayButtonsOff, false))
        return;
    const bool listed = !m_catalogue.isEmpty();
    m_ui->deleteBackupBtn->setEnabled(listed);
    m_ui->showInFinderBtn->setEnabled(listed);
    // Restoring needs more than a listed backup: the button stays off while an operation runs,
    // even if the disk is there again.
    m_ui->restoreFromBackupBtn->setEnabled(listed && !m_state.running);
}

// A disk plugged in or out: its backups are shown as they now are, and a scheduled backup that was
// missed because its disk was away is made now that it is back.
void MainWindowController::volumesChanged() {
    // The states before and after the refresh are gathered in the order of the entries, so
    // comparing the two lists shows whether any backup's disk came or went.
    QList<bool> awayBefore;
    for (const BackupEntryRef& entry : m_catalogue.entries())
        awayBefore << m_catalogue.isAway(entry);
    m_catalogue.refreshVolumes();
    QList<bool> awayNow;
    for (const BackupEntryRef& entry : m_catalogue.entries())
        awayNow << m_catalogue.isAway(entry);
    // rowsChanged needs at least one row to name.
    if (m_model->rowCount() > 0)
        m_model->rowsChanged();
    // A disk back: what its backups add on it can be measured again.
    if (awayNow != awayBefore)
        measureAddedOnDisk();
    showSelectedBackupAvailability();
    emit backupVolumesChecked();
    // Missed means that a scheduled run is on record and that it ended because the backup disk was
    // not connected. Any other outcome is not made up for here.
    const bool missed = m_env.prefs->lastScheduledBackupDate() &&
                        m_env.prefs->lastScheduledBackupOutcome() == code(ExitStatus::BackupDiskNotConnected);
    if (!missed || m_state.running || m_state.backingUp || m_state.beingRestored || m_makingUpScheduled ||
        !currentLocation().isConnected())
        return;
    // Raised before backUpNow, so that a further mount change handled meanwhile finds it set and
    // does not start a second run.
    m_makingUpScheduled = true;
    backUpNow();
    // Refused at its checks (the window said why): the run stays missed.
    if (!m_state.running)
        m_makingUpScheduled = false;
}

// -1 with no row or several selected, and also before the form is set up, when there is no table
// to ask.
int MainWindowController::selectedRow() const {
    return m_ui->backupsTable ? m_ui->backupsTable->selectedRow() : -1;
}
// This and the accessors below return widgets the form creates in setUpWindow; they remain the
// window's own.
CustomTableView* MainWindowController::backupsTable() const {
    return m_ui->backupsTable;
}
QPushButton* MainWindowController::backUpNowBtn() const {
    return m_ui->backUpNowBtn;
}
QPushButton* MainWindowController::restoreFromBackupBtn() const {
    return m_ui->restoreFromBackupBtn;
}
QPushButton* MainWindowController::deleteBackupBtn() const {
    return m_ui->deleteBackupBtn;
}
QPushButton* MainWindowController::showInFinderBtn() const {
    return m_ui->showInFinderBtn;
}
QLabel* MainWindowController::lastBackupInfoLabel() const {
    return m_ui->lastBackupInfoLabel;
}
QLabel* MainWindowController::lastScheduledBackupLabel() const {
    return m_ui->lastScheduledBackupLabel;
}
QLabel* MainWindowController::labeliCloudSize() const {
    return m_ui->labeliCloudSize;
}
QLabel* MainWindowController::labelCurrentlyIniCloud() const {
    return m_ui->labelCurrentlyIniCloud;
}
QLabel* MainWindowController::labeliCloudFolderLocation() const {
    return m_ui->labeliCloudFolderLocation;
}
QLabel* MainWindowController::tableViewPlaceholderLabel() const {
    return m_ui->tableViewPlaceholderLabel;
}

} // namespace stashwell
