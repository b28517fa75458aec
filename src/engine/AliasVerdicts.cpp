#include "engine/AliasVerdicts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace stashwell {

namespace {

// The file: the magic, the version and the size of an answer, the tree (six numbers, the root path's
// length), the number of answers, the root path's bytes (with zeros to a whole number of 8-byte
// words) and the answers, then the checksum of all that.
constexpr char kMagic[8] = {'S', 'T', 'W', 'V', 'R', 'D', 'C', 'T'};
constexpr std::size_t kFixedHeader = sizeof kMagic + 4 + 4 + 6 * 8 + 8 + 8;
// A root path longer than this, or more answers than this, is a damaged file.
constexpr std::uint64_t kLongestPath = 1 << 16;
constexpr std::uint64_t kMostVerdicts = std::uint64_t(1) << 30;

std::uint64_t padded(std::uint64_t length) {
    return (length + 7) / 8 * 8;
}

std::uint64_t mix(std::uint64_t value) {
    value += 0x9e3779b97f4a7c15ULL;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

std::int64_t nanoseconds(const struct timespec& t) {
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void put(std::string& out, std::uint64_t value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

std::uint64_t take(const char*& in) {
    std::uint64_t value;
    std::memcpy(&value, in, sizeof value);
    in += sizeof value;
    return value;
}

// Reads or writes exactly size bytes with transfer (::read, ::write); false at the end of the file
// or on an error.
template <class Byte, class Transfer>
bool transferAll(int fd, Byte* data, std::size_t size, Transfer transfer) {
    while (size > 0) {
        const ssize_t n = transfer(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readAll(int fd, char* into, std::size_t size) {
    return transferAll(fd, into, size, ::read);
}

bool writeAll(int fd, const char* from, std::size_t size) {
    return transferAll(fd, from, size, ::write);
}

// The checksum, carried over pieces of the file in turn: whole 8-byte words, the rest at the end.
class RunningChecksum {
public:
    void add(const char* data, std::size_t size) {
        for (; size > 0; --size)
            push(static_cast<unsigned char>(*data++));
    }
    // Faster, for a piece of whole words while none is pending.
    void addWords(const char* data, std::size_t size) {
        if (m_pending != 0) {
            add(data, size);
            return;
        }
        for (; size >= 8; size -= 8, data += 8) {
            std::uint64_t word;
            std::memcpy(&word, data, 8);
            m_hash = mix(m_hash ^ word);
            m_length += 8;
        }
        add(data, size);
    }
    std::uint64_t result() const {
        return mix(m_hash ^ m_word ^ (std::uint64_t(m_pending) << 56) ^ m_length);
    }

private:
    void push(unsigned char byte) {
        m_word |= std::uint64_t(byte) << (8 * m_pending);
        ++m_length;
        if (++m_pending == 8) {
            m_hash = mix(m_hash ^ m_word);
            m_word = 0;
            m_pending = 0;
        }
    }

    std::uint64_t m_hash = 0x5354575644435431ULL;
    std::uint64_t m_word = 0;
    unsigned m_pending = 0;
    std::uint64_t m_length = 0;
};

std::string headerOf(const VerdictTable& table) {
    std::string header(kMagic, sizeof kMagic);
    const std::uint32_t version = AliasVerdicts::kFileVersion;
    const std::uint32_t entrySize = sizeof(Verdict);
    header.append(reinterpret_cast<const char*>(&version), 4);
    header.append(reinterpret_cast<const char*>(&entrySize), 4);
    const VerdictTree& tree = table.tree;
    for (std::uint64_t value : {tree.device, tree.volumeId, tree.volumeType, tree.rootInode,
                                static_cast<std::uint64_t>(tree.rootBirthNs), std::uint64_t(0)})
        put(header, value);
    put(header, tree.rootPath.size());
    put(header, table.verdicts.size());
    header += tree.rootPath;
    header.resize(kFixedHeader + padded(tree.rootPath.size()), '\0');
    return header;
}

} // namespace

std::uint64_t verdictStamp(const struct stat& st) {
    // Each step is one-to-one in the value it takes in, so two stamps with the same size and
    // modification time differ whenever their change times do.
    std::uint64_t stamp = mix(static_cast<std::uint64_t>(st.st_size));
    stamp = mix(stamp ^ static_cast<std::uint64_t>(nanoseconds(st.st_mtim)));
    return mix(stamp ^ static_cast<std::uint64_t>(nanoseconds(st.st_ctim)));
}

VerdictTree VerdictTree::of(const std::filesystem::path& root) {
    VerdictTree tree;
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return tree;
    struct statx stx;
    struct statfs fs;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &stx) == 0 && ::fstatfs(fd, &fs) == 0) {
        tree.rootPath = root.native();
        tree.device = (std::uint64_t(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
        std::uint64_t id;
        static_assert(sizeof fs.f_fsid == sizeof id);
        std::memcpy(&id, &fs.f_fsid, sizeof id);
        tree.volumeId = id;
        tree.volumeType = static_cast<std::uint64_t>(fs.f_type);
        tree.rootInode = stx.stx_ino;
        if (stx.stx_mask & STATX_BTIME)
            tree.rootBirthNs = std::int64_t(stx.stx_btime.tv_sec) * 1'000'000'000 + stx.stx_btime.tv_nsec;
    }
    ::close(fd);
    return tree;
}

bool VerdictTree::remembers() const {
    if (rootPath.empty())
        return false;
    // Local volumes whose inodes' change times the kernel sets from its own clock.
    constexpr std::uint64_t kZfs = 0x2fc12fc1, kBcachefs = 0xca451a4e;
    switch (volumeType) {
    case EXT4_SUPER_MAGIC: // and ext2, ext3
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case kZfs:
    case kBcachefs:
        return true;
    default:
        return false;
    }
}

AliasVerdicts::AliasVerdicts(std::filesystem::path file, Clock clock)
    : m_file(std::move(file)), m_clock(std::move(clock)) {}

struct timespec AliasVerdicts::now() const {
    if (m_clock)
        return m_clock();
    struct timespec t;
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

std::uint64_t AliasVerdicts::checksum(const char* data, std::size_t size) {
    RunningChecksum sum;
    sum.addWords(data, size);
    return sum.result();
}

std::shared_ptr<const VerdictTable> AliasVerdicts::answersFor(const VerdictTree& tree) {
    std::lock_guard lock(m_mutex);
    if (!m_fileRead) {
        m_fileRead = true;
        if (!m_table)
            m_table = read(tree);
    }
    if (m_table && m_table->tree == tree)
        return m_table;
    return nullptr;
}

void AliasVerdicts::keep(std::shared_ptr<const VerdictTable> table) {
    {
        std::lock_guard lock(m_mutex);
        m_fileRead = true; // what the file held is older
        m_table = table;
    }
    write(*table);
}

std::shared_ptr<const VerdictTable> AliasVerdicts::read(const VerdictTree& tree) const {
    if (m_file.empty() || tree.rootPath.empty())
        return nullptr;
    const int fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    auto table = std::make_shared<VerdictTable>();
    bool fits = false;
    struct stat st;
    char fixed[kFixedHeader];
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && readAll(fd, fixed, sizeof fixed) &&
        std::memcmp(fixed, kMagic, sizeof kMagic) == 0) {
        std::uint32_t version, entrySize;
        std::memcpy(&version, fixed + 8, 4);
        std::memcpy(&entrySize, fixed + 12, 4);
        const char* in = fixed + 16;
        VerdictTree stored;
        stored.device = take(in);
        stored.volumeId = take(in);
        stored.volumeType = take(in);
        stored.rootInode = take(in);
        stored.rootBirthNs = static_cast<std::int64_t>(take(in));
        take(in); // reserved
        const std::uint64_t pathLength = take(in);
        const std::uint64_t count = take(in);
        const std::uint64_t expected = kFixedHeader + padded(pathLength) + count * sizeof(Verdict) + 8;
        if (version == kFileVersion && entrySize == sizeof(Verdict) && pathLength <= kLongestPath &&
            count <= kMostVerdicts && static_cast<std::uint64_t>(st.st_size) == expected) {
            stored.rootPath.resize(padded(pathLength));
            RunningChecksum running;
            running.addWords(fixed, sizeof fixed);
            if (readAll(fd, stored.rootPath.data(), stored.rootPath.size())) {
                running.addWords(stored.rootPath.data(), stored.rootPath.size());
                stored.rootPath.resize(pathLength);
            }
            // Another tree's answers, or another volume's, are not even read.
            std::uint64_t sum = 0;
            if (stored == tree) {
                table->verdicts.resize(count);
                char* verdicts = reinterpret_cast<char*>(table->verdicts.data());
                if (readAll(fd, verdicts, count * sizeof(Verdict)) &&
                    readAll(fd, reinterpret_cast<char*>(&sum), sizeof sum)) {
                    running.addWords(verdicts, count * sizeof(Verdict));
                    // Sorted, one per inode, or the lookups would miss.
                    const auto& v = table->verdicts;
                    fits = running.result() == sum &&
                           std::adjacent_find(v.begin(), v.end(), [](const Verdict& a, const Verdict& b) {
                               return !(a.inode < b.inode);
                           }) == v.end();
                }
            }
            table->tree = std::move(stored);
        }
    }
    ::close(fd);
    return fits ? table : nullptr;
}

void AliasVerdicts::write(const VerdictTable& table) const {
    if (m_file.empty())
        return;
    const std::filesystem::path folder = m_file.parent_path();
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    ::mkdir(folder.c_str(), 0700); // the cache of one user
    std::string temporary = (folder / ("." + m_file.filename().string() + ".XXXXXX")).native();
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return;
    const std::string header = headerOf(table);
    RunningChecksum sum;
    sum.addWords(header.data(), header.size());
    const char* verdicts = reinterpret_cast<const char*>(table.verdicts.data());
    const std::size_t bytes = table.verdicts.size() * sizeof(Verdict);
    sum.addWords(verdicts, bytes);
    const std::uint64_t result = sum.result();
    const bool written = writeAll(fd, header.data(), header.size()) && writeAll(fd, verdicts, bytes) &&
                         writeAll(fd, reinterpret_cast<const char*>(&result), sizeof result);
    // Nothing is flushed: a file cut short by a crash fails its checksum and is read no more.
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), m_file.c_str()) != 0)
        ::unlink(temporary.c_str());
}

} // namespace stashwell
