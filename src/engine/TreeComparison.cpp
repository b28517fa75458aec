/*
 * Walks two folder trees side by side and returns their differences grouped by the first component
 * of each path. compareTrees opens both roots and has walkShared spread the folders over several
 * CompareWalk objects, then gathers their items, sorts them and cuts them into groups. Within a
 * folder two name-sorted listings are merged: a name on one side becomes an item, a folder on both
 * sides is queued, and other pairs are judged by inode, kind, size and time. The walks have the
 * root descriptors, the options and the stop flag in common, while the buffer and results belong
 * to each.
 */
#include "engine/TreeComparison.h"

#include "engine/AliasFile.h"
#include "engine/FolderFd.h"
#include "engine/SharedWalk.h"
#include "engine/SystemCalls.h"
#include "engine/TreeCopy.h"
#include "engine/Volume.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>

namespace stashwell {

namespace {

// One thread of the comparison. Items are folder paths below both roots, opened afresh below each
// root without following a link, so that a walk holds only the two folders it lists.
class CompareWalk {
public:
    // The descriptors and the flag are borrowed: the caller keeps them open and alive while the
    // walk runs. A null stop means that the walk cannot be interrupted.
    CompareWalk(int olderRoot, int newerRoot, const CompareOptions& options, const std::atomic<bool>* stop)
        : m_roots{olderRoot, newerRoot}, m_options(options), m_stop(stop) {}

    // Folders are taken from the back, so the walk goes depth first, and given away from the
    // front. With a and b pending, b is compared and its subfolders come next, while a is what a
    // waiting thread gets. After a stop, whatever is still pending is dropped.
    void walkItem(std::string&& path, WorkShare<std::string>& share) {
        std::deque<std::string> pending{std::move(path)};
        while (!pending.empty() && !stopped()) {
            // The folder nearest the root is the most work to hand a thread that waits.
            if (pending.size() > 1 && share.wanted()) {
                // At least one folder is kept back, so giving work away never leaves this thread
                // idle.
                share.give(std::move(pending.front()));
                pending.pop_front();
                continue;
            }
            std::string folder = std::move(pending.back());
            pending.pop_back();
            compareFolder(folder, pending);
        }
    }

    std::vector<ComparedItem>& items() { return m_items; }
    // Relaxed is enough, as no other data is published through the flag.
    bool stopped() const { return m_stop && m_stop->load(std::memory_order_relaxed); }

private:
    // The values index m_roots, so they must match the order in which the constructor fills it.
    enum Side { Older = 0, Newer = 1 };

    // type is the DT_ value from the listing. A filesystem may answer DT_UNKNOWN, so whatever is
    // not DT_DIR on both sides is settled by a stat.
    struct Listed {
        std::string name;
        unsigned char type;
    };

    // The folder at path below a root; the root itself is not opened again.
    FolderFd open(Side side, const std::string& path) const {
        // The root is duplicated, so the caller gets a descriptor of its own and the root's stays
        // in place for the other folders and threads.
        if (path.empty())
            return FolderFd(::fcntl(m_roots[side], F_DUPFD_CLOEXEC, 0));
        return FolderFd(openBeneath(m_roots[side], path, O_RDONLY | O_DIRECTORY));
    }

    std::vector<Listed> list(const FolderFd& dir) {
        std::vector<FolderEntry> entries;
        dir.readEntries(entries, m_buffer);
        std::vector<Listed> listed;
        listed.reserve(entries.size());
        for (FolderEntry& entry : entries)
            listed.push_back(Listed{std::move(entry.name), entry.type});
        // This must be the same byte order that compareFolder uses to compare names; with another
        // order its merge would miss pairs and report them as removed and added.
        std::sort(listed.begin(), listed.end(),
                  [](const Listed& a, const Listed& b) { return a.name < b.name; });
        return listed;
    }

    // Whether an item counts at all: a backup holds folders, regular files and links only, and the
    // iCloud folder's ".DS_Store" files and alias files never reach a backup.
    bool counts(Side side, int dirFd, const char* name, const struct stat& st) {
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            return false;
        // Folders are exempt, so a folder named ".DS_Store" still counts. The name is tested first
        // because that needs no further look at the file.
        if (side == Newer && m_options.newerIsLive && !S_ISDIR(st.st_mode)) {
            if (std::strcmp(name, ".DS_Store") == 0)
                return false;
            if (isAliasFileAt(dirFd, name, st, m_tryNoAtime))
                return false;
        }
        return true;
    }

    // Paths never start with a slash: below the root, whose path is empty, the name stands alone.
    // containerOf needs this, as a leading slash would give an empty container.
    static std::string join(const std::string& path, const std::string& name) {
        return path.empty() ? name : path + '/' + name;
    }

    // The files and bytes of the folder at path on one side, with all it holds.
    void addFolderContents(Side side, const std::string& path, ComparedItem& item) {
        // A new item starts with 1 file, which fits a single file; a folder counts up from 0, so
        // an empty one ends with 0 files and 0 bytes.
        item.files = 0;
        std::vector<std::string> pending{path};
        while (!pending.empty() && !stopped()) {
            const std::string folder = std::move(pending.back());
            pending.pop_back();
            const FolderFd dir = open(side, folder);
            // A subfolder that cannot be opened adds nothing, and the rest is still summed.
            if (!dir.valid())
                continue;
            for (const Listed& entry : list(dir)) {
                struct stat st;
                if (::fstatat(dir.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                    !counts(side, dir.get(), entry.name.c_str(), st))
                    continue;
                if (S_ISDIR(st.st_mode)) {
                    pending.push_back(join(folder, entry.name));
                    continue;
                }
                ++item.files;
                // This is the length, not the space taken on disk. A link counts as one file with
                // the length of its target, and a file with two names here counts twice.
                item.bytes += static_cast<std::uint64_t>(st.st_size);
            }
        }
    }

    void report(Side side, const std::string& path, const std::string& name, const struct stat& st) {
        ComparedItem item;
        item.path = join(path, name);
        item.change = side == Newer ? ComparedItem::Change::Added : ComparedItem::Change::Removed;
        item.folder = S_ISDIR(st.st_mode);
        if (item.folder)
            addFolderContents(side, item.path, item);
        else
            item.bytes = static_cast<std::uint64_t>(st.st_size);
        m_items.push_back(std::move(item));
    }

    // False also when the entry has gone since the listing, so st may be read only after true.
    bool stated(Side side, int dirFd, const Listed& entry, struct stat& st) {
        return ::fstatat(dirFd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               counts(side, dirFd, entry.name.c_str(), st);
    }

    // Merges the two listings by always advancing the side with the smaller name. With a, c in
    // older and b, c in newer, a is reported removed, b added, and c is compared as a pair.
    void compareFolder(const std::string& path, std::deque<std::string>& pending) {
        const FolderFd older = open(Older, path);
        const FolderFd newer = open(Newer, path);
        if (!older.valid() || !newer.valid())
            return; // unreadable, or gone meanwhile: nothing can be said of it
        const std::vector<Listed> olderNames = list(older);
        const std::vector<Listed> newerNames = list(newer);
        auto o = olderNames.begin();
        auto n = newerNames.begin();
        while (o != olderNames.end() || n != newerNames.end()) {
            struct stat os;
            struct stat ns;
            if (n == newerNames.end() || (o != olderNames.end() && o->name < n->name)) {
                if (stated(Older, older.get(), *o, os))
                    report(Older, path, o->name, os);
                ++o;
                continue;
            }
            if (o == olderNames.end() || n->name < o->name) {
                if (stated(Newer, newer.get(), *n, ns))
                    report(Newer, path, n->name, ns);
                ++n;
                continue;
            }
            // The same name on both sides: two folders are walked, anything else is stat'ed.
            if (o->type == DT_DIR && n->type == DT_DIR) {
                pending.push_back(join(path, o->name));
            } else {
                // Both sides are looked at before deciding, since either may be gone or not count
                // at all.
                const bool inOlder = stated(Older, older.get(), *o, os);
                const bool inNewer = stated(Newer, newer.get(), *n, ns);
                if (inOlder && inNewer && S_ISDIR(os.st_mode) && S_ISDIR(ns.st_mode)) {
                    pending.push_back(join(path, o->name));
                } else if (inOlder && inNewer && !S_ISDIR(os.st_mode) && !S_ISDIR(ns.st_mode)) {
                    if (changed(os, ns)) {
                        ComparedItem item;
                        item.path = join(path, o->name);
                        item.change = ComparedItem::Change::Changed;
                        item.bytes = static_cast<std::uint64_t>(ns.st_size);
                        item.previousBytes = static_cast<std::uint64_t>(os.st_size);
                        m_items.push_back(std::move(item));
                    }
                } else {
                    // One side is a folder and the other is not, or just one side counts. A file
                    // that became a folder gives two items with the same path, one removed and one
                    // added.
                    if (inOlder)
                        report(Older, path, o->name, os);
                    if (inNewer)
                        report(Newer, path, n->name, ns);
                }
            }
            ++o;
            ++n;
        }
    }

    bool changed(const struct stat& older, const struct stat& newer) const {
        // The device is compared too, as inode numbers are unique only within one volume.
        if (older.st_dev == newer.st_dev && older.st_ino == newer.st_ino)
            return false;
        return !sameForRestore(newer, older, m_options.timeGranularity);
    }

    int m_roots[2];
    CompareOptions m_options;
    const std::atomic<bool>* m_stop;
    bool m_tryNoAtime = true;
    std::vector<char> m_buffer;
    std::vector<ComparedItem> m_items;
};

// "a/x/y" gives "a". Without a slash find returns npos and substr takes the whole path, so an item
// right below the root is its own container.
std::string containerOf(const std::string& path) {
    return path.substr(0, path.find('/'));
}

} // namespace

TreeComparison compareTrees(const std::filesystem::path& older, const std::filesystem::path& newer,
                            const CompareOptions& options, const std::atomic<bool>* stop) {
    TreeComparison comparison;
    bool tryNoAtime = true;
    const FolderFd olderRoot = FolderFd::openPath(older, tryNoAtime);
    const FolderFd newerRoot = FolderFd::openPath(newer, tryNoAtime);
    if (!olderRoot.valid() || !newerRoot.valid()) {
        // Marked incomplete, so that an empty result is not taken for two equal trees.
        comparison.complete = false;
        return comparison;
    }
    CompareWalk front(olderRoot.get(), newerRoot.get(), options, stop);
    const unsigned workers = options.workers == 0 ? defaultWalkers() : options.workers;
    std::deque<CompareWalk> helpers =
        walkShared(front, std::string(), workers, olderRoot.get(), newerRoot.get(), options, stop);
    std::vector<ComparedItem> items = std::move(front.items());
    for (CompareWalk& helper : helpers)
        std::move(helper.items().begin(), helper.items().end(), std::back_inserter(items));
    // The flag is read after the walk, so a stop that arrives just as the last folder is done also
    // gives an incomplete result.
    comparison.complete = !front.stopped();
    // By container first: "a-b" sorts between "a" and "a/x" by path alone.
    std::sort(items.begin(), items.end(), [](const ComparedItem& a, const ComparedItem& b) {
        const std::string ca = containerOf(a.path);
        const std::string cb = containerOf(b.path);
        return ca != cb ? ca < cb : a.path < b.path;
    });
    // After the sort the items of one container are neighbours, so looking at the last group is
    // enough.
    for (ComparedItem& item : items) {
        const std::string container = containerOf(item.path);
        if (comparison.containers.empty() || comparison.containers.back().container != container)
            comparison.containers.push_back(ContainerChanges{container, {}, 0, 0, 0});
        // Taken after the push_back, which may move the groups to new memory.
        ContainerChanges& changes = comparison.containers.back();
        (item.change == ComparedItem::Change::Added     ? changes.added
         : item.change == ComparedItem::Change::Removed ? changes.removed
                                                        : changes.changed)++;
        changes.items.push_back(std::move(item));
    }
    return comparison;
}

TreeComparison compareBackupWith(const std::filesystem::path& older, const std::filesystem::path& newer,
                                 const std::filesystem::path& icloud, const std::atomic<bool>* stop) {
    CompareOptions options;
    // An empty newer selects the live folder. Two backups keep the default step of 1 ns, so their
    // times must match exactly.
    options.newerIsLive = newer.empty();
    if (options.newerIsLive)
        options.timeGranularity = timeGranularityOf(older.parent_path());
    return compareTrees(older, options.newerIsLive ? icloud : newer, options, stop);
}

} // namespace stashwell
