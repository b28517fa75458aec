#pragma once
// The alias-file test: a regular file (never a link or a folder) whose first 16 bytes are the
// signature of a macOS alias file. Such files are never counted, copied or restored.

#include <filesystem>

bool isAliasFile(const std::filesystem::path& path);
// The same test for the entry name inside the open folder dirFd, without following a final link.
bool isAliasFileAt(int dirFd, const char* name);
