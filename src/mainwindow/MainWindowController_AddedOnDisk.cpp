// What each backup adds on the disk: backups share the files unchanged between them, so that a
// backup's size (what it holds) says little about the space it takes. Measured on the queue, every
// time the table is loaded again; a measurement overtaken by a newer one is dropped.

#include "catalogue/BackupCatalogue.h"
#include "engine/SharedFiles.h"
#include "mainwindow/BackupTableModel.h"
#include "mainwindow/MainWindowController.h"

#include <vector>

void MainWindowController::measureAddedOnDisk() {
    if (!m_model)
        return;
    const int round = ++m_addedOnDiskRound;
    std::vector<std::string> folders;
    for (const BackupEntryRef& entry : m_catalogue.entries())
        folders.push_back(entry->backupFolder);
    const std::atomic<bool>* closing = &m_closing;
    m_queue.runThenCallback(
        [folders, closing] {
            AddedOnDisk added;
            for (const std::string& folder : folders)
                if (const std::optional<std::uint64_t> bytes = bytesOnlyIn(folder, *closing))
                    added[folder] = *bytes;
            return added;
        },
        [this, round](AddedOnDisk added) {
            if (round == m_addedOnDiskRound)
                m_model->setAddedOnDisk(std::move(added));
        });
}
