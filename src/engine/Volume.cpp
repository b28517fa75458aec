#include "engine/Volume.h"

#include <cerrno>
#include <limits>
#include <sys/statvfs.h>

namespace stashwell {

namespace {
int statVolume(const std::filesystem::path& path, struct statvfs& volume) {
    int rc;
    do
        rc = ::statvfs(path.c_str(), &volume);
    while (rc != 0 && errno == EINTR);
    return rc;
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

} // namespace stashwell
