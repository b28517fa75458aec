#include "mainwindow/CustomTableView.h"

#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>

CustomTableView::CustomTableView(QWidget* parent) : QTableView(parent) {}

int CustomTableView::selectedRow() const {
    if (!selectionModel())
        return -1;
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

QMenu* CustomTableView::menuForEvent(const QPoint& pos) {
    const QModelIndex index = indexAt(pos);
    const int row = index.isValid() ? index.row() : -1;
    if (row >= 0 && selectedRow() != row)
        selectRow(row);
    if (m_menuDelegate)
        return m_menuDelegate->contextualMenuForTableView(this, row);
    return nullptr;
}

void CustomTableView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = menuForEvent(viewport()->mapFrom(this, event->pos()));
    if (!menu) {
        QTableView::contextMenuEvent(event);
        return;
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void CustomTableView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) &&
        event->modifiers() == Qt::NoModifier && selectedRow() >= 0) {
        emit deleteKeyPressed();
        return;
    }
    QTableView::keyPressEvent(event);
}
