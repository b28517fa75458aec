#include "mainwindow/CustomTableView.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>

namespace stashwell {

CustomTableView::CustomTableView(QWidget* parent) : QTableView(parent) {}

int CustomTableView::selectedRow() const {
    if (!selectionModel())
        return -1;
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.size() == 1 ? rows.first().row() : -1;
}

QList<int> CustomTableView::selectedRows() const {
    QList<int> rows;
    if (selectionModel())
        for (const QModelIndex& index : selectionModel()->selectedRows())
            rows << index.row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CustomTableView::selectCurrentRow(int row) {
    if (!model() || !selectionModel() || row < 0 || row >= model()->rowCount())
        return;
    const QModelIndex index = model()->index(row, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
}

// The view makes a row current without selecting it when it gains the focus; a row that only
// looks current would leave the keys and the buttons without a backup. With Ctrl or Shift held the
// user is choosing several rows (Ctrl and a click toggles one), which is left to the view, unless
// nothing at all would be selected.
void CustomTableView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    if (!current.isValid() || !selectionModel() ||
        selectionModel()->isRowSelected(current.row(), QModelIndex()))
        return;
    const bool choosingSeveral =
        QGuiApplication::keyboardModifiers() & (Qt::ControlModifier | Qt::ShiftModifier);
    if (!choosingSeveral || !selectionModel()->hasSelection())
        selectionModel()->select(current, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QItemSelectionModel::SelectionFlags CustomTableView::selectionCommand(const QModelIndex& index,
                                                                      const QEvent* event) const {
    // A row the program selects (no event: a new backup, a command's row) stands alone, whatever
    // keys happen to be held; only the user's own clicks and keys add rows with Ctrl and Shift.
    if (!event)
        return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    return QTableView::selectionCommand(index, event);
}

QMenu* CustomTableView::menuForEvent(const QPoint& pos) {
    const QModelIndex index = indexAt(pos);
    return menuForRow(index.isValid() ? index.row() : -1);
}

QMenu* CustomTableView::menuForRow(int row) {
    // A click on one of several selected rows keeps them, for a command on them all.
    if (row >= 0 && selectionModel() && !selectionModel()->isRowSelected(row, QModelIndex()))
        selectRow(row);
    if (m_menuDelegate)
        return m_menuDelegate->contextualMenuForTableView(this, row);
    return nullptr;
}

void CustomTableView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = nullptr;
    QPoint where = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // The menu key asks about the row the user is on, wherever the pointer is.
        const int row = selectedRow() >= 0 ? selectedRow() : currentIndex().row();
        menu = menuForRow(row);
        if (menu) {
            const QModelIndex index = model()->index(row, 0);
            scrollTo(index);
            where = viewport()->mapToGlobal(visualRect(index).center());
        }
    } else {
        // A click reaches the view through its viewport, so its position is already the viewport's.
        menu = menuForEvent(event->pos());
    }
    if (!menu) {
        QTableView::contextMenuEvent(event);
        return;
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(where);
}

void CustomTableView::mousePressEvent(QMouseEvent* event) {
    // The view would clear the selection on a press beside the rows; a right-click there only asks
    // for a menu, which it does not get, and leaves the selection as it was.
    if (event->button() == Qt::RightButton && !indexAt(event->position().toPoint()).isValid()) {
        event->accept();
        return;
    }
    QTableView::mousePressEvent(event);
}

void CustomTableView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) &&
        event->modifiers() == Qt::NoModifier && selectedRow() >= 0) {
        emit deleteKeyPressed();
        return;
    }
    QTableView::keyPressEvent(event);
}

} // namespace stashwell
