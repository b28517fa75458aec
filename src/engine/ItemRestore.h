#pragma once
// A restore of chosen items of a backup rather than of the whole folder: the paths a user names,
// checked as anything from outside is; the chosen items grouped by the folder that holds them, so
// that each group is restored by the whole restore's own passes and copy (PruneOptions::onlyNames,
// TreeCopyOptions::onlyNames); the folders on their way that the iCloud folder lacks; and the copy
// of chosen items into another folder, where nothing is removed or overwritten.

#include "engine/TreeCopy.h"
#include "engine/TreeCount.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace stashwell {

// Why a path named by the user names no item below the iCloud folder.
enum class ItemPathProblem {
    None,
    Empty,      // nothing, or the iCloud folder itself (that is the whole restore)
    ParentStep, // a ".." step
    Outside,    // an absolute path outside the iCloud folder
};

// The item's path below icloud for a path the user gave: relative to icloud, or absolute inside it
// (as the configured path or as its real path, should it lie behind a link); "." steps and repeated
// slashes are dropped. Nothing is resolved here: links on the way are refused when the item is opened.
ItemPathProblem itemPathBelow(const std::string& given, const std::filesystem::path& icloud,
                              std::filesystem::path& relative);

// Whether the backup holds an item (of any kind, a link included) at relative, reached from its
// folder without following a link on the way.
bool backupHoldsItem(const std::filesystem::path& backup, const std::filesystem::path& relative);

// Every file below the chosen items (paths below backup) and the items that are no folders, as the
// tree count counts them (engine/TreeCount.h): what copying them into a folder that lacks them takes.
// The first pathsKept paths, below backup.
TreeCount countChosenItems(const std::filesystem::path& backup,
                           const std::vector<std::filesystem::path>& items, const std::atomic<bool>& canceled,
                           std::uint64_t blockSize, std::size_t pathsKept = 0, bool noneInBackup = false);

// Chosen items in one folder (relative to the iCloud folder, empty for the folder itself).
struct ItemGroup {
    std::filesystem::path folder;
    std::shared_ptr<const std::vector<std::string>> names; // sorted bytewise
    bool hidden = false;                                   // the folder is or lies inside a hidden folder
};

// The chosen items by their folders, in path order; an item inside another chosen one, which
// restoring that one covers, is left out, and so is one named twice.
std::vector<ItemGroup> groupChosenItems(std::vector<std::filesystem::path> items);

// Makes, below icloud, the folders on the way to folder that are missing, each with the bits of its
// counterpart in backup, never through a link; their paths go to made, outermost first (without
// make, nothing is made and made gets the first that would be). False when something else than a
// folder stands on the way (a file, a link) or a folder cannot be made: its path below icloud is
// then in blocked.
bool makeFoldersOnTheWay(const std::filesystem::path& icloud, const std::filesystem::path& backup,
                         const std::filesystem::path& folder, std::vector<std::filesystem::path>& made,
                         std::filesystem::path& blocked, bool make = true);
// Once what they hold is in place, the folders made on the way get the bits and times of their
// counterparts in backup, the innermost first (a folder's time changes when an entry is added).
void finishFoldersMade(const std::filesystem::path& icloud, const std::filesystem::path& backup,
                       const std::vector<std::filesystem::path>& made);

// The name under which an item name is put into a folder that holds that name already: mark (the
// user's words for "restored DATE") in brackets after it, before the extension of a file
// ("report (restored DATE).pdf"), with a number after the mark from the second on.
std::string restoredName(const std::string& name, const std::string& mark, bool file, int number = 1);

// Copies the chosen items (paths below backup) into target, each under its own name, or, where
// target holds that name, under the first free restoredName with mark. Nothing in target is removed or
// overwritten. Each copied file is reported to onFileCopied, as the tree copy does; placed gets the
// name each item was given. False when stopped by stop or by a failure writing into target (see
// TreeCopyReport::writeError).
bool copyItemsInto(const std::filesystem::path& backup, const std::vector<std::filesystem::path>& items,
                   const std::filesystem::path& target, const std::string& mark,
                   const std::atomic<bool>& stop, const FileCopiedCallback& onFileCopied,
                   TreeCopyReport* report, std::vector<std::string>* placed = nullptr);

// A copy of the file item (a path below backup) that nothing may write, in a new folder of the
// user's own (mode 700) made in temporaryFolder, for an application to open without any way to
// change the backup; its path, or empty with error set.
std::filesystem::path readOnlyCopyOf(const std::filesystem::path& backup, const std::filesystem::path& item,
                                     const std::filesystem::path& temporaryFolder, int& error);

} // namespace stashwell
