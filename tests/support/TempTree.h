#pragma once
// Small fixture trees for the tests: files with given bytes, links, alias files and odd names,
// built with plain POSIX calls so that what the tests check is what is on disk.

#include <cstdint>
#include <filesystem>
#include <string>

namespace fixture {

namespace fs = std::filesystem;

// The 16-byte signature that marks an alias file.
std::string aliasSignature();

void writeFile(const fs::path& path, const std::string& bytes, unsigned mode = 0644);
void makeDir(const fs::path& path);
void makeSymlink(const std::string& target, const fs::path& link);
void makeAliasFile(const fs::path& path);
std::string readFile(const fs::path& path);
// Sets the modification time of path (not following a link) to seconds + nanoseconds.
void setMtime(const fs::path& path, std::int64_t seconds, long nanoseconds);

// A name that is not valid UTF-8.
std::string nonUtf8Name();

// Builds under root an iCloud-like tree with every kind of entry the engine must handle:
// com~apple~CloudDocs with nested folders, an empty folder, hidden files and a hidden folder,
// ".DS_Store" files and a ".DS_Store" folder, an alias file, links to a file and to a folder,
// a non-ASCII name and a non-UTF-8 name. Counted files: 9, counted bytes: 61 (see TempTree.cpp).
void buildStandardTree(const fs::path& root);
constexpr int kStandardTreeFiles = 9;
constexpr std::uint64_t kStandardTreeBytes = 61;

} // namespace fixture
