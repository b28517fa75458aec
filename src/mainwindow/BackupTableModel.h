#pragma once
// The backup table's model: two columns identified "date" and "size", whose cells the main window
// controller answers as the table's data source.

#include <QAbstractTableModel>
#include <QStringList>

class MainWindowController;

class BackupTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit BackupTableModel(MainWindowController* controller);
    void setColumnTitles(const QStringList& titles);
    void reloadData();
    QString columnIdentifier(int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    MainWindowController* m_controller;
    QStringList m_identifiers{QStringLiteral("date"), QStringLiteral("size")};
    QStringList m_titles;
};
