#pragma once
// The backup table's model: two columns identified "date" and "size", one row per entry of the
// catalogue it reads.

#include <QAbstractTableModel>
#include <QStringList>

class BackupCatalogue;

class BackupTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    BackupTableModel(const BackupCatalogue& catalogue, QObject* parent);
    void setColumnTitles(const QStringList& titles);
    void reloadData();
    QString columnIdentifier(int column) const;
    // The text of the cell in the column columnIdentifier of row; null outside the table.
    static QString cellText(const BackupCatalogue& catalogue, const QString& columnIdentifier, int row);
    // The row's tooltip: the backup's full date and its folder; null outside the table.
    static QString toolTipText(const BackupCatalogue& catalogue, int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const BackupCatalogue& m_catalogue;
    QStringList m_identifiers{QStringLiteral("date"), QStringLiteral("size")};
    QStringList m_titles;
};
