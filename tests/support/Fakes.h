#pragma once
// Fakes for the seams of the environment, and a test environment that wires them with a real
// settings file and real folders under the test's own HOME and XDG folders.

#include "common/Environment.h"
#include "common/Settings.h"
#include "platform/AlertPresenter.h"
#include "platform/FolderChooser.h"
#include "platform/RunningApplications.h"
#include "platform/Workspace.h"

#include <QList>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace stashwell {

// Answers alerts from a queue (default: the first button) and records every alert shown.
class FakeAlertPresenter : public AlertPresenter {
public:
    AlertAnswer runModal(const AlertSpec& spec) override;
    void enqueue(long long code, bool suppressed = false) {
        m_answers.push_back({static_cast<AlertButton>(code), suppressed});
    }
    QList<AlertSpec> shown;
    std::function<void(const AlertSpec&)> onShow; // runs while the alert is "on screen"

private:
    std::deque<AlertAnswer> m_answers;
};

class FakeFolderChooser : public FolderChooser {
public:
    std::optional<std::filesystem::path> chooseFolder(const QString& title) override;
    // Answers with answer too, and remembers where it was opened.
    std::optional<std::filesystem::path> chooseFile(const QString& title,
                                                    const std::filesystem::path& folder) override;
    std::optional<std::filesystem::path> answer;
    std::filesystem::path lastFolder;
    int timesAsked = 0;
    QString lastTitle;
};

class FakeWorkspace : public Workspace {
public:
    void selectFile(const std::filesystem::path& path) override { revealed.push_back(path); }
    bool openURL(const QUrl& url) override {
        opened.append(url);
        return true;
    }
    std::vector<std::filesystem::path> revealed;
    QList<QUrl> opened;
};

class FakeRunningApplications : public RunningApplications {
public:
    std::vector<RunningApplication> runningApplications() override { return apps; }
    std::optional<RunningApplication> runningApplicationWithProcessIdentifier(std::int32_t pid) override;
    void activateApplication(const RunningApplication& app) override {
        activated.push_back(app.processIdentifier);
    }
    std::vector<RunningApplication> apps;
    std::vector<std::int32_t> activated;
};

// Holds the operations at one named moment (common/StageHold.h) while armed: the operation's
// thread waits there until release() or the operation's stop, so that a test sees that moment for
// certain. Copies of its hold share the gate.
class StageGate {
public:
    explicit StageGate(std::string stage);
    StageHold hold() const;
    void arm() { m_shared->armed = true; }
    bool reached() const { return m_shared->reached; }
    void release() { m_shared->armed = false; }

private:
    struct Shared {
        std::string stage;
        std::atomic<bool> armed{false};
        std::atomic<bool> reached{false};
    };
    std::shared_ptr<Shared> m_shared;
};

// Everything a controller needs, with real files under $HOME and the XDG folders of the test.
class TestEnvironment {
public:
    TestEnvironment();
    Environment env;
    std::unique_ptr<Settings> prefs;
    FakeAlertPresenter alerts;
    FakeFolderChooser chooser;
    FakeWorkspace workspace;
    FakeRunningApplications runningApps;
    bool sandboxed = false;
    std::optional<std::int64_t> freeSpace; // nothing: the real free space
    QDateTime fixedNow;                    // invalid: the real clock

    std::filesystem::path home() const { return env.processHome; }
    std::filesystem::path iCloudFolder() const { return env.processHome / "Library" / "Mobile Documents"; }
    QString settingsFile() const;
    // Makes the iCloud folder with its iCloud Drive container.
    void makeiCloudFolder() const;
    // Opens the settings file again, as a new launch would.
    void reopenPrefs();
    // Removes what a test left in the test's home, data and settings folders.
    static void removeTestData();
};

class AppDelegate;
// Starts the application on env as main() does: the delegate and its finished launch.
std::unique_ptr<AppDelegate> launchApplication(const Environment& env);

} // namespace stashwell
