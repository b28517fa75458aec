#pragma once
// The application's icon in the desktop's system tray, where the desktop offers one. Closing the main
// window leaves the application running, so the icon is the way back to it: activating the icon, or
// its first menu item, shows the main window. Its menu also offers a backup and quitting, sent to the
// application's delegate and enabled as the delegate's validateMenuItem decides.

#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

class QAction;
class QMenu;

namespace stashwell {

class AppDelegate;

class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(AppDelegate* delegate, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Whether the desktop offers a system tray at all.
    static bool isAvailable();
    // Puts the icon into the tray.
    void show();

    QSystemTrayIcon* systemTrayIcon() const { return m_trayIcon; }
    QMenu* menu() const { return m_menu.get(); }
    QAction* showMainWindowItem() const { return m_showMainWindowItem; }
    QAction* backUpNowItem() const { return m_backUpNowItem; }
    QAction* quitItem() const { return m_quitItem; }

private:
    void validateMenuItems();
    void iconActivated(QSystemTrayIcon::ActivationReason reason);

    AppDelegate* m_delegate;
    // The tray icon does not own its context menu.
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QAction* m_showMainWindowItem = nullptr;
    QAction* m_backUpNowItem = nullptr;
    QAction* m_quitItem = nullptr;
};

} // namespace stashwell
