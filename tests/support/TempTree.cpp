/*
 * Makes and inspects what the tests work on: files and trees with known bytes and times, real
 * mounted volumes, and child processes. File helpers that go through check() throw when a system
 * call fails, so a broken fixture ends the test; the volume classes instead keep an error text and
 * stay unmounted, which lets a test skip where mounting is not possible. An OtherVolume is made
 * once, may be unplugged and mounted again from the same image, and is taken down by its
 * destructor. Programs such as mkfs, losetup and sshfs are started through run().
 */
#include "support/TempTree.h"

#include "engine/RemoveTree.h"

#include <QFile>
#include <QProcess>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <random>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace stashwell {

namespace fixture {

// m_path is read from m_dir, so m_dir must be declared before it. The automatic removal is turned
// off because the destructor removes the tree with removeTree.
TempRoot::TempRoot() : m_path(QFile::encodeName(m_dir.path()).toStdString()) {
    m_dir.setAutoRemove(false);
}

TempRoot::~TempRoot() {
    removeTree(m_path);
}

std::string aliasSignature() {
    // The length is given because the text holds NUL bytes: without it the string would end after
    // "book". Four groups of 4 bytes make 16.
    return std::string("book\0\0\0\0mark\0\0\0\0", 16);
}

static void check(bool ok, const std::string& what) {
    if (!ok)
        throw std::runtime_error("fixture: " + what);
}

// The mode given to open() is cut by the umask and ignored for a file that exists already; the
// fchmod after the write sets it exactly. A symlink at path is refused, not written through.
void writeFile(const fs::path& path, const std::string& bytes, unsigned mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
    check(fd >= 0, "open " + path.string());
    check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
          "write " + path.string());
    ::fchmod(fd, mode);
    ::close(fd);
}

void writeRandomFile(const fs::path& path, std::size_t size, std::uint32_t seed) {
    // The C++ standard fixes the sequence of mt19937, so one seed and size give the same bytes on
    // each machine.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xff);
    writeFile(path, bytes);
}

void makeDir(const fs::path& path) {
    fs::create_directories(path);
}

void makeSymlink(const std::string& target, const fs::path& link) {
    check(::symlink(target.c_str(), link.c_str()) == 0, "symlink " + link.string());
}

void makeAliasFile(const fs::path& path) {
    writeFile(path, aliasSignature() + "alias payload");
}

void makeFifo(const fs::path& path) {
    check(::mkfifo(path.c_str(), 0644) == 0, "mkfifo " + path.string());
}

std::string readFile(const fs::path& path) {
    // A link standing where a file is expected fails here, so a test cannot mistake the target's
    // contents for the file's.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    check(fd >= 0, "open " + path.string());
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

struct stat lstatOf(const fs::path& path) {
    // Zeroed first: for a path that does not exist the caller gets st_mode 0, which is no file
    // type, and not leftover stack bytes.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

void setMtime(const fs::path& path, std::int64_t seconds, long nanoseconds) {
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = nanoseconds;
    // The access time is set along with the modification time, and on a symlink it is the link's
    // own times that change.
    times[1] = times[0];
    check(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0, "utimensat " + path.string());
}

std::int64_t mtimeNs(const fs::path& path) {
    struct stat st;
    check(::lstat(path.c_str(), &st) == 0, "lstat " + path.string());
    // Widened before multiplying, so the product is 64 bits wide: 2 s and 5 ns give 2000000005.
    return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool entryExists(const fs::path& path) {
    struct stat st;
    // lstat, so a dangling symlink counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string nonUtf8Name() {
    // Not valid UTF-8: 0xe9 would begin a three-byte sequence, but a hyphen follows, and 0xff
    // occurs nowhere in UTF-8.
    return std::string("caf\xe9-\xff.txt");
}

std::vector<std::string> oddNames() {
    // The last name has 251 + 4 = 255 bytes, the longest single name Linux file systems such as
    // ext4 accept.
    return {nonUtf8Name(), "two\nlines", "back\\slash", std::string(251, 'n') + ".txt"};
}

// A file added or resized here shifts the totals noted below, and one that must not be copied
// belongs in standardTreeExcluded() as well. The name .DS_Store is used for a folder and for plain
// files, since the two are counted differently.
void buildStandardTree(const fs::path& root) {
    const fs::path docs = root / "com~apple~CloudDocs";
    const fs::path notes = root / "iCloud~com~example~notes";
    makeDir(docs / "Projects" / "deep" / "deeper");
    makeDir(docs / "Empty");
    makeDir(docs / ".hiddenDir");
    makeDir(notes / "Notes");
    makeDir(notes / ".DS_Store");
    // Copied and counted: 5 + 6 + 7 + 4 + 6 + 8 + 3 + 10 + 10 + 8 = 67 bytes in 10 files
    // (links count the length of their target text).
    writeFile(docs / "readme.txt", "hello");                                    // 5
    writeFile(docs / "Projects" / "plan.md", "plan-1");                         // 6
    writeFile(docs / "Projects" / "deep" / "deeper" / "bottom.bin", "bottom!"); // 7
    writeFile(docs / ".hidden", "hide");                                        // 4
    writeFile(docs / ".hiddenDir" / "secret.txt", "s3cret");                    // 6
    writeFile(docs / "Grüße.txt", "umlauts!");                                  // 8
    writeFile(docs / nonUtf8Name(), "raw", 0600);                               // 3
    writeFile(notes / "Notes" / "n1.txt", "first note");                        // 10
    makeSymlink("readme.txt", docs / "link-to-file"); // 10, the length of "readme.txt"
    makeSymlink("Projects", docs / "link-to-dir");    // 8, the length of "Projects"
    // Counted but not copied: the two files inside the ".DS_Store" folder, 2 + 3 bytes.
    writeFile(notes / ".DS_Store" / "a.txt", "aa");
    writeFile(notes / ".DS_Store" / "b.txt", "bbb");
    // Neither counted nor copied: .DS_Store files, the alias file, folders.
    writeFile(docs / ".DS_Store", "junk");
    writeFile(docs / "Projects" / ".DS_Store", "junk");
    makeAliasFile(docs / "Projects" / "alias to plan");
}

std::vector<std::string> standardTreeExcluded() {
    // Paths relative to the root, as findListing expects them. The last one is a folder, and
    // naming it covers the two files in it.
    return {"com~apple~CloudDocs/.DS_Store", "com~apple~CloudDocs/Projects/.DS_Store",
            "com~apple~CloudDocs/Projects/alias to plan", "iCloud~com~example~notes/.DS_Store"};
}

// Works relative to an open folder at each level, so the whole path may grow past PATH_MAX: 20
// levels of 250-byte names come to more than 5000 bytes, over the 4096 a single call accepts. The
// names are returned because such a file can only be reached again step by step, as readFileAlong
// does.
std::vector<std::string> makeDeepChain(const fs::path& root, int levels, int nameLength,
                                       const std::string& bytes) {
    std::vector<std::string> components;
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    check(fd >= 0, "open " + root.string());
    for (int level = 0; level < levels; ++level) {
        std::string name = std::to_string(level) + "-";
        // Padded to the exact length: level 3 with nameLength 6 gives "3-dddd".
        name.resize(static_cast<std::size_t>(nameLength), 'd');
        check(::mkdirat(fd, name.c_str(), 0755) == 0, "mkdirat " + name);
        const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        ::close(fd);
        check(child >= 0, "openat " + name);
        // The parent is closed by now, so one folder is held open at a time however deep the chain
        // goes.
        fd = child;
        components.push_back(name);
    }
    const int file = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ::close(fd);
    check(file >= 0, "create bottom.txt");
    check(::write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
          "write bottom.txt");
    ::close(file);
    return components;
}

std::string readFileAlong(const fs::path& root, const std::vector<std::string>& components,
                          const std::string& name) {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    check(fd >= 0, "open " + root.string());
    for (const std::string& component : components) {
        // O_NOFOLLOW at each step: a symlink in place of any folder below the root makes the walk
        // fail.
        const int child = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        ::close(fd);
        check(child >= 0, "openat " + component);
        fd = child;
    }
    const int file = ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW);
    ::close(fd);
    check(file >= 0, "openat " + name);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(file, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(file);
    return out;
}

// Left unsorted on purpose: the result is the order in which readdir hands out the names. A folder
// that cannot be opened gives an empty list.
std::vector<std::string> listingOrder(const fs::path& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

int openDescriptorCount() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(dir);
        --count; // the listing's own descriptor
    }
    return count;
}

// Calls mount(2) directly, so options reaches tmpfs as it stands and the process needs the right
// to mount. On failure the object remains usable as an unmounted volume with an error text.
SmallVolume::SmallVolume(const fs::path& mountPoint, const std::string& options)
    : m_path(mountPoint), m_filler(mountPoint / ".filler") {
    std::error_code ignored;
    fs::create_directories(m_path, ignored);
    if (::mount("stashwell-test", m_path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        m_error = std::string("mount -t tmpfs -o ") + options + ": " + std::strerror(errno);
        return;
    }
    m_mounted = true;
}

SmallVolume::~SmallVolume() {
    if (m_mounted && ::umount2(m_path.c_str(), 0) != 0)
        ::umount2(m_path.c_str(), MNT_DETACH); // something still holds it open
}

std::uint64_t SmallVolume::freeBytes() const {
    struct statvfs volume;
    if (::statvfs(m_path.c_str(), &volume) != 0)
        return 0;
    // f_bavail counts what an unprivileged user may still take, in units of f_frsize: 256 blocks
    // of 4096 bytes are 1 MiB. The 0 returned on failure also ends the loop in fill().
    return std::uint64_t(volume.f_bavail) * volume.f_frsize;
}

void SmallVolume::fill(std::uint64_t leaveBytes) {
    const int fd = ::open(m_filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    check(fd >= 0, "open " + m_filler.string());
    const std::string chunk(4096, 'f');
    // The free space is measured again after each write, since it falls by whole blocks. With
    // 4096-byte pages, 12288 bytes free and 5000 to leave, the writes are 4096 and 3192 bytes, and
    // 4096 bytes stay free: the result may lie a little below leaveBytes.
    for (std::uint64_t free = freeBytes(); free > leaveBytes; free = freeBytes()) {
        const std::size_t size = std::size_t(std::min<std::uint64_t>(chunk.size(), free - leaveBytes));
        if (::write(fd, chunk.data(), size) <= 0)
            break; // full
    }
    ::close(fd);
}

void SmallVolume::unfill() {
    ::unlink(m_filler.c_str());
}

// Takes one of three ways: sshfs through a server of its own, ramfs without any device, or an
// image file that is formatted and mounted. Each failure sets m_error and returns early, so what
// was made up to then is still cleaned up by the destructor.
OtherVolume::OtherVolume(const fs::path& mountPoint, const std::string& fileSystem,
                         const QStringList& mkfsArguments, int sizeMiB, const std::string& mountOptions)
    : m_path(mountPoint), m_fileSystem(fileSystem), m_mountOptions(mountOptions) {
    std::error_code ignored;
    fs::create_directories(m_path, ignored);
    if (fileSystem == "sshfs") {
        mountThroughSsh();
        return;
    }
    if (fileSystem == "ramfs") {
        // The source name given here appears in the mount table, and the test of volumes without a
        // UUID expects it in the identity.
        if (::mount("stashwell-test", m_path.c_str(), "ramfs", MS_NOSUID | MS_NODEV, nullptr) != 0)
            m_error = std::string("mount -t ramfs: ") + std::strerror(errno);
        else
            m_mounted = true;
        return;
    }
    // Beside the mount point and not in it, where the mounted volume would hide it.
    m_image = m_path.string() + ".img";
    const int fd = ::open(m_image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // ftruncate makes a sparse file, which takes up disk space only as it is written. The shift
    // turns MiB into bytes: 64 becomes 67108864.
    if (fd < 0 || ::ftruncate(fd, off_t(sizeMiB) << 20) != 0) {
        m_error = "cannot make the image " + m_image.string();
        if (fd >= 0)
            ::close(fd);
        return;
    }
    ::close(fd);
    const bool fuse = fileSystem == "exfat-fuse" || fileSystem == "ntfs-3g";
    // fileSystem may name a driver where mkfs wants the format: exfat-fuse is made with
    // mkfs.exfat, ntfs-3g with mkfs.ntfs.
    const QString type = fileSystem == "exfat-fuse" ? QStringLiteral("exfat")
                         : fileSystem == "ntfs-3g"  ? QStringLiteral("ntfs")
                                                    : QString::fromStdString(fileSystem);
    const ProcessResult made = run("mkfs." + type, QStringList(mkfsArguments) << arg(m_image));
    if (made.exitCode != 0) {
        m_error = "mkfs." + type.toStdString() + " failed or is missing: " + made.err.toStdString();
        return;
    }
    // The FUSE drivers are given a block device, so one is attached here. From now on a non-empty
    // m_device is what tells mountImage(), plugBackIn() and the destructor that this is a FUSE
    // volume.
    if (fuse) {
        const ProcessResult loop = run("losetup", {"-f", "--show", arg(m_image)});
        m_device = QString::fromLocal8Bit(loop.out).trimmed().toStdString();
        if (loop.exitCode != 0 || m_device.empty()) {
            m_error = "no loop device: " + loop.err.toStdString();
            // Keeps the destructor from detaching a device that was not properly attached.
            m_device.clear();
            return;
        }
    }
    m_mounted = mountImage();
}

bool OtherVolume::mountImage() {
    if (!m_device.empty()) {
        const QString daemon =
            m_fileSystem == "ntfs-3g" ? QStringLiteral("ntfs-3g") : QStringLiteral("mount.exfat-fuse");
        QStringList arguments{QString::fromStdString(m_device), arg(m_path)};
        if (!m_mountOptions.empty())
            arguments << "-o" << QString::fromStdString(m_mountOptions);
        const ProcessResult mounted = run(daemon, arguments);
        if (mounted.exitCode != 0)
            m_error = daemon.toStdString() + " failed or is missing: " + mounted.err.toStdString();
        return mounted.exitCode == 0;
    }
    // With m_mountOptions "noatime" this gives "loop,nosuid,nodev,noatime". The loop device that
    // mount sets up itself is freed with the last use of the mount, which plugBackIn() waits for.
    const std::string options = "loop,nosuid,nodev" + (m_mountOptions.empty() ? "" : "," + m_mountOptions);
    const ProcessResult mounted = run("mount", {"-t", QString::fromStdString(m_fileSystem), "-o",
                                                QString::fromStdString(options), arg(m_image), arg(m_path)});
    if (mounted.exitCode != 0)
        m_error = "mount -o loop of a " + m_fileSystem + " image failed: " + mounted.err.toStdString();
    return mounted.exitCode == 0;
}

namespace {
// The process of program (by its file name) whose arguments are exactly arguments, 0 when there is none.
pid_t processWithArguments(const std::string& program, const std::vector<std::string>& arguments) {
    // Built in the form of /proc/PID/cmdline, where each argument ends with a NUL, so a single
    // comparison checks number, order and text of the arguments.
    std::string wanted;
    for (const std::string& argument : arguments)
        wanted += argument + '\0';
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Folders with purely numeric names are processes; the rest of /proc is passed over.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        QFile cmdline(QString::fromStdString(entry.path().string() + "/cmdline"));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const std::string line = cmdline.readAll().toStdString();
        const std::size_t end = line.find('\0');
        // The first argument may be a full path, so only its file name is compared. Kernel threads
        // have an empty command line, without a NUL, and drop out here.
        if (end != std::string::npos && fs::path(line.substr(0, end)).filename() == program &&
            line.substr(end + 1) == wanted)
            return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

// Waits, at most a minute, until done() holds.
template <class Done> bool waitUntil(Done done) {
    for (int i = 0; i < 6000; ++i) {
        if (done())
            return true;
        ::usleep(10000);
    }
    // One more look after the last of the 6000 sleeps of 10 ms.
    return done();
}
} // namespace

// Takes the volume away under its users. DaemonKilled leaves a dead mount in place and m_mounted
// true, for plugBackIn() to unmount; the other ways detach the mount first, so the path shows the
// empty folder beneath while files already open still belong to the failing volume.
bool OtherVolume::unplug(Unplug how) {
    if (!m_mounted) {
        m_error = "not mounted";
        return false;
    }
    // Opened before the detach: afterwards the path leads to the folder beneath, and only this
    // descriptor still reaches the volume.
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        m_error = std::string("open the volume: ") + std::strerror(errno);
        return false;
    }
    ::syncfs(fd);
    bool done = false;
    if (how == Unplug::DaemonKilled) {
        // Finds an exfat-fuse volume made without mount options, whose arguments are just the
        // device and the mount point, in the order mountImage() passes them.
        const pid_t daemon = processWithArguments("mount.exfat-fuse", {m_device, m_path.string()});
        // Signal 0 delivers nothing and only asks whether the process exists; ESRCH means it is
        // really gone, not merely told to end.
        done = daemon > 0 && ::kill(daemon, SIGKILL) == 0 &&
               waitUntil([daemon] { return ::kill(daemon, 0) != 0 && errno == ESRCH; });
        if (!done)
            m_error = "no daemon of this volume to kill";
    } else {
        // The device's name, which names the volume under /sys/fs/ext4.
        struct stat st;
        char link[PATH_MAX] = {};
        // The link /sys/dev/block/7:3 ends in the device's name, for instance loop3. readlink adds
        // no closing NUL, hence the string built from n.
        const std::string block = ::fstat(fd, &st) == 0
                                      ? "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                                            std::to_string(minor(st.st_dev))
                                      : std::string();
        const ssize_t n = block.empty() ? -1 : ::readlink(block.c_str(), link, sizeof link - 1);
        const std::string device =
            n > 0 ? fs::path(std::string(link, std::size_t(n))).filename().string() : "";
        if (::umount2(m_path.c_str(), MNT_DETACH) != 0) {
            m_error = std::string("umount -l: ") + std::strerror(errno);
        } else if (how == Unplug::IoErrors) {
            // Set before the outcome is known: the detach has already succeeded, so the destructor
            // must not unmount this path again, even if the ioctl fails.
            m_mounted = false;
            std::uint32_t flags = 0; // EXT4_GOING_FLAGS_DEFAULT: what was written reaches the image first
            done = ::ioctl(fd, _IOR('X', 125, std::uint32_t), &flags) == 0;
            if (!done)
                m_error = std::string("the shutdown ioctl: ") + std::strerror(errno);
        } else {
            m_mounted = false;
            QFile trigger(QString::fromStdString("/sys/fs/ext4/" + device + "/trigger_fs_error"));
            // Writing here makes ext4 record an error; whether the volume then turns read-only
            // depends on its errors= setting. The write must take both bytes, the digit and the
            // line break.
            done = !device.empty() && trigger.open(QIODevice::WriteOnly) && trigger.write("1\n") == 2;
            if (!done)
                m_error = "no trigger_fs_error for " + device;
        }
    }
    ::close(fd);
    return done;
}

// Mounts the same image or device again, so that what was written before is found there. A
// loop-mounted image may have been unplugged or plainly unmounted; a FUSE volume must still have
// its dead mount, which is removed first.
bool OtherVolume::plugBackIn() {
    if (!m_device.empty()) {
        if (::umount2(m_path.c_str(), 0) != 0) { // the dead connection's mount
            m_error = std::string("umount of the dead FUSE mount: ") + std::strerror(errno);
            return false;
        }
    } else if (!waitUntil([this] { return run("losetup", {"-j", arg(m_image)}).out.trimmed().isEmpty(); })) {
        // The old mount lives on while anything holds it open: a second mount of the image would
        // write it beside it.
        m_error = "the lazily unmounted volume is still held open";
        return false;
    }
    m_mounted = mountImage();
    return m_mounted;
}

// Not lazy, unlike unplug(): a busy volume stays mounted and the answer is false. A volume that
// was not mounted counts as success.
bool OtherVolume::unmount() {
    if (m_mounted && ::umount2(m_path.c_str(), 0) == 0)
        m_mounted = false;
    return !m_mounted;
}

namespace {
// A port of the loopback address that nothing listens on now.
int freeLoopbackPort() {
    // The port is left at 0 in the address, so bind() lets the kernel choose a free one and
    // getsockname() tells which. Closing the socket frees it for sshd; -1 means that no port could
    // be had.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// Whether something accepts connections on the loopback port.
bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // A completed connection is proof enough that the server listens; nothing is sent.
    const bool connected =
        fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return connected;
}
} // namespace

// Serves the folder m_path.remote over a private sshd on the loopback address and mounts it at
// m_path with sshfs. Keys, configuration and log lie in m_path.ssh; both folders are beside the
// mount point, so the mount does not hide them.
void OtherVolume::mountThroughSsh() {
    const fs::path keys = m_path.string() + ".ssh";
    const fs::path remote = m_path.string() + ".remote";
    makeDir(keys);
    makeDir(remote);
    for (const char* key : {"host_key", "user_key"})
        if (run("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", arg(keys / key)}).exitCode != 0) {
            m_error = "ssh-keygen failed or is missing";
            return;
        }
    // The public half of user_key becomes the one key this sshd admits.
    fs::copy_file(keys / "user_key.pub", keys / "authorized_keys");
    const struct passwd* user = ::getpwuid(::getuid());
    const int port = freeLoopbackPort();
    // StrictModes is off because sshd would otherwise check owner and mode of the key's folders,
    // which in a temporary tree may not suit it. Root may log in by key, since tests that mount
    // often run as root, and internal-sftp needs no separate server program.
    writeFile(keys / "sshd_config", "ListenAddress 127.0.0.1\nPort " + std::to_string(port) + "\nHostKey " +
                                        (keys / "host_key").string() + "\nAuthorizedKeysFile " +
                                        (keys / "authorized_keys").string() +
                                        "\nPidFile none\nStrictModes no\nUsePAM no\n"
                                        "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                        "PermitRootLogin prohibit-password\nSubsystem sftp internal-sftp\n");
    // sshd insists on its privilege separation folder, which a system without the service lacks.
    ::mkdir("/run/sshd", 0755);
    // With -D sshd stays in the foreground, so the process Server knows is the daemon itself and
    // can be ended by it. It prints no line to wait for; readiness is polled below.
    m_sshd = std::make_unique<Server>(std::vector<std::string>{"/usr/sbin/sshd", "-D", "-f",
                                                               (keys / "sshd_config").string(), "-E",
                                                               (keys / "sshd.log").string()},
                                      false);
    bool listening = false;
    // At most 200 tries 50 ms apart, about ten seconds; a server that was never started ends the
    // loop at once.
    for (int i = 0; i < 200 && m_sshd->started() && !listening; ++i) {
        listening = accepts(port);
        if (!listening)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!user || port < 0 || !listening) {
        m_error =
            "sshd could not start: " + (entryExists(keys / "sshd.log") ? readFile(keys / "sshd.log") : "");
        return;
    }
    // BatchMode makes ssh fail where it would ask a question nobody can answer, and the known
    // hosts go to /dev/null so that the throwaway host key leaves no trace in the user's file.
    const ProcessResult mounted =
        run("sshfs", {"-p", QString::number(port), "-o",
                      "IdentityFile=" + arg(keys / "user_key") +
                          ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes",
                      QString::fromLocal8Bit(user->pw_name) + "@127.0.0.1:" + arg(remote), arg(m_path)});
    if (mounted.exitCode != 0) {
        m_error = "sshfs failed or is missing: " + mounted.err.toStdString();
        return;
    }
    m_mounted = true;
}

fs::path OtherVolume::storedAt(const fs::path& path) const {
    if (!m_sshd)
        return path;
    // For a mount at /t/net, /t/net/a/b is stored at /t/net.remote/a/b. The other kinds have no
    // second place, so their path is returned unchanged.
    return fs::path(m_path.string() + ".remote") / path.lexically_relative(m_path);
}

OtherVolume::~OtherVolume() {
    if (m_mounted && ::umount2(m_path.c_str(), 0) != 0)
        ::umount2(m_path.c_str(), MNT_DETACH);
    // Detached once its FUSE daemon lets go of it.
    if (!m_device.empty())
        run("losetup", {"-d", QString::fromStdString(m_device)});
    // After the unmount, since sshfs needs its server to answer until then.
    m_sshd.reset();
    if (!m_image.empty())
        ::unlink(m_image.c_str());
}

// The thread starts in this initialiser and uses the other members at once, so m_thread must be
// declared after all of them.
FolderLinkSwapper::FolderLinkSwapper(std::vector<fs::path> folders, fs::path target)
    : m_folders(std::move(folders)), m_target(std::move(target)), m_thread([this] { loop(); }) {}

FolderLinkSwapper::~FolderLinkSwapper() {
    // The flag is read only between rounds, so the thread finishes its second half, which puts the
    // folders back, before join() returns.
    m_done = true;
    m_thread.join();
}

void FolderLinkSwapper::loop() {
    const auto aside = [](const fs::path& folder) {
        // /a/docs is set aside as /a/.docs.aside: in the same parent, so the rename stays within
        // one file system.
        return folder.parent_path() / ("." + folder.filename().string() + ".aside");
    };
    while (!m_done) {
        // First half of a round: each folder is moved aside and a link to m_target takes its
        // place. Only a complete exchange is counted.
        for (const fs::path& folder : m_folders)
            if (::rename(folder.c_str(), aside(folder).c_str()) == 0 &&
                ::symlink(m_target.c_str(), folder.c_str()) == 0)
                ++m_swaps;
        for (const fs::path& folder : m_folders) {
            struct stat st;
            // Checked first, so that only a link is removed before the folder is moved back.
            if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                ::unlink(folder.c_str());
            ::rename(aside(folder).c_str(), folder.c_str());
        }
    }
}

qint64 memoryKiB(const char* field, qint64 pid) {
    QFile status(pid == 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the field match whole: "Rss" does not match "RssAnon:". From "VmRSS:   1234
    // kB" the steps below leave 1234.
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

bool becomeNobody() {
    const struct passwd* nobody = ::getpwnam("nobody");
    // The order matters: groups and group id can be changed only while still root, so the user id
    // goes last.
    return nobody && ::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 &&
           ::setuid(nobody->pw_uid) == 0;
}

// Runs work in a forked child and returns its text, so that giving up root or changing other
// process state does not touch the test itself. Only the forking thread exists in the child, so
// work must not wait for another one. Exit code 3 means the change of user failed, 4 that the text
// was not written whole; both give nothing.
std::optional<QByteArray> outputOfChild(bool asNobody, const std::function<std::string()>& work) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        if (asNobody && !becomeNobody())
            ::_exit(3);
        const std::string text = work();
        ::_exit(::write(pipeFds[1], text.data(), text.size()) == ssize_t(text.size()) ? 0 : 4);
    }
    ::close(pipeFds[1]);
    // Read to the end before waitpid: a child with more text than the pipe holds would otherwise
    // block in write() while the parent waits for it.
    QByteArray text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return text;
}

ProcessResult run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    ProcessResult result;
    if (!process.waitForStarted(10000))
        return result;
    process.waitForFinished(60000);
    // A crashed program has no meaningful exit code, so it is reported as -1 and not mistaken for
    // success.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

QString arg(const fs::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

// Disk space taken by each folder, in bytes and in the order given. One du run covers them all
// because du counts a file with several hard links once per run: of two folders sharing a file,
// the second shows only what it adds.
std::vector<std::uint64_t> duBytes(const std::vector<fs::path>& folders) {
    QStringList arguments{"-s", "-B1"};
    for (const fs::path& folder : folders)
        arguments << arg(folder);
    const ProcessResult du = run("du", arguments);
    check(du.exitCode == 0, "du: " + du.err.toStdString());
    std::vector<std::uint64_t> bytes;
    for (const QByteArray& line : du.out.trimmed().split('\n'))
        bytes.push_back(line.split('\t').first().toULongLong());
    // Guards the pairing of results with folders, for instance when du leaves out a folder that
    // was named twice.
    check(bytes.size() == folders.size(), "du: " + du.out.toStdString());
    return bytes;
}

std::vector<QByteArray> findListing(const fs::path& root, const std::vector<std::string>& excluded) {
    // Path below the root, type, mode, modification time and link target of each entry, so two
    // trees can be compared line by line. Entries end with a NUL because names may contain line
    // breaks; the doubled backslash leaves the escape for find to read.
    const ProcessResult found = run("find", {arg(root), "-printf", "%P %y %m %T@ %l\\0"});
    check(found.exitCode == 0, "find " + root.string() + ": " + found.err.toStdString());
    std::vector<QByteArray> lines;
    for (const QByteArray& line : found.out.split('\0')) {
        if (line.isEmpty())
            continue;
        bool left = false;
        for (const std::string& skip : excluded) {
            const QByteArray prefix = QByteArray::fromStdString(skip);
            // The space after the path matches the entry itself, the slash what lies below it:
            // excluding "a.txt" leaves "a.txt.bak" in.
            if (line.startsWith(prefix + ' ') || line.startsWith(prefix + '/'))
                left = true;
        }
        if (!left)
            lines.push_back(line);
    }
    // find reports in directory order, which differs between equal trees.
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace fixture

} // namespace stashwell
