#pragma once
// The one rule that decides which running applications use iCloud: those whose identifier occurs
// in the name of an entry of the iCloud documents folder, read with "~" as ".". Both the count
// that the operations ask for and the quit-apps window's list come from appsThatUseiCloud, so the
// two always agree.

#include "platform/RunningApplications.h"

#include <QIcon>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace stashwell {

// One running application to quit, as the quit-apps window lists and watches it.
struct AppToQuit {
    QString AppName;
    std::int32_t PID = 0;
    QIcon Icon;
};

// The bare names of the entries directly inside folder, hidden ones included, without "." and
// ".."; empty when the folder cannot be listed.
std::vector<std::string> listEntryNames(const std::filesystem::path& folder);

// One entry per pair of candidate and matching application, ordered by candidate (in listing
// order) and then by the order of apps; no de-duplication, and the Finder never counts.
std::vector<AppToQuit> appsThatUseiCloud(const std::vector<std::string>& entryNames,
                                         const std::vector<RunningApplication>& apps);

} // namespace stashwell
