#pragma once
// The texts every window shows the same way: short date-time in the user's locale, file-style
// byte counts in decimal units, and paths (bytes) turned into text only for display.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <filesystem>

QString shortDateTimeText(const QDateTime& date);
QString fileStyleByteCount(std::uint64_t bytes);
QString displayPath(const std::filesystem::path& path);
