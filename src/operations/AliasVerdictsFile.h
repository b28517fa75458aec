#pragma once
// Where the application keeps the iCloud folder's remembered alias-file answers between runs
// (engine/AliasVerdicts.h): its cache folder, $XDG_CACHE_HOME/Stashwell/, shared by the window and
// every command-line run.

#include <filesystem>

namespace stashwell {

std::filesystem::path standardAliasVerdictsFile();

} // namespace stashwell
