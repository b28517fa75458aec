#pragma once
// Small fixture trees for the tests: files with given bytes, links, alias files and odd names,
// built with plain POSIX calls so that what the tests check is what is on disk; and a way to ask
// outside programs (diff, find, stat) about a tree, so that results are not judged by the code
// under test.

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include "support/Servers.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace stashwell {

namespace fixture {

namespace fs = std::filesystem;

// A fresh folder for one test, removed afterwards through the engine's own removal: Qt's removes
// by full paths decoded as text, which neither a non-UTF-8 name nor a path beyond PATH_MAX survives.
class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;
    const fs::path& path() const { return m_path; }

private:
    QTemporaryDir m_dir;
    fs::path m_path;
};

// The 16-byte signature that marks an alias file.
std::string aliasSignature();

void writeFile(const fs::path& path, const std::string& bytes, unsigned mode = 0644);
// size bytes of reproducible pseudo-random content.
void writeRandomFile(const fs::path& path, std::size_t size, std::uint32_t seed);
void makeDir(const fs::path& path);
void makeSymlink(const std::string& target, const fs::path& link);
void makeAliasFile(const fs::path& path);
void makeFifo(const fs::path& path);
std::string readFile(const fs::path& path);
// Sets the modification time of path (not following a link) to seconds + nanoseconds.
void setMtime(const fs::path& path, std::int64_t seconds, long nanoseconds);
// The lstat of path, zeroed where there is nothing.
struct stat lstatOf(const fs::path& path);
// st_mtim of path, not following a link, as seconds * 1e9 + nanoseconds.
std::int64_t mtimeNs(const fs::path& path);
bool entryExists(const fs::path& path); // lstat: a dangling link exists

// A name that is not valid UTF-8.
std::string nonUtf8Name();
// Names a file system must take byte for byte: not UTF-8, with a newline, with a backslash, and one
// of 255 bytes (the longest a name may be).
std::vector<std::string> oddNames();

// Builds under root an iCloud-like tree with every kind of entry the engine must handle:
// com~apple~CloudDocs with nested folders, an empty folder, hidden files and a hidden folder,
// ".DS_Store" files and a ".DS_Store" folder, an alias file, links to a file and to a folder,
// a non-ASCII name and a non-UTF-8 name (see TempTree.cpp for every entry and its size).
void buildStandardTree(const fs::path& root);
// What a measurement or a backup scan counts (the ".DS_Store" folder is entered and its two files
// count) ...
constexpr int kStandardTreeFiles = 12;
constexpr std::uint64_t kStandardTreeBytes = 72;
// ... and what a tree copy copies (the ".DS_Store" folder is skipped with its contents).
constexpr int kStandardTreeCopiedFiles = 10;
constexpr std::uint64_t kStandardTreeCopiedBytes = 67;
// Paths below root that the copy leaves out, relative to root.
std::vector<std::string> standardTreeExcluded();

// A chain of `levels` nested folders with names of `nameLength` bytes below root, made with
// mkdirat so that it may be deeper than PATH_MAX; a file "bottom.txt" with bytes at its end.
// Returns the chain's components.
std::vector<std::string> makeDeepChain(const fs::path& root, int levels, int nameLength,
                                       const std::string& bytes);
// Reads root/components.../name through openat, for paths longer than PATH_MAX; throws when absent.
std::string readFileAlong(const fs::path& root, const std::vector<std::string>& components,
                          const std::string& name);
// The entries of folder (not "." and "..") in listing order, which is the order the copy takes them in.
std::vector<std::string> listingOrder(const fs::path& folder);
// How many descriptors this process has open.
int openDescriptorCount();

// A small tmpfs mounted for one test at mountPoint (made if missing) with the given mount options
// ("size=1m", "nr_inodes=20"), unmounted when it goes. Mounting takes the superuser, or a user
// namespace; where it is refused, mounted() is false and error() says why.
class SmallVolume {
public:
    SmallVolume(const fs::path& mountPoint, const std::string& options);
    ~SmallVolume();
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;
    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }
    const fs::path& path() const { return m_path; }
    std::uint64_t freeBytes() const;
    // Takes the volume's free space with a hidden filler file until at most leaveBytes are left.
    void fill(std::uint64_t leaveBytes);
    // Gives the filler's space back.
    void unfill();

private:
    fs::path m_path;
    fs::path m_filler;
    bool m_mounted = false;
    std::string m_error;
};

// A small volume of another kind, fileSystem ("ramfs", or "ext2" and the like on a loop device, or
// "exfat-fuse", "ntfs-3g", "sshfs"): for a disk file system an image of sizeMiB is made in a folder
// of its own with mkfs.TYPE and mkfsArguments and mounted with mount -o loop and mountOptions;
// exfat-fuse and ntfs-3g are an exFAT or NTFS image on a loop device of its own, mounted by their
// FUSE daemons (mount.exfat-fuse, ntfs-3g, with -o mountOptions); sshfs needs no image: it starts an
// sshd of its own on a free port of the loopback address, with its own host key and a key of the
// test's own (in a folder beside the mount point), and mounts a folder beside the mount point
// through it; ramfs, which needs no image, is mounted directly. Unmounted, and its image, loop
// device and sshd let go, when it goes. Where the superuser, the tool or the kernel's support is
// missing, mounted() is false and error() says why.
class OtherVolume {
public:
    OtherVolume(const fs::path& mountPoint, const std::string& fileSystem,
                const QStringList& mkfsArguments = {}, int sizeMiB = 16,
                const std::string& mountOptions = {});
    ~OtherVolume();
    OtherVolume(const OtherVolume&) = delete;
    OtherVolume& operator=(const OtherVolume&) = delete;
    bool mounted() const { return m_mounted; }
    const std::string& error() const { return m_error; }
    const fs::path& path() const { return m_path; }
    // Where the item at path (below the mount point) lies as the server keeps it: for sshfs, in the
    // folder it mounts, whose link counts and inodes are the files' own; else path itself.
    fs::path storedAt(const fs::path& path) const;

    // How a disk goes away while it is written, as the kernel shows it to a program that has it
    // open. What is written so far is synced first, so that what a stopped backup left is there
    // when the disk comes back.
    enum class Unplug {
        // ext4 unmounted lazily (as the desktop does with a disk pulled out while in use) and shut
        // down, as the kernel does to an ext4 whose device went: every access then fails with EIO.
        IoErrors,
        // ext4 mounted with errors=remount-ro, unmounted lazily, then an error forced
        // (/sys/fs/ext4/DEV/trigger_fs_error): the volume turns read-only, writes fail with EROFS.
        ReadOnlyAfterError,
        // the FUSE daemon of exfat-fuse killed: every access fails with ENOTCONN.
        DaemonKilled,
    };
    // False, with error() saying why, where it cannot be done here.
    bool unplug(Unplug how);
    // The same disk mounted again at its place, once what the kernel kept of the old mount is gone.
    bool plugBackIn();
    // Ejects the disk as a user does while nothing is written: unmounted, its mount point left as
    // an empty folder of the volume beneath.
    bool unmount();

private:
    bool mountImage();
    void mountThroughSsh();

    fs::path m_path;
    fs::path m_image;
    std::string m_fileSystem;
    std::string m_mountOptions;
    std::string m_device; // the loop device of a FUSE daemon's image
    std::unique_ptr<Server> m_sshd;
    bool m_mounted = false;
    std::string m_error;
};

// Another thread that, until it goes, moves each of folders aside (to a hidden name beside it),
// puts a link to target in its place, and once all are swapped puts them back, over and over.
class FolderLinkSwapper {
public:
    FolderLinkSwapper(std::vector<fs::path> folders, fs::path target);
    ~FolderLinkSwapper();
    FolderLinkSwapper(const FolderLinkSwapper&) = delete;
    FolderLinkSwapper& operator=(const FolderLinkSwapper&) = delete;
    int swaps() const { return m_swaps; } // how many links it has put in place so far

private:
    void loop();

    std::vector<fs::path> m_folders;
    fs::path m_target;
    std::atomic<bool> m_done{false};
    std::atomic<int> m_swaps{0};
    std::thread m_thread;
};

struct ProcessResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
// Runs program with arguments, waiting up to a minute. Arguments are text, so only paths that are
// valid UTF-8 (the temporary roots) are passed; the programs find odd names themselves.
ProcessResult run(const QString& program, const QStringList& arguments);
QString arg(const fs::path& path);

// A figure of /proc/PID/status in KiB (field "VmRSS", "VmHWM"), of this process when pid is 0; -1
// when it cannot be read.
qint64 memoryKiB(const char* field, qint64 pid = 0);

// In a forked child: drops root for the user nobody (its group, no others); false when that failed.
bool becomeNobody();

// Runs work in a forked child of this test, as the user nobody when asked, and answers what work
// returned; nothing when the child could not become nobody, failed to hand it back or died (killed
// by a signal of its own, say).
std::optional<QByteArray> outputOfChild(bool asNobody, const std::function<std::string()>& work);

// What `du -s -B1` reports for each of folders, in that order: the bytes of the blocks below it that
// no folder before it holds (du counts an item of several names once, where it meets it first).
std::vector<std::uint64_t> duBytes(const std::vector<fs::path>& folders);

// `find root -printf` lines "relative-path type mode mtime-with-nanoseconds" (the link target too),
// sorted; paths listed in excluded (relative to root) and everything below them are left out.
std::vector<QByteArray> findListing(const fs::path& root, const std::vector<std::string>& excluded = {});

} // namespace fixture

} // namespace stashwell
