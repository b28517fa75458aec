#pragma once
// The small questions the operations ask of a path before they act on it. Links are followed here:
// these answer what a path leads to, never what an operation may remove.

#include <filesystem>

// Something exists at path.
bool pathExists(const std::filesystem::path& path);
// A folder exists at path.
bool isFolder(const std::filesystem::path& path);
// With links resolved, inner is outer or lies inside it; false when either cannot be resolved.
bool isSameOrInside(const std::filesystem::path& inner, const std::filesystem::path& outer);
