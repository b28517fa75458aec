/*
 * Supplies the test doubles behind an Environment and wires them together. Code under test calls
 * the fakes through the pointers and functions in env; the test sets their answers beforehand and
 * reads what they recorded afterwards. Settings and folders are real, placed by the HOME and XDG
 * variables of the test process, which must therefore be set before a TestEnvironment is made.
 */
#include "support/Fakes.h"

#include "app/AppDelegate.h"
#include "engine/Volume.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <chrono>
#include <thread>

namespace stashwell {

AlertAnswer FakeAlertPresenter::runModal(const AlertSpec& spec) {
    shown.append(spec);
    // Runs before an answer is taken, so the callback may still enqueue the answer to this very
    // alert.
    if (onShow)
        onShow(spec);
    if (m_answers.empty())
        return AlertAnswer{AlertButton::First, false};
    const AlertAnswer answer = m_answers.front();
    m_answers.pop_front();
    return answer;
}

std::optional<std::filesystem::path> FakeFolderChooser::chooseFolder(const QString& title) {
    ++timesAsked;
    lastTitle = title;
    return answer;
}

std::optional<std::filesystem::path> FakeFolderChooser::chooseFile(const QString& title,
                                                                   const std::filesystem::path& folder) {
    lastFolder = folder;
    // Counts in timesAsked and sets lastTitle as well, since it goes through chooseFolder.
    return chooseFolder(title);
}

std::optional<RunningApplication>
FakeRunningApplications::runningApplicationWithProcessIdentifier(std::int32_t pid) {
    for (const RunningApplication& app : apps)
        if (app.processIdentifier == pid)
            return app;
    return std::nullopt;
}

StageGate::StageGate(std::string stage) : m_shared(std::make_shared<Shared>()) {
    m_shared->stage = std::move(stage);
}

StageHold StageGate::hold() const {
    // Captures the shared state and not the gate itself, so a hold stays valid in an operation
    // that outlives the StageGate.
    return [shared = m_shared](const std::string& stage, const std::atomic<bool>& stop) {
        if (stage != shared->stage || !shared->armed)
            return;
        shared->reached = true;
        // Looks again every millisecond; a stop ends the wait even if the test never calls
        // release(). reached stays true afterwards, also when the gate is armed again.
        while (shared->armed && !stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
}

TestEnvironment::TestEnvironment() {
    prefs = std::make_unique<Settings>(settingsFile());
    env.prefs = prefs.get();
    env.alerts = &alerts;
    env.folderChooser = &chooser;
    env.workspace = &workspace;
    env.runningApps = &runningApps;
    // This and the functions below capture this: fields changed later take effect at once, but a
    // copy of env must not be used after the TestEnvironment is gone.
    env.isSandboxed = [this] { return sandboxed; };
    env.freeSpace = [this](const std::filesystem::path& path, std::error_code* error) -> std::int64_t {
        if (freeSpace) {
            if (error)
                error->clear();
            return *freeSpace;
        }
        return Volume::freeSpace(path, error);
    };
    env.now = [this] { return fixedNow.isValid() ? fixedNow : QDateTime::currentDateTime(); };
    env.processHome = std::filesystem::path(QFile::encodeName(QDir::homePath()).toStdString());
    env.realHomeDirectory = [this] { return env.processHome; };
    env.backupRoot = standardBackupRoot();
}

QString TestEnvironment::settingsFile() const {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Stashwell/Stashwell.conf");
}

void TestEnvironment::makeiCloudFolder() const {
    std::filesystem::create_directories(iCloudFolder() / "com~apple~CloudDocs");
}

void TestEnvironment::reopenPrefs() {
    prefs = std::make_unique<Settings>(settingsFile());
    // The old Settings is already destroyed here, so env needs the new pointer; copies of env made
    // earlier still hold the old one.
    env.prefs = prefs.get();
}

void TestEnvironment::removeTestData() {
    std::error_code ec;
    std::filesystem::remove_all(QFile::encodeName(QDir::homePath()).toStdString() + "/Library", ec);
    std::filesystem::remove_all(standardBackupRoot(), ec);
    QFile::remove(TestEnvironment().settingsFile());
}

std::unique_ptr<AppDelegate> launchApplication(const Environment& env) {
    auto delegate = std::make_unique<AppDelegate>(env);
    delegate->finishLaunching();
    return delegate;
}

} // namespace stashwell
