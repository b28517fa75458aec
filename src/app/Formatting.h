#pragma once
// The texts every window shows the same way: short date-time in the user's locale, file-style
// byte counts in decimal units, and paths (bytes) turned into text only for display.

#include "app/BackupEntry.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <cstdint>
#include <filesystem>

// The locale's short date and its time to the second (without the time zone), so that two backups
// made within one minute read differently in every language.
QString shortDateTimeText(const QDateTime& date, const QLocale& locale = QLocale());
// The date and the time to the second, long style, in the user's locale.
QString fullDateTimeText(const QDateTime& date);
// Below a kilobyte the count is a plural text of the string tables ("1 byte", "2 bytes").
QString fileStyleByteCount(std::uint64_t bytes);
QString displayPath(const std::filesystem::path& path);
// What tells one backup from another made in the same minute: its full date and its folder.
QString backupDetailText(const BackupEntry& entry);
