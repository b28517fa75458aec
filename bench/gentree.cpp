// The benchmark's tree generator. "generate" builds an iCloud documents folder of seeded,
// reproducible content: a "com~apple~CloudDocs" container and one other container, with nested
// folders, hidden files and folders, ".DS_Store" files, alias files and symbolic links, every
// name, size, byte, permission and time drawn from one seeded stream. "mutate" applies the seeded
// changes a restore measurement starts from: some files rewritten with a new time, some deleted,
// some added. Both print what they did, so that callers can check the engine's counts against a
// source that does not share its code.

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr char kAliasSignature[16] = {'b', 'o', 'o', 'k', 0, 0, 0, 0, 'm', 'a', 'r', 'k', 0, 0, 0, 0};
constexpr int kMaxDepth = 4; // folder levels below a container
// Times fall between 2025-01-01 and 2026-12-01, UTC.
constexpr std::int64_t kEarliestTime = 1735689600;
constexpr std::int64_t kTimeSpan = 58060800;

struct Profile {
    const char* name;
    std::size_t dataFiles;
    std::size_t folders; // below the two containers, which are not counted here
    std::uint64_t minSize;
    std::uint64_t maxSize;
};

constexpr Profile kProfiles[] = {
    {"tiny", 40, 10, 0, 3000},
    {"t1", 10'000, 500, 1024, 16 * 1024},
    {"t2", 100'000, 5'000, 0, 8 * 1024},
    {"t3", 8, 2, 256ull << 20, 256ull << 20},
    // A big iCloud folder for the application's start: a million small files in ten thousand folders.
    {"t4", 1'000'000, 10'000, 0, 1024},
};

// xoshiro256** seeded through splitmix64: fast, and the same stream on every machine.
class Random {
public:
    explicit Random(std::uint64_t seed) {
        for (auto& word : m_state) {
            seed += 0x9e3779b97f4a7c15ull;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            word = z ^ (z >> 31);
        }
    }
    std::uint64_t next() {
        const std::uint64_t result = rotl(m_state[1] * 5, 7) * 9;
        const std::uint64_t t = m_state[1] << 17;
        m_state[2] ^= m_state[0];
        m_state[3] ^= m_state[1];
        m_state[1] ^= m_state[2];
        m_state[0] ^= m_state[3];
        m_state[2] ^= t;
        m_state[3] = rotl(m_state[3], 45);
        return result;
    }
    // A number in [lo, hi]; the modulo bias is far below anything a benchmark notices.
    std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + next() % (hi - lo + 1); }
    bool chance(unsigned percent) { return next() % 100 < percent; }
    void fill(char* data, std::size_t size) {
        std::size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            const std::uint64_t word = next();
            std::memcpy(data + i, &word, 8);
        }
        if (i < size) {
            const std::uint64_t word = next();
            std::memcpy(data + i, &word, size - i);
        }
    }

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t m_state[4];
};

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "stashwell-bench-tree: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

struct timespec randomTime(Random& random) {
    struct timespec t;
    t.tv_sec = static_cast<time_t>(kEarliestTime + static_cast<std::int64_t>(random.between(0, kTimeSpan)));
    t.tv_nsec = static_cast<long>(random.between(0, 999'999'999));
    return t;
}

// Writes size bytes of the stream into a new file, then sets its bits and its times.
void writeFile(const fs::path& path, std::uint64_t size, Random& random, mode_t mode,
               const char* head = nullptr, std::size_t headSize = 0) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        die("cannot create " + path.string());
    static std::vector<char> buffer(1 << 20);
    std::uint64_t left = size;
    bool first = true;
    while (left > 0) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        random.fill(buffer.data(), chunk);
        if (first && head)
            std::memcpy(buffer.data(), head, std::min(headSize, chunk));
        first = false;
        for (std::size_t done = 0; done < chunk;) {
            const ssize_t n = ::write(fd, buffer.data() + done, chunk - done);
            if (n < 0)
                die("cannot write " + path.string());
            done += static_cast<std::size_t>(n);
        }
        left -= chunk;
    }
    const struct timespec mtime = randomTime(random);
    const struct timespec times[2] = {mtime, mtime};
    if (::fchmod(fd, mode) != 0 || ::futimens(fd, times) != 0 || ::close(fd) != 0)
        die("cannot finish " + path.string());
}

struct Folder {
    fs::path path;
    int depth;
    int container; // 0: com~apple~CloudDocs, 1: the other one
};

struct Manifest {
    std::size_t folders = 0;
    std::int64_t files = 0; // what a measurement counts: every non-folder but ".DS_Store" and alias files
    std::uint64_t bytes = 0;
    std::size_t dataFiles = 0, hiddenFiles = 0, hiddenFolders = 0, dsStores = 0, aliases = 0, symlinks = 0;
};

// A file's name: mostly plain, some with spaces, a few not ASCII, one not UTF-8 at all.
std::string fileName(std::size_t index, Random& random) {
    static const char* const kExtensions[] = {".txt", ".md",  ".pages", ".numbers",
                                              ".jpg", ".pdf", ".json",  ".dat"};
    const std::string extension = kExtensions[random.next() % (sizeof kExtensions / sizeof *kExtensions)];
    char number[32];
    std::snprintf(number, sizeof number, "%06zu", index);
    if (index == 5)
        return std::string("caf\xe9 ") + number + extension; // Latin-1, not UTF-8
    switch (random.next() % 20) {
    case 0:
        return std::string("R\xc3\xa9sum\xc3\xa9 ") + number + extension;
    case 1:
    case 2:
        return std::string("Notes ") + number + extension;
    default:
        return std::string("file-") + number + extension;
    }
}

std::string folderName(std::size_t index, Random& random) {
    char number[32];
    std::snprintf(number, sizeof number, "%05zu", index);
    switch (random.next() % 10) {
    case 0:
        return std::string("\xc3\x89t\xc3\xa9 ") + number;
    case 1:
        return std::string("Project ") + number;
    default:
        return std::string("folder-") + number;
    }
}

int generate(const Profile& profile, const fs::path& root, std::uint64_t seed) {
    Random random(seed);
    Manifest manifest;
    if (::mkdir(root.c_str(), 0755) != 0)
        die("cannot create " + root.string());
    std::vector<Folder> folders = {{root / "com~apple~CloudDocs", 0, 0},
                                   {root / "iCloud~org~example~Sketchbook", 0, 1}};
    for (const Folder& container : folders)
        if (::mkdir(container.path.c_str(), 0755) != 0)
            die("cannot create " + container.path.string());

    // Each new folder goes below a random existing one that is not yet at the deepest level; one
    // in ten lands in the second container.
    std::vector<std::size_t> open[2] = {{0}, {1}};
    for (std::size_t i = 0; i < profile.folders; ++i) {
        const int container = random.chance(10) ? 1 : 0;
        std::vector<std::size_t>& candidates = open[container];
        const Folder parent = folders[candidates[random.next() % candidates.size()]];
        const bool hidden = i % 50 == 7;
        const std::string name = (hidden ? "." : "") + folderName(i, random);
        Folder folder{parent.path / name, parent.depth + 1, container};
        if (::mkdir(folder.path.c_str(), 0755) != 0)
            die("cannot create " + folder.path.string());
        manifest.hiddenFolders += hidden;
        if (folder.depth < kMaxDepth)
            candidates.push_back(folders.size());
        folders.push_back(std::move(folder));
    }
    manifest.folders = folders.size();

    // The data files, all counted by a measurement, hidden ones (names with a leading dot) among them.
    std::vector<std::vector<std::string>> filesIn(folders.size());
    for (std::size_t i = 0; i < profile.dataFiles; ++i) {
        const std::size_t at = random.next() % folders.size();
        const bool hidden = i % 50 == 7;
        const std::string name = (hidden ? "." : "") + fileName(i, random);
        const std::uint64_t size = random.between(profile.minSize, profile.maxSize);
        const unsigned pick = static_cast<unsigned>(random.next() % 100);
        const mode_t mode = pick < 5 ? 0600 : pick < 7 ? 0755 : 0644;
        writeFile(folders[at].path / name, size, random, mode);
        filesIn[at].push_back(name);
        ++manifest.dataFiles;
        manifest.hiddenFiles += hidden;
        ++manifest.files;
        manifest.bytes += size;
    }

    // ".DS_Store" in the iCloud Drive container and in one folder of ten: never counted or copied.
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (i != 0 && i % 10 != 3)
            continue;
        writeFile(folders[i].path / ".DS_Store", random.between(600, 6000), random, 0644);
        ++manifest.dsStores;
    }

    // Alias files: the signature, then a payload. Never counted or copied.
    const std::size_t aliases = std::max<std::size_t>(2, profile.dataFiles / 200);
    for (std::size_t i = 0; i < aliases; ++i) {
        const std::size_t at = random.next() % folders.size();
        char name[64];
        std::snprintf(name, sizeof name, "Shortcut %04zu alias", i);
        writeFile(folders[at].path / name, random.between(200, 900), random, 0644, kAliasSignature,
                  sizeof kAliasSignature);
        ++manifest.aliases;
    }

    // Links: to a file of their folder, to the folder above, and one that points nowhere. Each
    // counts as one file with its own size, the length of its target.
    const std::size_t links = std::max<std::size_t>(3, profile.dataFiles / 100);
    for (std::size_t i = 0; i < links; ++i) {
        const std::size_t at = random.next() % folders.size();
        std::string target;
        if (i == 0)
            target = "no-such-file.txt";
        else if (i == 1 || filesIn[at].empty())
            target = "..";
        else
            target = filesIn[at][random.next() % filesIn[at].size()];
        char name[64];
        std::snprintf(name, sizeof name, "link-%05zu", i);
        const fs::path path = folders[at].path / name;
        if (::symlink(target.c_str(), path.c_str()) != 0)
            die("cannot link " + path.string());
        const struct timespec mtime = randomTime(random);
        const struct timespec times[2] = {mtime, mtime};
        if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            die("cannot set the time of " + path.string());
        ++manifest.symlinks;
        ++manifest.files;
        manifest.bytes += target.size();
    }

    // Folder times last, once nothing is added to them any more.
    folders.push_back({root, -1, 0});
    for (const Folder& folder : folders) {
        const struct timespec mtime = randomTime(random);
        const struct timespec times[2] = {mtime, mtime};
        if (::utimensat(AT_FDCWD, folder.path.c_str(), times, 0) != 0)
            die("cannot set the time of " + folder.path.string());
    }

    std::printf("folders=%zu files=%" PRId64 " bytes=%" PRIu64
                " data-files=%zu hidden-files=%zu hidden-folders=%zu ds-store=%zu aliases=%zu symlinks=%zu\n",
                manifest.folders, manifest.files, manifest.bytes, manifest.dataFiles, manifest.hiddenFiles,
                manifest.hiddenFolders, manifest.dsStores, manifest.aliases, manifest.symlinks);
    return 0;
}

bool isAlias(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    char head[sizeof kAliasSignature];
    const bool alias = ::read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
                       std::memcmp(head, kAliasSignature, sizeof head) == 0;
    ::close(fd);
    return alias;
}

// The visible regular files of a tree (no hidden name on the way, no alias), in byte order of
// their paths, so that the same tree always gives the same list.
std::vector<fs::path> visibleFiles(const fs::path& root) {
    std::vector<fs::path> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (error)
            die("cannot walk " + root.string());
        const std::string name = it->path().filename().string();
        const bool hidden = !name.empty() && name[0] == '.';
        if (it->is_directory(error) && !it->is_symlink(error)) {
            if (hidden)
                it.disable_recursion_pending();
            continue;
        }
        if (hidden || it->is_symlink(error) || !it->is_regular_file(error) || isAlias(it->path()))
            continue;
        files.push_back(it->path());
    }
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return files;
}

// Changes percent of the visible files (at least one): in turn one rewritten with new bytes and a
// time a day later, one deleted, one added beside it.
int mutate(const fs::path& root, std::uint64_t seed, unsigned percent) {
    Random random(seed);
    std::vector<fs::path> files = visibleFiles(root);
    if (files.empty()) {
        std::fprintf(stderr, "stashwell-bench-tree: no visible file to change in %s\n", root.c_str());
        return 1;
    }
    const std::size_t changes = std::max<std::size_t>(1, (files.size() * percent + 99) / 100);
    std::size_t modified = 0, deleted = 0, added = 0;
    for (std::size_t i = 0; i < changes; ++i) {
        std::swap(files[i], files[i + random.next() % (files.size() - i)]);
        const fs::path& file = files[i];
        struct stat st;
        if (::lstat(file.c_str(), &st) != 0)
            die("cannot stat " + file.string());
        switch (i % 3) {
        case 0: {
            const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0)
                die("cannot open " + file.string());
            std::vector<char> bytes(static_cast<std::size_t>(st.st_size));
            random.fill(bytes.data(), bytes.size());
            for (std::size_t done = 0; done < bytes.size();) {
                const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
                if (n < 0)
                    die("cannot write " + file.string());
                done += static_cast<std::size_t>(n);
            }
            struct timespec mtime = st.st_mtim;
            mtime.tv_sec += 86400;
            const struct timespec times[2] = {mtime, mtime};
            if (::futimens(fd, times) != 0 || ::close(fd) != 0)
                die("cannot finish " + file.string());
            ++modified;
            break;
        }
        case 1:
            if (::unlink(file.c_str()) != 0)
                die("cannot delete " + file.string());
            ++deleted;
            break;
        default: {
            char name[64];
            std::snprintf(name, sizeof name, "added-%06zu.dat", i);
            writeFile(file.parent_path() / name, static_cast<std::uint64_t>(st.st_size), random, 0644);
            ++added;
            break;
        }
        }
    }
    std::printf("visible-files=%zu modified=%zu deleted=%zu added=%zu\n", files.size(), modified, deleted,
                added);
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: stashwell-bench-tree generate tiny|t1|t2|t3|t4 DIR [--seed N]\n"
                         "       stashwell-bench-tree mutate DIR [--seed N] [--percent P]\n");
    return 2;
}

std::optional<std::uint64_t> number(const char* text) {
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
        return std::nullopt;
    return value;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::uint64_t seed = 20261218;
    unsigned percent = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--seed" || arg == "--percent") && i + 1 < argc) {
            const auto value = number(argv[++i]);
            if (!value || (arg == "--percent" && (*value == 0 || *value > 100)))
                return usage();
            if (arg == "--seed")
                seed = *value;
            else
                percent = static_cast<unsigned>(*value);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() == 3 && positional[0] == "generate") {
        for (const Profile& profile : kProfiles)
            if (positional[1] == profile.name)
                return generate(profile, positional[2], seed);
        return usage();
    }
    if (positional.size() == 2 && positional[0] == "mutate")
        return mutate(positional[1], seed, percent);
    return usage();
}
