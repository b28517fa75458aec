#include "engine/CopyWorkers.h"

#include "engine/Log.h"
#include "engine/SharedWalk.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace stashwell {

namespace {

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

bool onRotatingDisk(dev_t device) {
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

unsigned automaticCopyWorkers(dev_t sourceDevice, dev_t destinationDevice) {
    const unsigned usable = defaultWalkers();
    const bool rotating = usable > 1 && (onRotatingDisk(sourceDevice) || onRotatingDisk(destinationDevice));
    const unsigned workers = rotating ? 1 : usable;
    logEngine(LogLevel::Debug, {}, "copy workers: %u of %u usable processors%s", workers, usable,
              rotating ? ", one for a rotating disk" : "");
    return workers;
}

} // namespace stashwell
