#pragma once
// The backup table: a right-click selects the row under the pointer and asks the table's delegate
// for that row's context menu (the menu key asks for the selected row's); the Delete key asks to
// remove the selected row. The current row is always selected, so that the keys and the buttons
// act on the row the user sees marked. Ctrl and Shift select more rows (to compare two backups);
// the commands that act on one backup then act on none.

#include <QTableView>

class QMenu;

namespace stashwell {

class CustomTableView;

class CustomTableViewDelegate {
public:
    virtual ~CustomTableViewDelegate() = default;
    // The menu to show for row (-1 when the click hit no row), or nullptr for none.
    virtual QMenu* contextualMenuForTableView(CustomTableView* table, int row) = 0;
};

class CustomTableView : public QTableView {
    Q_OBJECT
public:
    explicit CustomTableView(QWidget* parent = nullptr);
    void setMenuDelegate(CustomTableViewDelegate* delegate) { m_menuDelegate = delegate; }
    // The menu for a click at pos (viewport coordinates), selecting its row first; nullptr for none.
    QMenu* menuForEvent(const QPoint& pos);
    // The menu for row (-1 for none), selecting it first; nullptr for none.
    QMenu* menuForRow(int row);
    // The one row selected; -1 when none or several are.
    int selectedRow() const;
    // Every row selected, in table order.
    QList<int> selectedRows() const;
    // Makes row current and selects it alone (nothing for a row outside the table).
    void selectCurrentRow(int row);

signals:
    void deleteKeyPressed();

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    CustomTableViewDelegate* m_menuDelegate = nullptr;
};

} // namespace stashwell
