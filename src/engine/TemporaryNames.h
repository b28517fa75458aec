#pragma once
// The names of the files a restore writes before they take their place (a replacement, or a file
// placed whole), which a restore killed part-way leaves behind: hidden, ".NAME.stashwell-", random
// letters, and a tag that only the user's own key gives to that name and those letters (a keyed
// hash, SipHash-2-4). Only a name with that tag is a leftover the next restore may remove: no file
// of the user's can carry it by chance or by copying another name's shape, so that a user's hidden
// ".draft.stashwell-x7k2p9" stays the user's. The key is random, made once per user and kept in a
// file of the application's own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace stashwell {

struct TemporaryKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// A key of this process's own, from the system's random source: what a walk without the user's key
// marks its temporary files with, so that no later walk takes them for its own.
TemporaryKey randomTemporaryKey();

// A temporary name for name, shortened to fit the longest name a file system takes, with letters
// from random.
std::string temporaryName(const std::string& name, const TemporaryKey& key, std::minstd_rand& random);

// Whether name is one temporaryName gives with key.
bool isTemporaryName(const std::string& name, const TemporaryKey& key);

// The key kept in file; with create, one is made where there is none (the file and its folders
// only the user's). Nothing when none can be read or made.
std::optional<TemporaryKey> temporaryKeyAt(const std::filesystem::path& file, bool create);

} // namespace stashwell
