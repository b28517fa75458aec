#pragma once
// The backup root looked over before anything is written to it: what stopped backups left under
// their staging names is removed, and complete backups that have no entry are listed again. The
// window does it at its start, and so does every command that writes (a backup, a restore, a
// removal), so that a user who never opens the window gathers no leftovers either.

#include "common/BackgroundQueue.h"

#include <atomic>
#include <cstddef>
#include <functional>

namespace stashwell {

class BackupCatalogue;

struct BackupRootTidied {
    std::size_t found = 0; // complete backups listed again
    bool written = true;   // the catalogue with them reached the settings
    bool stopped = false;  // stop was set part-way: nothing was listed, found again next time
};

// Looks at the backup root at once (so that a backup started right after keeps its own staging
// folder), removes and measures on queue, then adopts what it found into catalogue, writes it and
// calls done on the queue's owner thread, always after this call has returned. catalogue and stop
// must live as long as the queue's owner.
void tidyBackupRoot(BackupCatalogue& catalogue, BackgroundQueue& queue, const std::atomic<bool>& stop,
                    std::function<void(const BackupRootTidied&)> done);

} // namespace stashwell
