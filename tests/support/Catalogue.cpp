/*
 * Fills the settings file with made-up backup entries, and on request with matching folders,
 * without running a backup.
 */
#include "support/Catalogue.h"

#include "support/TempTree.h"

namespace stashwell {

namespace fixture {

QList<BackupEntryRef> writeCatalogue(TestEnvironment& t, int n, bool makeFolders) {
    QList<BackupEntryRef> list;
    for (int i = 0; i < n; ++i) {
        const QDateTime date(QDate(2026, 12, 1 + i), QTime(10, 0, 0), Qt::UTC);
        // For i = 0 the name is 2026.12.01-10.00.00; the fixed zero before the day keeps names
        // well formed for n up to 9.
        const std::filesystem::path folder =
            t.env.backupRoot / ("2026.12.0" + std::to_string(1 + i) + "-10.00.00");
        if (makeFolders) {
            makeDir(folder / "com~apple~CloudDocs");
            writeFile(folder / "com~apple~CloudDocs" / "doc.txt", "backup " + std::to_string(i));
        }
        list.append(
            std::make_shared<const BackupEntry>(BackupEntry{date, folder.string(), 1000ULL * (i + 1)}));
    }
    t.prefs->setBackups(list);
    // Reads the file anew, so that the test sees what was really written.
    t.reopenPrefs();
    return list;
}

} // namespace fixture

} // namespace stashwell
