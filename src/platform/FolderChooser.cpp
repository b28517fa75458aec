/*
 * Runs modal Qt dialogs on the stack and turns the answer into a path. Each method blocks in
 * exec() until the user answers, and both a cancel and an empty selection come back as nullopt.
 */
#include "platform/FolderChooser.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>

namespace stashwell {

std::optional<std::filesystem::path> FileDialogFolderChooser::chooseFolder(const QString& title) {
    QFileDialog dialog(nullptr, title, QDir::homePath());
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setFileMode(QFileDialog::Directory);
    // ReadOnly keeps the dialog from offering to create folders.
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly);
    // exec() spins a nested event loop, so timers and other events of this thread are still
    // handled before it returns.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // encodeName gives the bytes of the name in the encoding Qt uses for files.
    return std::filesystem::path(QFile::encodeName(dialog.selectedFiles().first()).toStdString());
}

std::optional<std::filesystem::path>
FileDialogFolderChooser::chooseFile(const QString& title, const std::filesystem::path& folder) {
    QFileDialog dialog(nullptr, title, QFile::decodeName(QByteArray::fromStdString(folder.string())));
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOptions(QFileDialog::ReadOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return std::filesystem::path(QFile::encodeName(dialog.selectedFiles().first()).toStdString());
}

} // namespace stashwell
