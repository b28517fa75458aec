// The backup root looked over once at start-up. A staging folder is what a stopped backup left (its
// name says so) and goes; a dated folder without an entry is a complete backup whose entry was never
// written (the catalogue could not be saved, or the program ended between the two) and is listed
// again, with the date of its name and its size measured. The listing is made here, at once, so
// that a backup started right after can never lose its own staging folder; the removals and the
// measurements, which can take long, run on a worker.

#include "Helpers/BackupFolders.h"
#include "Helpers/TreeCount.h"
#include "app/Localizer.h"
#include "app/iCloudPrefs.h"
#include "mainwindow/MainWindowController.h"
#include "platform/AlertPresenter.h"

#include <QPushButton>
#include <QThreadPool>
#include <algorithm>
#include <set>
#include <sys/stat.h>
#include <syslog.h>
#include <utility>

namespace {

struct FoundBackup {
    QDateTime date;
    std::filesystem::path folder;
    std::uint64_t size = 0;
};

QDateTime dateOf(const BackupNameDate& name) {
    const QDateTime date(QDate(name.year, name.month, name.day), QTime(name.hour, name.minute, name.second));
    return date.isValid() && date.date() == QDate(name.year, name.month, name.day) ? date : QDateTime();
}

} // namespace

void MainWindowController::tidyBackupRoot() {
    const std::filesystem::path root = m_env.backupRoot;
    BackupRootSurvey survey = surveyBackupRoot(root);
    // A damaged catalogue that could not be set aside is never written over: nothing is added to it.
    if (m_env.prefs->corruptCopyPath() == m_env.prefs->fileName())
        survey.dated.clear();
    if (survey.staging.empty() && survey.dated.empty()) {
        QMetaObject::invokeMethod(this, [this] { emit backupRootTidied(); }, Qt::QueuedConnection);
        return; // nothing of ours there: nothing is touched
    }
    std::vector<std::filesystem::path> listed;
    for (const BackupEntryRef& entry : m_backups)
        listed.emplace_back(entry->backupFolder);
    QThreadPool::globalInstance()->start([this, root, survey = std::move(survey), listed = std::move(listed)] {
        for (const std::string& name : removeFromBackupRoot(root, survey.staging))
            syslog(LOG_WARNING, "could not remove what a stopped backup left: %s", (root / name).c_str());
        // An entry may name its folder by another path: the folder itself is compared.
        std::set<std::pair<dev_t, ino_t>> recorded;
        for (const std::filesystem::path& folder : listed) {
            struct stat st;
            if (::stat(folder.c_str(), &st) == 0)
                recorded.insert({st.st_dev, st.st_ino});
        }
        std::vector<FoundBackup> found;
        for (const BackupRootSurvey::Dated& dated : survey.dated) {
            if (m_closing || recorded.count({dated.dev, dated.ino}))
                continue;
            const QDateTime date = dateOf(*dateOfBackupName(dated.name));
            if (!date.isValid())
                continue;
            const std::filesystem::path folder = root / dated.name;
            const TreeCount count = countTreeItems(folder, nullptr, &m_closing);
            found.push_back({date, folder, count.bytes});
        }
        if (m_closing)
            return; // measured part-way only: found again at the next start
        QMetaObject::invokeMethod(
            this,
            [this, found = std::move(found)]() mutable {
                // In the order they were made; two in one second by their "-N".
                std::stable_sort(found.begin(), found.end(), [](const FoundBackup& a, const FoundBackup& b) {
                    const std::string x = a.folder.filename().string(), y = b.folder.filename().string();
                    return a.date != b.date ? a.date < b.date
                                            : (x.size() != y.size() ? x.size() < y.size() : x < y);
                });
                for (const FoundBackup& backup : found)
                    m_backups.append(std::make_shared<const BackupEntry>(
                        BackupEntry{backup.date, backup.folder.string(), backup.size}));
                if (!found.empty()) {
                    syslog(LOG_NOTICE, "%zu complete backups without an entry were listed again", found.size());
                    writeCatalogue();
                    reloadTable();
                    setLastBackupInfo();
                    if (!m_operationRunning)
                        restoreFromBackupBtn()->setEnabled(true);
                    AlertSpec spec;
                    spec.messageText = Localizer::localizedStringForKey(QStringLiteral("alertBackupsFoundAgainMessage"));
                    spec.informativeText =
                        Localizer::localizedStringForKey(QStringLiteral("alertBackupsFoundAgainInformativeText"))
                            .arg(found.size());
                    spec.buttons = {Localizer::okButtonTitle()};
                    m_env.alerts->runModal(spec);
                }
                emit backupRootTidied();
            },
            Qt::QueuedConnection);
    });
}
