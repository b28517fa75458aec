#include "Helpers/TreeCount.h"

#include "Helpers/AliasFile.h"
#include "Helpers/FolderFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Folders deeper than this are closed while their sub-folders are walked (see FolderFd).
constexpr std::size_t kHeldLevels = 32;

struct Frame {
    FolderFd dir;
    FolderFd counterpart;
    std::vector<std::string> subfolders;
    std::size_t next = 0;
};

bool isDsStore(const char* name) {
    return std::strcmp(name, ".DS_Store") == 0;
}

class CountWalk {
public:
    CountWalk(bool withCounterpart, const std::atomic<bool>* canceled)
        : m_withCounterpart(withCounterpart), m_canceled(canceled) {}

    TreeCount run(const std::filesystem::path& root, const std::filesystem::path* counterpartRoot) {
        Frame top;
        top.dir = FolderFd::openPath(root, m_tryNoAtime);
        if (!top.dir.valid())
            return m_total;
        if (counterpartRoot)
            top.counterpart = FolderFd::openPath(*counterpartRoot, m_tryNoAtime);
        list(top);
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
            list(child);
            if (child.subfolders.empty())
                continue; // nothing below it: no need to keep it open
            if (stack.size() >= kHeldLevels) {
                frame.dir.parkBehind(child.dir);
                frame.counterpart.parkBehind(child.counterpart);
            }
            stack.push_back(std::move(child));
        }
        return m_total;
    }

private:
    bool canceled() const { return m_canceled && m_canceled->load(std::memory_order_relaxed); }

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

    void list(Frame& frame) {
        const int dirFd = frame.dir.get();
        frame.dir.forEachEntry(m_buffer, [&](const char* name, unsigned char type) {
            if (canceled())
                return false;
            if (type == DT_DIR) {
                frame.subfolders.emplace_back(name);
                return true;
            }
            if (type != DT_UNKNOWN && isDsStore(name))
                return true;
            struct stat st;
            if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return true; // gone, or its values cannot be read: not counted
            if (S_ISDIR(st.st_mode)) {
                frame.subfolders.emplace_back(name);
                return true;
            }
            if (isDsStore(name) || isAliasFileAt(dirFd, name, st, m_tryNoAtime))
                return true;
            if (m_withCounterpart && present(frame.counterpart, name))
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
                         const std::atomic<bool>* canceled) {
    CountWalk walk(counterpartRoot != nullptr, canceled);
    return walk.run(root, counterpartRoot);
}
