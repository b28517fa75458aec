#pragma once
// Removal of a file or a whole folder tree that never follows a symbolic link: a link is removed
// itself, never what it points to, so that deleting a backup or pruning the iCloud folder cannot
// reach outside the tree it was given. Works relative to open folders, so any depth is removed.

#include <filesystem>
#include <functional>
#include <string_view>

namespace stashwell {

// Removes whatever is at path (a file, a link, or a folder with everything in it). Returns true
// when nothing is left there, also when nothing was there to begin with. A folder the caller owns
// but may not write or enter is given the needed permission first, since it goes anyway.
bool removeTree(const std::filesystem::path& path);

// Asked before each folder is entered and after every few hundred files of one folder: false stops
// the removal where it is, leaving the rest in place (the removal then answers false, errno
// ECANCELED), so that a removal of a big tree never keeps a quit waiting.
using RemovalGoOn = std::function<bool()>;

// The same for the entry name inside the open folder dirFd. When something is left, errno tells the
// first reason met.
bool removeTreeAt(int dirFd, const char* name, const RemovalGoOn& goOn = {});

// Whether name is one plain entry name of a folder: not empty, not "." or "..", without "/" or NUL.
bool isPlainEntryName(std::string_view name);
// removeTreeAt for a name given whole, a NUL in it included: refuses (false, errno EINVAL) any name
// that is not one plain entry name, so that nothing but an entry of dirFd itself is ever removed.
bool removeEntryAt(int dirFd, std::string_view name, const RemovalGoOn& goOn = {});

} // namespace stashwell
