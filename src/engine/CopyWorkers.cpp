/*
 * Settles how many threads copy files when no number is given, and logs the choice.
 */
#include "engine/CopyWorkers.h"

#include "engine/Log.h"
#include "engine/SharedWalk.h"
#include "engine/Volume.h"

namespace stashwell {

unsigned automaticCopyWorkers(dev_t sourceDevice, dev_t destinationDevice) {
    const unsigned usable = defaultWalkers();
    // With one usable processor the answer is 1 whatever the disks are, so they are not asked
    // about.
    const bool rotating =
        usable > 1 && (Volume::onRotatingDisk(sourceDevice) || Volume::onRotatingDisk(destinationDevice));
    const unsigned workers = rotating ? 1 : usable;
    logEngine(LogLevel::Debug, {}, "copy workers: %u of %u usable processors%s", workers, usable,
              rotating ? ", one for a rotating disk" : "");
    return workers;
}

} // namespace stashwell
