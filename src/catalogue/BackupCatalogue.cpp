#include "catalogue/BackupCatalogue.h"

#include "common/Logging.h"
#include "common/Settings.h"
#include "engine/AliasFile.h"
#include "engine/BackupFolders.h"
#include "engine/FolderFd.h"
#include "engine/PathChecks.h"
#include "engine/RemoveTree.h"
#include "engine/TreeCount.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace stashwell {

namespace {
QDateTime dateOf(const BackupNameDate& name) {
    const QDateTime date(QDate(name.year, name.month, name.day), QTime(name.hour, name.minute, name.second));
    return date.isValid() && date.date() == QDate(name.year, name.month, name.day) ? date : QDateTime();
}
} // namespace

BackupCatalogue::BackupCatalogue(Settings* prefs, std::filesystem::path backupRoot)
    : m_prefs(prefs), m_defaultRoot(std::move(backupRoot)) {
    m_location.root = m_defaultRoot;
}

void BackupCatalogue::setLocation(BackupLocation location) {
    m_location = std::move(location);
}

void BackupCatalogue::load() {
    m_stored = m_prefs->backups().value_or(QList<BackupEntryRef>{});
    m_entries = *m_stored;
    refreshVolumes();
}

void BackupCatalogue::refreshVolumes() {
    m_away.clear();
    for (const BackupEntryRef& entry : m_entries)
        if (!isBackupOnConnectedVolume(*entry))
            m_away.append(entry);
}

namespace {
bool sameEntry(const BackupEntryRef& a, const BackupEntryRef& b) {
    return a->backupDate == b->backupDate && a->backupFolder == b->backupFolder;
}
bool holds(const QList<BackupEntryRef>& entries, const BackupEntryRef& entry) {
    return std::any_of(entries.begin(), entries.end(),
                       [&entry](const BackupEntryRef& other) { return sameEntry(entry, other); });
}
} // namespace

// What another process wrote since the list was read (one that did not share the single-instance
// lock: an older version, or a hand edit) is taken over: its new entries are kept, in the order of
// their dates, and the entries it removed stay removed. This process's own changes go over it.
void BackupCatalogue::takeOverStoredChanges() {
    const std::optional<QList<BackupEntryRef>> now = m_prefs->storedBackups();
    // A file without a list (removed, or never written) says nothing of what to drop.
    if (!m_stored || !now)
        return;
    m_entries.removeIf(
        [this, &now](const BackupEntryRef& entry) { return holds(*m_stored, entry) && !holds(*now, entry); });
    for (const BackupEntryRef& entry : *now) {
        if (holds(*m_stored, entry) || holds(m_entries, entry))
            continue;
        const auto later =
            std::find_if(m_entries.begin(), m_entries.end(),
                         [&entry](const BackupEntryRef& e) { return e->backupDate > entry->backupDate; });
        m_entries.insert(later, entry);
    }
    m_stored = now;
}

bool BackupCatalogue::write() {
    takeOverStoredChanges();
    if (m_prefs->setBackups(m_entries)) {
        m_stored = m_entries;
        return true;
    }
    const QByteArray file = QFile::encodeName(m_prefs->fileName());
    logFile(lcCatalogue(), QtCriticalMsg, file.toStdString(), "could not write the list of backups to %s",
            file.constData());
    return false;
}

QString BackupCatalogue::fileName() const {
    return m_prefs->fileName();
}
QString BackupCatalogue::damagedCopyPath() const {
    return m_prefs->corruptCopyPath();
}

// An entry edited by hand, or left from a moved data folder, must never make the application
// delete that place.
namespace {
// Whether folder is one plain entry directly inside root: the folder that holds it, links resolved,
// is root itself; the entry is removed without being followed.
bool isEntryOf(const std::filesystem::path& folder, const std::filesystem::path& root) {
    if (!folder.is_absolute() || root.empty() || folder.native().find('\0') != std::string::npos ||
        !isPlainEntryName(folder.filename().native()))
        return false;
    return isSameOrInside(folder.parent_path(), root) && isSameOrInside(root, folder.parent_path());
}
} // namespace

bool BackupCatalogue::isInsideBackupRoot(const std::filesystem::path& folder) const {
    return isEntryOf(folder, m_location.root) || isEntryOf(folder, m_defaultRoot);
}

bool BackupCatalogue::isInCurrentRoot(const BackupEntryRef& entry) const {
    return isEntryOf(entry->backupFolder, m_location.root);
}

const char* BackupCatalogue::errorText(int error) {
    const char* text = ::strerrordesc_np(error);
    return text ? text : "unknown error";
}

int BackupCatalogue::removeBackup(qsizetype row) {
    const BackupRemoval removal = prepareRemoval(m_entries.at(row));
    if (removal.refused != 0)
        return removal.refused;
    const int error = removeFolder(removal);
    endRemoval(removal, error);
    return error;
}

BackupRemoval BackupCatalogue::prepareRemoval(const BackupEntryRef& entry) const {
    BackupRemoval removal;
    removal.entry = entry;
    const std::filesystem::path folder(entry->backupFolder);
    if ((!m_heldReference.empty() && folder == m_heldReference) || isBeingRemoved(entry)) {
        removal.refused = EBUSY;
        return removal;
    }
    if (!isBackupOnConnectedVolume(*entry)) {
        removal.refused = ENODEV;
        return removal;
    }
    // Only ever as one entry of the open backup root, never through a link: the root of this run,
    // the default one, or Stashwell's own folder on a disk an entry of ours remembers, and there
    // only a backup by its dated name.
    const bool ofKnownDisk =
        !entry->volumeId.isEmpty() && folder.parent_path().filename() == kBackupsFolderName &&
        dateOfBackupName(folder.filename().native()).has_value() && isEntryOf(folder, folder.parent_path());
    if (isEntryOf(folder, m_location.root))
        removal.root = m_location.root;
    else if (isEntryOf(folder, m_defaultRoot))
        removal.root = m_defaultRoot;
    else if (ofKnownDisk)
        removal.root = folder.parent_path();
    if (!removal.root.empty())
        removal.name = folder.filename().native();
    return removal;
}

int BackupCatalogue::removeFolder(const BackupRemoval& removal, const RemovalGoOn& goOn) {
    if (removal.refused != 0)
        return removal.refused;
    if (removal.root.empty()) {
        logFile(lcCatalogue(), QtWarningMsg, removal.entry->backupFolder,
                "not removing %s: it is not inside the backup folder", removal.entry->backupFolder.c_str());
        return 0;
    }
    bool tryNoAtime = true;
    const FolderFd root = FolderFd::openPath(removal.root, tryNoAtime);
    if (!root.valid())
        return errno == ENOENT ? 0 : errno;
    return removeBackupNamed(root.get(), removal.name, goOn);
}

bool BackupCatalogue::endRemoval(const BackupRemoval& removal, int error) {
    m_removing.removeOne(removal.entry);
    if (removal.refused != 0 || (error != 0 && error != ECANCELED))
        return false;
    m_entries.removeOne(removal.entry); // another removal may have taken it meanwhile
    return true;
}

// A staging folder is what a stopped backup left (its name says so) and goes; a dated folder without
// an entry is a complete backup whose entry was never written (the catalogue could not be saved, or
// the program ended between the two) and is listed again, with the date of its name and its size
// measured.
BackupRootLook BackupCatalogue::lookAtBackupRoot() const {
    BackupRootLook look;
    look.root = m_location.root;
    // A disk that is not there is not looked at: its mount point is a folder of the system disk.
    if (!m_location.isConnected())
        return look;
    look.survey = surveyBackupRoot(m_location.root);
    if (m_location.isChosen()) {
        look.volumeId = m_location.volumeId;
        look.volumeName = m_location.volumeName;
    }
    // A damaged catalogue that could not be set aside is never written over: nothing is added to it.
    if (isDamagedInPlace())
        look.survey.dated.clear();
    for (const BackupEntryRef& entry : m_entries)
        look.listed.emplace_back(entry->backupFolder);
    return look;
}

std::optional<std::vector<FoundBackup>> BackupCatalogue::tidy(const BackupRootLook& look,
                                                              const std::atomic<bool>& stop) {
    for (const std::string& name : removeFromBackupRoot(look.root, look.survey.staging))
        logFile(lcCatalogue(), QtWarningMsg, (look.root / name).native(),
                "could not remove what a stopped backup left: %s", (look.root / name).c_str());
    // An entry may name its folder by another path: the folder itself is compared.
    std::set<std::pair<dev_t, ino_t>> recorded;
    for (const std::filesystem::path& folder : look.listed) {
        struct stat st;
        if (::stat(folder.c_str(), &st) == 0)
            recorded.insert({st.st_dev, st.st_ino});
    }
    std::vector<FoundBackup> found;
    for (const BackupRootSurvey::Dated& dated : look.survey.dated) {
        if (stop || recorded.count({dated.dev, dated.ino}))
            continue;
        const QDateTime date = dateOf(*dateOfBackupName(dated.name));
        if (!date.isValid())
            continue;
        const std::filesystem::path folder = look.root / dated.name;
        const TreeCount count = countTreeItems(folder, nullptr, &stop);
        // A restore reads a backup without looking for alias files, which the copy leaves out; a
        // folder that no copy made may hold some, which then go.
        if (count.aliasFiles > 0 && !stop) {
            const std::int64_t removed = removeAliasFilesBelow(folder, stop);
            logFile(lcCatalogue(), QtInfoMsg, folder.native(),
                    "removed %lld alias files from the backup found in %s", static_cast<long long>(removed),
                    folder.c_str());
        }
        found.push_back({date, folder, count.bytes, look.volumeId, look.volumeName});
    }
    if (stop)
        return std::nullopt;
    return found;
}

void BackupCatalogue::adopt(std::vector<FoundBackup> found) {
    std::stable_sort(found.begin(), found.end(), [](const FoundBackup& a, const FoundBackup& b) {
        const std::string x = a.folder.filename().string(), y = b.folder.filename().string();
        return a.date != b.date ? a.date < b.date : (x.size() != y.size() ? x.size() < y.size() : x < y);
    });
    for (const FoundBackup& backup : found)
        m_entries.append(std::make_shared<const BackupEntry>(BackupEntry{
            backup.date, backup.folder.string(), backup.size, backup.volumeId, backup.volumeName}));
    if (!found.empty())
        qCInfo(lcCatalogue, "%zu complete backups without an entry were listed again", found.size());
}

} // namespace stashwell
