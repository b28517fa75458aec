#pragma once
// Removal of a file or a whole folder tree that never follows a symbolic link: a link is removed
// itself, never what it points to, so that deleting a backup or pruning the iCloud folder cannot
// reach outside the tree it was given. Works relative to open folders, so any depth is removed.

#include <filesystem>

// Removes whatever is at path (a file, a link, or a folder with everything in it). Returns true
// when nothing is left there, also when nothing was there to begin with. A folder the caller owns
// but may not write or enter is given the needed permission first, since it goes anyway.
bool removeTree(const std::filesystem::path& path);

// The same for the entry name inside the open folder dirFd.
bool removeTreeAt(int dirFd, const char* name);
