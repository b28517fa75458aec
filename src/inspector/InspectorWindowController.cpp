/*
 * Shows one backup in its own window: date, recorded size, what it adds on the disk, and a table
 * of the folders directly inside it. showBackupInfo drives everything: it loads the window, checks
 * the backup folder, measures each subfolder on the main thread into m_appContainers, sorts that
 * list and has reloadTable copy it into the table. A table row is an index into m_appContainers,
 * so the two must change together. The figure for the disk is computed on m_queue instead and
 * arrives later, by which time another backup may be shown. The buttons act on m_backupInfo, a
 * double click on the selected row.
 */
#include "inspector/InspectorWindowController.h"

#include "common/Formatting.h"
#include "common/Localizer.h"
#include "common/WindowLoading.h"
#include "common/WindowPlacement.h"
#include "engine/FolderMeasurement.h"
#include "engine/SharedFiles.h"
#include "inspector/BackupBrowserWindowController.h"
#include "platform/Workspace.h"
#include "ui_InspectorWindowController.h"

#include <QApplication>
#include <QCollator>
#include <QFile>
#include <QHeaderView>
#include <QShowEvent>
#include <QTableWidget>
#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace stashwell {

namespace {
// In the order of the form's columns: setUpWindow stores each on the header item of the same
// position, and reloadTable reads it back to choose the cell's text. A column added to the form
// needs its identifier here.
const QStringList kColumnIdentifiers{QStringLiteral("app"), QStringLiteral("size")};

// The names in the order the system lists them, which is no particular one; sortByName puts the
// rows in order later. A folder that cannot be opened gives an empty list, the same as an empty
// folder.
std::vector<std::string> entryNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        // Copied at once, since the next readdir may overwrite the entry it returned.
        const std::string name(entry->d_name);
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// iCloud Drive first, then the applications by the names shown, as the user's language sorts them
// ("Émile" beside "Emma", "App 2" before "App 10"), whatever order the folder listing gave.
void sortByName(std::vector<AppContainer>& containers) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    // Goes by the folder's name, not by AppName, so the text shown for it has no bearing on its
    // place.
    const auto isICloudDrive = [](const AppContainer& container) {
        return container.ContainerPath.filename() == "com~apple~CloudDocs";
    };
    // Stable, so that names the collator holds equal, such as "Notes" and "notes", keep the order
    // they came in.
    std::stable_sort(containers.begin(), containers.end(), [&](const AppContainer& a, const AppContainer& b) {
        // Only one of the two is iCloud Drive here: the answer is true when it is a and false when
        // it is b, which keeps the ordering consistent both ways round. Otherwise the names
        // decide.
        if (isICloudDrive(a) != isICloudDrive(b))
            return isICloudDrive(a);
        return collator.compare(a.AppName, b.AppName) < 0;
    });
}
} // namespace

// The widget gets no Qt parent; the owner is only remembered, for showEvent to place the window
// by. m_ui holds no widgets before setUpWindow has run.
InspectorWindowController::InspectorWindowController(const Environment& environment, QWidget* owner)
    : QWidget(nullptr,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint),
      m_env(environment), m_owner(owner), m_ui(std::make_unique<Ui::InspectorWindowController>()) {}

// The body runs before any member is destroyed, and m_queue, declared last, is the first to go. So
// the flag is already up when the queue waits, and m_closing still exists for the task that reads
// it through a pointer.
InspectorWindowController::~InspectorWindowController() {
    m_closing = true; // a measurement under way stops; the queue waits for it
}

// This and the accessors below hand out widgets that setupUi creates, so they are of use only once
// setUpWindow has run. The window keeps ownership.
QLabel* InspectorWindowController::backupDateLabel() const {
    return m_ui->backupDateLabel;
}
QLabel* InspectorWindowController::backupSizeLabel() const {
    return m_ui->backupSizeLabel;
}
QPushButton* InspectorWindowController::showInFinderBtn() const {
    return m_ui->showInFinderBtn;
}
QPushButton* InspectorWindowController::browseBtn() const {
    return m_ui->browseBtn;
}
QLabel* InspectorWindowController::backupContentLabel() const {
    return m_ui->backupContentLabel;
}
QTableWidget* InspectorWindowController::backupContentTable() const {
    return m_ui->backupContentTable;
}
QLabel* InspectorWindowController::backupContentDescriptionLabel() const {
    return m_ui->backupContentDescriptionLabel;
}
QLabel* InspectorWindowController::addedOnDiskLabel() const {
    return m_ui->addedOnDiskLabel;
}
QLabel* InspectorWindowController::sharedFilesNoteLabel() const {
    return m_ui->sharedFilesNoteLabel;
}

void InspectorWindowController::showWindow() {
    showWindowLoadingOnce(this, m_loaded);
}

void InspectorWindowController::setUpWindow() {
    // Creates the widgets, the header items included, so it comes before everything below that
    // touches them.
    m_ui->setupUi(this);
    m_appContainers.clear();
    QTableWidget* table = m_ui->backupContentTable;
    for (int column = 0; column < kColumnIdentifiers.size(); ++column)
        table->horizontalHeaderItem(column)->setData(Qt::UserRole, kColumnIdentifiers.at(column));
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // The signal's row and column are dropped; the handler reads the table's selection instead.
    connect(table, &QTableWidget::cellDoubleClicked, this, [this] { showAppContainerInFinder(); });
    connect(m_ui->showInFinderBtn, &QPushButton::clicked, this, [this] { showInFileManager(); });
    connect(m_ui->browseBtn, &QPushButton::clicked, this, [this] { browseBackup(); });
    m_ui->browseBtn->setText(L("btnTitleBrowse"));
    m_ui->browseBtn->setToolTip(L("tooltipBrowseBackupButton"));
    setWindowTitle(L("windowTitleBackupInfo"));
    m_ui->showInFinderBtn->setText(L("titleShowInFinder"));
    m_ui->showInFinderBtn->setToolTip(L("tooltipShowBackupInFileManagerButton"));
    table->setAccessibleName(L("accessibleNameBackupContentTable"));
    m_ui->backupContentLabel->setText(L("labelBackupContent"));
    table->horizontalHeaderItem(0)->setText(L("tableColumnTitleApplication"));
    table->horizontalHeaderItem(1)->setText(L("tableColumnTitleSize"));
    m_ui->sharedFilesNoteLabel->setText(L("inspectorSharedFilesNote"));
    closeOnEscape(this);
}

void InspectorWindowController::showEvent(QShowEvent* event) {
    // A new information window opens beside the window it was asked from, not in a corner; it is
    // shown once, as closing it deletes it.
    if (!event->spontaneous())
        placeSecondaryWindow(this, m_owner, WindowPlacement::Cascaded);
    QWidget::showEvent(event);
}

// Stores the title before the signal, so that a slot reading windowsMenuTitle gets the new one.
// The signal goes out even if the title is the same as before.
void InspectorWindowController::setWindowsMenuTitle(const QString& title) {
    m_windowsMenuTitle = title;
    emit windowsMenuTitleChanged();
}

// With a null entry the window is neither shown nor refilled, but the entry is still stored: the
// two buttons then do nothing, and a measurement under way for the former entry is dropped when it
// arrives.
void InspectorWindowController::showBackupInfo(const BackupEntryRef& entry) {
    m_backupInfo = entry;
    if (!entry)
        return;
    // Has to come before the first label is set, as the labels exist only once the window is set
    // up.
    showWindow();
    m_ui->backupDateLabel->setText(shortDateTimeText(entry->backupDate));
    const std::filesystem::path folder(entry->backupFolder);
    struct stat st;
    // Follows a symbolic link, so a linked backup folder counts as there. The contents of st mean
    // something only when this succeeds, which is why each later use of it depends on exists.
    const bool exists = ::stat(folder.c_str(), &st) == 0;
    if (exists) {
        // The size recorded in the entry, not the sum of the rows measured below, so the two can
        // differ.
        m_ui->backupSizeLabel->setText(fileStyleByteCount(entry->backupSize));
        m_ui->showInFinderBtn->setEnabled(true);
        // A backup that exists but is no folder can still be shown in the file manager; there is
        // just no tree to browse.
        m_ui->browseBtn->setEnabled(S_ISDIR(st.st_mode));
        m_ui->addedOnDiskLabel->clear(); // until measured
        measureAddedOnDisk(entry);
    } else {
        m_ui->backupSizeLabel->setText(L("alertBackupNotFoundMessage"));
        m_ui->showInFinderBtn->setEnabled(false);
        m_ui->browseBtn->setEnabled(false);
    }

    m_appContainers.clear();
    // Counts the files inside the listed containers only. Files lying directly in the backup
    // folder are skipped below and appear neither here nor in a row.
    std::int32_t totalFiles = 0;
    if (exists && S_ISDIR(st.st_mode)) {
        // Measuring happens here on the main thread; the busy cursor says so.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        for (const std::string& name : entryNames(folder)) {
            // Hidden entries get no row. The test for an empty name comes first because front()
            // needs at least one character.
            if (name.empty() || name.front() == '.')
                continue;
            const std::filesystem::path containerPath = folder / name;
            struct stat own;
            // lstat does not follow links, so a link to a folder is passed over rather than
            // measured as if its contents were in the backup. Of "com~apple~CloudDocs",
            // ".DS_Store", "list.txt" and a link, only the first gets a row.
            if (::lstat(containerPath.c_str(), &own) != 0 || !S_ISDIR(own.st_mode))
                continue;
            const MeasurementResult result = FolderMeasurement::measure(containerPath);
            totalFiles += result.totalFilesCount;
            m_appContainers.push_back(AppContainer{containerDisplayName(name), result.totalSize,
                                                   containerPath, result.totalFilesCount});
        }
        // Override cursors stack, so this must match the one set above; a return from inside the
        // loop would leave the busy cursor on.
        QApplication::restoreOverrideCursor();
        // Sorted before reloadTable, because a row's number is later used as an index into this
        // list.
        sortByName(m_appContainers);
    }
    // Runs for a missing backup too, which leaves the table without rows and the line below it
    // with two zeros.
    reloadTable();
    m_ui->backupContentDescriptionLabel->setText(
        L("formatStringBackupContent").arg(static_cast<qulonglong>(m_appContainers.size())).arg(totalFiles));
}

// The task gets a copy of the folder's path and a pointer to m_closing, and touches nothing else
// of the window. Only the callback uses the window's widgets and m_backupInfo.
void InspectorWindowController::measureAddedOnDisk(const BackupEntryRef& entry) {
    const std::string folder = entry->backupFolder;
    const std::atomic<bool>* closing = &m_closing;
    m_queue.runThenCallback([folder, closing] { return bytesOnlyIn(folder, *closing); },
                            [this, entry](std::optional<std::uint64_t> added) {
                                // No figure came, or the window has moved on to another entry,
                                // whose label must not get this one's figure.
                                if (!added || m_backupInfo != entry)
                                    return;
                                m_ui->addedOnDiskLabel->setText(
                                    L("inspectorAddedOnDisk").arg(fileStyleByteCount(*added)));
                                // Its line may wrap where the window is narrow.
                                growToContents(this);
                            });
}

void InspectorWindowController::reloadTable() {
    QTableWidget* table = m_ui->backupContentTable;
    // Leaves the header items in place. clear() would remove them as well, and with them the
    // identifiers read below.
    table->clearContents();
    table->setRowCount(rowCount());
    for (int row = 0; row < rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column) {
            const QString identifier = table->horizontalHeaderItem(column)->data(Qt::UserRole).toString();
            auto* item = new QTableWidgetItem(tableViewObjectValue(identifier, row));
            if (identifier == QLatin1String("size"))
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // The table takes ownership of the item.
            table->setItem(row, column, item);
        }
    }
}

int InspectorWindowController::rowCount() const {
    return static_cast<int>(m_appContainers.size());
}

// A null string for a row outside the list or an identifier it does not know, so callers need not
// check either first.
QString InspectorWindowController::tableViewObjectValue(const QString& columnIdentifier, int row) const {
    if (row < 0 || row >= rowCount())
        return {};
    const AppContainer& container = m_appContainers.at(static_cast<size_t>(row));
    if (columnIdentifier == QLatin1String("app"))
        return container.AppName;
    if (columnIdentifier == QLatin1String("size"))
        return fileStyleByteCount(container.ContainerSize);
    return {};
}

void InspectorWindowController::showInFileManager() {
    if (!m_backupInfo)
        return;
    m_env.workspace->selectFile(m_backupInfo->backupFolder);
}

void InspectorWindowController::browseBackup() {
    if (!m_backupInfo)
        return;
    // m_browser is a QPointer and turns null when the browser is deleted, so the next request
    // makes a new one.
    if (!m_browser) {
        m_browser = new BackupBrowserWindowController(m_env, m_backupInfo, this);
        // Sent once for each browser and before it is shown, so that the receiver is connected by
        // the time the user can act in it.
        emit browserOpened(m_browser);
    }
    m_browser->showWindow();
}

void InspectorWindowController::showAppContainerInFinder() {
    const auto selected = m_ui->backupContentTable->selectionModel()->selectedRows();
    // Only rows selected across all columns are reported. With none the index is -1, which the
    // range check below turns into doing nothing.
    const int selectedRow = selected.isEmpty() ? -1 : selected.first().row();
    if (selectedRow < 0 || selectedRow >= rowCount())
        return;
    m_env.workspace->selectFile(m_appContainers.at(static_cast<size_t>(selectedRow)).ContainerPath);
}

} // namespace stashwell
