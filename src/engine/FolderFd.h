#pragma once
// An open folder, the unit every tree walk of the engine works with. Entries are listed with
// getdents and opened or stat'ed relative to the folder's descriptor, so that the length of a path
// never limits a walk and no name is resolved from the root again. For trees deeper than a walk
// wants to hold descriptors for, a folder can be closed while one of its sub-folders is walked and
// reopened afterwards through that sub-folder's "..", checked to be the same folder.

#include <dirent.h>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace stashwell {

struct FolderEntry {
    std::string name;
    unsigned char type = DT_UNKNOWN; // d_type as the listing reports it
};

class FolderFd {
public:
    FolderFd() = default;
    explicit FolderFd(int fd) : m_fd(fd) {}
    FolderFd(FolderFd&& other) noexcept;
    FolderFd& operator=(FolderFd&& other) noexcept;
    FolderFd(const FolderFd&) = delete;
    FolderFd& operator=(const FolderFd&) = delete;
    ~FolderFd();

    // The folder name inside dirFd; with followLink false a symbolic link there is not opened.
    static FolderFd openAt(int dirFd, const char* name, bool followLink, bool& tryNoAtime);
    // The folder at path, following links as path resolution does; a path longer than PATH_MAX is
    // opened one component at a time.
    static FolderFd openPath(const std::filesystem::path& path, bool& tryNoAtime);

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    void reset();

    // Calls fn(name, d_type) for every entry but "." and ".." from the current listing position;
    // fn returns false to stop early. buffer is scratch space the caller may reuse between folders.
    // Returns false when the listing failed part-way or was stopped.
    template <class Fn> bool forEachEntry(std::vector<char>& buffer, Fn&& fn) const;
    // The whole listing in listing order; a failed listing leaves out what could not be read.
    std::vector<FolderEntry> readEntries() const;
    // The same into entries (emptied first); returns false when the listing failed part-way.
    bool readEntries(std::vector<FolderEntry>& entries, std::vector<char>& buffer) const;
    // Only the names, sorted bytewise, for lookups with std::binary_search; false as above.
    bool readSortedNames(std::vector<std::string>& names, std::vector<char>& buffer) const;

    // Closes this folder while child is walked, when child's ".." is this very folder; returns
    // whether it did. unparkFrom reopens it through child's ".." and checks it is the same folder;
    // when that fails the folder stays closed (invalid).
    bool parkBehind(const FolderFd& child);
    bool parked() const { return m_parked; }
    bool unparkFrom(const FolderFd& child);

private:
    ssize_t readChunk(std::vector<char>& buffer) const;

    int m_fd = -1;
    bool m_parked = false;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
};

template <class Fn> bool FolderFd::forEachEntry(std::vector<char>& buffer, Fn&& fn) const {
    if (m_fd < 0)
        return false;
    for (;;) {
        const ssize_t n = readChunk(buffer);
        if (n == 0)
            return true;
        if (n < 0)
            return false;
        for (ssize_t offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.data() + offset);
            offset += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            if (!fn(name, entry->d_type))
                return false;
        }
    }
}

} // namespace stashwell
