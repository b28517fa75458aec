#pragma once
// Writing out what a copy left in the page cache, so that a backup is recorded only once it is on
// the disk.

#include <filesystem>

// Flushes the whole file system that holds path (syncfs on it); false when it could not be opened
// or the flush reported an error.
bool flushVolumeOf(const std::filesystem::path& path);
