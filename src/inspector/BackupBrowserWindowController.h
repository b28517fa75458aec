#pragma once
// The browser of one backup: its tree (BackupTreeModel), lazily listed and filtered by name, from
// which the user restores chosen items to their place or into a folder of theirs, opens a file
// read-only or shows an item in the file manager. The restores are its owner's to run: it asks
// for them by a signal, so that they wait for applications and confirm as any restore does.

#include "common/BackgroundQueue.h"
#include "common/BackupEntry.h"
#include "common/Environment.h"

#include <QModelIndex>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <vector>

class QLineEdit;
class QMenu;
class QPushButton;
class QSortFilterProxyModel;
class QTreeView;
namespace Ui {
class BackupBrowserWindowController;
}

namespace stashwell {

class BackupTreeModel;

class BackupBrowserWindowController : public QWidget {
    Q_OBJECT
public:
    // owner: the information window it is opened from; it goes with it.
    BackupBrowserWindowController(const Environment& environment, BackupEntryRef entry,
                                  QWidget* owner = nullptr);
    ~BackupBrowserWindowController() override;

    void showWindow();
    void setUpWindow();

    const BackupEntryRef& backupInfo() const { return m_entry; }
    BackupTreeModel* model() const { return m_model; }
    // The selected items' paths below the backup folder (and the iCloud folder), an item inside a
    // selected folder left out.
    std::vector<std::filesystem::path> selectedItems() const;

    // The commands, on the selected items.
    void restoreSelected();
    void restoreSelectedTo();
    void openSelected();
    void showSelectedInFileManager();
    // The menu of the tree, enabled for what is selected.
    QMenu* contextMenu();

    QLineEdit* filterEdit() const;
    QTreeView* itemsTree() const;
    QPushButton* restoreBtn() const;
    QPushButton* restoreToBtn() const;
    QPushButton* openBtn() const;
    QPushButton* showInFileManagerBtn() const;

signals:
    // Restore items (paths below the iCloud folder) of entry: into their place, or with elsewhere
    // into that folder.
    void restoreItemsRequested(const BackupEntryRef& entry, const std::vector<std::filesystem::path>& items,
                               const std::filesystem::path& elsewhere);
    // The versions of the file at relativePath, from every backup; its menu item shows only while
    // something listens.
    void versionsRequested(const BackupEntryRef& entry, const std::filesystem::path& relativePath);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void updateButtons();
    QModelIndex sourceIndex(const QModelIndex& shown) const;
    // The selected rows, as indexes of the model (not of the filter).
    QModelIndexList selectedSourceRows() const;

    Environment m_env;
    BackupEntryRef m_entry;
    QWidget* m_owner;
    std::unique_ptr<Ui::BackupBrowserWindowController> m_ui;
    bool m_loaded = false;
    BackupTreeModel* m_model = nullptr;
    QSortFilterProxyModel* m_filter = nullptr;
    QMenu* m_menu = nullptr;
    std::vector<std::filesystem::path> m_openedCopies; // the private folders of the copies opened
    // Last, so that it waits for the window's copies before anything they use goes.
    BackgroundQueue m_queue{this};
};

} // namespace stashwell
