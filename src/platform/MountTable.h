#pragma once
// The kernel's table of this process's mounts (/proc/self/mountinfo), read into records: which file
// system is mounted where, from which source and of which type. A backup disk is told by the mount
// that holds its folder, so that a mount point left empty on the system disk is never taken for it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stashwell {

struct Mount {
    int id = 0;
    int parentId = 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;       // the folder of the file system that is mounted (not "/" for a bind mount)
    std::string mountPoint; // where it is mounted, as an absolute path
    std::string fileSystem; // "ext4", "fuse.sshfs", ...
    std::string source;     // "/dev/sdb1", "server:/share", "tmpfs", ...
};

class MountTable {
public:
    // The records of a mountinfo text; lines that are not well-formed are left out. The kernel
    // writes a space, a tab, a line break and a backslash in a path as "\040", "\011", "\012" and
    // "\134", which are undone.
    static std::vector<Mount> parse(std::string_view text);
    // The table as the kernel has it now; empty when it cannot be read.
    static std::vector<Mount> read();
    // The mount that a path (absolute, links resolved) lies on: the one with the longest mount point
    // that holds it, the latest mounted where several stand at one place (it hides the others).
    static std::optional<Mount> holding(const std::vector<Mount>& mounts, const std::string& path);
    // A field of mountinfo with its octal escapes undone.
    static std::string unescape(std::string_view field);
};

} // namespace stashwell
