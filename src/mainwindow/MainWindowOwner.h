#pragma once
// What the main window asks of the application that owns it: the home folder, which the owner
// finds at start-up and the window may be granted later by the user.

#include <filesystem>
#include <optional>

class MainWindowOwner {
public:
    virtual ~MainWindowOwner() = default;
    virtual const std::optional<std::filesystem::path>& homeDirectory() const = 0;
    virtual void setHomeDirectory(std::optional<std::filesystem::path> folder) = 0;
};
