/*
 * Sums up a folder tree through countTreeItems, and finds the real user's home in the account
 * database.
 */
#include "engine/FolderMeasurement.h"

#include "engine/TreeCount.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace stashwell {

MeasurementResult FolderMeasurement::measure(const std::filesystem::path& folder, AliasVerdicts* verdicts) {
    const TreeCount count = countTreeItems(folder, nullptr, nullptr, 0, true, 0, 0, AliasKnowledge{verdicts});
    MeasurementResult result;
    result.totalSize = count.bytes;
    // The count is capped before narrowing: 3,000,000,000 files are reported as 2,147,483,647.
    result.totalFilesCount = static_cast<std::int32_t>(
        std::min<std::int64_t>(count.files, std::numeric_limits<std::int32_t>::max()));
    return result;
}

std::filesystem::path FolderMeasurement::realHomeDirectory() {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no suggestion, hence the fallback size.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    struct passwd record;
    struct passwd* found = nullptr;
    for (;;) {
        const int rc = ::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &found);
        // A record too big for the buffer doubles it, from 16384 up to 1048576 bytes; ERANGE at
        // that size ends as an empty path.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc != 0 || !found || !found->pw_dir)
            return {};
        // pw_dir points into buffer, so the path must be built before returning.
        return std::filesystem::path(found->pw_dir);
    }
}

} // namespace stashwell
