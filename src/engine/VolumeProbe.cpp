#include "engine/VolumeProbe.h"

#include "engine/FolderFd.h"
#include "engine/SystemCalls.h"
#include "engine/Volume.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace stashwell {

namespace {

// The characters Windows' volumes refuse in a name (beside "/" and NUL, which no Linux name holds).
constexpr char kWindowsReserved[] = ":*?\"<>|\\";

// The probe's own folder: made under a temporary name, and removed with all it holds, whatever the
// trials made of the names (a volume that strips a trailing dot keeps "n" for "n.").
class ProbeFolder {
public:
    ProbeFolder(const std::filesystem::path& parent, const TemporaryKey& key) {
        bool tryNoAtime = false;
        m_parent = FolderFd::openPath(parent, tryNoAtime);
        if (!m_parent.valid() || ::fstat(m_parent.get(), &m_parentBefore) != 0)
            return;
        std::minstd_rand random{std::random_device{}()};
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::string name = temporaryName("volume-probe", key, random);
            const int error = makeFolder(m_parent.get(), name.c_str());
            if (error == 0) {
                m_name = name;
                m_folder = FolderFd::openAt(m_parent.get(), name.c_str(), false, tryNoAtime);
                return;
            }
            if (error != EEXIST)
                return;
        }
    }
    ~ProbeFolder() {
        if (m_name.empty())
            return;
        if (m_folder.valid())
            for (const std::string& name : names())
                removeEntry(m_folder.get(), name.c_str(), false);
        m_folder.reset();
        removeEntry(m_parent.get(), m_name.c_str(), true);
        // The folder's times as they were: the probe was never part of it.
        const struct timespec times[2] = {m_parentBefore.st_atim, m_parentBefore.st_mtim};
        ::futimens(m_parent.get(), times);
    }
    ProbeFolder(const ProbeFolder&) = delete;
    ProbeFolder& operator=(const ProbeFolder&) = delete;

    int get() const { return m_folder.get(); }
    bool valid() const { return m_folder.valid(); }
    // The names it holds now, sorted.
    std::vector<std::string> names() const {
        // Opened afresh: a network file system's driver may answer a listing of an open folder
        // again from what it read before.
        std::vector<std::string> names;
        std::vector<char> buffer;
        bool tryNoAtime = false;
        const FolderFd folder = FolderFd::openAt(m_parent.get(), m_name.c_str(), false, tryNoAtime);
        folder.readSortedNames(names, buffer);
        return names;
    }

private:
    FolderFd m_parent;
    struct stat m_parentBefore {};
    FolderFd m_folder;
    std::string m_name;
};

bool holds(const std::vector<std::string>& names, const std::string& name) {
    return std::binary_search(names.begin(), names.end(), name);
}

// Whether a file of that name can be made in dir and then goes by that very name.
bool takesName(const ProbeFolder& dir, const std::string& name) {
    const int fd = createNewFile(dir.get(), name.c_str());
    if (fd < 0)
        return false;
    ::close(fd);
    const bool kept = holds(dir.names(), name);
    removeEntry(dir.get(), name.c_str(), false);
    return kept;
}

void probeNames(const ProbeFolder& dir, VolumeCapabilities& volume) {
    const auto made = [&dir](const std::string& name) {
        const int fd = createNewFile(dir.get(), name.c_str());
        if (fd >= 0)
            ::close(fd);
    };
    std::vector<std::string> tried;
    for (const char* c = kWindowsReserved; *c; ++c)
        tried.push_back(std::string("n") + *c + "n");
    tried.push_back("n.");
    tried.push_back("n ");
    for (const std::string& name : tried)
        made(name);
    const std::vector<std::string> kept = dir.names();
    for (std::size_t i = 0; kWindowsReserved[i]; ++i)
        if (!holds(kept, tried[i]))
            volume.refusedCharacters += kWindowsReserved[i];
    volume.trailingDot = holds(kept, "n.");
    volume.trailingSpace = holds(kept, "n ");
    for (const std::string& name : kept)
        removeEntry(dir.get(), name.c_str(), false);

    // The longest name of plain letters, found by halving where a name of 255 bytes is refused.
    if (takesName(dir, std::string(255, 'n')))
        return;
    unsigned low = 1;
    unsigned high = 254;
    const long named = longestNameOf(dir.get());
    if (named > 0 && named < 254)
        high = static_cast<unsigned>(named);
    while (low < high) {
        const unsigned middle = (low + high + 1) / 2;
        if (takesName(dir, std::string(middle, 'n')))
            low = middle;
        else
            high = middle - 1;
    }
    volume.longestName = low;
}

// The largest file, told by the kernel without a byte written: a volume's largest file is also the
// farthest a descriptor may be positioned (lseek), which FAT stops at 4 GiB. A volume that takes a
// file of 1 TiB is taken to have no limit that matters, and is not searched further.
void probeFileSize(int fd, VolumeCapabilities& volume) {
    constexpr off_t kFarEnough = off_t(1) << 40;
    if (offsetAllowed(fd, kFarEnough))
        return;
    off_t low = 0;           // allowed
    off_t high = kFarEnough; // refused
    while (high - low > 1) {
        const off_t middle = low + (high - low) / 2;
        (offsetAllowed(fd, middle) ? low : high) = middle;
    }
    // A file of low bytes ends at offset low: the smallest size refused is one more.
    volume.fileSizeLimit = static_cast<std::uint64_t>(low) + 1;
}

} // namespace

const char* VolumeCapabilities::refusesName(const std::string& name) const {
    if (name.size() > longestName)
        return "its name is longer than the backup disk takes";
    if (name.find_first_of(refusedCharacters) != std::string::npos)
        return "its name holds a character that the backup disk refuses";
    if (!trailingDot && !name.empty() && name.back() == '.')
        return "its name ends with a dot, which the backup disk refuses";
    if (!trailingSpace && !name.empty() && name.back() == ' ')
        return "its name ends with a space, which the backup disk refuses";
    return nullptr;
}

std::string VolumeCapabilities::description() const {
    if (!probed)
        return "could not be probed";
    std::vector<std::string> missing;
    if (!hardLinks)
        missing.emplace_back("no hard links");
    if (!symbolicLinks)
        missing.emplace_back("no symbolic links");
    if (!caseSensitive)
        missing.emplace_back("names that differ only in case are one");
    if (!refusedCharacters.empty())
        missing.push_back("no " + refusedCharacters + " in names");
    if (!trailingDot)
        missing.emplace_back("no names ending with a dot");
    if (!trailingSpace)
        missing.emplace_back("no names ending with a space");
    if (longestName < 255)
        missing.push_back("names of at most " + std::to_string(longestName) + " bytes");
    if (fileSizeLimit > 0)
        missing.push_back("files below " + std::to_string(fileSizeLimit) + " bytes");
    if (timeStep > 1)
        missing.push_back("times to " + std::to_string(timeStep) + " ns");
    if (!extendedAttributes)
        missing.emplace_back("no extended attributes");
    if (missing.empty())
        return "holds everything";
    std::string text;
    for (const std::string& item : missing)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

VolumeCapabilities probeVolume(const std::filesystem::path& folder, const TemporaryKey& key) {
    VolumeCapabilities volume;
    const ProbeFolder dir(folder, key);
    if (!dir.valid())
        return volume;
    const int fd = createNewFile(dir.get(), "a");
    if (fd < 0)
        return volume;
    volume.probed = true;
    volume.hardLinks = hardLink(dir.get(), "a", dir.get(), "b") == 0;
    volume.symbolicLinks = makeSymbolicLink("a", dir.get(), "l") == 0;
    const int upper = createNewFile(dir.get(), "A");
    if (upper >= 0) {
        ::close(upper);
        struct stat lower;
        struct stat capital;
        volume.caseSensitive = ::fstatat(dir.get(), "a", &lower, AT_SYMLINK_NOFOLLOW) == 0 &&
                               ::fstatat(dir.get(), "A", &capital, AT_SYMLINK_NOFOLLOW) == 0 &&
                               lower.st_ino != capital.st_ino;
    } else
        volume.caseSensitive = errno != EEXIST;
    volume.timeStep = timeStepOf(fd);
    volume.extendedAttributes = setUserAttribute(fd, "user.stashwell-probe", "1") == 0;
    probeFileSize(fd, volume);
    ::close(fd);
    for (const std::string& name : dir.names())
        removeEntry(dir.get(), name.c_str(), false);
    probeNames(dir, volume);
    return volume;
}

} // namespace stashwell
