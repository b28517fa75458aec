#include "engine/TreeCount.h"

#include "engine/AliasFile.h"
#include "engine/AliasTest.h"
#include "engine/FolderFd.h"
#include "engine/FolderStack.h"
#include "engine/ProbeRing.h"
#include "engine/SharedWalk.h"
#include "engine/SystemCalls.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace stashwell {

namespace {

// How much of each file the walk reads: the alias signature, and the whole of most small files, so
// that their size comes with the read and needs no stat.
constexpr std::size_t kProbeSize = 16 * 1024;

struct Frame {
    FolderFd dir;
    FolderFd counterpart;
    std::vector<std::string> subfolders;
    std::size_t next = 0;
    std::filesystem::path path; // below the root, kept only when paths are collected
};

// A sub-tree one thread of the walk hands to another: the open folder, not listed yet, and its
// counterpart when the walk has one (not valid when it has not).
struct Item {
    FolderFd dir;
    FolderFd counterpart;
    std::filesystem::path path; // below the root, kept only when paths are collected
};

// Hands the sub-folders of a counting walk to the walk's other threads (over a WorkShare).
class CountHandOff : public FolderHandOff {
public:
    explicit CountHandOff(WorkShare<Item>& share) : m_share(share) {}
    bool wanted() const override { return m_share.wanted(); }
    void handOff(FolderFd folder, FolderFd counterpart, std::filesystem::path below) override {
        m_share.give(Item{std::move(folder), std::move(counterpart), std::move(below)});
    }

private:
    WorkShare<Item>& m_share;
};

bool isDsStore(const char* name) {
    return std::strcmp(name, ".DS_Store") == 0;
}

} // namespace

void addCount(TreeCount& total, const TreeCount& more, std::size_t pathsKept) {
    total.files += more.files;
    total.bytes += more.bytes;
    total.folders += more.folders;
    total.allocated += more.allocated;
    total.aliasReads += more.aliasReads;
    total.aliasesRemembered += more.aliasesRemembered;
    total.aliasFiles += more.aliasFiles;
    for (const std::filesystem::path& path : more.firstPaths)
        if (total.firstPaths.size() < pathsKept)
            total.firstPaths.push_back(path);
}

class CountWalk {
public:
    CountWalk(bool withCounterpart, const std::atomic<bool>* canceled, bool ring, std::uint64_t blockSize,
              std::size_t pathsKept, const AliasKnowledge& aliases, VerdictWalk* verdicts)
        : m_withCounterpart(withCounterpart), m_canceled(canceled), m_useRing(ring), m_blockSize(blockSize),
          m_pathsKept(pathsKept), m_aliases(aliases, verdicts ? verdicts->recorder() : nullptr) {}

    TreeCount total() const {
        TreeCount total = m_total;
        total.aliasReads = m_aliases.reads();
        total.aliasesRemembered = m_aliases.remembered();
        total.aliasFiles = m_aliases.found();
        return total;
    }
    std::size_t pathsCounted() const { return m_total.firstPaths.size(); }

    // For MissingCounter: one folder whose counterpart's names are known, everything below a folder,
    // and one entry that is known to be missing.
    void listKnown(const FolderFd& dir, const FolderFd& counterpart, const std::vector<std::string>* names,
                   const std::filesystem::path& path, std::vector<std::string>& subfolders) {
        list(dir, counterpart, path, subfolders, names);
    }
    void walkFrom(FolderFd dir, FolderFd counterpart, std::filesystem::path path, FolderHandOff* handOff) {
        Frame top;
        top.dir = std::move(dir);
        top.counterpart = std::move(counterpart);
        top.path = std::move(path);
        walk(std::move(top), handOff);
    }
    void countMissing(int dirFd, const char* name, const std::filesystem::path& path) {
        m_listedPath = &path;
        std::vector<std::string> subfolders;
        countStated(dirFd, name, DT_UNKNOWN, subfolders);
    }

    // The root and its counterpart, opened, the root counted as a folder a copy makes; dir not valid
    // when the root cannot be opened.
    Item openRoot(const std::filesystem::path& root, const std::filesystem::path* counterpartRoot) {
        Item item;
        item.dir = FolderFd::openPath(root, m_tryNoAtime);
        if (!item.dir.valid())
            return item;
        if (counterpartRoot)
            item.counterpart = FolderFd::openPath(*counterpartRoot, m_tryNoAtime);
        countRoot(item.counterpart);
        return item;
    }

    // One item of the shared walk, and everything below it that is not handed to another thread.
    void walkItem(Item&& item, WorkShare<Item>& share) {
        if (canceled())
            return;
        CountHandOff handOff(share);
        walkFrom(std::move(item.dir), std::move(item.counterpart), std::move(item.path), &handOff);
    }

private:
    enum class Probe { Counted, Alias, Gone, Unknown };

    bool canceled() const { return m_canceled && m_canceled->load(std::memory_order_relaxed); }

    // One item that counts (name in the folder being listed), with its logical size.
    void count(std::uint64_t size, const char* name) {
        if (m_total.firstPaths.size() < m_pathsKept)
            m_total.firstPaths.push_back(*m_listedPath / name);
        ++m_total.files;
        m_total.bytes += size;
        if (m_blockSize > 0)
            m_total.allocated += (size + m_blockSize - 1) / m_blockSize * m_blockSize;
    }

    // A folder a copy would make: every one, or with a counterpart one missing there.
    void countFolder() {
        if (m_blockSize == 0)
            return;
        ++m_total.folders;
        m_total.allocated += m_blockSize;
    }

    void countRoot(const FolderFd& counterpart) {
        if (!m_withCounterpart || !counterpart.valid())
            countFolder();
    }

    void walk(Frame top, FolderHandOff* handOff) {
        list(top.dir, top.counterpart, top.path, top.subfolders);
        FolderStack<Frame, &Frame::dir, &Frame::counterpart> stack;
        stack.push(std::move(top));
        while (!stack.empty() && !canceled()) {
            if (handOff && handOff->wanted())
                handOut(stack, *handOff);
            Frame& frame = stack.top();
            if (frame.next == frame.subfolders.size() || !frame.dir.valid()) {
                // A parent whose folder moved away meanwhile comes back closed and is left in turn;
                // one whose counterpart did is counted on as if that were missing.
                stack.pop();
                continue;
            }
            Frame child;
            if (!enter(frame, frame.subfolders[frame.next++], child))
                continue; // unreadable, or no longer a folder: adds nothing
            list(child.dir, child.counterpart, child.path, child.subfolders);
            if (child.subfolders.empty())
                continue; // nothing below it: no need to keep it open
            stack.push(std::move(child));
        }
    }

    // Opens the sub-folder name of frame's folder, and its counterpart.
    bool enter(const Frame& frame, const std::string& name, Frame& child) {
        child.dir = FolderFd::openAt(frame.dir.get(), name.c_str(), false, m_tryNoAtime);
        if (!child.dir.valid())
            return false;
        if (frame.counterpart.valid())
            child.counterpart = FolderFd::openAt(frame.counterpart.get(), name.c_str(), false, m_tryNoAtime);
        if (m_pathsKept > 0)
            child.path = frame.path / name;
        return true;
    }

    // While another thread waits, hands it sub-folders still to walk, from the frame nearest the root
    // that has some: the most work. Frames that deep are never closed behind their children.
    void handOut(FolderStack<Frame, &Frame::dir, &Frame::counterpart>& stack, FolderHandOff& handOff) {
        stack.handOutFromBottom([&] { return handOff.wanted(); },
                                [](const Frame& frame) { return frame.next < frame.subfolders.size(); },
                                [&](Frame& frame) {
                                    Frame child;
                                    if (enter(frame, frame.subfolders[frame.next++], child))
                                        handOff.handOff(std::move(child.dir), std::move(child.counterpart),
                                                        std::move(child.path));
                                });
    }

    // Counts the items of one folder and collects the names of its sub-folders. With a
    // counterpart, an item present there is passed over before anything is asked about it. Regular
    // files go through the ring, a batch at a time, where the kernel offers one.
    void list(const FolderFd& dir, const FolderFd& counterpart, const std::filesystem::path& path,
              std::vector<std::string>& subfolders,
              const std::vector<std::string>* counterpartNames = nullptr) {
        m_listedPath = &path;
        const int dirFd = dir.get();
        m_names = counterpartNames ? counterpartNames : &m_counterpartNames;
        const bool listed =
            counterpartNames || (m_withCounterpart && counterpart.valid() &&
                                 counterpart.readSortedNames(m_counterpartNames, m_counterpartBuffer));
        ProbeRing* const ring = m_useRing && m_ring.ready() ? &m_ring : nullptr;
        dir.forEachEntry(m_buffer, [&](const char* name, unsigned char type) {
            if (canceled())
                return false;
            if (type == DT_DIR) {
                subfolders.emplace_back(name);
                if (m_blockSize > 0 && (!m_withCounterpart || !present(counterpart, listed, name)))
                    countFolder();
                return true;
            }
            if (type != DT_UNKNOWN && isDsStore(name))
                return true; // not a folder: a folder of that name was taken above
            if (m_withCounterpart && present(counterpart, listed, name))
                return true;
            if (type == DT_REG && (ring || !m_aliases.readsEvery())) {
                statThenRead(ring, dirFd, name, subfolders);
                return true;
            }
            if (type == DT_REG)
                countProbed(dirFd, name, probeFile(dirFd, name), subfolders);
            else
                countStated(dirFd, name, type, subfolders);
            return true;
        });
        if (ring && ring->queued() > 0)
            drain(*ring, dirFd);
    }

    // Stats an entry; false when it is gone or cannot be read (not counted) or is a folder (then
    // collected for the walk; one present at the counterpart was passed over before).
    bool statNonFolder(int dirFd, const char* name, struct stat& st, std::vector<std::string>& subfolders) {
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (S_ISDIR(st.st_mode)) {
            subfolders.emplace_back(name);
            countFolder();
            return false;
        }
        return true;
    }

    // A regular file is stat'ed first where it may be known not to be an alias file, or where the ring
    // reads it: its size comes from there, and only a regular file long enough to hold the signature
    // and not known is read for its first bytes (by the ring, a batch at a time, where there is one),
    // which never comes back short unless the file shrank meanwhile.
    void statThenRead(ProbeRing* ring, int dirFd, const char* name, std::vector<std::string>& subfolders) {
        struct stat st;
        if (!statNonFolder(dirFd, name, st, subfolders))
            return;
        const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        if (!m_aliases.needsRead(st)) {
            // A link or a special file since the listing, too short to be an alias file, or known.
            count(size, name);
            return;
        }
        if (!ring || !ring->ready()) {
            // No ring, or it failed on an earlier batch.
            if (!m_aliases.isAliasFileAt(dirFd, name, st, m_tryNoAtime))
                count(size, name);
            return;
        }
        m_queued[ring->queued()] = st;
        m_queuedNoAtime[ring->queued()] = m_tryNoAtime;
        ring->queue(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | noAtimeFlag(m_tryNoAtime));
        if (ring->full())
            drain(*ring, dirFd);
    }

    // Counts the files of the ring's batch, leaving out those whose first bytes are the signature.
    void drain(ProbeRing& ring, int dirFd) {
        const bool ran = ring.run();
        for (unsigned slot = 0; slot < ring.queued(); ++slot) {
            const char* name = ring.name(slot).c_str();
            const struct stat& st = m_queued[slot];
            const int openError = -ring.openResult(slot);
            bool alias;
            if (!ran || (openError == EPERM && m_queuedNoAtime[slot]) || ring.readUnfinished(slot)) {
                // On its own, with the O_NOATIME fallback: a file the user does not own refuses it
                // (and so does every other such file queued with it). A read that did not finish
                // may have met a fifo put in the file's place: the probe alone never waits.
                struct stat now;
                alias = ::fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                        m_aliases.isAliasFileAt(dirFd, name, now, m_tryNoAtime);
            } else if (openError == 0 && ring.readResult(slot) == static_cast<ssize_t>(kAliasSignatureSize)) {
                alias = isAliasSignature(ring.data(slot));
                m_aliases.read(st, alias);
            } else {
                alias = false; // it could not be read: it counts, and nothing is learnt of it
            }
            if (alias)
                continue;
            count(static_cast<std::uint64_t>(st.st_size), name);
        }
        ring.clear();
    }

    void countProbed(int dirFd, const char* name, Probe probe, std::vector<std::string>& subfolders) {
        if (probe == Probe::Alias)
            m_aliases.readBeforeStat(true);
        else if (probe == Probe::Counted)
            m_aliases.readBeforeStat(false);
        if (probe == Probe::Alias || probe == Probe::Gone)
            return;
        if (probe == Probe::Unknown) {
            countStated(dirFd, name, DT_REG, subfolders);
            return;
        }
        count(m_probedSize, name);
    }

    // An entry the listing did not call a regular file, or one that could not be read as one: its
    // stat decides.
    void countStated(int dirFd, const char* name, unsigned char type, std::vector<std::string>& subfolders) {
        struct stat st;
        if (!statNonFolder(dirFd, name, st, subfolders))
            return;
        if (isDsStore(name))
            return;
        // A regular file the probe could not open cannot be read for its signature either.
        if (type != DT_REG && m_aliases.isAliasFileAt(dirFd, name, st, m_tryNoAtime))
            return;
        count(st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0, name);
    }

    // A regular file as the listing says, where there is no ring: one open and one read of its
    // first bytes tell both whether it is an alias file and, when the read comes back short (the file
    // ended there), its size; only a longer file is stat'ed as well. Unknown: not opened as a regular
    // file (a link or a folder took its place, or it cannot be read), to be stat'ed by the caller.
    Probe probeFile(int dirFd, const char* name) {
        const int fd = openNoAtime(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, m_tryNoAtime);
        if (fd < 0)
            return errno == ENOENT ? Probe::Gone : Probe::Unknown;
        // pread, as a fifo or a terminal put in the file's place refuses it (ESPIPE) without
        // waiting and without losing a byte of what its writer sent.
        ssize_t n;
        do
            n = ::pread(fd, m_probe.data(), m_probe.size(), 0);
        while (n < 0 && errno == EINTR);
        Probe probe = Probe::Counted;
        struct stat st;
        if (n < 0) {
            probe = Probe::Unknown; // a folder now, say
        } else if (static_cast<std::size_t>(n) < m_probe.size()) {
            m_probedSize = static_cast<std::uint64_t>(n);
        } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            probe = Probe::Unknown;
        } else {
            m_probedSize = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        }
        if (probe == Probe::Counted && n >= static_cast<ssize_t>(kAliasSignatureSize) &&
            isAliasSignature(m_probe.data()))
            probe = Probe::Alias;
        ::close(fd);
        return probe;
    }

    bool present(const FolderFd& folder, bool listed, const char* name) const {
        if (!folder.valid())
            return false;
        if (listed)
            return std::binary_search(m_names->begin(), m_names->end(), std::string_view(name));
        struct stat st;
        return ::fstatat(folder.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    const bool m_withCounterpart;
    const std::atomic<bool>* const m_canceled;
    const bool m_useRing;
    const std::uint64_t m_blockSize;
    const std::size_t m_pathsKept;
    const std::filesystem::path* m_listedPath = nullptr;
    bool m_tryNoAtime = true;
    std::vector<char> m_buffer;
    std::vector<char> m_counterpartBuffer;
    std::vector<std::string> m_counterpartNames;
    const std::vector<std::string>* m_names = &m_counterpartNames; // those of the folder being listed
    std::vector<char> m_probe = std::vector<char>(kProbeSize);
    std::uint64_t m_probedSize = 0;
    ProbeRing m_ring{kAliasSignatureSize};
    AliasTest m_aliases;
    std::array<struct stat, ProbeRing::kSlots> m_queued{};
    std::array<bool, ProbeRing::kSlots> m_queuedNoAtime{};
    TreeCount m_total;
};

TreeCount countTreeItems(const std::filesystem::path& root, const std::filesystem::path* counterpartRoot,
                         const std::atomic<bool>* canceled, unsigned workers, bool ring,
                         std::uint64_t blockSize, std::size_t pathsKept, const AliasKnowledge& aliases) {
    if (workers == 0)
        workers = defaultWalkers();
    const bool withCounterpart = counterpartRoot != nullptr;
    VerdictWalk verdicts(aliases.remembered, root);
    CountWalk front(withCounterpart, canceled, ring, blockSize, pathsKept, aliases, &verdicts);
    Item first = front.openRoot(root, counterpartRoot);
    if (!first.dir.valid())
        return front.total();
    std::deque<CountWalk> walks = walkShared(front, std::move(first), workers, withCounterpart, canceled,
                                             ring, blockSize, pathsKept, aliases, &verdicts);
    TreeCount total = front.total();
    for (const CountWalk& walk : walks)
        addCount(total, walk.total(), pathsKept);
    // A walk with a counterpart passes over what is there without looking at it.
    verdicts.finish(!withCounterpart && !(canceled && *canceled));
    return total;
}

MissingCounter::MissingCounter(const std::filesystem::path& root, const std::atomic<bool>* canceled,
                               std::uint64_t blockSize, std::size_t pathsKept, const AliasKnowledge& aliases,
                               VerdictWalk* verdicts)
    : m_root(root), m_pathsKept(pathsKept),
      m_walk(std::make_unique<CountWalk>(true, canceled, true, blockSize, pathsKept, aliases, verdicts)) {}

MissingCounter::~MissingCounter() = default;

std::filesystem::path MissingCounter::below(const std::filesystem::path& path) const {
    // Paths are kept only for the first few items, and only then worked out.
    if (m_pathsKept == 0 || m_walk->pathsCounted() >= m_pathsKept)
        return {};
    return path.lexically_relative(m_root);
}

void MissingCounter::countFolder(const FolderFd& folder, const FolderFd& counterpart,
                                 const std::vector<std::string>* counterpartNames,
                                 const std::filesystem::path& path, std::vector<std::string>& subfolders) {
    m_walk->listKnown(folder, counterpart, counterpartNames, below(path), subfolders);
}

void MissingCounter::countBelow(FolderFd folder, FolderFd counterpart, const std::filesystem::path& path,
                                FolderHandOff* handOff) {
    // The path of every folder walked is worked out, as another thread may take one of them on.
    if (folder.valid())
        m_walk->walkFrom(std::move(folder), std::move(counterpart),
                         m_pathsKept > 0 ? path.lexically_relative(m_root) : std::filesystem::path(),
                         handOff);
}

void MissingCounter::countHanded(FolderFd folder, FolderFd counterpart, std::filesystem::path below,
                                 FolderHandOff* handOff) {
    m_walk->walkFrom(std::move(folder), std::move(counterpart), std::move(below), handOff);
}

void MissingCounter::countEntry(int folderFd, const char* name, const std::filesystem::path& path) {
    m_walk->countMissing(folderFd, name, below(path));
}

TreeCount MissingCounter::total() const {
    return m_walk->total();
}

} // namespace stashwell
