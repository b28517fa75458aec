#pragma once
// The Linux system calls the walks use that a kernel or a file system may lack or refuse, each
// behind one thin function with its fallback (or, where the fallback needs the caller's state, the
// test that calls for it), so that no walk carries its own copy of either. A function answers 0 or
// an errno value; one that answers a descriptor or a count answers -1 with errno set on failure.
// Opens retry on EINTR.

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace stashwell {

// openat with O_CLOEXEC and, while tryNoAtime holds, O_NOATIME; the kernel grants O_NOATIME only on
// files the caller owns, so the first EPERM retries without it and clears tryNoAtime for the rest
// of the walk that owns the flag.
int openNoAtime(int dirFd, const char* name, int flags, bool& tryNoAtime);
// The O_NOATIME flag while tryNoAtime holds, for an open made elsewhere (a probe ring's); its EPERM
// then calls for openNoAtime.
int noAtimeFlag(bool tryNoAtime);

// The path relative to rootFd opened with flags (O_CLOEXEC added), never leaving rootFd and never
// following a symbolic link on the way or at the end: openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS, or, on a kernel without openat2, one openat with O_NOFOLLOW per component
// ("." skipped, ".." refused with EXDEV). -1 with errno set when it cannot be opened.
int openBeneath(int rootFd, const std::string& path, int flags);
// That fallback on its own, so that a kernel with openat2 can check it against openat2.
int openBeneathByComponent(int rootFd, const std::string& path, int flags);

// Renames fromDir/from to toDir/to only where nothing is at to (EEXIST when something is):
// renameat2 with RENAME_NOREPLACE; on a file system without it a second name made with linkat and
// the first unlinked; where hard links are refused too (a folder, or a volume without them), a
// look whether to is free just before a plain rename.
int renameNoReplace(int fromDir, const char* from, int toDir, const char* to);

// Writes all size bytes of data to fd, again after EINTR and after a short write; 0 or an errno
// value (EIO when the file takes no more).
int writeAll(int fd, const char* data, std::size_t size);

// A new name toDir/to for fromDir/from (linkat without following a link).
int hardLink(int fromDir, const char* from, int toDir, const char* to);

// A new name toDir/to for what the descriptor fd holds, linked by the descriptor itself
// (AT_EMPTY_PATH). The kernel lets only a process allowed to search every folder do that; others
// get ENOENT or EPERM and link by name (hardLink) or through linkThroughProc.
int linkDescriptor(int fd, int toDir, const char* to);

// The same through the descriptor's name in /proc/self/fd, as an unprivileged process may.
int linkThroughProc(int fd, int toDir, const char* to);

// out made to share in's data (FICLONE), on a volume that shares extents between files.
int cloneFile(int in, int out);
// Whether cloneFile's error says the volumes cannot clone (rather than that this file failed).
bool cloneRefused(int error);

// Up to length bytes moved in the kernel from in's file offset to out's (copy_file_range): the
// count moved, 0 at the end of in, or -1 with errno set.
ssize_t kernelCopy(int in, int out, std::size_t length);
// Whether kernelCopy's error says the volumes or the kernel do not copy between these files, so that
// reads and writes must.
bool kernelCopyRefused(int error);

// The UUID of the file system that holds fd, as the kernel knows it from its superblock
// (FS_IOC_GETFSUUID, Linux 6.5 and later), in the usual lower-case hex form with dashes; empty
// where the kernel or the file system has none (tmpfs, FUSE, network shares, older kernels).
std::string fileSystemUuid(int fd);
// The label of the file system that holds fd (FS_IOC_GETFSLABEL: ext2/3/4, XFS, btrfs, F2FS);
// empty where it has none or the file system does not tell.
std::string fileSystemLabel(int fd);

// The trials of a volume's probe (engine/VolumeProbe.h), each a plain call that answers 0 or an
// errno value, so that what the volume refuses is told by its own answer.

// A new empty file dir/name, never over anything there (O_EXCL); the descriptor, or -1 with errno.
int createNewFile(int dir, const char* name);
// A new folder dir/name with the owner's bits only.
int makeFolder(int dir, const char* name);
// A new symbolic link dir/name pointing at target.
int makeSymbolicLink(const char* target, int dir, const char* name);
// Removes dir/name, a folder when folder holds.
int removeEntry(int dir, const char* name, bool folder);
// Whether fd may be positioned at offset (lseek): the kernel refuses an offset beyond the largest
// file its volume takes, and moves nothing on the disk to answer. The position goes back to 0.
bool offsetAllowed(int fd, off_t offset);
// The longest name pathconf says the volume of fd takes (NAME_MAX); -1 where it has no answer.
long longestNameOf(int fd);
// An extended attribute of the user namespace set on fd.
int setUserAttribute(int fd, const char* name, const char* value);

} // namespace stashwell
