#include "Helpers/TreeCount.h"

#include "Helpers/AliasFile.h"
#include "Helpers/FolderFd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Folders deeper than this are closed while their sub-folders are walked (see FolderFd).
constexpr std::size_t kHeldLevels = 32;
constexpr unsigned kMostWorkers = 8;
// The shared walk first lists folders breadth-first on the calling thread until there are this
// many sub-trees per worker to hand out, or it has listed kMostExpansions folders.
constexpr std::size_t kItemsPerWorker = 4;
constexpr std::size_t kMostExpansions = 64;

struct Frame {
    FolderFd dir;
    FolderFd counterpart;
    std::vector<std::string> subfolders;
    std::size_t next = 0;
};

// A sub-tree still to walk: the folder name inside an open parent that several items share.
struct Item {
    std::shared_ptr<const FolderFd> parent;
    std::string name;
};

bool isDsStore(const char* name) {
    return std::strcmp(name, ".DS_Store") == 0;
}

class CountWalk {
public:
    CountWalk(bool withCounterpart, const std::atomic<bool>* canceled)
        : m_withCounterpart(withCounterpart), m_canceled(canceled) {}

    const TreeCount& total() const { return m_total; }

    void run(const std::filesystem::path& root, const std::filesystem::path* counterpartRoot) {
        Frame top;
        top.dir = FolderFd::openPath(root, m_tryNoAtime);
        if (!top.dir.valid())
            return;
        if (counterpartRoot)
            top.counterpart = FolderFd::openPath(*counterpartRoot, m_tryNoAtime);
        walk(std::move(top));
    }

    // Lists root and then folders below it breadth-first, counting their items, until there are
    // `wanted` sub-trees left to walk; returns those.
    std::vector<Item> expand(const std::filesystem::path& root, std::size_t wanted) {
        std::deque<Item> pending;
        auto top = std::make_shared<FolderFd>(FolderFd::openPath(root, m_tryNoAtime));
        if (!top->valid())
            return {};
        listInto(std::move(top), pending);
        for (std::size_t expansions = 0;
             !pending.empty() && pending.size() < wanted && expansions < kMostExpansions && !canceled();
             ++expansions) {
            Item item = std::move(pending.front());
            pending.pop_front();
            auto folder = std::make_shared<FolderFd>(
                FolderFd::openAt(item.parent->get(), item.name.c_str(), false, m_tryNoAtime));
            if (folder->valid())
                listInto(std::move(folder), pending);
        }
        return std::vector<Item>(std::make_move_iterator(pending.begin()),
                                 std::make_move_iterator(pending.end()));
    }

    // Takes items by index from next until none is left; other walks may take from the same list.
    void walkItems(std::vector<Item>& items, std::atomic<std::size_t>& next) {
        for (std::size_t i; (i = next.fetch_add(1)) < items.size() && !canceled();) {
            Frame top;
            top.dir = FolderFd::openAt(items[i].parent->get(), items[i].name.c_str(), false, m_tryNoAtime);
            items[i].parent.reset(); // the last item of a parent closes it
            if (top.dir.valid())
                walk(std::move(top));
        }
    }

private:
    bool canceled() const { return m_canceled && m_canceled->load(std::memory_order_relaxed); }

    void listInto(std::shared_ptr<FolderFd> folder, std::deque<Item>& pending) {
        std::vector<std::string> subfolders;
        list(*folder, FolderFd(), subfolders);
        std::shared_ptr<const FolderFd> shared = std::move(folder);
        for (std::string& name : subfolders)
            pending.push_back(Item{shared, std::move(name)});
    }

    void walk(Frame top) {
        list(top.dir, top.counterpart, top.subfolders);
        std::vector<Frame> stack;
        stack.push_back(std::move(top));
        while (!stack.empty() && !canceled()) {
            Frame& frame = stack.back();
            if (frame.next == frame.subfolders.size() || !frame.dir.valid()) {
                leave(stack);
                continue;
            }
            const std::string& name = frame.subfolders[frame.next++];
            Frame child;
            child.dir = FolderFd::openAt(frame.dir.get(), name.c_str(), false, m_tryNoAtime);
            if (!child.dir.valid())
                continue; // unreadable, or no longer a folder: adds nothing
            if (frame.counterpart.valid())
                child.counterpart =
                    FolderFd::openAt(frame.counterpart.get(), name.c_str(), true, m_tryNoAtime);
            list(child.dir, child.counterpart, child.subfolders);
            if (child.subfolders.empty())
                continue; // nothing below it: no need to keep it open
            if (stack.size() >= kHeldLevels) {
                frame.dir.parkBehind(child.dir);
                frame.counterpart.parkBehind(child.counterpart);
            }
            stack.push_back(std::move(child));
        }
    }

    static void leave(std::vector<Frame>& stack) {
        Frame done = std::move(stack.back());
        stack.pop_back();
        if (stack.empty())
            return;
        Frame& parent = stack.back();
        if (parent.dir.parked() && !parent.dir.unparkFrom(done.dir))
            parent.next = parent.subfolders.size();
        if (parent.counterpart.parked())
            parent.counterpart.unparkFrom(done.counterpart);
    }

    // Counts the items of one folder and collects the names of its sub-folders.
    void list(const FolderFd& dir, const FolderFd& counterpart, std::vector<std::string>& subfolders) {
        const int dirFd = dir.get();
        dir.forEachEntry(m_buffer, [&](const char* name, unsigned char type) {
            if (canceled())
                return false;
            if (type == DT_DIR) {
                subfolders.emplace_back(name);
                return true;
            }
            if (type != DT_UNKNOWN && isDsStore(name))
                return true;
            struct stat st;
            if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return true; // gone, or its values cannot be read: not counted
            if (S_ISDIR(st.st_mode)) {
                subfolders.emplace_back(name);
                return true;
            }
            if (isDsStore(name) || isAliasFileAt(dirFd, name, st, m_tryNoAtime))
                return true;
            if (m_withCounterpart && present(counterpart, name))
                return true;
            ++m_total.files;
            m_total.bytes += st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
            return true;
        });
    }

    static bool present(const FolderFd& folder, const char* name) {
        struct stat st;
        return folder.valid() && ::fstatat(folder.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    const bool m_withCounterpart;
    const std::atomic<bool>* const m_canceled;
    bool m_tryNoAtime = true;
    std::vector<char> m_buffer;
    TreeCount m_total;
};

} // namespace

TreeCount countTreeItems(const std::filesystem::path& root, const std::filesystem::path* counterpartRoot,
                         const std::atomic<bool>* canceled, unsigned workers) {
    if (workers == 0)
        workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMostWorkers);
    if (counterpartRoot || workers == 1) {
        CountWalk walk(counterpartRoot != nullptr, canceled);
        walk.run(root, counterpartRoot);
        return walk.total();
    }
    CountWalk front(false, canceled);
    std::vector<Item> items = front.expand(root, kItemsPerWorker * workers);
    std::atomic<std::size_t> next{0};
    const std::size_t helpers = std::min<std::size_t>(workers, items.size()) - (items.empty() ? 0 : 1);
    std::vector<CountWalk> walks(helpers, CountWalk(false, canceled));
    std::vector<std::thread> threads;
    for (CountWalk& walk : walks) {
        try {
            threads.emplace_back([&walk, &items, &next] { walk.walkItems(items, next); });
        } catch (const std::system_error&) {
            break; // fewer threads: the others take the remaining items
        }
    }
    front.walkItems(items, next);
    for (std::thread& thread : threads)
        thread.join();
    TreeCount total = front.total();
    for (const CountWalk& walk : walks) {
        total.files += walk.total().files;
        total.bytes += walk.total().bytes;
    }
    return total;
}
