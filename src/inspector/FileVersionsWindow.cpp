/*
 * Lists the versions of one file across the backups and lets the user open or restore the selected
 * one. showVersionsOf records the path and queues the search, and showVersions fills the table if
 * that path is still the current one. A row leads through m_versions to an entry of m_backups,
 * which selectedBackup returns for both actions. Opening queues a copy into a fresh temporary
 * folder and hands it to the desktop, while restoring is only signalled. updateButtons keeps both
 * buttons in step with the selection and with who is listening.
 */
#include "inspector/FileVersionsWindow.h"

#include "common/Formatting.h"
#include "common/Localizer.h"
#include "common/WindowLoading.h"
#include "common/WindowPlacement.h"
#include "engine/RemoveTree.h"
#include "platform/Workspace.h"
#include "ui_FileVersionsWindow.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QMetaMethod>
#include <QShowEvent>
#include <QTableWidget>
#include <QUrl>
#include <cstdlib>

namespace stashwell {

// make_unique zeroes the generated form struct, so its widget pointers are null until setupUi
// runs; updateButtons depends on that. The owner is no Qt parent and does not delete the window.
FileVersionsWindow::FileVersionsWindow(const Environment& environment, QList<BackupEntryRef> backups,
                                       QWidget* owner)
    : QWidget(nullptr,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint),
      m_env(environment), m_backups(std::move(backups)), m_owner(owner),
      m_ui(std::make_unique<Ui::FileVersionsWindow>()) {}

FileVersionsWindow::~FileVersionsWindow() {
    // The copies handed out to look at go with the window; each is one file in a folder of its own.
    for (const std::filesystem::path& folder : m_openedCopies)
        removeTree(folder);
}

QLabel* FileVersionsWindow::pathLabel() const {
    return m_ui->pathLabel;
}
QTableWidget* FileVersionsWindow::versionsTable() const {
    return m_ui->versionsTable;
}
QLabel* FileVersionsWindow::summaryLabel() const {
    return m_ui->summaryLabel;
}
QPushButton* FileVersionsWindow::openBtn() const {
    return m_ui->openBtn;
}
QPushButton* FileVersionsWindow::restoreBtn() const {
    return m_ui->restoreBtn;
}

void FileVersionsWindow::setUpWindow() {
    m_ui->setupUi(this);
    setWindowTitle(L("windowTitleVersions"));
    QTableWidget* table = m_ui->versionsTable;
    table->setHorizontalHeaderLabels({L("tableColumnTitleDate"), L("tableColumnTitleSize"),
                                      L("versionsColumnModified"), L("versionsColumnVersion")});
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setAccessibleName(L("accessibleNameVersionsTable"));
    m_ui->openBtn->setText(L("versionsButtonOpen"));
    m_ui->restoreBtn->setText(L("btnTitleRestore"));
    connect(m_ui->openBtn, &QPushButton::clicked, this, [this] { openSelectedVersion(); });
    // The path sent along is the one the window shows now, and showVersionsOf empties the table
    // whenever it changes, so entry and path belong together.
    connect(m_ui->restoreBtn, &QPushButton::clicked, this, [this] {
        if (const BackupEntryRef entry = selectedBackup())
            emit restoreVersionRequested(entry, m_relativePath);
    });
    connect(table, &QTableWidget::itemSelectionChanged, this, [this] { updateButtons(); });
    connect(table, &QTableWidget::cellDoubleClicked, this, [this] { openSelectedVersion(); });
    closeOnEscape(this);
    updateButtons();
}

void FileVersionsWindow::showEvent(QShowEvent* event) {
    // Only a show asked for by the program places the window; one from the window system, such as
    // restoring it from minimized, leaves it where the user put it.
    if (!event->spontaneous())
        placeSecondaryWindow(this, m_owner, WindowPlacement::Cascaded);
    QWidget::showEvent(event);
}

// Qt calls this when something connects to a signal of this window, which may well happen before
// the form is loaded; updateButtons copes with that.
void FileVersionsWindow::connectNotify(const QMetaMethod& signal) {
    QWidget::connectNotify(signal);
    if (signal == QMetaMethod::fromSignal(&FileVersionsWindow::restoreVersionRequested))
        updateButtons();
}

// Hides the restore button when the last listener disconnects; while others remain, updateButtons
// leaves it visible.
void FileVersionsWindow::disconnectNotify(const QMetaMethod& signal) {
    QWidget::disconnectNotify(signal);
    if (signal == QMetaMethod::fromSignal(&FileVersionsWindow::restoreVersionRequested))
        updateButtons();
}

void FileVersionsWindow::showVersionsOf(const std::string& relativePath) {
    // Set before the search is queued, as the callback compares its own path with this one.
    m_relativePath = relativePath;
    showWindowLoadingOnce(this, m_loaded);
    m_ui->pathLabel->setText(escapedPath(relativePath));
    m_ui->summaryLabel->setText(L("lookingThroughBackups"));
    // The old rows go at once. Otherwise a version of the previous file could still be selected
    // and then opened or restored under the new path.
    m_versions.clear();
    m_ui->versionsTable->setRowCount(0);
    // The order of m_backups is kept, because each version found names its backup by position in
    // this list.
    std::vector<std::filesystem::path> folders;
    for (const BackupEntryRef& entry : m_backups)
        folders.emplace_back(entry->backupFolder);
    m_queue.runThenCallback([folders, relativePath] { return fileVersions(folders, relativePath); },
                            [this, relativePath](std::vector<FileVersion> versions) {
                                // Searches may overlap: if A is asked for and then B, A's result
                                // finds B in m_relativePath and is dropped instead of filling B's
                                // table.
                                if (relativePath == m_relativePath)
                                    showVersions(std::move(versions));
                            });
}

// Replaces the table's contents with one row per version, in the order given, so that a row number
// is also a position in m_versions.
void FileVersionsWindow::showVersions(std::vector<FileVersion> versions) {
    m_versions = std::move(versions);
    QTableWidget* table = m_ui->versionsTable;
    table->setRowCount(static_cast<int>(m_versions.size()));
    int newVersions = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        const FileVersion& version = m_versions[static_cast<std::size_t>(row)];
        // Counts the backups in which the file changed, for the summary: five versions of which
        // two are new give 5 and 2.
        newVersions += version.newVersion ? 1 : 0;
        const QDateTime modified = QDateTime::fromSecsSinceEpoch(version.modified.tv_sec);
        const QStringList cells{shortDateTimeText(m_backups.at(qsizetype(version.backup))->backupDate),
                                fileStyleByteCount(version.size), shortDateTimeText(modified),
                                L(version.newVersion ? "versionsNewVersion" : "versionsSameVersion")};
        for (int column = 0; column < cells.size(); ++column)
            table->setItem(row, column, new QTableWidgetItem(cells.at(column)));
        // The cell exists by now, as the loop above has just filled the row.
        table->item(row, 1)->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    if (m_versions.empty())
        m_ui->summaryLabel->setText(L("versionsInNoBackup"));
    else
        m_ui->summaryLabel->setText(
            L("versionsSummary").arg(static_cast<qulonglong>(m_versions.size())).arg(newVersions));
    // With no versions the last row would be -1, so there is nothing to select.
    if (!m_versions.empty())
        table->selectRow(table->rowCount() - 1); // the newest, which a user most often wants
    // Called explicitly because an empty result selects nothing, so a selection change can't be
    // relied on to set the buttons.
    updateButtons();
    emit versionsShown();
}

// Goes from the row to the version and from there to the backup. The two positions differ when
// some backups lack the file: row 0 may belong to the backup at position 4. Null means that
// nothing usable is selected, and the callers then do nothing.
BackupEntryRef FileVersionsWindow::selectedBackup() const {
    const QList<QTableWidgetItem*> selected = m_ui->versionsTable->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    const int row = selected.first()->row();
    if (row < 0 || row >= static_cast<int>(m_versions.size()))
        return nullptr;
    return m_backups.at(qsizetype(m_versions[static_cast<std::size_t>(row)].backup));
}

void FileVersionsWindow::updateButtons() {
    if (!m_ui->versionsTable) // not loaded yet: its loading sets them
        return;
    const bool selected = selectedBackup() != nullptr;
    m_ui->openBtn->setEnabled(selected);
    m_ui->restoreBtn->setEnabled(selected);
    // Visibility depends on listeners alone and enabling on the selection alone, so without a
    // selection the button can be visible but greyed out.
    m_ui->restoreBtn->setVisible(
        isSignalConnected(QMetaMethod::fromSignal(&FileVersionsWindow::restoreVersionRequested)));
}

void FileVersionsWindow::openSelectedVersion() {
    const BackupEntryRef entry = selectedBackup();
    if (!entry)
        return;
    // A folder of its own in the temporary folder, which only this user may enter, so that the copy
    // keeps the file's name for the application that opens it.
    QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/stashwell-version-XXXXXX";
    // mkdtemp writes the name it chose over the X's in place, so pattern holds the real folder
    // name afterwards.
    if (!::mkdtemp(pattern.data())) {
        m_ui->summaryLabel->setText(L("versionsNotOpened"));
        return;
    }
    const std::filesystem::path folder(pattern.toStdString());
    // Noted before the copy starts, so the folder is on the list for removal even if the copy
    // fails.
    m_openedCopies.push_back(folder);
    // Copied for the task, since the window may turn to another file while the copy is under way.
    const std::filesystem::path backup = entry->backupFolder;
    const std::string relativePath = m_relativePath;
    m_queue.runThenCallback(
        [backup, relativePath, folder] { return copyVersionTo(backup, relativePath, folder); },
        [this, folder, relativePath](int error) {
            // Any value but zero means the copy failed; the summary line says so and nothing is
            // opened.
            if (error != 0) {
                m_ui->summaryLabel->setText(L("versionsNotOpened"));
                return;
            }
            // Only the last part of the path is used: for a/b/report.pdf the copy is report.pdf
            // directly in the temporary folder, without a or b.
            const std::filesystem::path copy = folder / std::filesystem::path(relativePath).filename();
            m_env.workspace->openURL(
                QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(copy.string()))));
        });
}

} // namespace stashwell
