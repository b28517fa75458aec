/*
 * Serves one folder tree to Qt views from nodes that are filled one folder at a time. When a view
 * asks for a folder's rows, fetchMore queues listFolder, which works on copied paths and returns
 * plain entries; listed then turns these into child nodes and announces the rows. Indexes carry a
 * pointer to their node, and nodeOf and indexOf translate between the two for the other methods.
 * Nodes are added but not moved or removed while the model lives, so those pointers stay good.
 */
#include "inspector/BackupTreeModel.h"

#include "common/Formatting.h"
#include "common/Localizer.h"
#include "engine/FolderFd.h"
#include "engine/SystemCalls.h"

#include <QApplication>
#include <QCollator>
#include <QFile>
#include <QStyle>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace stashwell {

// Children are held by pointer, so a node keeps its address when the vector holding it grows;
// indexes and pending listings rely on that. The row is the node's place in its parent's children
// and stays right because a folder is filled once, in one go.
struct BackupTreeModel::Node {
    Entry entry;
    Node* parent = nullptr;
    int row = 0;
    std::vector<std::unique_ptr<Node>> children;
    // True from the request until its result arrives, which keeps a second listing of the same
    // folder from being queued.
    bool listing = false;
    // Stays true once a result has arrived, even an empty one, so the folder is not asked for
    // again.
    bool listed = false;
};

namespace {
bool isTop(const std::filesystem::path& relative) {
    return relative.empty();
}
} // namespace

BackupTreeModel::BackupTreeModel(std::filesystem::path backupFolder, QObject* parent)
    : QAbstractItemModel(parent), m_backupFolder(std::move(backupFolder)), m_top(std::make_unique<Node>()) {
    // The top node has no row of its own and stands for the invalid index. Without this flag
    // canFetchMore would refuse it and the containers would never be listed.
    m_top->entry.folder = true;
}

// Defined here because destroying m_top needs the full Node type, which the header only declares.
BackupTreeModel::~BackupTreeModel() = default;

std::vector<BackupTreeModel::Entry> BackupTreeModel::listFolder(const std::filesystem::path& backupFolder,
                                                                const std::filesystem::path& relative) {
    std::vector<Entry> entries;
    bool tryNoAtime = false;
    const FolderFd root = FolderFd::openPath(backupFolder, tryNoAtime);
    // A folder that can't be opened gives the same empty result as one without entries.
    if (!root.valid())
        return entries;
    // The top's relative path is empty and names nothing to open, so "." stands for the backup
    // folder itself.
    const FolderFd folder(openBeneath(root.get(), isTop(relative) ? std::string(".") : relative.native(),
                                      O_RDONLY | O_DIRECTORY));
    if (!folder.valid())
        return entries;
    const bool top = isTop(relative);
    for (const FolderEntry& found : folder.readEntries()) {
        // The entry itself is examined, not a link's target, so a link to a folder counts as a
        // file here and gets no expander. An entry that can't be examined, for instance because it
        // has just gone, is left out.
        struct stat st;
        if (found.name == ".DS_Store" ||
            ::fstatat(folder.get(), found.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const bool isFolder = S_ISDIR(st.st_mode);
        // The top holds the containers, as the information window lists them.
        if (top && (!isFolder || found.name[0] == '.'))
            continue;
        // Times are kept in whole milliseconds: 12 s and 345678901 ns become 12 * 1000 + 345 =
        // 12345. The seconds are widened before the multiplication so that it is done in 64 bits.
        entries.push_back(Entry{found.name, isFolder,
                                st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0,
                                std::int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000});
    }
    // Sorted here, off the main thread, as a folder may hold a great many entries; the few
    // containers are sorted again by the names shown once back on the main thread, where the texts
    // are looked up.
    sortEntries(
        entries, [](const Entry& entry) { return QFile::decodeName(entry.name.c_str()); },
        [](const Entry& entry) { return entry.folder; });
    return entries;
}

// Builds each shown name once and sorts pairs of name and position, so that the name lookup does
// not run again at every comparison. Entries that compare as equal may end up in either order.
void BackupTreeModel::sortEntries(std::vector<Entry>& entries,
                                  const std::function<QString(const Entry&)>& shown,
                                  const std::function<bool(const Entry&)>& first) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Digits compare as numbers, so "file 9" comes before "file 10".
    collator.setNumericMode(true);
    std::vector<std::pair<QString, std::size_t>> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        keys.emplace_back(shown(entries[i]), i);
    // The comparison reads entries through the stored positions, so entries must stay untouched
    // until the sort is over.
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        const bool aFirst = first(entries[a.second]);
        if (aFirst != first(entries[b.second]))
            return aFirst;
        return collator.compare(a.first, b.first) < 0;
    });
    std::vector<Entry> sorted;
    sorted.reserve(entries.size());
    // Each position occurs once among the keys, so no entry is moved from twice.
    for (const auto& key : keys)
        sorted.push_back(std::move(entries[key.second]));
    entries = std::move(sorted);
}

// Never null for this model's own indexes: the invalid index means the top, which lets the callers
// treat the top like any other folder.
BackupTreeModel::Node* BackupTreeModel::nodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : m_top.get();
}

// Column 0 is used because children hang only from the first column, as rowCount has it.
QModelIndex BackupTreeModel::indexOf(Node* node) const {
    return node == m_top.get() ? QModelIndex() : createIndex(node->row, 0, node);
}

// Climbs from the item to the top and joins the names in reverse: for c.txt in b in a, the chain
// is c.txt, b, a and the path a/b/c.txt. The top gives an empty path, which listFolder takes as
// the top again.
std::filesystem::path BackupTreeModel::relativePath(const QModelIndex& index) const {
    std::vector<const Node*> chain;
    for (const Node* node = nodeOf(index); node && node != m_top.get(); node = node->parent)
        chain.push_back(node);
    std::filesystem::path path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path /= (*it)->entry.name;
    return path;
}

bool BackupTreeModel::isFolder(const QModelIndex& index) const {
    return nodeOf(index)->entry.folder;
}

bool BackupTreeModel::isListed(const QModelIndex& index) const {
    return nodeOf(index)->listed;
}

QModelIndex BackupTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const Node* node = nodeOf(parent);
    if (row < 0 || column < 0 || column >= ColumnCount || row >= static_cast<int>(node->children.size()))
        return {};
    // The cells of a row share one node; only the column tells them apart.
    return createIndex(row, column, node->children[static_cast<std::size_t>(row)].get());
}

QModelIndex BackupTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid())
        return {};
    return indexOf(nodeOf(child)->parent);
}

int BackupTreeModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0)
        return 0;
    return static_cast<int>(nodeOf(parent)->children.size());
}

int BackupTreeModel::columnCount(const QModelIndex&) const {
    return ColumnCount;
}

QVariant BackupTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const Node* node = nodeOf(index);
    const Entry& entry = node->entry;
    // Only nodes directly below the top get a container's display name; deeper names are shown as
    // they are on disk.
    const bool container = node->parent == m_top.get();
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case NameColumn:
            return container ? containerDisplayName(entry.name) : QFile::decodeName(entry.name.c_str());
        case SizeColumn:
            return entry.folder ? QString() : fileStyleByteCount(entry.size);
        case ModifiedColumn:
            return shortDateTimeText(QDateTime::fromMSecsSinceEpoch(entry.modifiedMs));
        }
    }
    if (role == Qt::ToolTipRole && index.column() == NameColumn)
        return displayPath(m_backupFolder / relativePath(index));
    if (role == Qt::TextAlignmentRole && index.column() == SizeColumn)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    // Icons come from the style, which only an application with widgets has.
    if (role == Qt::DecorationRole && index.column() == NameColumn &&
        qobject_cast<QApplication*>(QCoreApplication::instance()))
        return QApplication::style()->standardIcon(entry.folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    return {};
}

QVariant BackupTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NameColumn:
        return L("browserColumnName");
    case SizeColumn:
        return L("tableColumnTitleSize");
    case ModifiedColumn:
        return L("browserColumnModified");
    }
    return {};
}

Qt::ItemFlags BackupTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return isFolder(index) ? flags : flags | Qt::ItemNeverHasChildren;
}

// A folder not listed yet claims to have children, so that a view offers to expand it and thereby
// asks for the listing. Afterwards the real count decides, and an empty folder changes from true
// to false.
bool BackupTreeModel::hasChildren(const QModelIndex& parent) const {
    const Node* node = nodeOf(parent);
    return node->entry.folder && (!node->listed || !node->children.empty());
}

bool BackupTreeModel::canFetchMore(const QModelIndex& parent) const {
    const Node* node = nodeOf(parent);
    return node->entry.folder && !node->listed && !node->listing;
}

void BackupTreeModel::fetchMore(const QModelIndex& parent) {
    Node* node = nodeOf(parent);
    // Checked again because a caller may come here without asking canFetchMore first; a second
    // listing would insert the same rows twice.
    if (!canFetchMore(parent))
        return;
    node->listing = true;
    // The path is worked out now, before the task starts, so that the task does not read the node
    // tree. The node pointer is only used in the callback.
    m_queue.runThenCallback(
        [folder = m_backupFolder, relative = relativePath(parent)] { return listFolder(folder, relative); },
        [this, node](std::vector<Entry> entries) { listed(node, std::move(entries)); });
}

void BackupTreeModel::listed(Node* node, std::vector<Entry> entries) {
    // iCloud Drive first, then the applications by the names shown, as the information window has them.
    if (node == m_top.get())
        sortEntries(
            entries, [](const Entry& entry) { return containerDisplayName(entry.name); },
            [](const Entry& entry) { return entry.name == "com~apple~CloudDocs"; });
    // Both flags change before the rows are announced, so code that reacts to the insertion
    // already finds the folder listed.
    node->listing = false;
    node->listed = true;
    const QModelIndex parent = indexOf(node);
    if (!entries.empty()) {
        // The last row is inclusive: three entries give rows 0 to 2. No entries would give a last
        // row of -1, which is why the empty case is kept apart.
        beginInsertRows(parent, 0, static_cast<int>(entries.size()) - 1);
        node->children.reserve(entries.size());
        for (Entry& entry : entries) {
            auto child = std::make_unique<Node>();
            child->entry = std::move(entry);
            child->parent = node;
            // Taken before the child is added, so the first child gets row 0.
            child->row = static_cast<int>(node->children.size());
            node->children.push_back(std::move(child));
        }
        endInsertRows();
    } else if (parent.isValid()) {
        // Its expander goes: the folder turned out empty.
        emit dataChanged(parent, parent);
    }
    // Sent for an empty folder too, and only after the rows are in, so a receiver can walk them at
    // once.
    emit folderListed(parent);
}

} // namespace stashwell
