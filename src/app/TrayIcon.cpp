#include "app/TrayIcon.h"

#include "app/AppDelegate.h"
#include "common/Command.h"
#include "common/Localizer.h"

#include <QAction>
#include <QIcon>
#include <QMenu>

namespace stashwell {

TrayIcon::TrayIcon(AppDelegate* delegate, QObject* parent)
    : QObject(parent), m_delegate(delegate), m_menu(std::make_unique<QMenu>()) {
    m_showMainWindowItem = m_menu->addAction(L("trayShowMainWindow"));
    connect(m_showMainWindowItem, &QAction::triggered, this, [this] { m_delegate->reopen(); });

    m_backUpNowItem = m_menu->addAction(L("btnTitleBackUpNow"));
    setCommand(m_backUpNowItem, Command::CreateBackup);
    connect(m_backUpNowItem, &QAction::triggered, this, [this] {
        // The menu may have been shown before the state changed; the delegate decides now.
        if (m_delegate->validateMenuItem(m_backUpNowItem))
            m_delegate->createBackup();
    });

    m_menu->addSeparator();
    m_quitItem = m_menu->addAction(L("trayQuit"));
    connect(m_quitItem, &QAction::triggered, this, [this] { m_delegate->requestQuit(); });
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayIcon::validateMenuItems);

    m_trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/icons/stashwell.svg")), this);
    m_trayIcon->setToolTip(QStringLiteral(STASHWELL_BUNDLE_NAME));
    m_trayIcon->setContextMenu(m_menu.get());
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &TrayIcon::iconActivated);
}

TrayIcon::~TrayIcon() {
    // The icon goes before the menu it shows.
    delete m_trayIcon;
}

bool TrayIcon::isAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::show() {
    m_trayIcon->show();
}

void TrayIcon::validateMenuItems() {
    for (QAction* item : m_menu->actions()) {
        if (!item->isSeparator())
            item->setEnabled(m_delegate->validateMenuItem(item));
    }
}

void TrayIcon::iconActivated(QSystemTrayIcon::ActivationReason reason) {
    // A right click opens the menu; every other way of activating the icon asks for the main window.
    if (reason == QSystemTrayIcon::Context)
        return;
    m_delegate->reopen();
}

} // namespace stashwell
