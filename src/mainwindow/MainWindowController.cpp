#include "mainwindow/MainWindowController.h"

#include "Helpers/PathChecks.h"
#include "app/AppDelegate.h"
#include "app/Formatting.h"
#include "app/Localizer.h"
#include "app/WindowLoading.h"
#include "app/iCloudPrefs.h"
#include "mainwindow/BackupTableModel.h"
#include "operations/OperationProgressWindow.h"
#include "platform/Workspace.h"
#include "quitapps/QuitAppsRequestWindowController.h"
#include "ui_MainWindowController.h"

#include <QAction>
#include <QCloseEvent>
#include <QHeaderView>
#include <QMenu>
#include <QScreen>
#include <QThreadPool>

namespace {
const QString kFrameAutosaveName = QStringLiteral("MainWindow");
} // namespace

MainWindowController::MainWindowController(AppDelegate* delegate, const Environment& environment, QWidget* parent)
    : QMainWindow(parent), m_delegate(delegate), m_env(environment), m_ui(std::make_unique<Ui::MainWindowController>()) {}

MainWindowController::~MainWindowController() {
    // Background stages hold only this object's atomics; stop them and wait so none outlives it.
    m_canceled = true;
    m_copyStopRequested = true;
    m_closing = true;
    QThreadPool::globalInstance()->waitForDone();
    // The table must not ask a half-destroyed controller for its rows.
    if (m_loaded && m_ui->backupsTable)
        m_ui->backupsTable->setModel(nullptr);
    delete m_model;
    m_model = nullptr;
}

void MainWindowController::showWindow() { showWindowLoadingOnce(this, m_loaded); }

void MainWindowController::windowDidLoad() {
    m_ui->setupUi(this);
    setWindowTitle(QStringLiteral("Stashwell"));
    const QByteArray frame = m_env.prefs->windowFrame(kFrameAutosaveName);
    if (frame.isEmpty() || !restoreGeometry(frame)) {
        if (QScreen* screen = this->screen())
            move(screen->availableGeometry().center() - rect().center());
    }

    if (m_delegate && m_delegate->isSandboxed())
        m_mobileDocumentsDirectory.reset();
    else
        m_mobileDocumentsDirectory = m_env.processHome / "Library" / "Mobile Documents";

    m_backups.clear();
    m_totalSizeOfItemsToCopy = 0;
    m_totalCountOfItemsToCopy = 0;
    m_currentSizeOfCopiedItems = 0;
    m_currentCountOfCopiedItems = 0;
    m_iCloudBeingRestored = false;
    m_iCloudBackingUp = false;
    m_canceled = false;
    m_calculatingiCloudSize = false;

    m_model = new BackupTableModel(this);
    CustomTableView* table = m_ui->backupsTable;
    table->setModel(m_model);
    table->setMenuDelegate(this);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table->setContextMenuPolicy(Qt::DefaultContextMenu);
    connect(table, &QAbstractItemView::doubleClicked, this, [this] {
        if (m_delegate)
            m_delegate->showBackupInfo();
    });
    connect(table, &CustomTableView::deleteKeyPressed, this, [this] {
        if (!m_iCloudBeingRestored)
            deleteBackup();
    });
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

    m_ui->allYourBackupsLabel->setText(Localizer::localizedStringForKey(QStringLiteral("labelAllYourBackups")));
    m_model->setColumnTitles({Localizer::localizedStringForKey(QStringLiteral("tableColumnTitleDate")),
                              Localizer::localizedStringForKey(QStringLiteral("tableColumnTitleSize"))});
    m_ui->deleteBackupBtn->setText(Localizer::localizedStringForKey(QStringLiteral("btnTitleDelete")));
    m_ui->showInFinderBtn->setText(Localizer::localizedStringForKey(QStringLiteral("titleShowInFinder")));
    m_ui->restoreFromBackupBtn->setText(Localizer::localizedStringForKey(QStringLiteral("btnTitleRestore")));
    m_ui->backUpNowBtn->setText(Localizer::localizedStringForKey(QStringLiteral("btnTitleBackUp")));
    m_ui->tableViewPlaceholderLabel->setText(Localizer::localizedStringForKey(QStringLiteral("placeholderBackupTable")));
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
    connect(m_ui->showInFinderBtn, &QPushButton::clicked, this, [this] { showInFinder(); });
    connect(m_ui->restoreFromBackupBtn, &QPushButton::clicked, this, [this] { restoreFromBackup(); });
    connect(m_ui->backUpNowBtn, &QPushButton::clicked, this, [this] { backUpNow(); });

    m_progressWindow = std::make_unique<OperationProgressWindow>();
    connect(m_progressWindow.get(), &OperationProgressWindow::cancelRequested, this, [this] { cancelCopying(); });

    delete m_folderEvents;
    m_folderEvents = new FileSystemEventWatcher(this);
    m_folderEvents->setListener(this);
    if (m_mobileDocumentsDirectory)
        m_folderEvents->startWatchingPaths({*m_mobileDocumentsDirectory});
}

void MainWindowController::closeEvent(QCloseEvent* event) {
    m_env.prefs->setWindowFrame(kFrameAutosaveName, saveGeometry());
    QMainWindow::closeEvent(event);
}

int MainWindowController::numberOfRowsInTableView() const { return static_cast<int>(m_backups.size()); }

QString MainWindowController::tableViewObjectValue(const QString& columnIdentifier, int row) const {
    if (row < 0 || row >= m_backups.size())
        return {};
    const BackupEntry& entry = *m_backups.at(row);
    if (columnIdentifier == QLatin1String("date"))
        return shortDateTimeText(entry.backupDate);
    if (columnIdentifier == QLatin1String("size"))
        return fileStyleByteCount(entry.backupSize);
    return {};
}

QString MainWindowController::tableViewToolTip(int row) const {
    if (row < 0 || row >= m_backups.size())
        return {};
    return backupDetailText(*m_backups.at(row));
}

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
    };
    for (const Item& item : items) {
        QAction* action = menu->addAction(Localizer::localizedStringForKey(QString::fromLatin1(item.titleKey)));
        setCommand(action, item.command);
        action->setData(row);
        action->setShortcut(item.shortcut);
        // Shown for reference; the table and the main menu handle the keys themselves.
        action->setShortcutContext(Qt::WidgetShortcut);
        const bool enabled = item.command == Command::ShowBackupInfo
                                 ? (m_delegate ? m_delegate->validateMenuItem(action) : false)
                                 : validateMenuItem(action);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, [this, command = item.command] {
            switch (command) {
            case Command::ShowBackupInfo:
                if (m_delegate)
                    m_delegate->showBackupInfo();
                break;
            case Command::ShowInFinder:
                showInFinder();
                break;
            case Command::RestoreFromBackup:
                restoreFromBackup();
                break;
            case Command::DeleteBackup:
                deleteBackup();
                break;
            default:
                break;
            }
        });
    }
    return menu;
}

bool MainWindowController::validateMenuItem(const QAction* item) const {
    switch (commandOf(item)) {
    case Command::RestoreFromBackup:
        return !m_iCloudBackingUp && !m_iCloudBeingRestored;
    case Command::DeleteBackup:
        return !m_iCloudBeingRestored;
    default:
        return true;
    }
}

void MainWindowController::showInFinder() {
    const int row = selectedRow();
    if (row < 0 || row >= m_backups.size())
        return;
    const std::filesystem::path folder = m_backups.at(row)->backupFolder;
    if (!pathExists(folder)) {
        runBackupNotFoundAlert();
        return;
    }
    m_env.workspace->selectFile(folder);
}

void MainWindowController::setICloudBackingUp(bool value) { m_iCloudBackingUp = value; }
void MainWindowController::setICloudBeingRestored(bool value) { m_iCloudBeingRestored = value; }

void MainWindowController::reloadTable() {
    const int row = selectedRow();
    m_model->reloadData();
    if (row >= 0 && row < m_backups.size())
        m_ui->backupsTable->selectRow(row);
}

int MainWindowController::selectedRow() const { return m_ui->backupsTable ? m_ui->backupsTable->selectedRow() : -1; }
CustomTableView* MainWindowController::backupsTable() const { return m_ui->backupsTable; }
QPushButton* MainWindowController::backUpNowBtn() const { return m_ui->backUpNowBtn; }
QPushButton* MainWindowController::restoreFromBackupBtn() const { return m_ui->restoreFromBackupBtn; }
QPushButton* MainWindowController::deleteBackupBtn() const { return m_ui->deleteBackupBtn; }
QPushButton* MainWindowController::showInFinderBtn() const { return m_ui->showInFinderBtn; }
QLabel* MainWindowController::lastBackupInfoLabel() const { return m_ui->lastBackupInfoLabel; }
QLabel* MainWindowController::labeliCloudSize() const { return m_ui->labeliCloudSize; }
QLabel* MainWindowController::labelCurrentlyIniCloud() const { return m_ui->labelCurrentlyIniCloud; }
QLabel* MainWindowController::labeliCloudFolderLocation() const { return m_ui->labeliCloudFolderLocation; }
QLabel* MainWindowController::tableViewPlaceholderLabel() const { return m_ui->tableViewPlaceholderLabel; }
