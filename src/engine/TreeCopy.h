#pragma once
// The tree copy of both operations: copies every file of a source tree that is not yet present at
// the destination, skipping ".DS_Store" entries and alias files. The calling thread lists the
// folders, makes each destination folder before its files and hands the files and links to a few
// workers (TreeCopyOptions::workers) through a bounded queue, so that memory stays flat in the file
// count. The report's counts are those of a copy on one thread; the order of its paths and of the
// progress steps may vary between runs.
// Folders it creates carry the source folder's permission bits from the start (with the owner's
// as well until done, where the source lacks them) and get its modification time once their
// contents are done. Nothing at the destination is ever overwritten, except the files a restore
// asks it to replace (TreeCopyOptions). No folder below the destination root is ever opened through
// a symbolic link: each is opened relative to its parent without following one, so that the copy
// never writes outside the destination tree.
//
// Names of one file (a link count above one) stay names of one file: the first a worker meets is
// copied, the others are linked to that copy (a worker meeting one while the copy is being made
// waits for it, and copies the file itself when that copy failed); only such files are remembered,
// with where their copy went.
//
// Each source file is opened once; that descriptor gives its type, size, times and alias signature
// and the data. A destination folder that was there before is listed once, and that listing says
// which entries are present already; below a folder the copy made, nothing is looked up at all.

#include "engine/TemporaryNames.h"
#include "engine/TrashCan.h"
#include "engine/Volume.h"
#include "engine/VolumeProbe.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace stashwell {

// How many paths of each kind a report keeps: as many as the alert shows. A copy can fail for
// millions of files; each failure is written to the system log as it happens, so the report needs
// only the counts and the first few paths.
constexpr std::size_t kReportedPathsKept = 5;

// Items of one kind that the destination volume cannot hold as they are: how many, and the first
// few source paths.
struct ItemsNotKept {
    std::int64_t count = 0;
    std::vector<std::filesystem::path> paths;
};

struct TreeCopyReport {
    std::int64_t filesNotCopied = 0;                  // attempted copies that failed
    std::vector<std::filesystem::path> failedSources; // the first few source paths, in the order attempted
    // Source folders that could not be opened or read to their end (unreadable, vanished): what
    // they held is missing from the copy, file by file unknown.
    std::int64_t foldersNotRead = 0;
    std::vector<std::filesystem::path> unreadFolders; // the first few source paths, in the order met
    // Items of the destination left as they are where the source holds something else, so that the
    // destination does not equal the source there: a link or another entry that is no folder standing
    // where the source has a folder (never followed), and for a restore what its first pass could
    // not remove and the special files it keeps. The count, and the first kReportedPathsKept paths.
    std::int64_t itemsLeftInPlace = 0;
    std::vector<std::filesystem::path> leftInPlace;
    // A failure writing the copy that says the destination volume takes nothing more (no space, no
    // quota left, an I/O error, read-only, a file larger than it holds): the copy stopped there.
    int writeError = 0;                  // its errno value, 0 when there was none
    std::filesystem::path writeFailedAt; // the source path whose copy or folder failed so
    // That failure said that the destination's volume went away (Volume::wentAway): unplugged,
    // unmounted or its connection lost, rather than full or failing.
    bool destinationGone = false;
    // A failure reading the source that said its volume went away, which stops the copy where the
    // options ask for it (TreeCopyOptions::stopWhenSourceGoes): its errno value, 0 when there was none.
    int sourceGoneError = 0;
    std::filesystem::path sourceGoneAt;
    // Files and folders copied without all their extended attributes or their ACLs, which the
    // destination volume did not take: the count, and the first few source paths.
    std::int64_t attributesNotKept = 0;
    std::vector<std::filesystem::path> attributesNotKeptAt;
    // What the destination volume cannot hold (TreeCopyOptions::volume), left out of the copy:
    // symbolic links on a volume without them; a name the volume holds as one with another of the
    // same folder (two that differ only in case: the first met is copied); a name it refuses (a
    // character, a trailing dot or space, its length); a file larger than it takes. A folder left
    // out counts once, with all it holds.
    ItemsNotKept linksNotKept;
    ItemsNotKept twinsNotKept;
    ItemsNotKept namesRefused;
    ItemsNotKept filesTooLarge;

    // Whether anything at all was not copied as the source has it.
    bool anythingNotKept() const {
        return filesNotCopied > 0 || foldersNotRead > 0 || itemsLeftInPlace > 0 || attributesNotKept > 0 ||
               itemsLeftOut() > 0;
    }
    // How many items the destination volume could not hold.
    std::int64_t itemsLeftOut() const {
        return linksNotKept.count + twinsNotKept.count + namesRefused.count + filesTooLarge.count;
    }
};

// Counts path among report's items left in place, keeps it while fewer than kReportedPathsKept are
// kept, and writes it to the system log with why.
void noteLeftInPlace(TreeCopyReport& report, const std::filesystem::path& path, const char* why);
// Adds the items left in place of from to those of into.
void addLeftInPlace(TreeCopyReport& into, const TreeCopyReport& from);

// The files a restore replaces: by the folder that holds them (its device and inode), their names,
// sorted bytewise.
using ReplacedFiles = std::map<std::pair<dev_t, ino_t>, std::vector<std::string>>;

// Called after each attempted file copy (failed ones included), with the source path and its
// logical size; the caller counts the progress step from it. With workers it is called on the
// worker that made the copy, never by two threads at once, and in the order the copies ended,
// which may differ from run to run: what it touches that others read must be atomic.
using FileCopiedCallback = std::function<void(const std::filesystem::path& source, std::uint64_t size)>;

// Copies the entry srcName of the open folder srcDirFd to dstName in dstDirFd (dstDirFd is -1 when
// the destination folder could not be made); returns 0 or an errno value. sourcePath is the
// entry's full path, for a test seam that fails chosen entries.
using EntryCopier = std::function<int(int srcDirFd, const char* srcName, int dstDirFd, const char* dstName,
                                      const std::filesystem::path& sourcePath)>;

struct TreeCopyOptions {
    EntryCopier copyEntry; // empty: copyEntryAt (engine/FileCopy.h), the real copy
    // For a restore: the files to replace, as its pruning pass found them. Such an entry, present at
    // the destination with a visible name, a file or a link that its source (not a folder) does not
    // match by sameForRestore, is replaced (only the named are looked at, so a folder's other
    // entries cost no stat): the source is copied under a hidden temporary
    // name in the same folder and renamed over it, so that a copy that fails leaves it as it was
    // (and is reported); the temporary file never outlives a failure.
    std::shared_ptr<const ReplacedFiles> replaceIn;
    // How what is replaced there goes: to the Trash just before the rename, or for good by the
    // rename itself (the default).
    Disposal disposal;
    // How many paths of each kind the report keeps; tests that account for every file keep all.
    std::size_t pathsKept = kReportedPathsKept;
    // The step, in nanoseconds, at which a restore, and a backup with a reference, compare
    // modification times: the coarser of what the two volumes keep (see timeGranularityOf).
    std::int64_t timeGranularity = 1;
    // How many threads copy files while the calling thread lists the folders and makes them; 0:
    // automaticCopyWorkers (engine/CopyWorkers.h) for the two volumes, or 1 with a copyEntry seam,
    // which is then called on the calling thread in listing order (with more workers given, it is
    // called by them at the same time). With one, the calling thread copies every file itself.
    unsigned workers = 0;
    // Every file's data is written under a temporary name and renamed into place once whole, never
    // over what is there unless it replaces it: a copy killed part-way then leaves no part of a file
    // under its name. For a restore, whose destination has no staging folder to throw away.
    bool placeFilesWhole = false;
    // The key that marks those temporary names as the restore's own (engine/TemporaryNames.h), so
    // that the next restore knows what a copy killed part-way left; none: a key of this copy's own,
    // which no later walk knows.
    std::optional<TemporaryKey> temporaryKey;
    // For a backup into a new folder: an earlier, complete backup on the same volume whose unchanged
    // files the copy links to instead of copying them (see SharedFiles.h); empty for none.
    std::filesystem::path reference;
    // When that backup started (its entry's date): a file changed since then, as its change time
    // says, is copied whatever its size and modification time. The default shares nothing.
    std::chrono::system_clock::time_point referenceStarted{};
    // What the destination volume holds (probeVolume): what it cannot is left out and reported, and
    // without hard links every file is copied, none shared with the reference, and names of one
    // file become files of their own. The default holds everything.
    VolumeCapabilities volume;
    // For a restore, which reads a backup disk that may be unplugged: a failure reading the source
    // that says its volume went away stops the copy as a failure writing it does, so that no file
    // that cannot be read is taken for one that merely failed (see TreeCopyReport::sourceGoneError).
    bool stopWhenSourceGoes = false;
    // A restore of chosen items: only these entries of the source root (sorted bytewise) are copied,
    // with everything below them; null: every entry.
    std::shared_ptr<const std::vector<std::string>> onlyNames;
};

// Whether a failure writing a copy says the destination volume takes nothing more (no space, no
// quota left, an I/O error, read-only, a file larger than it holds), so that the copy stops there.
bool writeFailureStopsCopy(int error);

// Whether two modification times are one at the step granularity (both cut down to it).
bool sameTimeAt(const struct timespec& a, const struct timespec& b, std::int64_t granularity);

// Whether a restore keeps an item of the iCloud folder that is no folder as it is, for its
// counterpart in the backup: the same kind, size and modification time (at granularity), as a
// quick check of contents goes (rsync's). Anything else is replaced by the backup's copy.
bool sameForRestore(const struct stat& item, const struct stat& backup, std::int64_t granularity);

// Returns true when the whole source tree was walked, false when it stopped on stop (tested by each
// worker after each attempted file copy; the file it just copied stays and is not reported, and no
// worker takes a new one once one has seen it) or at a failure writing the copy that the
// destination volume gave, or a failure reading the source that says its volume went away where
// the options ask for that (see writeError and sourceGoneError: the failed file is not counted among those
// not copied; what was copied before stays, and the files other workers were copying at that moment are
// finished and reported as usual; no new one is taken). Other failed copies, on the source's side
// above all, change nothing in the walk; they are counted in report (when given) and written to the
// system log. A source file that vanished before its copy counts as a failed copy; one that
// appeared at the destination meanwhile is left there, as any entry already present.
bool copyDirectoryTree(const std::filesystem::path& source, const std::filesystem::path& destination,
                       const std::atomic<bool>& stop, const FileCopiedCallback& onFileCopied,
                       TreeCopyReport* report, const TreeCopyOptions& options = {});

} // namespace stashwell
