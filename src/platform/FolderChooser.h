#pragma once
// The modal folder chooser: one folder, no files, no folder creation. A seam so that tests can answer it.

#include <QString>
#include <filesystem>
#include <optional>

namespace stashwell {

class FolderChooser {
public:
    virtual ~FolderChooser() = default;
    // The chosen folder, or nothing when the user cancelled.
    virtual std::optional<std::filesystem::path> chooseFolder(const QString& title) = 0;
};

class FileDialogFolderChooser : public FolderChooser {
public:
    std::optional<std::filesystem::path> chooseFolder(const QString& title) override;
};

} // namespace stashwell
