// What each backup adds on the disk: backups share the files unchanged between them, so that a
// backup's size (what it holds) says little about the space it takes. Measured on the queue, every
// time the table is loaded again; a measurement overtaken by a newer one stops and is dropped.

#include "catalogue/BackupCatalogue.h"
#include "engine/SharedFiles.h"
#include "mainwindow/BackupTableModel.h"
#include "mainwindow/MainWindowController.h"

#include <memory>
#include <vector>

namespace stashwell {

void MainWindowController::measureAddedOnDisk() {
    if (!m_model)
        return;
    // The measurement under way, if any, walks for nothing now: it stops where it is.
    if (m_addedOnDiskMoot)
        *m_addedOnDiskMoot = true;
    auto moot = std::make_shared<std::atomic<bool>>(false);
    m_addedOnDiskMoot = moot;
    std::vector<std::string> folders;
    for (const BackupEntryRef& entry : m_catalogue.entries())
        folders.push_back(entry->backupFolder);
    m_queue.runThenCallback(
        [folders, moot] {
            AddedOnDisk added;
            for (const std::string& folder : folders)
                if (const std::optional<std::uint64_t> bytes = bytesOnlyIn(folder, *moot))
                    added[folder] = *bytes;
            return added;
        },
        [this, moot](AddedOnDisk added) {
            if (!*moot)
                m_model->setAddedOnDisk(std::move(added));
        });
}

} // namespace stashwell
