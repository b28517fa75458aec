#pragma once
// What the application takes from the outside world, passed in by construction: the settings
// store, the dialogs, the desktop, the running applications, the sandbox test, free space and the
// clock. main() builds the real ones (SystemEnvironment); tests build fakes.

#include "common/StageHold.h"

#include <QDateTime>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

namespace stashwell {

class AliasVerdicts;
class Settings;
class AlertPresenter;
class FolderChooser;
class Workspace;
class RunningApplications;

struct Environment {
    Settings* prefs = nullptr;
    AlertPresenter* alerts = nullptr;
    FolderChooser* folderChooser = nullptr;
    Workspace* workspace = nullptr;
    RunningApplications* runningApps = nullptr;
    std::function<bool()> isSandboxed;
    std::function<std::int64_t(const std::filesystem::path&, std::error_code*)> freeSpace;
    std::function<QDateTime()> now;
    std::function<std::filesystem::path()> realHomeDirectory;
    std::filesystem::path processHome; // the process's own home folder ($HOME)
    std::filesystem::path backupRoot;  // Application Support folder / bundle name
    // The iCloud folder's remembered alias-file answers, shared by the size and the operations (null:
    // every walk reads every file).
    std::shared_ptr<AliasVerdicts> aliasVerdicts;
    // Handed to the watcher of the iCloud folder (its walk hook): tests hold its first walk there.
    std::function<void(const std::string& folder, const std::atomic<bool>& stopping)> folderWalkHook;
    // Handed to every operation the window runs: tests hold it at a named moment there.
    StageHold stageHold;
};

// The XDG base directory rule, which Qt 6.4 does not apply: a relative XDG_DATA_HOME,
// XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_STATE_HOME or XDG_RUNTIME_DIR is ignored and the default
// used. Otherwise a backup made under a folder relative to where the program was started would be
// recorded by a relative path, which the next start cannot take. main() calls it first, before
// anything asks for a standard location and before any other thread runs.
void ignoreRelativeXdgFolders();

// Application Support folder / bundle name, as the standard locations report it.
std::filesystem::path standardBackupRoot();

// The iCloud documents folder under a home folder.
inline std::filesystem::path mobileDocumentsDirectoryIn(const std::filesystem::path& home) {
    return home / "Library" / "Mobile Documents";
}

} // namespace stashwell
