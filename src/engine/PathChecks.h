#pragma once
// The small questions the operations ask of a path before they act on it. Links are followed here:
// these answer what a path leads to, never what an operation may remove.

#include <filesystem>
#include <optional>
#include <string>

namespace stashwell {

// Something exists at path.
bool pathExists(const std::filesystem::path& path);
// A folder exists at path.
bool isFolder(const std::filesystem::path& path);
// With links resolved, inner is outer or lies inside it; false when either cannot be resolved.
bool isSameOrInside(const std::filesystem::path& inner, const std::filesystem::path& outer);
// With links resolved, a and b are one folder or one lies inside the other. Judged by real paths
// and also by the device and inode of every folder on the way up from each, so that a bind mount
// of one inside the other is seen too. A path that does not exist yet is judged by the nearest
// folder on its way that does, where it would be made. False when either cannot be resolved.
bool foldersOverlap(const std::filesystem::path& a, const std::filesystem::path& b);

// A path from outside (a command line, a file chooser) as plain names relative to root: a relative
// path as it is, an absolute one only where it lies below root (as given, or with root's links
// resolved). Empty and "." components go; nothing when a component is "..", when the path contains
// a NUL byte, when it names root itself, or when an absolute path lies elsewhere. The result is only
// a spelling: it is opened below root without following links.
std::optional<std::string> relativePathInside(const std::string& path, const std::filesystem::path& root);

} // namespace stashwell
