/*
 * Presents the backup catalogue to Qt's table view. It keeps no copy of the entries: data() reads
 * the catalogue on each request, and only the column titles and the measured sizes are stored
 * here. Whoever changes the catalogue must therefore tell the model, with reloadData when rows
 * come, go or move, and with rowChanged or rowsChanged when only their cells differ. cellText and
 * toolTipText are static, so the same texts can be had without a model.
 */
#include "mainwindow/BackupTableModel.h"

#include "catalogue/BackupCatalogue.h"
#include "common/Formatting.h"
#include "common/Localizer.h"

#include <QGuiApplication>
#include <QPalette>

namespace stashwell {

// Holds the catalogue by reference, so the catalogue must outlive the model.
BackupTableModel::BackupTableModel(const BackupCatalogue& catalogue, QObject* parent)
    : QAbstractTableModel(parent), m_catalogue(catalogue) {}

void BackupTableModel::setColumnTitles(const QStringList& titles) {
    m_titles = titles;
    // The last section is included in the range: three columns give 0 to 2.
    emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

// The pair encloses no change, as the rows live in the catalogue. It makes the views read
// everything again, and they lose their selection by it, so the caller has to set that anew.
void BackupTableModel::reloadData() {
    beginResetModel();
    endResetModel();
}

// Unlike a reset, this leaves the selection as it is.
void BackupTableModel::rowChanged(int row) {
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

// Needs at least one row: with none the last row would be -1 and the index invalid. volumesChanged
// checks for that before it calls.
void BackupTableModel::rowsChanged() {
    emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

QString BackupTableModel::columnIdentifier(int column) const {
    return m_identifiers.value(column);
}

void BackupTableModel::setAddedOnDisk(AddedOnDisk added) {
    m_added = std::move(added);
    // An empty table has no last row to name in the signal.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// Null and empty differ here: null means there is no such cell, empty means a cell with nothing to
// show yet. data() relies on this.
QString BackupTableModel::cellText(const BackupCatalogue& catalogue, const QString& columnIdentifier, int row,
                                   const AddedOnDisk* added) {
    if (row < 0 || row >= catalogue.size())
        return {};
    const BackupEntry& entry = *catalogue.at(row);
    if (columnIdentifier == QLatin1String("date"))
        return entry.pinned ? Localizer::localizedStringForKey(QStringLiteral("tableCellKeptDate"))
                                  .arg(shortDateTimeText(entry.backupDate))
                            : shortDateTimeText(entry.backupDate);
    if (columnIdentifier == QLatin1String("size"))
        return fileStyleByteCount(entry.backupSize);
    // The states come before the figure, and deletion before a missing disk, so a backup that is
    // both reads as being deleted.
    if (columnIdentifier == QLatin1String("added")) {
        if (catalogue.isBeingRemoved(catalogue.at(row)))
            return Localizer::localizedStringForKey(QStringLiteral("tableCellDeleting"));
        if (catalogue.isAway(catalogue.at(row)))
            return Localizer::localizedStringForKey(QStringLiteral("tableCellNotConnected"))
                .arg(entry.volumeName);
        // Empty until measured.
        const auto measured = added ? added->find(entry.backupFolder) : AddedOnDisk::const_iterator();
        // added is tested first because without a map measured is a default iterator, which must
        // not be compared with the map's end.
        return added && measured != added->end() ? fileStyleByteCount(measured->second) : QStringLiteral("");
    }
    return {};
}

QString BackupTableModel::toolTipText(const BackupCatalogue& catalogue, int row) {
    if (row < 0 || row >= catalogue.size())
        return {};
    return backupDetailText(*catalogue.at(row));
}

// A valid parent is a cell, and cells of a flat table have no children, so the count there is 0.
int BackupTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_catalogue.size());
}

int BackupTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_identifiers.size());
}

QVariant BackupTableModel::data(const QModelIndex& index, int role) const {
    // Handled before the roles that give text. A backup whose disk is there falls through to the
    // empty value below, which leaves the colour to the view.
    if (index.isValid() && role == Qt::ForegroundRole && index.row() < m_catalogue.size() &&
        m_catalogue.isAway(m_catalogue.at(index.row())))
        return QGuiApplication::palette().brush(QPalette::Disabled, QPalette::Text);
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    // The tooltip adds to the cell's date its long form and the backup's folder.
    const QString text = role == Qt::ToolTipRole
                             ? toolTipText(m_catalogue, index.row())
                             : cellText(m_catalogue, columnIdentifier(index.column()), index.row(), &m_added);
    // A null text becomes a value that is not set, while an empty one stays a string.
    return text.isNull() ? QVariant() : QVariant(text);
}

// Row headers and roles other than the text keep Qt's defaults. Before setColumnTitles has run,
// the titles are null strings.
QVariant BackupTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return m_titles.value(section);
}

} // namespace stashwell
