#pragma once
// One backup's tree as a lazy, read-only item model: the application containers of the backup
// folder by the names the information window gives them (iCloud Drive first), then in each folder
// its folders and files with size and modification time. A folder is listed only when its row is
// first expanded (fetchMore), and the listing runs off the main thread, so that a backup of a
// million files opens at once and a big folder never stops the window.

#include "common/BackgroundQueue.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace stashwell {

class BackupTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { NameColumn, SizeColumn, ModifiedColumn, ColumnCount };

    // One entry of a folder, as its listing found it (links are not followed: a link is an item).
    struct Entry {
        std::string name;
        bool folder = false;
        std::uint64_t size = 0;
        std::int64_t modifiedMs = 0;
    };

    explicit BackupTreeModel(std::filesystem::path backupFolder, QObject* parent = nullptr);
    ~BackupTreeModel() override;

    // The entries of the folder relative below backupFolder (empty: its containers, the folders at
    // its top whose names are not hidden), folders first and then by name as the user's language
    // sorts them; the folder is opened without following a link on the way. On any thread.
    static std::vector<Entry> listFolder(const std::filesystem::path& backupFolder,
                                         const std::filesystem::path& relative);

    const std::filesystem::path& backupFolder() const { return m_backupFolder; }
    // The item's path below the backup folder, which is its path below the iCloud folder too.
    std::filesystem::path relativePath(const QModelIndex& index) const;
    bool isFolder(const QModelIndex& index) const;
    // Whether the folder's listing has arrived (the top's for an invalid index).
    bool isListed(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

signals:
    // A folder's entries have been inserted (the top's: an invalid index).
    void folderListed(const QModelIndex& folder);

private:
    struct Node;
    // Sorts entries: those first says so before the others, each part by the names shown as the
    // user's language sorts them.
    static void sortEntries(std::vector<Entry>& entries, const std::function<QString(const Entry&)>& shown,
                            const std::function<bool(const Entry&)>& first);
    Node* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(Node* node) const;
    void listed(Node* node, std::vector<Entry> entries);

    std::filesystem::path m_backupFolder;
    std::unique_ptr<Node> m_top;
    // Last, so that it waits for the listings before the nodes they fill go.
    BackgroundQueue m_queue{this};
};

} // namespace stashwell
