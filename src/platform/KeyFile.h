#pragma once
// The small text files the platform layer reads: a whole small file (the files of /proc report a
// size of 0, so they are read to their end), its lines and fields, and one [group] of a key file
// in the desktop-entry format (a desktop entry, a sandbox's .flatpak-info).

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stashwell {

std::optional<std::string> readSmallFile(const std::filesystem::path& path);
// The parts of text between separators; n separators give n + 1 parts, empty ones included.
std::vector<std::string_view> splitText(std::string_view text, char separator);
// text without its leading and trailing blanks (spaces, tabs, carriage returns).
std::string_view trimText(std::string_view text);
// The key=value pairs of one [group] of a key file; the first occurrence of a key counts.
std::map<std::string, std::string> readKeyFileGroup(std::string_view content, std::string_view group);

} // namespace stashwell
