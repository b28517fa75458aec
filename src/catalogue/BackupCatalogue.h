#pragma once
// The catalogue of backups: the entries, oldest first, as the settings keep them. It is loaded
// once, appended to by a finished backup, shortened by a removal and written back whole. The main
// window's table reads it. Used on the main thread only.

#include "app/BackupEntry.h"

#include <QList>
#include <QString>
#include <filesystem>

class iCloudPrefs;

class BackupCatalogue {
public:
    // backupRoot: the folder that holds the backups; only what lies inside it is ever removed.
    BackupCatalogue(iCloudPrefs* prefs, std::filesystem::path backupRoot);

    // Reads the stored entries (none when there are none).
    void load();
    // Writes every entry; false (and a line in the system log) when they did not reach the disk.
    bool write();

    const QList<BackupEntryRef>& entries() const { return m_entries; }
    void setEntries(QList<BackupEntryRef> entries) { m_entries = std::move(entries); }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const BackupEntryRef& at(qsizetype row) const { return m_entries.at(row); }

    void append(BackupEntryRef entry) { m_entries.append(std::move(entry)); }
    // Removes the folder of the entry at row, then the entry. Answers 0 when it is gone (also when it
    // was gone before or is not ours to remove), else why not: the entry then stays.
    int removeBackup(qsizetype row);

    // Only an entry directly inside the backup root may be removed on the catalogue's word.
    bool isInsideBackupRoot(const std::filesystem::path& folder) const;
    // The text of an errno value, for the log and the alerts.
    static const char* errorText(int error);
    // The settings file, for the message that it could not be written.
    QString fileName() const;

private:
    iCloudPrefs* m_prefs;
    std::filesystem::path m_backupRoot;
    QList<BackupEntryRef> m_entries;
};
