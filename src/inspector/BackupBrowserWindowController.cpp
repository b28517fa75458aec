/*
 * Shows the tree of one backup and turns what is selected in it into restores, opened copies or a
 * place in the file manager. The view sits on a name filter over the backup's model, so an index
 * from the view has to be mapped back before the model is asked about it. Buttons, context menu
 * and keyboard share the same commands, which read the selection when they run. Restores leave as
 * a signal with paths relative to the backup, while files to open are copied on the background
 * queue and handed over once the copy is made. The models and widgets come from setUpWindow, which
 * must run before the commands are of use.
 */
#include "inspector/BackupBrowserWindowController.h"

#include "common/Formatting.h"
#include "common/Localizer.h"
#include "common/WindowLoading.h"
#include "common/WindowPlacement.h"
#include "engine/ItemRestore.h"
#include "engine/RemoveTree.h"
#include "inspector/BackupTreeModel.h"
#include "platform/AlertPresenter.h"
#include "platform/FolderChooser.h"
#include "platform/Workspace.h"
#include "ui_BackupBrowserWindowController.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMetaMethod>
#include <QPushButton>
#include <QShowEvent>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QUrl>
#include <cstring>

namespace stashwell {

// Being a child with the Qt::Window flag, it is a window of its own on screen and yet is destroyed
// with its owner. The form object exists from here on, but its widgets do not until setUpWindow,
// so the accessors below must wait for that.
BackupBrowserWindowController::BackupBrowserWindowController(const Environment& environment,
                                                             BackupEntryRef entry, QWidget* owner)
    : QWidget(owner,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint),
      m_env(environment), m_entry(std::move(entry)), m_owner(owner),
      m_ui(std::make_unique<Ui::BackupBrowserWindowController>()) {}

BackupBrowserWindowController::~BackupBrowserWindowController() {
    // The copies handed out to look at go with the window; each is one file in a folder of its own.
    for (const std::filesystem::path& folder : m_openedCopies)
        removeTree(folder);
}

QLineEdit* BackupBrowserWindowController::filterEdit() const {
    return m_ui->filterEdit;
}
QTreeView* BackupBrowserWindowController::itemsTree() const {
    return m_ui->itemsTree;
}
QPushButton* BackupBrowserWindowController::restoreBtn() const {
    return m_ui->restoreBtn;
}
QPushButton* BackupBrowserWindowController::restoreToBtn() const {
    return m_ui->restoreToBtn;
}
QPushButton* BackupBrowserWindowController::openBtn() const {
    return m_ui->openBtn;
}
QPushButton* BackupBrowserWindowController::showInFileManagerBtn() const {
    return m_ui->showInFileManagerBtn;
}

// m_loaded is handed over here and assigned nowhere else in the class; selectedSourceRows relies
// on it to know that there is a tree to ask.
void BackupBrowserWindowController::showWindow() {
    showWindowLoadingOnce(this, m_loaded);
}

void BackupBrowserWindowController::setUpWindow() {
    m_ui->setupUi(this);
    // Closing destroys the window and ends the copies opened from it, so a pointer to it must not
    // be used after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    m_model = new BackupTreeModel(std::filesystem::path(m_entry->backupFolder), this);
    // The filter keeps the rows whose names hold its text, and the folders on their way, among the
    // folders listed so far: a folder not yet opened is not searched.
    m_filter = new QSortFilterProxyModel(this);
    m_filter->setSourceModel(m_model);
    m_filter->setRecursiveFilteringEnabled(true);
    m_filter->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Only names are matched: typing "rep" keeps "Report.pdf" whatever the case, but typing "12"
    // does not keep a row for a size or date with 12 in it.
    m_filter->setFilterKeyColumn(BackupTreeModel::NameColumn);
    QTreeView* tree = m_ui->itemsTree;
    // Setting the model gives the tree a new selection model, so the selectionChanged connection
    // below must come after this call. A later setModel would leave the buttons deaf to the
    // selection.
    tree->setModel(m_filter);
    tree->header()->setSectionResizeMode(BackupTreeModel::NameColumn, QHeaderView::Stretch);
    tree->header()->setSectionResizeMode(BackupTreeModel::SizeColumn, QHeaderView::ResizeToContents);
    tree->header()->setSectionResizeMode(BackupTreeModel::ModifiedColumn, QHeaderView::ResizeToContents);
    tree->header()->setStretchLastSection(false);
    tree->setAccessibleName(L("accessibleNameBrowserTree"));
    tree->installEventFilter(this);
    // Taken as a fixed string, a "." or "*" typed by the user stands for itself and is no pattern.
    connect(m_ui->filterEdit, &QLineEdit::textChanged, m_filter,
            &QSortFilterProxyModel::setFilterFixedString);
    connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { updateButtons(); });
    // A double click on a folder is left to the tree. On a file it runs the command for the whole
    // selection, not just for the row clicked.
    connect(tree, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
        if (!m_model->isFolder(sourceIndex(index)))
            openSelected();
    });
    // The position is in the viewport's coordinates, below the header, hence the mapping from the
    // viewport and not from the tree. popup returns at once, which the menu survives because the
    // window keeps it.
    connect(tree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { contextMenu()->popup(m_ui->itemsTree->viewport()->mapToGlobal(at)); });
    connect(m_ui->restoreBtn, &QPushButton::clicked, this, [this] { restoreSelected(); });
    connect(m_ui->restoreToBtn, &QPushButton::clicked, this, [this] { restoreSelectedTo(); });
    connect(m_ui->openBtn, &QPushButton::clicked, this, [this] { openSelected(); });
    connect(m_ui->showInFileManagerBtn, &QPushButton::clicked, this, [this] { showSelectedInFileManager(); });

    setWindowTitle(L("windowTitleBrowseBackup").arg(shortDateTimeText(m_entry->backupDate)));
    m_ui->backupDateLabel->setText(shortDateTimeText(m_entry->backupDate));
    m_ui->filterEdit->setPlaceholderText(L("placeholderBrowserFilter"));
    m_ui->restoreBtn->setText(L("btnTitleRestore"));
    m_ui->restoreBtn->setToolTip(L("tooltipBrowserRestore"));
    m_ui->restoreToBtn->setText(L("btnTitleRestoreTo"));
    m_ui->restoreToBtn->setToolTip(L("tooltipBrowserRestoreTo"));
    m_ui->openBtn->setText(L("btnTitleOpen"));
    m_ui->openBtn->setToolTip(L("tooltipBrowserOpen"));
    m_ui->showInFileManagerBtn->setText(L("titleShowInFinder"));
    closeOnEscape(this);
    // The invalid index stands for the root: the top level is listed now, so that the tree does
    // not start out empty. Nothing is selected yet, so the update after it disables all four
    // buttons.
    m_model->fetchMore(QModelIndex());
    updateButtons();
}

void BackupBrowserWindowController::showEvent(QShowEvent* event) {
    // A spontaneous show comes from the window system, as when a minimized window returns; placing
    // it again would move it from where the user put it.
    if (!event->spontaneous())
        placeSecondaryWindow(this, m_owner, WindowPlacement::Cascaded);
    QWidget::showEvent(event);
}

// Return opens the selected files; on a folder it opens or closes the folder, as in a file manager.
bool BackupBrowserWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->itemsTree && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            const QModelIndex current = m_ui->itemsTree->currentIndex();
            if (current.isValid() && m_model->isFolder(sourceIndex(current)))
                m_ui->itemsTree->setExpanded(current.siblingAtColumn(0),
                                             !m_ui->itemsTree->isExpanded(current));
            else
                openSelected();
            // The key is used up here, so that the tree does not act on it a second time. Without
            // a current row openSelected has run on the selection, and an empty one opens nothing.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The model understands only its own indexes; one from the tree belongs to the filter and must
// pass through here first.
QModelIndex BackupBrowserWindowController::sourceIndex(const QModelIndex& shown) const {
    return m_filter->mapToSource(shown);
}

QModelIndexList BackupBrowserWindowController::selectedSourceRows() const {
    QModelIndexList rows;
    // Before the window is set up there is neither a filter nor a tree to ask. The empty list
    // makes the commands do nothing then.
    if (!m_loaded)
        return rows;
    for (const QModelIndex& shown :
         m_ui->itemsTree->selectionModel()->selectedRows(BackupTreeModel::NameColumn))
        rows << sourceIndex(shown);
    return rows;
}

std::vector<std::filesystem::path> BackupBrowserWindowController::selectedItems() const {
    std::vector<std::filesystem::path> items;
    for (const QModelIndex& row : selectedSourceRows())
        items.push_back(m_model->relativePath(row));
    // Restoring a folder restores what it holds: what lies inside a selected folder goes.
    std::vector<std::filesystem::path> kept;
    // Each group is a folder with the names chosen in it, joined into paths again here: with
    // "Docs" and "Docs/a.txt" selected only "Docs" is left, while "Docs/a.txt" and "Docs/b.txt"
    // alone both stay.
    for (const ItemGroup& group : groupChosenItems(items))
        for (const std::string& name : *group.names)
            kept.push_back(group.folder / name);
    return kept;
}

// Opening needs at least one file, since openSelected passes over folders: two folders leave its
// button disabled, a folder and a file enable it and only the file is opened. The other commands
// take any row.
void BackupBrowserWindowController::updateButtons() {
    bool anyFile = false;
    const QModelIndexList rows = selectedSourceRows();
    for (const QModelIndex& row : rows)
        anyFile = anyFile || !m_model->isFolder(row);
    m_ui->restoreBtn->setEnabled(!rows.isEmpty());
    m_ui->restoreToBtn->setEnabled(!rows.isEmpty());
    m_ui->showInFileManagerBtn->setEnabled(!rows.isEmpty());
    m_ui->openBtn->setEnabled(anyFile);
}

QMenu* BackupBrowserWindowController::contextMenu() {
    if (!m_menu)
        m_menu = new QMenu(this);
    // The one menu is refilled at each call, which deletes its former actions; a QAction pointer
    // from an earlier call must not be kept.
    m_menu->clear();
    const QModelIndexList rows = selectedSourceRows();
    // Each item copies the state of its button, so the two agree as long as updateButtons has
    // followed the last change of the selection.
    const auto add = [this](const char* key, QPushButton* button, auto command) {
        QAction* action = m_menu->addAction(L(key), this, command);
        action->setEnabled(button->isEnabled());
    };
    add("btnTitleRestore", m_ui->restoreBtn, [this] { restoreSelected(); });
    add("btnTitleRestoreTo", m_ui->restoreToBtn, [this] { restoreSelectedTo(); });
    m_menu->addSeparator();
    add("btnTitleOpen", m_ui->openBtn, [this] { openSelected(); });
    add("titleShowInFinder", m_ui->showInFileManagerBtn, [this] { showSelectedInFileManager(); });
    // The versions of one file, where a window that shows them listens.
    if (isSignalConnected(QMetaMethod::fromSignal(&BackupBrowserWindowController::versionsRequested))) {
        // The selection is read and tested again when the item is chosen, as it may have changed
        // since the menu was filled.
        QAction* versions = m_menu->addAction(L("menuItemVersions"), this, [this] {
            const QModelIndexList chosen = selectedSourceRows();
            if (chosen.size() == 1 && !m_model->isFolder(chosen.first()))
                emit versionsRequested(m_entry, m_model->relativePath(chosen.first()));
        });
        versions->setEnabled(rows.size() == 1 && !m_model->isFolder(rows.first()));
    }
    return m_menu;
}

// The empty last argument of the signal means the items' own place.
void BackupBrowserWindowController::restoreSelected() {
    const std::vector<std::filesystem::path> items = selectedItems();
    if (!items.empty())
        emit restoreItemsRequested(m_entry, items, {});
}

// The items are taken before the dialog, so the restore covers what was selected when the command
// was given. An empty selection asks for no folder, and a cancelled dialog emits nothing.
void BackupBrowserWindowController::restoreSelectedTo() {
    const std::vector<std::filesystem::path> items = selectedItems();
    if (items.empty())
        return;
    if (const auto folder = m_env.folderChooser->chooseFolder(L("openPanelTitleRestoreTo")))
        emit restoreItemsRequested(m_entry, items, *folder);
}

// Each selected file is copied, read-only, into a private folder of its own and handed to the
// application the desktop opens it with: nothing that application does can change the backup.
void BackupBrowserWindowController::openSelected() {
    // The job gets copies of these paths, so that it touches no member of the window from the
    // background.
    const std::filesystem::path backup(m_entry->backupFolder);
    const std::filesystem::path temporary(QFile::encodeName(QDir::tempPath()).toStdString());
    for (const QModelIndex& row : selectedSourceRows()) {
        if (m_model->isFolder(row))
            continue;
        const std::filesystem::path item = m_model->relativePath(row);
        // One job per file: a copy that fails brings up its own alert and does not keep the others
        // from opening.
        m_queue.runThenCallback(
            [backup, item, temporary] {
                int error = 0;
                std::filesystem::path copy = readOnlyCopyOf(backup, item, temporary, error);
                return std::make_pair(copy, error);
            },
            [this, item](std::pair<std::filesystem::path, int> made) {
                // An empty path marks a failed copy, and the second value is then the error number
                // for the alert. Otherwise the copy's parent, its private folder, is noted for the
                // destructor to remove.
                if (!made.first.empty()) {
                    m_openedCopies.push_back(made.first.parent_path());
                    m_env.workspace->openURL(QUrl::fromLocalFile(QFile::decodeName(made.first.c_str())));
                    return;
                }
                AlertSpec spec;
                spec.messageText = L("alertItemNotOpenedMessage");
                // Both values go into one arg call: with two calls in a row, a "%2" within a
                // file's name would be taken for the second placeholder.
                spec.informativeText = L("alertItemNotOpenedInformativeText")
                                           .arg(containerDisplayPath(item, {}),
                                                QString::fromLocal8Bit(std::strerror(made.second)));
                spec.buttons = {Localizer::okButtonTitle()};
                m_env.alerts->runModal(spec);
            });
    }
}

// Of several selected rows only the first is shown. Its path must be relative, because joining an
// absolute one would drop the backup folder.
void BackupBrowserWindowController::showSelectedInFileManager() {
    const QModelIndexList rows = selectedSourceRows();
    if (!rows.isEmpty())
        m_env.workspace->selectFile(std::filesystem::path(m_entry->backupFolder) /
                                    m_model->relativePath(rows.first()));
}

} // namespace stashwell
