#pragma once
// The set-up the window tests share: a fresh test environment for every test function, the
// application launched on it as main() launches it, and everything removed again afterwards.
// A test that needs more declares its own init() or cleanup() slot and calls these from it (after
// its own steps for a cleanup whose order matters: a second reset of the delegate does nothing).

#include "app/AppDelegate.h"
#include "mainwindow/MainWindowController.h"
#include "support/Fakes.h"

#include <QObject>
#include <filesystem>
#include <memory>

namespace stashwell {

class WindowTest : public QObject {
    Q_OBJECT
protected slots:
    void init();
    void cleanup();

protected:
    // Launches the application and waits until its main window is shown.
    void start();
    // Waits until the window's removals of backups (Delete) have ended.
    void waitForRemovals();
    // Whether the event loop turns: a timer of the main thread fires again and again meanwhile.
    static bool eventLoopTurns();
    MainWindowController* main() const { return m_delegate->mainWindowController(); }
    // The iCloud Drive container of the test's iCloud folder.
    std::filesystem::path docs() const { return m_t->iCloudFolder() / "com~apple~CloudDocs"; }

    std::unique_ptr<TestEnvironment> m_t;
    std::unique_ptr<AppDelegate> m_delegate;
};

} // namespace stashwell
