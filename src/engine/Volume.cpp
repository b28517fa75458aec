#include "engine/Volume.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace stashwell {

namespace {
int statVolume(const std::filesystem::path& path, struct statvfs& volume) {
    int rc;
    do
        rc = ::statvfs(path.c_str(), &volume);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// The first byte of a small file of /sys, 0 when it cannot be read.
char firstByteOf(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char byte = 0;
    if (::read(fd, &byte, 1) != 1)
        byte = 0;
    ::close(fd);
    return byte;
}
} // namespace

std::int64_t Volume::freeSpace(const std::filesystem::path& path, std::error_code* error) {
    struct statvfs volume;
    if (statVolume(path, volume) != 0) {
        if (error)
            *error = std::error_code(errno, std::generic_category());
        return 0;
    }
    if (error)
        error->clear();
    const unsigned __int128 bytes =
        static_cast<unsigned __int128>(volume.f_bavail) * static_cast<unsigned __int128>(volume.f_frsize);
    constexpr auto kMax = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(bytes > kMax ? kMax : bytes);
}

std::uint64_t Volume::blockSize(const std::filesystem::path& path) {
    constexpr std::uint64_t kCommon = 4096;
    struct statvfs volume;
    if (statVolume(path, volume) != 0)
        return kCommon;
    if (volume.f_frsize > 0)
        return volume.f_frsize;
    return volume.f_bsize > 0 ? volume.f_bsize : kCommon;
}

bool Volume::onRotatingDisk(dev_t device) {
    if (::major(device) == 0)
        return false; // no block device behind it
    char path[96];
    std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/queue/rotational", ::major(device),
                  ::minor(device));
    char byte = firstByteOf(path);
    if (byte == 0) {
        // A partition has no queue of its own: its disk's is one folder up.
        std::snprintf(path, sizeof path, "/sys/dev/block/%u:%u/../queue/rotational", ::major(device),
                      ::minor(device));
        byte = firstByteOf(path);
    }
    return byte == '1';
}

std::int64_t timeGranularityOf(const std::filesystem::path& folder, const TemporaryKey* key) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    struct stat before;
    if (fd < 0 && ::stat(folder.c_str(), &before) == 0) {
        // A volume without unnamed files: a temporary name a restore's first pass with the same key
        // clears, and the folder's times put back after it.
        std::minstd_rand random{std::random_device{}()};
        const TemporaryKey own = key ? *key : randomTemporaryKey();
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            const std::filesystem::path path = folder / temporaryName("time-probe", own, random);
            fd =
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
            if (fd >= 0) {
                ::unlink(path.c_str());
                const struct timespec times[2] = {before.st_atim, before.st_mtim};
                ::utimensat(AT_FDCWD, folder.c_str(), times, 0);
            } else if (errno != EEXIST)
                break;
        }
    }
    if (fd < 0)
        return 1;
    const std::int64_t step = timeStepOf(fd);
    ::close(fd);
    return step;
}

std::int64_t timeStepOf(int fd) {
    // An odd second and every nanosecond: what the volume keeps of it tells its step, as the kernel
    // cuts a time down to the volume's step.
    constexpr std::int64_t kSecond = 1000000000;
    constexpr struct timespec kProbe = {1000000001, kSecond - 1};
    // Both times: a FUSE driver may take an access time left out (UTIME_OMIT) for a change of neither.
    const struct timespec times[2] = {kProbe, kProbe};
    struct stat st;
    if (::futimens(fd, times) != 0 || ::fstat(fd, &st) != 0)
        return 1;
    const std::int64_t kept = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kSecond + st.st_mtim.tv_nsec;
    const std::int64_t lost = kProbe.tv_sec * kSecond + kProbe.tv_nsec - kept;
    return lost >= 0 && lost < 2 * kSecond ? lost + 1 : 1;
}

bool Volume::wentAway(int error, const std::filesystem::path& folder, dev_t device, ino_t inode) {
    if (error == ENODEV || error == ENOTCONN || error == ESTALE || error == ENXIO)
        return true;
    if ((error != EIO && error != EROFS) || (device == 0 && inode == 0))
        return false;
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || st.st_dev != device || st.st_ino != inode)
        return true;
    // A disk unplugged while nothing unmounts it still stands at its path; its device does not.
    // Volumes without a block device (major 0: tmpfs, FUSE, network shares) have nothing to look at.
    char sysfs[64];
    std::snprintf(sysfs, sizeof sysfs, "/sys/dev/block/%u:%u", ::major(device), ::minor(device));
    return ::major(device) != 0 && ::access("/sys/dev/block", F_OK) == 0 && ::access(sysfs, F_OK) != 0 &&
           errno == ENOENT;
}

} // namespace stashwell
