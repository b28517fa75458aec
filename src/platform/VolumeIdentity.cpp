/*
 * Works out the identity of the volume under a folder from the mount table, the links udev keeps
 * in /dev/disk, and queries on an open descriptor of the folder. The path is resolved first, then
 * matched to a mount, whose device number drives the udev lookups. The descriptor is asked only
 * for what udev did not supply. Nothing is cached here, so each call starts again from the folder.
 */
#include "platform/VolumeIdentity.h"

#include "engine/SystemCalls.h"
#include "platform/MountTable.h"

#include <QFile>
#include <cctype>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace stashwell {

namespace {
// The name of the entry of /dev/disk/FOLDER that links to the device major:minor, or empty. udev
// writes a space or a slash in a label as "\x20" or "\x2f"; those are undone.
std::string udevNameOf(const char* folder, unsigned major, unsigned minor) {
    const std::string base = std::string("/dev/disk/") + folder;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(base.c_str()), &::closedir);
    // Major 0 belongs to file systems without a block device, such as tmpfs or NFS, so no link
    // could match.
    if (!dir || major == 0)
        return {};
    while (const dirent* entry = ::readdir(dir.get())) {
        struct stat st;
        // stat follows the link, so st_rdev is the number of the block device it leads to.
        if (entry->d_name[0] == '.' || ::stat((base + '/' + entry->d_name).c_str(), &st) != 0 ||
            !S_ISBLK(st.st_mode) || st.st_rdev != makedev(major, minor))
            continue;
        std::string name;
        for (const char* c = entry->d_name; *c; ++c) {
            // The tests run left to right and the terminating null is no hex digit, so a name
            // ending in a backslash is not read past its end. In My\x20Disk the digits 20 give a
            // space; c moves on 3 here and 1 in the loop.
            if (c[0] == '\\' && c[1] == 'x' && std::isxdigit(static_cast<unsigned char>(c[2])) &&
                std::isxdigit(static_cast<unsigned char>(c[3]))) {
                name += static_cast<char>(std::strtol(std::string(c + 2, 2).c_str(), nullptr, 16));
                c += 3;
            } else {
                name += *c;
            }
        }
        return name;
    }
    return {};
}
} // namespace

std::optional<VolumeIdentity> VolumeIdentity::of(const std::filesystem::path& folder) {
    // Symbolic links are resolved so that the path can be compared with mount points. realpath
    // allocates the buffer with malloc, hence free.
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (!resolved)
        return std::nullopt;
    const std::string path(resolved);
    std::free(resolved);
    const std::optional<Mount> mount = MountTable::holding(MountTable::read(), path);
    if (!mount)
        return std::nullopt;
    // The mount table names a device; the folder's own must be it, or the table has changed since.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || major(st.st_dev) != mount->major ||
        minor(st.st_dev) != mount->minor)
        return std::nullopt;

    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string uuid = udevNameOf("by-uuid", mount->major, mount->minor);
    if (uuid.empty() && fd >= 0)
        uuid = fileSystemUuid(fd);
    std::string label = udevNameOf("by-label", mount->major, mount->minor);
    if (label.empty() && fd >= 0)
        label = fileSystemLabel(fd);
    if (fd >= 0)
        ::close(fd);

    VolumeIdentity volume;
    volume.mountPoint = mount->mountPoint;
    // The three-argument arg() fills all places in one pass, so a %1 inside a source or mount
    // point stays as it is. An NFS share might give "mount:server:/export nfs4 /mnt/nas".
    volume.id = !uuid.empty() ? QStringLiteral("uuid:") + QString::fromStdString(uuid)
                              : QStringLiteral("mount:%1 %2 %3")
                                    .arg(QFile::decodeName(QByteArray::fromStdString(mount->source)),
                                         QFile::decodeName(QByteArray::fromStdString(mount->fileSystem)),
                                         QFile::decodeName(QByteArray::fromStdString(mount->mountPoint)));
    // The root / has no last name, so without a label /dev/sda2 mounted there is called sda2.
    const std::string last = volume.mountPoint.filename().string();
    volume.name = QFile::decodeName(QByteArray::fromStdString(
        !label.empty()  ? label
        : !last.empty() ? last
                        : std::filesystem::path(mount->source).filename().string()));
    if (volume.name.isEmpty())
        volume.name = QFile::decodeName(QByteArray::fromStdString(mount->mountPoint));
    return volume;
}

bool VolumeIdentity::holds(const QString& id, const std::filesystem::path& folder) {
    const std::optional<VolumeIdentity> volume = of(folder);
    return volume && volume->id == id;
}

} // namespace stashwell
