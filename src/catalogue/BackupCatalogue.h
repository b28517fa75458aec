#pragma once
// The catalogue of backups: the entries, oldest first, as the settings keep them. It is loaded
// once, appended to by a finished backup, shortened by a removal and written back whole. The main
// window's table reads it. Used on the main thread only.

#include "catalogue/BackupLocation.h"
#include "common/BackupEntry.h"
#include "engine/BackupFolders.h"

#include <QList>
#include <QString>
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace stashwell {

class Settings;

// A complete backup of the backup root that had no entry, found again.
struct FoundBackup {
    QDateTime date;
    std::filesystem::path folder;
    std::uint64_t size = 0;
    QString volumeId, volumeName; // the chosen disk's, as its location remembers it
};

// The backup root as the start-up found it: what stopped backups left (their staging names), and
// the dated folders with the folders the catalogue names, to tell those without an entry.
struct BackupRootLook {
    std::filesystem::path root;
    BackupRootSurvey survey;
    std::vector<std::filesystem::path> listed;
    QString volumeId, volumeName; // of a chosen disk, for the backups found there
    // Nothing of ours there: nothing is touched.
    bool isEmpty() const { return survey.staging.empty() && survey.dated.empty(); }
};

// One backup's removal as the catalogue allows it: prepared on the main thread, its folder removed
// on any thread (BackupCatalogue::removeFolder), its end told back on the main thread.
struct BackupRemoval {
    BackupEntryRef entry;
    std::filesystem::path root; // the backup root; empty when the folder is not ours: only the entry goes
    std::string name;           // the folder's name in root
    int refused = 0;            // an errno value: nothing may be removed (the entry stays)
    std::filesystem::path folder() const { return root / name; }
};

class BackupCatalogue {
public:
    // backupRoot: the default folder that holds the backups; only what lies inside it, or inside
    // the folder of a location the catalogue knows, is ever removed.
    BackupCatalogue(Settings* prefs, std::filesystem::path backupRoot);

    // Where this run makes its backups (the default root until told): the root looked over at
    // start-up and the one the keeping rule frees.
    void setLocation(BackupLocation location);
    const BackupLocation& location() const { return m_location; }
    const std::filesystem::path& backupRoot() const { return m_location.root; }

    // Asks again which entries lie on a volume that is not connected (isAway); at loading, before a
    // command acts on an entry, and when a volume comes or goes.
    void refreshVolumes();
    // An entry whose volume was not connected at the last refresh: listed, but neither restored,
    // shown nor removed until it is.
    bool isAway(const BackupEntryRef& entry) const { return m_away.contains(entry); }

    // Reads the stored entries (none when there are none).
    void load();
    // Writes every entry, over what another process wrote meanwhile; false (and a line in the system
    // log) when they did not reach the disk.
    bool write();

    const QList<BackupEntryRef>& entries() const { return m_entries; }
    void setEntries(QList<BackupEntryRef> entries) { m_entries = std::move(entries); }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const BackupEntryRef& at(qsizetype row) const { return m_entries.at(row); }

    void append(BackupEntryRef entry) { m_entries.append(std::move(entry)); }
    // Removes the folder of the entry at row, then the entry, at once. Answers 0 when it is gone (also
    // when it was gone before or is not ours to remove), else why not: the entry then stays.
    int removeBackup(qsizetype row);

    // The same in three steps, so that the folder, which can take long, is removed off the main
    // thread. The reference of a backup under way, and a backup whose removal is under way, are
    // refused (EBUSY); so is one whose volume is not connected (ENODEV): nothing is ever dropped
    // because a disk is away.
    BackupRemoval prepareRemoval(const BackupEntryRef& entry) const;
    // Marks the removal under way, until endRemoval (the table shows it, the keeping rule leaves it).
    void beginRemoval(const BackupEntryRef& entry) { m_removing.append(entry); }
    bool isBeingRemoved(const BackupEntryRef& entry) const { return m_removing.contains(entry); }
    // Removes the folder of removal; any thread. Answers as removeBackup does; ECANCELED when goOn
    // stopped it after the folder lost its dated name, what is left then going at the next start.
    static int removeFolder(const BackupRemoval& removal, const RemovalGoOn& goOn = {});
    // The end of a removal whose folder answered error: the entry goes when its folder did, or when
    // only a stop kept the rest (the backup no longer has its dated name); true when it went.
    bool endRemoval(const BackupRemoval& removal, int error);
    // The folder a backup under way links its unchanged files from, empty when none: held until
    // that backup ends.
    void holdAsReference(std::filesystem::path folder) { m_heldReference = std::move(folder); }

    // The backup root looked over once at start-up. The listing is made at once, on the main thread,
    // so that a backup started right after can never lose its own staging folder; tidy (removals and
    // measurements, which can take long) runs on a worker, and adopt back on the main thread.
    BackupRootLook lookAtBackupRoot() const;
    // Removes what stopped backups left and measures the complete backups without an entry. Nothing
    // when stop was set part-way (they are found again at the next start).
    static std::optional<std::vector<FoundBackup>> tidy(const BackupRootLook& look,
                                                        const std::atomic<bool>& stop);
    // Appends the found backups in the order they were made; two in one second by their "-N".
    void adopt(std::vector<FoundBackup> found);

    // Whether a window uses the backup (an information window shows it, or it is being restored):
    // the keeping rule then never deletes it. Told by whoever owns those windows.
    void setInUse(std::function<bool(const BackupEntryRef&)> inUse) { m_inUse = std::move(inUse); }
    bool isInUse(const BackupEntryRef& entry) const { return m_inUse && m_inUse(entry); }

    // Only an entry directly inside the backup root may be removed on the catalogue's word.
    bool isInsideBackupRoot(const std::filesystem::path& folder) const;
    // Whether the entry's folder lies directly in the root this run makes its backups in.
    bool isInCurrentRoot(const BackupEntryRef& entry) const;
    // The text of an errno value, for the log and the alerts.
    static const char* errorText(int error);
    // The settings the catalogue is kept in, for the rules that go with it.
    Settings* prefs() const { return m_prefs; }
    // The settings file, for the message that it could not be written.
    QString fileName() const;
    // Where the settings file was kept when it was found damaged at opening, for the message that
    // says so; empty when it was sound. It is the file itself when it could not be moved aside: the
    // catalogue is then neither read nor written.
    QString damagedCopyPath() const;
    bool isDamagedInPlace() const { return !damagedCopyPath().isEmpty() && damagedCopyPath() == fileName(); }

private:
    void takeOverStoredChanges();

    Settings* m_prefs;
    std::filesystem::path m_defaultRoot;
    BackupLocation m_location;
    QList<BackupEntryRef> m_away;
    QList<BackupEntryRef> m_entries;
    std::function<bool(const BackupEntryRef&)> m_inUse;
    std::filesystem::path m_heldReference;
    // The list as the file held it when it was last read or written; nothing before it was loaded.
    std::optional<QList<BackupEntryRef>> m_stored;
    QList<BackupEntryRef> m_removing;
};

} // namespace stashwell
