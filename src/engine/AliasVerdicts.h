#pragma once
// The alias test's answers for the files of one tree (the iCloud folder), remembered so that a walk
// reads again only the files that changed. A file's bytes cannot change without its change time
// changing, and no program can set that time, so an answer kept with the file's device, inode, size,
// modification and change time stays true for as long as all five do (git's index skips reading
// files on the same ground). Only "not an alias file" is remembered: alias files are few and read
// every time, so a remembered answer can never leave a file out.
//
// The answers live in memory between walks and, given a file, in that file between runs (the
// application keeps it in its cache folder). The file holds a version, the identity of the tree's
// root and of its volume, and a checksum; one that does not fit in every respect is ignored, and the
// walk reads every file. Answers are remembered only on volumes whose change times the kernel keeps
// itself (ext2/3/4, XFS, Btrfs, tmpfs and a few more); on network and FUSE volumes a change time
// is what a server or a program says, and every file is read.
//
// A walk uses the answers through VerdictWalk. Several walks, on several threads, may share one.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace stashwell {

// What one answer is kept with: the inode, and a stamp made from the size and the modification
// and change times. Two stamps of one inode differ whenever its change time differs and its size
// and modification time do not.
struct Verdict {
    std::uint64_t inode = 0;
    std::uint64_t stamp = 0;
    bool operator<(const Verdict& other) const { return inode < other.inode; }
};

std::uint64_t verdictStamp(const struct stat& st);

// The tree the answers belong to: its root folder's path and identity, and its volume's.
struct VerdictTree {
    std::string rootPath;
    std::uint64_t device = 0;
    std::uint64_t volumeId = 0;   // statfs's file-system id
    std::uint64_t volumeType = 0; // statfs's file-system type
    std::uint64_t rootInode = 0;
    std::int64_t rootBirthNs = 0; // 0 where the volume keeps no birth time
    bool operator==(const VerdictTree& other) const = default;

    // The identity of the folder at root now; nullopt-like empty rootPath when it cannot be asked.
    static VerdictTree of(const std::filesystem::path& root);
    // Whether its volume keeps change times the way the answers rely on.
    bool remembers() const;
};

// The answers of one tree, sorted by inode (one per inode).
struct VerdictTable {
    VerdictTree tree;
    std::vector<Verdict> verdicts;
};

class AliasVerdicts {
public:
    using Clock = std::function<struct timespec()>;

    // file: where the answers are kept between runs (empty: in memory only). clock: the present
    // moment, which the walks compare change times with (empty: the system's clock).
    explicit AliasVerdicts(std::filesystem::path file, Clock clock = {});
    AliasVerdicts(const AliasVerdicts&) = delete;
    AliasVerdicts& operator=(const AliasVerdicts&) = delete;

    // The answers remembered for tree (read from the file on first use); empty when there are none.
    std::shared_ptr<const VerdictTable> answersFor(const VerdictTree& tree);
    // Takes table as the answers of its tree and writes them to the file.
    void keep(std::shared_ptr<const VerdictTable> table);

    struct timespec now() const;

    // The file's format, for the tests that damage it on purpose: a 64-bit checksum over everything
    // before it ends the file.
    static constexpr std::uint32_t kFileVersion = 1;
    static std::uint64_t checksum(const char* data, std::size_t size);

private:
    std::shared_ptr<const VerdictTable> read(const VerdictTree& tree) const;
    void write(const VerdictTable& table) const;

    const std::filesystem::path m_file;
    const Clock m_clock;
    std::mutex m_mutex;
    bool m_fileRead = false;
    std::shared_ptr<const VerdictTable> m_table;
};

} // namespace stashwell
