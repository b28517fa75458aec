#pragma once
// The modal choosers: one folder (no files, no folder creation), or one file to look at, opened in a
// given folder. A seam so that tests can answer them.

#include <QString>
#include <filesystem>
#include <optional>

namespace stashwell {

class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // The chosen folder, or nothing when the user cancelled.
    virtual std::optional<std::filesystem::path> chooseFolder(const QString& title) = 0;
    // The chosen existing file (the chooser starts in folder), or nothing when the user cancelled.
    virtual std::optional<std::filesystem::path> chooseFile(const QString& title,
                                                            const std::filesystem::path& folder) = 0;
};

class FileDialogFolderChooser : public FolderChooser {
public:
    std::optional<std::filesystem::path> chooseFolder(const QString& title) override;
    std::optional<std::filesystem::path> chooseFile(const QString& title,
                                                    const std::filesystem::path& folder) override;
};

} // namespace stashwell
