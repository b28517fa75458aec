/*
 * Drives the application from launch to quit around one main window controller. Launching creates
 * and shows that window first, settles which home folder it works on, and then adds the event
 * filter, menu, tray icon and any alerts, which all come after the window exists. Both quit
 * requests end in the same final step, which releases what launching acquired before the
 * application is told to quit. A running backup, restore or removal is stopped through the window
 * controller, which receives the rest of the quit as a callback.
 */
#include "app/AppDelegate.h"

#include "app/MainMenu.h"
#include "app/TrayIcon.h"
#include "common/Localizer.h"
#include "common/Settings.h"
#include "inspector/InspectorWindowController.h"
#include "mainwindow/MainWindowController.h"
#include "platform/AlertPresenter.h"
#include "platform/FolderChooser.h"
#include "platform/Sandbox.h"
#include "preferences/OverdueBackup.h"
#include "preferences/PreferencesWindowController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMenuBar>
#include <QTimer>

namespace stashwell {

AppDelegate::AppDelegate(const Environment& environment, QObject* parent)
    : QObject(parent), m_env(environment) {}

AppDelegate::~AppDelegate() {
    if (m_observingWindowClose)
        qApp->removeEventFilter(this);
    qDeleteAll(m_inspectorControllers);
}

bool AppDelegate::isSandboxed() const {
    // An environment without a sandbox test counts as not sandboxed.
    return m_env.isSandboxed && m_env.isSandboxed();
}

void AppDelegate::finishLaunching() {
    m_mainWindowController = std::make_unique<MainWindowController>(this, m_env);
    connect(m_mainWindowController.get(), &MainWindowController::backupInfoRequested, this,
            &AppDelegate::showBackupInfo);
    m_mainWindowController->showWindow();
    m_sandboxed = isSandboxed();
    if (!m_sandboxed) {
        m_homeDirectory = m_env.processHome;
        // Loading the window has already watched and begun measuring this folder; a second walk of
        // a big tree at every launch would only repeat the first.
        if (m_mainWindowController->mobileDocumentsDirectory() !=
            mobileDocumentsDirectoryIn(*m_homeDirectory))
            m_mainWindowController->adoptHomeFolder(*m_homeDirectory);
    } else {
        if (m_env.prefs->isFirstLaunch())
            firstLaunchRequest();
        else
            homeFolderFromBookmark();
        // Empty when the folder was declined, was not the real home or its bookmark did not
        // resolve; the window then keeps the folder it loaded with. Access is started before the
        // window adopts the folder, and aboutToQuit() ends it.
        if (m_homeDirectory) {
            Sandbox::startAccessingSecurityScopedResource(*m_homeDirectory);
            m_mainWindowController->adoptHomeFolder(*m_homeDirectory);
        }
    }
    // Every window's close reaches the delegate, so the registry can drop closed information windows.
    qApp->installEventFilter(this);
    m_observingWindowClose = true;
    m_mainMenu = std::make_unique<MainMenu>(this, m_mainWindowController.get());
    if (TrayIcon::isAvailable()) {
        m_trayIcon = std::make_unique<TrayIcon>(this);
        m_trayIcon->show();
    }
    if (QMenuBar* menu = m_mainWindowController->menuBar())
        Localizer::localizeMenu(menu, QStringLiteral("MainMenu"), QStringLiteral("MainMenu"));

    const QString damagedCopy = m_mainWindowController->catalogue().damagedCopyPath();
    if (!damagedCopy.isEmpty()) {
        AlertSpec spec;
        spec.messageText = L("alertSettingsCorruptMessage");
        spec.informativeText = L("alertSettingsCorruptInformativeText").arg(damagedCopy);
        spec.buttons = {Localizer::okButtonTitle()};
        m_env.alerts->runModal(spec);
    }
    tellIfBackupsOverdue(*m_env.prefs, m_mainWindowController->backups(), m_env.now());
}

void AppDelegate::firstLaunchRequest() {
    // Cleared before the panel opens, so declining also uses up the first launch: the next start
    // goes to homeFolderFromBookmark() and does not ask again.
    m_env.prefs->setFirstLaunch(false);
    const auto chosen = m_env.folderChooser->chooseFolder(L("openPanelTitle"));
    if (!chosen)
        return;
    m_homeDirectory = *chosen;
    // The paths are compared as text, so only the exact spelling of the real home is accepted; a
    // folder inside it, such as Documents, is dropped and no bookmark is stored.
    if (chosen->string() != m_env.realHomeDirectory().string()) {
        m_homeDirectory.reset();
        return;
    }
    std::error_code error;
    // If making the bookmark fails, the chosen folder still serves this session, but nothing new
    // is stored for the next launch.
    const QByteArray bookmark = Sandbox::makeBookmark(*chosen, &error);
    if (!error)
        m_env.prefs->setHomeDirBookmarkData(bookmark);
}

void AppDelegate::homeFolderFromBookmark() {
    m_homeDirectory.reset();
    const auto stored = m_env.prefs->homeDirBookmarkData();
    if (!stored)
        return;
    std::error_code error;
    m_homeDirectory = Sandbox::resolveBookmark(*stored, &error);
    if (error)
        m_homeDirectory.reset();
}

AlertButton AppDelegate::runQuitConfirmationDlg() {
    AlertSpec spec;
    spec.buttons = {Localizer::yesButtonTitle(), Localizer::noButtonTitle()};
    // confirmQuit() asks only while a backup or a restore runs, so not backing up means restoring
    // here.
    const bool backingUp = m_mainWindowController->isiCloudBackingUp();
    spec.messageText = L(backingUp ? "alertiCloudIsBeingBackedUpMsg" : "alertiCloudIsBeingRestoredMsg");
    spec.informativeText = L(backingUp ? "alertiCloudIsBeingBackedUpInfo" : "alertiCloudIsBeingRestoredInfo");
    return m_env.alerts->runModal(spec).button;
}

// Returns 1 when terminate has already been called, and 0 when the user declined or terminate was
// handed to stopOperationForQuit().
int AppDelegate::confirmQuit(std::function<void()> terminate) {
    MainWindowController* main = m_mainWindowController.get();
    if (!main || (!main->isiCloudBackingUp() && !main->isiCloudBeingRestored())) {
        // A backup being deleted is no reason to ask; the quit waits for it a moment only.
        if (main && main->isRemovingBackups()) {
            main->stopOperationForQuit(std::move(terminate));
            return 0;
        }
        terminate();
        return 1;
    }
    if (runQuitConfirmationDlg() != AlertButton::First) // Yes
        return 0;
    main->stopOperationForQuit(std::move(terminate));
    return 0;
}

void AppDelegate::finishQuit(const std::function<void()>& terminate) {
    aboutToQuit();
    terminate();
}

void AppDelegate::requestQuit() {
    if (m_quitting)
        return;
    // The flag is set inside the callback, so answering No leaves it false and a later request can
    // ask again.
    confirmQuit([this] {
        m_quitting = true;
        finishQuit([] { QCoreApplication::quit(); });
    });
}

void AppDelegate::requestQuitWithoutAsking() {
    if (m_quitting)
        return;
    // Set before the operation is stopped, since nothing can decline this quit; further requests
    // return at once.
    m_quitting = true;
    auto end = [this] { finishQuit([] { QCoreApplication::quit(); }); };
    if (m_mainWindowController)
        m_mainWindowController->stopOperationForQuit(end);
    else
        end();
}

void AppDelegate::aboutToQuit() {
    if (m_observingWindowClose) {
        qApp->removeEventFilter(this);
        // Cleared so that the destructor does not remove the filter a second time.
        m_observingWindowClose = false;
    }
    if (m_homeDirectory)
        Sandbox::stopAccessingSecurityScopedResource(*m_homeDirectory);
}

bool AppDelegate::reopen() {
    if (!m_mainWindowController)
        return false;
    // Read before showWindow(), which would otherwise hide whether the window had been visible.
    const bool wasVisible = m_mainWindowController->isVisible();
    m_mainWindowController->showWindow();
    return wasVisible;
}

} // namespace stashwell
