#pragma once
// The backup table's model: columns identified "date", "size" and "added" (what the backup adds on
// the disk: the blocks of its folders and of the files it shares with no other backup), one row per
// entry of the catalogue it reads. A backup on a disk that is not connected is greyed, and its
// "added" cell says so.

#include <QAbstractTableModel>
#include <QStringList>
#include <cstdint>
#include <map>
#include <string>

namespace stashwell {

class BackupCatalogue;

// What each backup adds on the disk (engine/SharedFiles.h, bytesOnlyIn), by its folder, as measured.
using AddedOnDisk = std::map<std::string, std::uint64_t>;

class BackupTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    BackupTableModel(const BackupCatalogue& catalogue, QObject* parent);
    void setColumnTitles(const QStringList& titles);
    void reloadData();
    // The cells of row changed, the rows did not (a removal under way began).
    void rowChanged(int row);
    // The cells of every row changed (a disk came or went).
    void rowsChanged();
    QString columnIdentifier(int column) const;
    // The text of the cell in the column columnIdentifier of row; null outside the table. The column
    // "added" is empty until added holds the backup's measurement, and says so while it is deleted.
    static QString cellText(const BackupCatalogue& catalogue, const QString& columnIdentifier, int row,
                            const AddedOnDisk* added = nullptr);
    // The measurements of what the backups add on the disk, which the column "added" shows.
    void setAddedOnDisk(AddedOnDisk added);
    // The row's tooltip: the backup's full date and its folder; null outside the table.
    static QString toolTipText(const BackupCatalogue& catalogue, int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const BackupCatalogue& m_catalogue;
    QStringList m_identifiers{QStringLiteral("date"), QStringLiteral("size"), QStringLiteral("added")};
    QStringList m_titles;
    AddedOnDisk m_added;
};

} // namespace stashwell
