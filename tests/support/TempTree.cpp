#include "support/TempTree.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fixture {

std::string aliasSignature() { return std::string("book\0\0\0\0mark\0\0\0\0", 16); }

static void check(bool ok, const std::string& what) {
    if (!ok)
        throw std::runtime_error("fixture: " + what);
}

void writeFile(const fs::path& path, const std::string& bytes, unsigned mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, mode);
    check(fd >= 0, "open " + path.string());
    check(::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write " + path.string());
    ::fchmod(fd, mode);
    ::close(fd);
}

void makeDir(const fs::path& path) { fs::create_directories(path); }

void makeSymlink(const std::string& target, const fs::path& link) {
    check(::symlink(target.c_str(), link.c_str()) == 0, "symlink " + link.string());
}

void makeAliasFile(const fs::path& path) { writeFile(path, aliasSignature() + "alias payload"); }

std::string readFile(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    check(fd >= 0, "open " + path.string());
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

void setMtime(const fs::path& path, std::int64_t seconds, long nanoseconds) {
    struct timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = nanoseconds;
    times[1] = times[0];
    check(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0, "utimensat " + path.string());
}

std::string nonUtf8Name() { return std::string("caf\xe9-\xff.txt"); }

void buildStandardTree(const fs::path& root) {
    const fs::path docs = root / "com~apple~CloudDocs";
    makeDir(docs / "Projects" / "deep" / "deeper");
    makeDir(docs / "Empty");
    makeDir(root / "iCloud~com~example~notes" / "Notes");
    // Counted files and their sizes: 5 + 6 + 7 + 4 + 8 + 3 + 10 + 10 + 8 (links count their target text) = 61 bytes, 9 files.
    writeFile(docs / "readme.txt", "hello");                                  // 5
    writeFile(docs / "Projects" / "plan.md", "plan-1");                       // 6
    writeFile(docs / "Projects" / "deep" / "deeper" / "bottom.bin", "bottom!"); // 7
    writeFile(docs / ".hidden", "hide");                                      // 4
    writeFile(docs / "Grüße.txt", "umlauts!");                                 // 8
    writeFile(docs / nonUtf8Name(), "raw", 0600);                             // 3
    writeFile(root / "iCloud~com~example~notes" / "Notes" / "n1.txt", "first note");  // 10
    makeSymlink("readme.txt", docs / "link-to-file");                          // 10, the length of "readme.txt"
    makeSymlink("Projects", docs / "link-to-dir");                             // 8, the length of "Projects"
    // Not counted: .DS_Store files, the .DS_Store folder itself, the alias file, folders.
    writeFile(docs / ".DS_Store", "junk");
    writeFile(docs / "Projects" / ".DS_Store", "junk");
    makeAliasFile(docs / "Projects" / "alias to plan");
}

} // namespace fixture
