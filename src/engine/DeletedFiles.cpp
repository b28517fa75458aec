/*
 * Finds files that backups hold and the iCloud folder lacks, in two stages. First, threads take
 * backups from a shared counter, and each walks its backup in full beside the iCloud folder with a
 * MissingWalk of its own, writing to that backup's slot. Once all threads are joined, the slots
 * are merged by path from the newest backup to the oldest, which settles the version shown and the
 * number of holders. No lock is needed, as the threads share only the counter, the stop flag and
 * slots that have one writer each.
 */
#include "engine/DeletedFiles.h"

#include "engine/FolderFd.h"
#include "engine/SharedWalk.h"

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <thread>

namespace stashwell {

namespace {

// One backup walked beside the iCloud folder; what it holds that the folder lacks.
class MissingWalk {
public:
    explicit MissingWalk(const std::atomic<bool>* stop) : m_stop(stop) {}

    std::vector<DeletedFile> walk(const std::filesystem::path& backup, const std::filesystem::path& icloud,
                                  std::size_t index) {
        // One object walks several backups in turn, and the move at the end of the last walk
        // leaves the list in an unspecified state.
        m_found.clear();
        m_index = index;
        FolderFd root = FolderFd::openPath(backup, m_tryNoAtime);
        if (!root.valid())
            return {};
        // May be invalid: every file and link of the backup then counts as missing.
        FolderFd counterpart = FolderFd::openPath(icloud, m_tryNoAtime);
        // Depth first; each pending folder keeps its descriptors, as many as the tree is deep and
        // wide at once, which the listing below keeps small by entering folders as it meets them.
        folder(std::move(root), std::move(counterpart), std::string());
        return std::move(m_found);
    }

private:
    bool stopped() const { return m_stop && m_stop->load(std::memory_order_relaxed); }

    // Lists dir and enters its subfolders at once. The lists are local because the recursion
    // happens while they are in use; m_buffer can serve all levels, as it is needed only during
    // the reads above the loop.
    void folder(FolderFd dir, FolderFd counterpart, const std::string& path) {
        if (stopped())
            return;
        std::vector<FolderEntry> entries;
        dir.readEntries(entries, m_buffer);
        // Stays empty without a counterpart, so nothing below is present and the whole subtree is
        // reported, file by file.
        std::vector<std::string> there;
        if (counterpart.valid())
            counterpart.readSortedNames(there, m_buffer);
        for (const FolderEntry& entry : entries) {
            const std::string below = path.empty() ? entry.name : path + '/' + entry.name;
            // Only the name is compared: a file that was changed, or replaced by something of
            // another kind, is present and not reported.
            const bool present = std::binary_search(there.begin(), there.end(), entry.name);
            struct stat st {};
            // Some file systems give no type in their listings, and only then is a stat spent on
            // the question.
            const bool isFolder = entry.type == DT_DIR ||
                                  (entry.type == DT_UNKNOWN &&
                                   ::fstatat(dir.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                   S_ISDIR(st.st_mode));
            if (isFolder) {
                FolderFd child = FolderFd::openAt(dir.get(), entry.name.c_str(), false, m_tryNoAtime);
                if (!child.valid())
                    continue;
                FolderFd childThere;
                if (present)
                    childThere = FolderFd::openAt(counterpart.get(), entry.name.c_str(), false, m_tryNoAtime);
                folder(std::move(child), std::move(childThere), below);
                continue;
            }
            // st is filled here because the folder test above mostly gets by without a stat.
            if (present || ::fstatat(dir.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
                continue;
            DeletedFile file;
            file.path = below;
            file.backup = m_index;
            file.holders = 1;
            file.size = static_cast<std::uint64_t>(st.st_size);
            file.modified = st.st_mtim;
            file.link = S_ISLNK(st.st_mode);
            m_found.push_back(std::move(file));
        }
    }

    const std::atomic<bool>* m_stop;
    bool m_tryNoAtime = true;
    std::size_t m_index = 0;
    std::vector<char> m_buffer;
    std::vector<DeletedFile> m_found;
};

} // namespace

std::vector<DeletedFile> deletedFiles(const std::vector<std::filesystem::path>& backups,
                                      const std::filesystem::path& icloud, const std::atomic<bool>* stop,
                                      unsigned workers) {
    // Each backup is one thread's walk; the threads take the backups newest first.
    std::vector<std::vector<DeletedFile>> perBackup(backups.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        MissingWalk walk(stop);
        for (std::size_t taken; (taken = next.fetch_add(1)) < backups.size();) {
            // With three backups, the first one taken is index 2, the newest, and the last is
            // index 0.
            const std::size_t index = backups.size() - 1 - taken;
            perBackup[index] = walk.walk(backups[index], icloud, index);
        }
    };
    // Never more threads than backups. With no backups this is 0: no helper starts, and work below
    // returns at once.
    const unsigned threads = std::min<std::size_t>(workers == 0 ? defaultWalkers() : workers, backups.size());
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break; // the others take its share
        }
    }
    // The calling thread is one of the workers, which is why the helpers are counted from 1; the
    // walk gets done even if none could be started.
    work();
    for (std::thread& helper : helpers)
        helper.join();

    // Newest first: the first backup met for a path holds its newest version.
    std::map<std::string, DeletedFile> byPath;
    for (std::size_t index = backups.size(); index-- > 0;) {
        for (DeletedFile& file : perBackup[index]) {
            // A path held by backups 2 and 0 is entered from 2 with one holder; meeting it again
            // in 0 only raises holders to 2, and size and time stay those of 2.
            const auto [at, added] = byPath.try_emplace(file.path, file);
            if (!added)
                ++at->second.holders;
        }
    }
    std::vector<DeletedFile> files;
    files.reserve(byPath.size());
    for (auto& [path, file] : byPath)
        files.push_back(std::move(file));
    // The map hands the files over in path order, and a stable sort keeps that order among files
    // of the same backup.
    std::stable_sort(files.begin(), files.end(),
                     [](const DeletedFile& a, const DeletedFile& b) { return a.backup > b.backup; });
    return files;
}

} // namespace stashwell
