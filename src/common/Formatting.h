#pragma once
// The texts every window shows the same way: short date-time in the user's locale, file-style
// byte counts in decimal units, and paths (bytes) turned into text only for display.

#include "common/BackupEntry.h"
#include "engine/TreeComparison.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <string>

namespace stashwell {

// The locale's short date and its time to the second (without the time zone), so that two backups
// made within one minute read differently in every language.
QString shortDateTimeText(const QDateTime& date, const QLocale& locale = QLocale());
// The date and the time to the second, long style, in the user's locale.
QString fullDateTimeText(const QDateTime& date);
// Below a kilobyte the count is a plural text of the string tables ("1 byte", "2 bytes").
QString fileStyleByteCount(std::uint64_t bytes);
QString displayPath(const std::filesystem::path& path);
// A path (bytes) as text that gives back every byte: valid UTF-8 as it is, a backslash as "\\", and
// each byte that is not part of valid UTF-8, and each control character, as "\xNN" (two lower-case
// hex digits), so that a name with a newline or of another encoding stays one line and can be undone.
QString escapedPath(const std::string& bytes);
// The name a user knows a container folder of the iCloud documents folder by: "iCloud Drive" for
// iCloud Drive's own, else the application's part of its name ("Writer" of iCloud~org~example~Writer).
QString containerDisplayName(const std::string& folderName);
// A path of the iCloud documents folder (relative to it, or absolute under root) with its container
// shown by that name ("iCloud Drive/notes/a.txt"); a path elsewhere as displayPath shows it.
QString containerDisplayPath(const std::filesystem::path& path, const std::filesystem::path& root);
// The size of an item that two trees' comparison found: a file's size, a changed file's older and
// newer size ("4 bytes -> 8 bytes"), or the files and bytes a folder holds.
QString comparedSizeText(const ComparedItem& item);
// What tells one backup from another made in the same minute: its full date and its folder.
QString backupDetailText(const BackupEntry& entry);

} // namespace stashwell
