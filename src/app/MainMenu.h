#pragma once
// The main menu in the main window's menu bar: the application, File, Window and Help menus with the
// application-level commands, each sent to the application's delegate. The delegate's
// validateMenuItem decides whether an item is enabled; it is asked before a menu shows, before a key
// equivalent is matched, and once more when an item fires, so that a stale enabled state never lets
// a command through. The Window menu ends with the list of windows to bring to the front: the main
// window and every open backup information window under its own title. Items are built with their
// English titles, which are the keys under which start-up translates the menu. The items' keys work
// in every window of the application, also while the main window is closed.

#include "common/Command.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;
class QWidget;

namespace stashwell {

class AppDelegate;

class MainMenu : public QObject {
    Q_OBJECT
public:
    // Builds the menu in window's menu bar (created if the window has none).
    MainMenu(AppDelegate* delegate, QMainWindow* window);
    ~MainMenu() override;

    QMenuBar* menuBar() const { return m_menuBar; }
    QMenu* applicationMenu() const { return m_applicationMenu; }
    QMenu* fileMenu() const { return m_fileMenu; }
    QMenu* windowMenu() const { return m_windowMenu; }
    QMenu* helpMenu() const { return m_helpMenu; }

    // Every item whose command goes to the delegate, in menu order.
    const QList<QAction*>& commandItems() const { return m_commandItems; }
    // The first item that sends the command, or nullptr.
    QAction* itemForCommand(Command command) const;
    QAction* quitItem() const { return m_quitItem; }
    QAction* closeWindowItem() const { return m_closeWindowItem; }
    QAction* minimizeItem() const { return m_minimizeItem; }
    // The Window-menu items that name a window, in menu order.
    const QList<QAction*>& windowItems() const { return m_windowItems; }

    // Sets every command item's enabling from the delegate's validateMenuItem.
    void validateMenuItems();
    // Rebuilds the list of windows at the end of the Window menu.
    void updateWindowsMenu();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMenu* addMenu(const QString& title);
    QAction* addCommandItem(QMenu* menu, const QString& title, Command command, const QKeySequence& shortcut,
                            void (AppDelegate::*handler)());
    void validateItemsOf(const QMenu* menu);
    void scheduleWindowsMenuUpdate();
    bool isListedWindow(const QWidget* widget) const;
    void shareKeysWith(QWidget* window);

    AppDelegate* m_delegate;
    QMainWindow* m_window;
    QMenuBar* m_menuBar; // owned by the main window, which outlives the menu
    QMenu* m_applicationMenu = nullptr;
    QMenu* m_fileMenu = nullptr;
    QMenu* m_windowMenu = nullptr;
    QMenu* m_helpMenu = nullptr;
    QAction* m_quitItem = nullptr;
    QAction* m_closeWindowItem = nullptr;
    QAction* m_minimizeItem = nullptr;
    QList<QAction*> m_commandItems;
    QList<QAction*> m_windowItems;
    bool m_windowsMenuUpdatePending = false;
};

} // namespace stashwell
