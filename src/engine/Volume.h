#pragma once
// Free space and allocation unit of the volume that holds a path.

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace stashwell {

class Volume {
public:
    // Free bytes available to the user on the volume holding path; 0 with *error set (when given)
    // when the volume cannot be asked.
    static std::int64_t freeSpace(const std::filesystem::path& path, std::error_code* error);
    // The unit the volume holding path allocates files in (its fragment size); 4096 when it cannot
    // be asked, the most common one.
    static std::uint64_t blockSize(const std::filesystem::path& path);
};

} // namespace stashwell
