#pragma once
// What the main window asks of the application that owns it: the home folder, which the owner
// finds at start-up and the window may be granted later by the user.

#include "common/BackupEntry.h"

#include <filesystem>
#include <optional>

namespace stashwell {

class MainWindowOwner {
public:
    virtual ~MainWindowOwner() = default;
    virtual const std::optional<std::filesystem::path>& homeDirectory() const = 0;
    virtual void setHomeDirectory(std::optional<std::filesystem::path> folder) = 0;
    // Whether one of the owner's windows shows the backup (its information window).
    virtual bool showsBackup(const BackupEntryRef&) const { return false; }
};

} // namespace stashwell
