// The application-level commands, their enabling, and the registry of backup information windows.

#include "app/AppDelegate.h"
#include "app/Formatting.h"
#include "app/Localizer.h"
#include "inspector/InspectorWindowController.h"
#include "preferences/PreferencesWindowController.h"
#include "mainwindow/MainWindowController.h"
#include "platform/Workspace.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QUrl>

void AppDelegate::bringMainWindowForward() {
    // A window already on screen keeps its place; a closed or a minimized one comes back.
    if (!m_mainWindowController->isVisible() || m_mainWindowController->isMinimized())
        m_mainWindowController->showWindow();
}

void AppDelegate::createBackup() {
    bringMainWindowForward();
    m_mainWindowController->backUpNow();
}

void AppDelegate::restoreBackup() {
    bringMainWindowForward();
    m_mainWindowController->restoreFromBackup();
}

void AppDelegate::showInFinder() { m_mainWindowController->showInFinder(); }
void AppDelegate::deleteBackup() { m_mainWindowController->deleteBackup(); }

void AppDelegate::openStashwellHomePage() { m_env.workspace->openURL(QUrl(QStringLiteral(STASHWELL_HOME_PAGE))); }

void AppDelegate::showAboutWindow() {
    QMessageBox::about(m_mainWindowController.get(), QStringLiteral("Stashwell"),
                       QStringLiteral("<h3>Stashwell %1</h3><p>%2</p><p><a href=\"%3\">%3</a></p>")
                           .arg(QStringLiteral(STASHWELL_VERSION),
                                Localizer::localizedStringForKey(QStringLiteral("aboutDescription")).toHtmlEscaped(),
                                QStringLiteral(STASHWELL_HOME_PAGE)));
}

void AppDelegate::showPreferences() {
    if (!m_preferencesController)
        m_preferencesController = std::make_unique<PreferencesWindowController>(
            m_env.prefs, BackupSchedule(QCoreApplication::applicationFilePath()));
    m_preferencesController->showWindow();
}

bool AppDelegate::showsBackup(const BackupEntryRef& entry) const {
    for (const InspectorWindowController* controller : m_inspectorControllers)
        if (controller->backupInfo() == entry)
            return true;
    return false;
}

bool AppDelegate::validateMenuItem(const QAction* item) const {
    const MainWindowController* main = m_mainWindowController.get();
    const bool running = main && (main->isiCloudBackingUp() || main->isiCloudBeingRestored());
    const bool validSelection = main && !main->backups().isEmpty() && main->selectedRow() != -1;
    switch (commandOf(item)) {
    case Command::CreateBackup:
        return !running;
    case Command::RestoreBackup:
        return validSelection && !running;
    case Command::ShowBackupInfo:
    case Command::ShowInFinder:
        return validSelection;
    case Command::DeleteBackup:
        return validSelection && !main->isiCloudBeingRestored();
    default:
        return true;
    }
}

void AppDelegate::showBackupInfo() {
    MainWindowController* main = m_mainWindowController.get();
    if (!main)
        return;
    const int row = main->selectedRow();
    if (row < 0 || row >= main->backups().size())
        return;
    const BackupEntryRef entry = main->backups().at(row);
    InspectorWindowController* inspector = inspectorForBackup(entry);
    inspector->showBackupInfo(entry);
    const QString title = Localizer::localizedStringForKey(QStringLiteral("menuItemTitleBackup"))
                              .arg(shortDateTimeText(entry->backupDate));
    inspector->setWindowsMenuTitle(title);
}

InspectorWindowController* AppDelegate::inspectorForBackup(const BackupEntryRef& entry) {
    for (InspectorWindowController* controller : m_inspectorControllers) {
        if (controller->backupInfo() == entry)
            return controller;
    }
    auto* controller = new InspectorWindowController(m_env, m_mainWindowController.get());
    m_inspectorControllers.append(controller);
    return controller;
}

void AppDelegate::windowClosed(QWidget* window) {
    auto* controller = qobject_cast<InspectorWindowController*>(window);
    if (!controller)
        return;
    for (qsizetype i = 0; i < m_inspectorControllers.size(); ++i) {
        if (m_inspectorControllers.at(i) == controller) {
            m_inspectorControllers.removeAt(i);
            controller->deleteLater();
            break;
        }
    }
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow())
            windowClosed(widget);
    }
    return QObject::eventFilter(watched, event);
}
