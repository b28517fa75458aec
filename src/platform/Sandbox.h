#pragma once
// The application sandbox on Linux is Flatpak. Inside it, the home folder is only reachable through
// a folder the user granted, remembered across launches as a bookmark: opaque bytes that record the
// folder's path with its device and inode, so that a folder that is gone or replaced no longer resolves.

#include <QByteArray>
#include <filesystem>
#include <optional>
#include <system_error>

namespace stashwell {

namespace Sandbox {

// True when the process runs inside a Flatpak sandbox.
bool runsInFlatpak();

QByteArray makeBookmark(const std::filesystem::path& folder, std::error_code* error);
// The folder the bookmark names, or nothing (with *error set) when it is gone or is another folder now.
std::optional<std::filesystem::path> resolveBookmark(const QByteArray& bookmark, std::error_code* error);

// Starting and releasing access do nothing outside a document portal.
bool startAccessingSecurityScopedResource(const std::filesystem::path& folder);
void stopAccessingSecurityScopedResource(const std::filesystem::path& folder);

} // namespace Sandbox

} // namespace stashwell
