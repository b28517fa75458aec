/*
 * Opens the directory only to name its file system to syncfs, so path must be a directory.
 */
#include "operations/engine/VolumeFlush.h"

#include <fcntl.h>
#include <unistd.h>

bool flushVolumeOf(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool flushed = fd >= 0 && ::syncfs(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    return flushed;
}
