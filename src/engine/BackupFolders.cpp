/*
 * Makes, finishes, lists and removes the folders of the backup root, with no state kept between
 * calls: the entry names on the disk carry it all. createStagingFolder comes before the copy and
 * finishBackupFolder after it; both find their name through firstFreeName, which relies on the
 * kernel refusing a taken name rather than on a look beforehand. The builders withSuffix and
 * stagingName and the parsers dateOfBackupName and isStagingName describe one name format from two
 * sides, so a change to one side needs the same change in the other.
 */
#include "engine/BackupFolders.h"

#include "engine/FolderFd.h"
#include "engine/RemoveTree.h"
#include "engine/SystemCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stashwell {

namespace {

constexpr std::string_view kStagingSuffix = ".incomplete";
constexpr std::size_t kDatedLength = 19; // yyyy.MM.dd-HH.mm.ss
// The bound is exclusive: the last name tried ends in "-999".
constexpr int kMostNamesPerSecond = 1000;

// Reads `digits` decimal digits at text[at], into value, within [low, high].
bool number(std::string_view text, std::size_t at, std::size_t digits, int low, int high, int& value) {
    // Nothing here guards against overflow, so callers keep digits at 9 or fewer. On failure value
    // may already have been changed.
    if (at + digits > text.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return value >= low && value <= high;
}

// Attempt 1 gives the bare name and attempt 2 gives "-2", so "-1" is never made, and
// dateOfBackupName refuses it.
std::string withSuffix(const std::string& name, int attempt) {
    return attempt > 1 ? name + "-" + std::to_string(attempt) : name;
}

// For "2024.05.01-10.20.30" and attempt 2 this is ".2024.05.01-10.20.30-2.incomplete": the number
// goes before the suffix, where isStagingName expects it.
std::string stagingName(const std::string& datedName, int attempt) {
    return "." + withSuffix(datedName, attempt) + std::string(kStagingSuffix);
}

// Makes (make) the first free one of nameFor(1), nameFor(2), ... in parent: a name taken (EEXIST) is
// passed over, any other failure ends the search.
template <class NameFor, class Make>
BackupFolderResult firstFreeName(const std::filesystem::path& parent, NameFor nameFor, Make make) {
    BackupFolderResult result;
    for (int attempt = 1; attempt < kMostNamesPerSecond; ++attempt) {
        const std::string name = nameFor(attempt);
        // make has to leave its reason in errno when it answers false, as the choice between
        // trying on and giving up is read from there.
        if (make(name)) {
            result.folder = parent / name;
            return result;
        }
        if (errno != EEXIST) {
            result.error = errno;
            return result;
        }
    }
    result.error = EEXIST;
    return result;
}

FolderFd openFolder(const std::filesystem::path& path) {
    bool tryNoAtime = false;
    return FolderFd::openPath(path, tryNoAtime);
}

} // namespace

std::optional<BackupNameDate> dateOfBackupName(std::string_view name) {
    // yyyy.MM.dd-HH.mm.ss, then nothing or "-N".
    constexpr std::size_t kLength = kDatedLength;
    // The length is checked first, which keeps the fixed positions up to 16 inside the name.
    if (name.size() < kLength || name[4] != '.' || name[7] != '.' || name[10] != '-' || name[13] != '.' ||
        name[16] != '.')
        return std::nullopt;
    BackupNameDate date;
    if (!number(name, 0, 4, 1, 9999, date.year) || !number(name, 5, 2, 1, 12, date.month) ||
        !number(name, 8, 2, 1, 31, date.day) || !number(name, 11, 2, 0, 23, date.hour) ||
        !number(name, 14, 2, 0, 59, date.minute) || !number(name, 17, 2, 0, 59, date.second))
        return std::nullopt;
    if (name.size() == kLength)
        return date;
    // The suffix two backups in one second get: "-2" on, no leading zero.
    const std::string_view suffix = name.substr(kLength);
    int n = 0;
    // At most 10 characters means at most 9 digits, so the number fits an int. "-2" and "-15"
    // pass; "-", "-1" and "-02" do not.
    if (suffix.size() < 2 || suffix.size() > 10 || suffix[0] != '-' || suffix[1] == '0' ||
        !number(suffix, 1, suffix.size() - 1, 2, 999999999, n))
        return std::nullopt;
    return date;
}

bool isStagingName(std::string_view name) {
    // Without the length check, a name shorter than the suffix would make the subtraction wrap
    // round and substr throw.
    if (name.size() < 1 + kStagingSuffix.size() || name[0] != '.' ||
        name.substr(name.size() - kStagingSuffix.size()) != kStagingSuffix)
        return false;
    return dateOfBackupName(name.substr(1, name.size() - 1 - kStagingSuffix.size())).has_value();
}

BackupFolderResult createStagingFolder(const std::filesystem::path& backupRoot,
                                       const std::string& datedName) {
    BackupFolderResult result;
    std::error_code error;
    std::filesystem::create_directories(backupRoot, error);
    if (error) {
        result.error = error.value();
        return result;
    }
    // mkdir fails with EEXIST on an entry of any kind, so the folder made is new and empty, and
    // two callers cannot get the same one. Mode 0700 keeps other users out of it.
    return firstFreeName(
        backupRoot, [&](int attempt) { return stagingName(datedName, attempt); },
        [&](const std::string& name) { return ::mkdir((backupRoot / name).c_str(), 0700) == 0; });
}

BackupFolderResult finishBackupFolder(const std::filesystem::path& staging, int stagingFd) {
    BackupFolderResult result;
    // Set before anything can fail, so that each early return still tells where the backup is.
    result.folder = staging;
    const std::string from = staging.filename().string();
    if (!isStagingName(from) || stagingFd < 0) {
        result.error = EINVAL;
        return result;
    }
    // The contents go to the disk before the rename; the other way round, a crash could leave a
    // dated name on a backup whose data was never written.
    if (::syncfs(stagingFd) != 0) {
        result.error = errno;
        return result;
    }
    const FolderFd root = openFolder(staging.parent_path());
    if (!root.valid()) {
        result.error = errno;
        return result;
    }
    // ".2024.05.01-10.20.30-2.incomplete" gives "2024.05.01-10.20.30", so the search for a free
    // dated name starts again at the bare one.
    const std::string datedName = from.substr(1, kDatedLength); // without a suffix the staging name had
    const BackupFolderResult named = firstFreeName(
        staging.parent_path(), [&](int attempt) { return withSuffix(datedName, attempt); },
        [&](const std::string& to) {
            // renameNoReplace answers an errno value, while firstFreeName reads errno itself, so
            // the answer is put there.
            errno = renameNoReplace(root.get(), from.c_str(), root.get(), to.c_str());
            return errno == 0;
        });
    if (named.error != 0) {
        result.error = named.error;
        return result;
    }
    // Taken over before the last flush, as the backup has moved even if that flush fails.
    result.folder = named.folder;
    // The folder carries its dated name now; that name must be on the disk before it is recorded.
    if (::fsync(root.get()) != 0)
        result.error = errno;
    return result;
}

// A root that cannot be opened gives the same empty survey as one that holds no backups.
BackupRootSurvey surveyBackupRoot(const std::filesystem::path& backupRoot) {
    BackupRootSurvey survey;
    const FolderFd root = openFolder(backupRoot);
    if (!root.valid())
        return survey;
    for (const FolderEntry& entry : root.readEntries()) {
        if (isStagingName(entry.name)) {
            survey.staging.push_back(entry.name);
            continue;
        }
        if (!dateOfBackupName(entry.name))
            continue;
        struct stat st;
        // The entry itself is asked, not what a link points to, so a link with a dated name is
        // left out.
        if (::fstatat(root.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            survey.dated.push_back({entry.name, st.st_dev, st.st_ino});
    }
    return survey;
}

int removeBackupNamed(int rootFd, const std::string& name, const RemovalGoOn& goOn) {
    // The entry that is removed in the end: name itself, or what the rename below turned it into.
    std::string doomed = name;
    if (dateOfBackupName(name)) {
        struct stat st;
        if (::fstatat(rootFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? 0 : errno;
        for (int attempt = 1;; ++attempt) {
            if (attempt == kMostNamesPerSecond)
                return EEXIST;
            const std::string staging = stagingName(name, attempt);
            const int error = renameNoReplace(rootFd, name.c_str(), rootFd, staging.c_str());
            if (error == 0) {
                doomed = staging;
                break;
            }
            // The backup may vanish between the stat and the rename; nothing is left under name
            // then, which counts as success.
            if (error != EEXIST)
                return error == ENOENT ? 0 : error;
        }
    }
    // Cleared so that an old error is not reported as the removal's: a failure that sets no errno
    // is answered as EIO.
    errno = 0;
    // Only what has a staging name may be left part-way: the next start removes it.
    if (removeEntryAt(rootFd, doomed, isStagingName(doomed) ? goOn : RemovalGoOn()))
        return 0;
    return errno != 0 ? errno : EIO;
}

std::vector<std::string> removeFromBackupRoot(const std::filesystem::path& backupRoot,
                                              const std::vector<std::string>& names) {
    const FolderFd root = openFolder(backupRoot);
    if (!root.valid())
        return names;
    std::vector<std::string> kept;
    // One failure does not stop the rest, and the names that stay keep the order they were given
    // in.
    for (const std::string& name : names)
        if (!removeTreeAt(root.get(), name.c_str()))
            kept.push_back(name);
    return kept;
}

} // namespace stashwell
