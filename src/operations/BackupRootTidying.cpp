/*
 * The queue's task gets the look and the stop flag but not the catalogue, which is used only in
 * the call itself and in the callback.
 */
#include "operations/BackupRootTidying.h"

#include "catalogue/BackupCatalogue.h"

#include <QMetaObject>

namespace stashwell {

void tidyBackupRoot(BackupCatalogue& catalogue, BackgroundQueue& queue, const std::atomic<bool>& stop,
                    std::function<void(const BackupRootTidied&)> done) {
    BackupRootLook look = catalogue.lookAtBackupRoot();
    if (look.isEmpty()) {
        // Queued, since a direct call would run done before this function returned.
        QMetaObject::invokeMethod(
            queue.owner(), [done = std::move(done)] { done(BackupRootTidied{}); }, Qt::QueuedConnection);
        return;
    }
    const std::atomic<bool>* stopping = &stop;
    queue.runThenCallback(
        [look = std::move(look), stopping] { return BackupCatalogue::tidy(look, *stopping); },
        [&catalogue, done = std::move(done)](std::optional<std::vector<FoundBackup>> found) {
            BackupRootTidied tidied;
            // No value means stopped; an empty list means nothing to adopt, so written stays true
            // without a write.
            if (!found) {
                tidied.stopped = true;
            } else if (!found->empty()) {
                // Counted before the move below empties the list.
                tidied.found = found->size();
                catalogue.adopt(std::move(*found));
                tidied.written = catalogue.write();
            }
            done(tidied);
        });
}

} // namespace stashwell
