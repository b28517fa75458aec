#include "quitapps/ICloudAppsRule.h"

#include <algorithm>
#include <system_error>

namespace stashwell {

std::vector<std::string> listEntryNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().native());
    // A listing that fails half-way is as unreadable as one that fails at once.
    if (ec)
        names.clear();
    return names;
}

std::vector<AppToQuit> appsThatUseiCloud(const std::vector<std::string>& entryNames,
                                         const std::vector<RunningApplication>& apps) {
    std::vector<AppToQuit> matches;
    // Names are bytes and so is the comparison: a name that is not UTF-8 can neither break nor
    // match by accident.
    std::vector<std::string> identifiers;
    identifiers.reserve(apps.size());
    for (const auto& app : apps)
        identifiers.push_back(app.bundleIdentifier ? app.bundleIdentifier->toStdString() : std::string());

    for (const std::string& name : entryNames) {
        if (name.starts_with('.'))
            continue;
        std::string candidate = name;
        std::replace(candidate.begin(), candidate.end(), '~', '.');
        for (std::size_t i = 0; i < apps.size(); ++i) {
            const std::string& identifier = identifiers[i];
            if (identifier.empty() || candidate.find(identifier) == std::string::npos)
                continue;
            if (identifier == "com.apple.finder")
                continue;
            matches.push_back(AppToQuit{apps[i].localizedName, apps[i].processIdentifier, apps[i].icon});
        }
    }
    return matches;
}

} // namespace stashwell
