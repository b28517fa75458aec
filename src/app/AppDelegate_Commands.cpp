// The application-level commands, their enabling, and the registry of backup information windows.

#include "app/AppDelegate.h"
#include "common/Formatting.h"
#include "common/Localizer.h"
#include "engine/ItemRestore.h"
#include "engine/PathChecks.h"
#include "inspector/BackupBrowserWindowController.h"
#include "inspector/InspectorWindowController.h"
#include "mainwindow/MainWindowController.h"
#include "operations/ExitStatus.h"
#include "platform/Workspace.h"
#include "preferences/PreferencesWindowController.h"
#include "quitapps/QuitAppsRequestWindowController.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace stashwell {

// Carries out the application's commands by passing them to the main window, decides which menu
// items are enabled, and keeps one inspector window for each backup entry that has one open. A
// command from another process arrives in runHandedOverCommand as one line of text and is answered
// through a callback, at once when it is refused or is a deletion, later when it starts an
// operation. Inspectors enter m_inspectorControllers through showBackupInfo and leave it when
// eventFilter sees their window close, so the list must not be changed elsewhere without the same
// care.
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

namespace {
// One command handed over from a terminal, until it has its answer: the exit code goes back the
// moment it is known, for a refusal before the window's alert says why, so that the command never
// waits for a dialog to be closed; until then the command hears every few seconds that its request
// is still being carried out (the operation runs, or waits for applications to quit).
class HandedOverCommand : public QObject {
public:
    HandedOverCommand(MainWindowController* main, CommandReply reply, QObject* parent)
        : QObject(parent), m_main(main), m_reply(std::move(reply)) {
        connect(main, &MainWindowController::exitStatusDecided, this, &HandedOverCommand::answer);
        connect(main, &MainWindowController::operationEndedWith, this,
                [this](const OperationResult& outcome) { answer(exitStatusFor(outcome)); });
    }

    bool isAnswered() const { return m_answered; }

    void answer(ExitStatus status) {
        if (m_answered)
            return;
        m_answered = true;
        disconnect(m_main, nullptr, this, nullptr);
        if (QuitAppsRequestWindowController* quitApps = m_main->quitAppsController())
            disconnect(quitApps, nullptr, this, nullptr);
        m_deadline.stop();
        m_heartbeat.stop();
        m_main->forgetRestoreConfirmation();
        m_reply.done(code(status));
        deleteLater();
    }

    // Follows the request made, of kind: its operation's end is its answer (operationEndedWith); while
    // it waits for applications that use iCloud, for waitSeconds at most (then it is abandoned, 5).
    void follow(OperationKind kind, int waitSeconds) {
        if (QuitAppsRequestWindowController* quitApps = m_main->quitAppsController()) {
            connect(quitApps, &QuitAppsRequestWindowController::requestAbandoned, this,
                    [this, kind](OperationKind abandoned) {
                        if (abandoned == kind)
                            answer(ExitStatus::ApplicationsRunning);
                    });
            m_deadline.setSingleShot(true);
            connect(&m_deadline, &QTimer::timeout, quitApps, [quitApps] {
                if (quitApps->isWaiting())
                    quitApps->close();
            });
            m_deadline.start(waitSeconds * 1000);
        }
        beatUntilAnswered();
    }

    // For a request that answer() alone ends (a removal, which can take long): no operation's end
    // is its answer, and the command hears every few seconds that it goes on.
    void followOwnEnd() {
        disconnect(m_main, nullptr, this, nullptr);
        beatUntilAnswered();
    }

private:
    void beatUntilAnswered() {
        m_heartbeat.setInterval(SingleInstance::kStillRunningIntervalMs);
        connect(&m_heartbeat, &QTimer::timeout, this, [this] { m_reply.stillRunning(); });
        m_heartbeat.start();
    }

    MainWindowController* m_main;
    CommandReply m_reply;
    QTimer m_deadline;  // the end of the wait for applications to quit
    QTimer m_heartbeat; // the command hears that its request goes on
    bool m_answered = false;
};
} // namespace

void AppDelegate::runHandedOverCommand(const HandOverMessage& message, const CommandReply& reply) {
    MainWindowController* main = m_mainWindowController.get();
    const bool restore = message.command == HandOverMessage::Command::Restore;
    const bool remove = message.command == HandOverMessage::Command::Delete;
    const bool pin = message.command == HandOverMessage::Command::Pin;
    const bool unpin = message.command == HandOverMessage::Command::Unpin;
    const int waitSeconds = message.waitSeconds;
    const bool noLink = message.noLink;
    int row = -1;
    if (restore || remove || pin || unpin) {
        // Only a folder of the catalogue, by its exact path: a hand-over names nothing else.
        row = main->rowOfBackupFolder(std::filesystem::path(message.folder));
        if (row < 0) {
            reply.done(code(ExitStatus::BackupNotFound));
            return;
        }
    }
    // A mark needs no operation: it is set whatever runs.
    if (pin || unpin) {
        reply.done(code(main->setBackupKept(row, pin) ? ExitStatus::Done : ExitStatus::NotWritten));
        return;
    }
    if (main->isiCloudBeingRestored() || (!remove && main->isiCloudBackingUp())) {
        reply.done(code(ExitStatus::Busy));
        return;
    }
    const QPointer<HandedOverCommand> handed = new HandedOverCommand(main, reply, this);
    if (remove) {
        // The command line was the user's confirmation; a backup that runs meanwhile is no obstacle,
        // and its end is not this command's answer.
        handed->followOwnEnd();
        main->removeBackupAt(row, [handed](int error) {
            if (handed)
                handed->answer(error == 0        ? ExitStatus::Done
                               : error == ENODEV ? ExitStatus::BackupDiskNotConnected
                                                 : ExitStatus::Failed);
        });
        return;
    }
    if (restore && !message.items.empty()) {
        // The line comes from a process of the user's, but its paths are checked as any from outside.
        std::vector<std::filesystem::path> items;
        for (const std::string& given : message.items) {
            std::filesystem::path item;
            if (given.empty() || given[0] == '/' || itemPathBelow(given, {}, item) != ItemPathProblem::None) {
                handed->answer(ExitStatus::Usage);
                return;
            }
            items.push_back(item);
        }
        bringMainWindowForward();
        main->restoreItemsConfirmed(std::filesystem::path(message.folder), items);
    } else if (restore) {
        bringMainWindowForward();
        main->restoreConfirmed(row);
    } else {
        main->setNextBackupShares(!noLink);
        if (!message.folder.empty())
            main->setNextBackupFolder(std::filesystem::path(message.folder));
        createBackup();
        main->setNextBackupShares(true); // for this backup only, whether it started or not
        main->setNextBackupFolder(std::nullopt);
    }
    if (!handed || handed->isAnswered())
        return;
    const bool requested = restore ? main->isiCloudBeingRestored() : main->isiCloudBackingUp();
    if (!requested && !main->isOperationRunning()) {
        // Refused at its checks without a word of why (the window said it).
        const auto& folder = main->mobileDocumentsDirectory();
        const bool present = folder && isFolder(*folder) && isFolder(*folder / "com~apple~CloudDocs");
        handed->answer(present ? ExitStatus::Failed : ExitStatus::ICloudFolderMissing);
        return;
    }
    handed->follow(restore ? OperationKind::Restore : OperationKind::Backup, waitSeconds);
}

void AppDelegate::showInFileManager() {
    m_mainWindowController->showInFileManager();
}
void AppDelegate::deleteBackup() {
    m_mainWindowController->deleteBackup();
}

void AppDelegate::openStashwellHomePage() {
    m_env.workspace->openURL(QUrl(QStringLiteral(STASHWELL_HOME_PAGE)));
}

void AppDelegate::showAboutWindow() {
    QMessageBox::about(
        m_mainWindowController.get(), QStringLiteral("Stashwell"),
        QStringLiteral("<h3>Stashwell %1</h3><p>%2</p><p><a href=\"%3\">%3</a></p>")
            .arg(QStringLiteral(STASHWELL_VERSION),
                 Localizer::localizedStringForKey(QStringLiteral("aboutDescription")).toHtmlEscaped(),
                 QStringLiteral(STASHWELL_HOME_PAGE)));
}

void AppDelegate::showPreferences() {
    if (!m_preferencesController) {
        m_preferencesController = std::make_unique<PreferencesWindowController>(
            m_env.prefs, BackupSchedule(QCoreApplication::applicationFilePath()),
            m_mainWindowController.get());
        m_preferencesController->setFolderChooser(m_env.folderChooser);
        m_preferencesController->setICloudFolder(mobileDocumentsDirectoryIn(m_env.processHome));
        m_preferencesController->setBackupRoot(m_env.backupRoot);
    }
    m_preferencesController->showWindow();
}

bool AppDelegate::showsBackup(const BackupEntryRef& entry) const {
    // Compares shared pointers, so two entries with equal contents still count as different
    // backups.
    for (const InspectorWindowController* controller : m_inspectorControllers)
        if (controller->backupInfo() == entry)
            return true;
    return false;
}

bool AppDelegate::validateMenuItem(const QAction* item) const {
    const MainWindowController* main = m_mainWindowController.get();
    const bool running = main && (main->isiCloudBackingUp() || main->isiCloudBeingRestored());
    // A backup whose disk is away is listed, and nothing more.
    const bool validSelection =
        main && !main->backups().isEmpty() && main->selectedRow() != -1 && !main->isSelectedBackupAway();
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
    if (row < 0 || row >= main->backups().size() || main->refuseIfAway(row))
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
    // Its browser's restores run in the main window, which waits for applications and confirms.
    connect(controller, &InspectorWindowController::browserOpened, this,
            [this](BackupBrowserWindowController* browser) {
                connect(browser, &BackupBrowserWindowController::restoreItemsRequested, this,
                        [this](const BackupEntryRef& entry, const std::vector<std::filesystem::path>& items,
                               const std::filesystem::path& elsewhere) {
                            m_mainWindowController->restoreItems(entry->backupFolder, items, elsewhere);
                        });
            });
    return controller;
}

void AppDelegate::windowClosed(QWidget* window) {
    auto* controller = qobject_cast<InspectorWindowController*>(window);
    if (!controller)
        return;
    for (qsizetype i = 0; i < m_inspectorControllers.size(); ++i) {
        if (m_inspectorControllers.at(i) == controller) {
            m_inspectorControllers.removeAt(i);
            // Deferred because the close event is still being delivered to this window.
            controller->deleteLater();
            break;
        }
    }
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // Child widgets can get close events too; only top-level windows count.
        if (widget->isWindow())
            windowClosed(widget);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace stashwell
