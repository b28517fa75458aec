#pragma once
// Folder measurement and the user's real home folder: the file-manager services that the size
// display, the backup information window and the home-folder check rely on. Paths are bytes.

#include <cstdint>
#include <filesystem>

namespace stashwell {

class AliasVerdicts;

struct MeasurementResult {
    std::uint64_t totalSize = 0;      // "TotalSize": bytes of the counted files (logical sizes)
    std::int32_t totalFilesCount = 0; // "TotalFilesCount": how many files were counted
};

class FolderMeasurement {
public:
    // Walks the whole tree below folder (hidden items included, links never followed) and counts
    // every item that is not a folder, not named ".DS_Store" and not an alias file. verdicts: the
    // folder's remembered alias-file answers (only the files that changed are read), or null.
    static MeasurementResult measure(const std::filesystem::path& folder, AliasVerdicts* verdicts = nullptr);

    // The home folder that the account database records for the real user id; an empty path when
    // there is no record, which no chosen folder can equal.
    static std::filesystem::path realHomeDirectory();
};

} // namespace stashwell
