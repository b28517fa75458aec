#pragma once
// The application's delegate: the first code that runs and the last. It creates and shows the main
// window, finds the home folder (with the user's grant inside the sandbox), derives the iCloud
// documents folder, decides whether the application may quit, answers the application-level
// commands and keeps one backup information window per catalogue entry.

#include "app/SingleInstance.h"
#include "common/BackupEntry.h"
#include "common/Environment.h"
#include "mainwindow/MainWindowOwner.h"
#include "platform/AlertPresenter.h"

#include <QList>
#include <QObject>
#include <filesystem>
#include <memory>
#include <optional>

class QAction;

namespace stashwell {

class FileVersionsWindow;
class InspectorWindowController;
class MainMenu;
class MainWindowController;
class PreferencesWindowController;
class TrayIcon;

class AppDelegate : public QObject, public MainWindowOwner {
    Q_OBJECT
public:
    explicit AppDelegate(const Environment& environment, QObject* parent = nullptr);
    ~AppDelegate() override;

    void finishLaunching();
    bool isSandboxed() const;
    // Decides whether the application may quit; calls terminate when it may (at once, or after the
    // running operation has stopped). Answers whether it ended at once (1) or not (0).
    int confirmQuit(std::function<void()> terminate);
    AlertButton runQuitConfirmationDlg();
    void aboutToQuit();
    bool reopen();
    // Quit as the user or the system asks: the decision above, then the end.
    void requestQuit();
    // Quit as if the quit confirmation had been answered Yes (a termination signal).
    void requestQuitWithoutAsking();

    // Commands.
    void createBackup();
    void restoreBackup();
    void showInFileManager();
    void showBackupInfo();
    void deleteBackup();
    // What changed between the two backups selected, or since the one selected.
    void compareBackups();
    // Every version of a file the user chooses under the iCloud folder.
    void chooseFileForVersions();
    // Every version of relativePath (plain names below the iCloud folder), in a window of its own;
    // null while the iCloud folder is not known.
    FileVersionsWindow* showVersionsOf(const std::string& relativePath);
    // The files backups hold that the iCloud folder no longer has.
    void showDeletedFiles();
    void openStashwellHomePage();
    // A command handed over by `stashwell --back-up` from a terminal: run as if its button had been
    // pressed; reply gets its exit code (ExitStatus) as soon as that is known, never later than an
    // alert that tells the user why, and hears meanwhile that it is still being carried out.
    void runHandedOverCommand(const HandOverMessage& message, const CommandReply& reply);
    void showAboutWindow();
    void showPreferences();
    bool validateMenuItem(const QAction* item) const;
    InspectorWindowController* inspectorForBackup(const BackupEntryRef& entry);

    MainWindowController* mainWindowController() const { return m_mainWindowController.get(); }
    MainMenu* mainMenu() const { return m_mainMenu.get(); }
    // The system-tray icon; nullptr where the desktop offers no tray.
    TrayIcon* trayIcon() const { return m_trayIcon.get(); }
    bool sandboxed() const { return m_sandboxed; }
    const std::optional<std::filesystem::path>& homeDirectory() const override { return m_homeDirectory; }
    void setHomeDirectory(std::optional<std::filesystem::path> folder) override {
        m_homeDirectory = std::move(folder);
    }
    const QList<InspectorWindowController*>& inspectorControllers() const { return m_inspectorControllers; }
    bool showsBackup(const BackupEntryRef& entry) const override;
    PreferencesWindowController* preferencesController() const { return m_preferencesController.get(); }

signals:
    void quitRequestedEnd();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void firstLaunchRequest();
    void homeFolderFromBookmark();
    void windowClosed(QWidget* window);
    void bringMainWindowForward();
    void finishQuit(const std::function<void()>& terminate);

    Environment m_env;
    bool m_sandboxed = false;
    std::unique_ptr<MainWindowController> m_mainWindowController;
    // Declared after the main window, whose menu bar it fills, so that it goes first.
    std::unique_ptr<MainMenu> m_mainMenu;
    std::unique_ptr<TrayIcon> m_trayIcon;
    QList<InspectorWindowController*> m_inspectorControllers;
    std::unique_ptr<PreferencesWindowController> m_preferencesController;
    std::optional<std::filesystem::path> m_homeDirectory;
    bool m_observingWindowClose = false;
    bool m_quitting = false;
};

} // namespace stashwell
