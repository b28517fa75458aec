#pragma once
// The copy of one entry of a tree: a regular file or a symbolic link, never anything else. The
// destination is always created anew and never overwritten. A file copy keeps the permission bits
// and the access and modification times to the nanosecond; the times are set after the last write,
// so a copy that stops part-way never carries the source's date, and a copy that fails removes what
// it had written, so that nothing at the destination claims to be complete when it is not. A link
// is copied as a link, with its own times. Fifos, sockets and devices are not copied.

#include <filesystem>
#include <system_error>

// Copies srcName inside the open folder srcDirFd to dstName inside dstDirFd (either folder may be
// AT_FDCWD, a name may then be a path). Returns 0, or the errno value of the step that failed
// (EEXIST when something is already at the destination, EOPNOTSUPP for a special file).
int copyEntryAt(int srcDirFd, const char* srcName, int dstDirFd, const char* dstName);

std::error_code copyEntry(const std::filesystem::path& source, const std::filesystem::path& destination);
