#include "app/MainMenu.h"

#include "app/AppDelegate.h"
#include "common/Formatting.h"
#include "common/Localizer.h"
#include "common/WindowLoading.h"
#include "inspector/InspectorWindowController.h"
#include "operations/OperationProgressWindow.h"
#include "quitapps/QuitAppsRequestWindowController.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <functional>

namespace stashwell {

MainMenu::MainMenu(AppDelegate* delegate, QMainWindow* window)
    : m_delegate(delegate), m_window(window), m_menuBar(window->menuBar()) {
    // The application menu is titled "Apple" so that it is translated under the application's name.
    m_applicationMenu = addMenu(QStringLiteral("Apple"));
    addCommandItem(m_applicationMenu, QStringLiteral("About Stashwell"), Command::ShowAbout, {},
                   &AppDelegate::showAboutWindow);
    addCommandItem(m_applicationMenu, QStringLiteral("Stashwell Home Page"), Command::OpenHomePage, {},
                   &AppDelegate::openStashwellHomePage);
    m_applicationMenu->addSeparator();
    QAction* preferencesItem = m_applicationMenu->addAction(QStringLiteral("Preferences…"));
    preferencesItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    preferencesItem->setShortcutContext(Qt::ApplicationShortcut);
    connect(preferencesItem, &QAction::triggered, m_delegate, &AppDelegate::showPreferences);
    m_applicationMenu->addSeparator();
    m_quitItem = addCommandItem(m_applicationMenu, QStringLiteral("Quit Stashwell"), Command::None,
                                QKeySequence(Qt::CTRL | Qt::Key_Q), &AppDelegate::requestQuit);

    m_fileMenu = addMenu(QStringLiteral("File"));
    addCommandItem(m_fileMenu, QStringLiteral("Back Up Now"), Command::CreateBackup,
                   QKeySequence(Qt::CTRL | Qt::Key_B), &AppDelegate::createBackup);
    addCommandItem(m_fileMenu, QStringLiteral("Restore"), Command::RestoreBackup,
                   QKeySequence(Qt::CTRL | Qt::Key_R), &AppDelegate::restoreBackup);
    addCommandItem(m_fileMenu, QStringLiteral("Show Info"), Command::ShowBackupInfo,
                   QKeySequence(Qt::CTRL | Qt::Key_I), &AppDelegate::showBackupInfo);
    addCommandItem(m_fileMenu, QStringLiteral("Show in Finder"), Command::ShowInFinder,
                   QKeySequence(Qt::CTRL | Qt::Key_O), &AppDelegate::showInFileManager);
    QAction* deleteItem = addCommandItem(m_fileMenu, QStringLiteral("Delete"), Command::DeleteBackup,
                                         QKeySequence(Qt::Key_Delete), &AppDelegate::deleteBackup);
    // The backup table takes the Delete key itself; the item only shows it, so that one key press
    // never reaches two handlers.
    deleteItem->setShortcutContext(Qt::WidgetShortcut);
    m_fileMenu->addSeparator();
    addCommandItem(m_fileMenu, QStringLiteral("Compare"), Command::CompareBackups, {},
                   &AppDelegate::compareBackups);
    addCommandItem(m_fileMenu, QStringLiteral("Versions…"), Command::ShowVersions, {},
                   &AppDelegate::chooseFileForVersions);
    addCommandItem(m_fileMenu, QStringLiteral("Deleted Files…"), Command::ShowDeletedFiles, {},
                   &AppDelegate::showDeletedFiles);
    m_fileMenu->addSeparator();
    m_closeWindowItem = m_fileMenu->addAction(QStringLiteral("Close Window"));
    m_closeWindowItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    m_closeWindowItem->setShortcutContext(Qt::ApplicationShortcut);
    connect(m_closeWindowItem, &QAction::triggered, this, [] {
        if (QWidget* active = QApplication::activeWindow())
            active->close();
    });

    m_windowMenu = addMenu(QStringLiteral("Window"));
    m_minimizeItem = m_windowMenu->addAction(QStringLiteral("Minimize"));
    m_minimizeItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    m_minimizeItem->setShortcutContext(Qt::ApplicationShortcut);
    connect(m_minimizeItem, &QAction::triggered, this, [] {
        if (QWidget* active = QApplication::activeWindow())
            active->showMinimized();
    });
    // The list of windows follows this separator.
    m_windowMenu->addSeparator();
    connect(m_windowMenu, &QMenu::aboutToShow, this, &MainMenu::updateWindowsMenu);
    m_windowMenu->setToolTipsVisible(true);

    m_helpMenu = addMenu(QStringLiteral("Help"));
    addCommandItem(m_helpMenu, QStringLiteral("Stashwell Home Page"), Command::OpenHomePage, {},
                   &AppDelegate::openStashwellHomePage);

    // Key presses are watched for the moment before a key equivalent is matched, and window
    // shows and hides for the Window menu's list.
    qApp->installEventFilter(this);
    // The list is filled on the next turn of the event loop, after start-up has translated the menu,
    // so that the window titles are never taken for menu keys.
    scheduleWindowsMenuUpdate();
}

MainMenu::~MainMenu() {
    qApp->removeEventFilter(this);
}

QMenu* MainMenu::addMenu(const QString& title) {
    QMenu* menu = m_menuBar->addMenu(title);
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateItemsOf(menu); });
    return menu;
}

QAction* MainMenu::addCommandItem(QMenu* menu, const QString& title, Command command,
                                  const QKeySequence& shortcut, void (AppDelegate::*handler)()) {
    QAction* item = menu->addAction(title);
    setCommand(item, command);
    if (!shortcut.isEmpty()) {
        item->setShortcut(shortcut);
        // The menu bar lives in the main window, but its key equivalents serve every window.
        item->setShortcutContext(Qt::ApplicationShortcut);
    }
    connect(item, &QAction::triggered, this, [this, item, send = std::mem_fn(handler)] {
        // The enabled state may be older than the state of the application; the delegate decides now.
        if (!m_delegate->validateMenuItem(item))
            return;
        send(m_delegate);
    });
    m_commandItems.append(item);
    return item;
}

QAction* MainMenu::itemForCommand(Command command) const {
    for (QAction* item : m_commandItems) {
        if (commandOf(item) == command)
            return item;
    }
    return nullptr;
}

void MainMenu::validateMenuItems() {
    for (QAction* item : m_commandItems)
        item->setEnabled(m_delegate->validateMenuItem(item));
}

void MainMenu::validateItemsOf(const QMenu* menu) {
    for (QAction* item : menu->actions()) {
        if (m_commandItems.contains(item))
            item->setEnabled(m_delegate->validateMenuItem(item));
    }
}

bool MainMenu::isListedWindow(const QWidget* widget) const {
    return widget->isWindow() &&
           (widget == m_window || qobject_cast<const InspectorWindowController*>(widget));
}

void MainMenu::shareKeysWith(QWidget* window) {
    // A key is matched only for an item on a visible window, and the menu bar's window may be
    // closed; so every other window of the application carries the items too. Closing the progress
    // window would cancel the operation, which a key meant for another window must not do.
    const bool progress = qobject_cast<OperationProgressWindow*>(window) != nullptr;
    for (const QMenu* menu : {m_applicationMenu, m_fileMenu, m_windowMenu, m_helpMenu}) {
        for (QAction* item : menu->actions()) {
            if (item->shortcut().isEmpty() || item->shortcutContext() != Qt::ApplicationShortcut)
                continue;
            if (!(progress && item == m_closeWindowItem))
                window->addAction(item);
        }
    }
}

void MainMenu::scheduleWindowsMenuUpdate() {
    if (m_windowsMenuUpdatePending)
        return;
    m_windowsMenuUpdatePending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_windowsMenuUpdatePending)
            updateWindowsMenu();
    });
}

void MainMenu::updateWindowsMenu() {
    m_windowsMenuUpdatePending = false;
    qDeleteAll(m_windowItems);
    m_windowItems.clear();

    auto addWindowItem = [this](QWidget* window, const QString& title) {
        QAction* item = m_windowMenu->addAction(title);
        item->setCheckable(true);
        item->setChecked(window == QApplication::activeWindow());
        connect(item, &QAction::triggered, this, [target = QPointer<QWidget>(window)] {
            if (target)
                bringWindowToFront(target);
        });
        m_windowItems.append(item);
    };
    // The main window is always listed: choosing it is a way back to it once it has been closed.
    addWindowItem(m_window, L("menuItemTitleMainWindow"));
    for (InspectorWindowController* inspector : m_delegate->inspectorControllers()) {
        if (!inspector->isVisible())
            continue;
        connect(inspector, &InspectorWindowController::windowsMenuTitleChanged, this,
                &MainMenu::scheduleWindowsMenuUpdate, Qt::UniqueConnection);
        const QString title = inspector->windowsMenuTitle();
        addWindowItem(inspector, title.isEmpty() ? inspector->windowTitle() : title);
        // The tooltip adds the long date and the backup folder to the title.
        if (inspector->backupInfo())
            m_windowItems.last()->setToolTip(backupDetailText(*inspector->backupInfo()));
    }
}

bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Sent before the key is matched against the shortcuts: a disabled item would let the key
        // pass by, an enabled one acts, so every item is brought up to date first.
        validateMenuItems();
        break;
    case QEvent::Show:
        if (watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && (qobject_cast<InspectorWindowController*>(widget) ||
                                       qobject_cast<QuitAppsRequestWindowController*>(widget) ||
                                       qobject_cast<OperationProgressWindow*>(widget)))
                shareKeysWith(widget);
        }
        [[fallthrough]];
    case QEvent::Hide:
        if (watched->isWidgetType() && isListedWindow(static_cast<QWidget*>(watched)))
            scheduleWindowsMenuUpdate();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace stashwell
