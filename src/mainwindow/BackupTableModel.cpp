#include "mainwindow/BackupTableModel.h"

#include "mainwindow/MainWindowController.h"

BackupTableModel::BackupTableModel(MainWindowController* controller)
    : QAbstractTableModel(controller), m_controller(controller) {}

void BackupTableModel::setColumnTitles(const QStringList& titles) {
    m_titles = titles;
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

void BackupTableModel::reloadData() {
    beginResetModel();
    endResetModel();
}

QString BackupTableModel::columnIdentifier(int column) const { return m_identifiers.value(column); }

int BackupTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_controller->numberOfRowsInTableView();
}

int BackupTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_identifiers.size());
}

QVariant BackupTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    // The short date of a cell cannot tell two backups of one minute apart; the tooltip can.
    const QString text =
        role == Qt::ToolTipRole
            ? m_controller->tableViewToolTip(index.row())
            : m_controller->tableViewObjectValue(columnIdentifier(index.column()), index.row());
    return text.isNull() ? QVariant() : QVariant(text);
}

QVariant BackupTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return m_titles.value(section);
}
