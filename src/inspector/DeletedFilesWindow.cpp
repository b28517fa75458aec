/*
 * Looks through the backups for files gone from the iCloud folder and shows them in a table.
 * showWindow queues the search on copied paths, and showFiles stores the result and fills the
 * table from it. A table row is also the position in m_files, so selectedRow links the selection
 * to the path that versionsRequested carries. The search shares just one thing with the window,
 * the m_closing flag, which the destructor sets to end it early.
 */
#include "inspector/DeletedFilesWindow.h"

#include "common/Formatting.h"
#include "common/Localizer.h"
#include "common/WindowLoading.h"
#include "common/WindowPlacement.h"
#include "ui_DeletedFilesWindow.h"

#include <QHeaderView>
#include <QShowEvent>
#include <QTableWidget>

namespace stashwell {

// The widget gets no Qt parent, so the owner does not delete it; m_owner only serves to place the
// window.
DeletedFilesWindow::DeletedFilesWindow(QList<BackupEntryRef> backups, std::filesystem::path icloud,
                                       QWidget* owner)
    : QWidget(nullptr,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint),
      m_backups(std::move(backups)), m_icloud(std::move(icloud)), m_owner(owner),
      m_ui(std::make_unique<Ui::DeletedFilesWindow>()) {}

// The flag is set in the body because members are destroyed after it, starting with m_queue, which
// is declared last. Set any later, it would leave the queue waiting for a full search.
DeletedFilesWindow::~DeletedFilesWindow() {
    m_closing = true; // a look-up under way stops; the queue waits for it
}

QLabel* DeletedFilesWindow::headingLabel() const {
    return m_ui->headingLabel;
}
QTableWidget* DeletedFilesWindow::deletedTable() const {
    return m_ui->deletedTable;
}
QLabel* DeletedFilesWindow::summaryLabel() const {
    return m_ui->summaryLabel;
}
QPushButton* DeletedFilesWindow::versionsBtn() const {
    return m_ui->versionsBtn;
}

void DeletedFilesWindow::setUpWindow() {
    m_ui->setupUi(this);
    setWindowTitle(L("windowTitleDeletedFiles"));
    m_ui->headingLabel->setText(L("deletedFilesHeading"));
    QTableWidget* table = m_ui->deletedTable;
    table->setHorizontalHeaderLabels(
        {L("deletedFilesColumnPath"), L("deletedFilesColumnBackup"), L("tableColumnTitleSize")});
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    table->setAccessibleName(L("accessibleNameDeletedFilesTable"));
    m_ui->versionsBtn->setText(L("deletedFilesButtonVersions"));
    // Shared by the button and the double click; without a usable selection it does nothing.
    const auto askForVersions = [this] {
        const int row = selectedRow();
        if (row >= 0)
            emit versionsRequested(m_files[static_cast<std::size_t>(row)].path);
    };
    connect(m_ui->versionsBtn, &QPushButton::clicked, this, askForVersions);
    connect(table, &QTableWidget::cellDoubleClicked, this, askForVersions);
    connect(table, &QTableWidget::itemSelectionChanged, this,
            [this] { m_ui->versionsBtn->setEnabled(selectedRow() >= 0); });
    // Nothing is selected at the start, and the handler above only runs when the selection
    // changes.
    m_ui->versionsBtn->setEnabled(false);
    closeOnEscape(this);
}

void DeletedFilesWindow::showEvent(QShowEvent* event) {
    // Spontaneous events come from the window system, for instance when a minimized window is
    // restored; placing the window then would undo where the user had moved it.
    if (!event->spontaneous())
        placeSecondaryWindow(this, m_owner, WindowPlacement::Cascaded);
    QWidget::showEvent(event);
}

void DeletedFilesWindow::showWindow() {
    showWindowLoadingOnce(this, m_loaded);
    m_ui->summaryLabel->setText(L("lookingThroughBackups"));
    // Kept in the order of m_backups, because each result names its backup by position and
    // showFiles looks that position up in m_backups.
    std::vector<std::filesystem::path> folders;
    for (const BackupEntryRef& entry : m_backups)
        folders.emplace_back(entry->backupFolder);
    // The task gets copies of the paths and, by pointer, the atomic flag, which outlives it since
    // the queue is destroyed first.
    const std::filesystem::path icloud = m_icloud;
    const std::atomic<bool>* closing = &m_closing;
    m_queue.runThenCallback([folders, icloud, closing] { return deletedFiles(folders, icloud, closing); },
                            [this](std::vector<DeletedFile> files) { showFiles(std::move(files)); });
}

void DeletedFilesWindow::showFiles(std::vector<DeletedFile> files) {
    // Stored before the table changes, so that selectedRow checks rows against the new list.
    m_files = std::move(files);
    QTableWidget* table = m_ui->deletedTable;
    table->setRowCount(static_cast<int>(m_files.size()));
    for (int row = 0; row < table->rowCount(); ++row) {
        const DeletedFile& file = m_files[static_cast<std::size_t>(row)];
        auto* path = new QTableWidgetItem(escapedPath(file.path));
        // The container is the part before the first slash: "com~apple~CloudDocs/a/b.txt" gives
        // "com~apple~CloudDocs". Without a slash the whole path is taken.
        path->setToolTip(containerDisplayName(file.path.substr(0, file.path.find('/'))));
        // The table takes ownership of the items and deletes those they replace when the window
        // looks again.
        table->setItem(row, 0, path);
        table->setItem(
            row, 1,
            new QTableWidgetItem(shortDateTimeText(m_backups.at(qsizetype(file.backup))->backupDate)));
        auto* size = new QTableWidgetItem(fileStyleByteCount(file.size));
        size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(row, 2, size);
    }
    m_ui->summaryLabel->setText(m_files.empty()
                                    ? L("deletedFilesNone")
                                    : L("deletedFilesSummary").arg(static_cast<qulonglong>(m_files.size())));
    emit filesShown();
}

// Gives -1 when nothing is selected or the row has no file behind it: with three files, rows 0 to
// 2 pass and 3 becomes -1.
int DeletedFilesWindow::selectedRow() const {
    const QList<QTableWidgetItem*> selected = m_ui->deletedTable->selectedItems();
    const int row = selected.isEmpty() ? -1 : selected.first()->row();
    return row < static_cast<int>(m_files.size()) ? row : -1;
}

} // namespace stashwell
