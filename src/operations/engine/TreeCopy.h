#pragma once
// The tree copy of both operations: copies every file of a source tree that is not yet present at
// the destination, skipping ".DS_Store" entries and alias files, one file at a time in listing order.
// Folders it creates carry the source folder's permission bits from the start (with the owner's
// as well until done, where the source lacks them) and get its modification time once their
// contents are done. Nothing at the destination is ever overwritten.
//
// Each source file is opened once; that descriptor gives its type, size, times and alias signature
// and the data. A destination folder that was there before is listed once, and that listing says
// which entries are present already; below a folder the copy made, nothing is looked up at all.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct TreeCopyReport {
    std::int64_t filesNotCopied = 0;                  // attempted copies that failed
    std::vector<std::filesystem::path> failedSources; // their source paths, in the order attempted
    // Source folders that could not be opened or read to their end (unreadable, vanished): what
    // they held is missing from the copy, file by file unknown.
    std::int64_t foldersNotRead = 0;
    std::vector<std::filesystem::path> unreadFolders; // their source paths, in the order met
    // A failure writing the copy that says the destination volume takes nothing more (no space, no
    // quota left, an I/O error, read-only, a file larger than it holds): the copy stopped there.
    int writeError = 0;                   // its errno value, 0 when there was none
    std::filesystem::path writeFailedAt;  // the source path whose copy or folder failed so
};

// Called on the copying thread after each attempted file copy (failed ones included), with the
// source path and its logical size; the caller posts the progress step from it.
using FileCopiedCallback = std::function<void(const std::filesystem::path& source, std::uint64_t size)>;

// Copies the entry srcName of the open folder srcDirFd to dstName in dstDirFd (dstDirFd is -1 when
// the destination folder could not be made); returns 0 or an errno value. sourcePath is the
// entry's full path, for a test seam that fails chosen entries.
using EntryCopier = std::function<int(int srcDirFd, const char* srcName, int dstDirFd, const char* dstName,
                                      const std::filesystem::path& sourcePath)>;

struct TreeCopyOptions {
    EntryCopier copyEntry; // empty: copyEntryAt (Helpers/FileCopy.h), the real copy
};

// Returns true when the whole source tree was walked, false when it stopped on stop (tested after
// each attempted file copy; the file just copied stays and is not reported) or at a failure writing
// the copy that the destination volume gave (see writeError: the failed file is not counted among
// those not copied; what was copied before stays). Other failed copies, on the source's side above
// all, change nothing in the walk; they are counted in report (when given) and written to the system
// log. A source file that vanished before its copy counts as a failed copy; one that appeared at the
// destination meanwhile is left there, as any entry already present.
bool copyDirectoryTree(const std::filesystem::path& source, const std::filesystem::path& destination,
                       const std::atomic<bool>& stop, const FileCopiedCallback& onFileCopied,
                       TreeCopyReport* report, const TreeCopyOptions& options = {});
