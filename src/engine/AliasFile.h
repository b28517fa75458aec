#pragma once
// The alias-file test: a regular file (never a link or a folder) whose first 16 bytes are the
// signature of a macOS alias file. Such files are never counted, copied or restored.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

namespace stashwell {

constexpr std::size_t kAliasSignatureSize = 16;

// Whether an entry of this lstat could be one: a regular file of at least kAliasSignatureSize bytes.
bool mayBeAliasFile(const struct stat& st);
// Whether the first kAliasSignatureSize bytes at head are the signature.
bool isAliasSignature(const char* head);

bool isAliasFile(const std::filesystem::path& path);
// The same test for the entry name inside the open folder dirFd, without following a final link.
bool isAliasFileAt(int dirFd, const char* name);
// For walks that have just stat'ed the entry (st, taken without following a link): only a regular
// file of at least 16 bytes is opened. tryNoAtime carries the O_NOATIME fallback across one walk.
bool isAliasFileAt(int dirFd, const char* name, const struct stat& st, bool& tryNoAtime);
// The same, telling apart a file that could not be opened or read (nullopt), which counts as no
// alias file although nothing is known of its bytes.
std::optional<bool> readAliasSignatureAt(int dirFd, const char* name, const struct stat& st,
                                         bool& tryNoAtime);
// For a file the caller holds open (fd, at any offset) and has just fstat'ed (st).
bool hasAliasSignature(int fd, const struct stat& st);

// Removes every alias file below root (never following a link), for a folder taken in as a backup
// that no copy of ours made: a backup holds none, which the restore's walks rely on. Returns how
// many it removed; stops doing work once stop reads true.
std::int64_t removeAliasFilesBelow(const std::filesystem::path& root, const std::atomic<bool>& stop);

} // namespace stashwell
