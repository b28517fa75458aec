#include "engine/FolderTotals.h"

#include "engine/FolderStack.h"
#include "engine/SharedWalk.h"
#include "engine/TreeCount.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <utility>

namespace stashwell {

struct FolderTotals::Node {
    std::int64_t files = 0; // of its own items
    std::uint64_t bytes = 0;
    std::uint64_t allocated = 0; // of its own items and one block for each of its sub-folders
    bool unreadable = false;     // it could not be entered when last met: nothing below it is known
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> subfolders; // sorted by name

    Node* find(const std::string& name) const {
        const auto found = std::lower_bound(
            subfolders.begin(), subfolders.end(), name,
            [](const auto& entry, const std::string& wanted) { return entry.first < wanted; });
        return found != subfolders.end() && found->first == name ? found->second.get() : nullptr;
    }
};

// A folder one thread of a whole walk hands to another: open, not listed yet, and its node.
struct FolderTotals::TotalsItem {
    FolderFd dir;
    Node* node = nullptr;
};

// One thread of a whole walk below a folder: lists each folder into its node (its own items and its
// sub-folders, each a new node) and goes on into them, handing some to the other threads while one
// waits. Every node is filled by the one thread that walks its folder.
class FolderTotals::Walk {
public:
    Walk(const std::filesystem::path& root, const std::atomic<bool>* canceled, AliasVerdicts* verdicts,
         VerdictWalk* walk, std::uint64_t blockSize)
        : m_canceled(canceled), m_counter(root, canceled, blockSize, 0, AliasKnowledge{verdicts}, walk) {}

    // Lists folder into node: its own items and its sub-folders (new nodes); the totals added.
    void list(const FolderFd& folder, Node& node) {
        const TreeCount before = m_counter.total();
        std::vector<std::string> names;
        m_counter.countFolder(folder, FolderFd(), nullptr, {}, names);
        const TreeCount after = m_counter.total();
        node.files = after.files - before.files;
        node.bytes = after.bytes - before.bytes;
        node.allocated = after.allocated - before.allocated;
        node.unreadable = false;
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        node.subfolders.clear();
        node.subfolders.reserve(names.size());
        for (std::string& name : names)
            node.subfolders.emplace_back(std::move(name), std::make_unique<Node>());
    }

    void walkItem(TotalsItem&& item, WorkShare<TotalsItem>& share) {
        if (canceled())
            return;
        Frame top;
        top.dir = std::move(item.dir);
        top.node = item.node;
        list(top.dir, *top.node);
        FolderStack<Frame, &Frame::dir> stack;
        stack.push(std::move(top));
        while (!stack.empty() && !canceled()) {
            if (share.wanted())
                handOut(stack, share);
            Frame& frame = stack.top();
            if (frame.next == frame.node->subfolders.size() || !frame.dir.valid()) {
                stack.pop();
                continue;
            }
            Frame child;
            if (!enter(frame, child))
                continue;
            list(child.dir, *child.node);
            if (!child.node->subfolders.empty())
                stack.push(std::move(child));
        }
    }

    std::int64_t files() const { return m_counter.total().files; }
    std::uint64_t bytes() const { return m_counter.total().bytes; }
    std::uint64_t allocated() const { return m_counter.total().allocated; }

private:
    struct Frame {
        FolderFd dir;
        Node* node = nullptr;
        std::size_t next = 0;
    };

    bool canceled() const { return m_canceled && m_canceled->load(std::memory_order_relaxed); }

    // Opens the frame's next sub-folder; one that cannot be entered counts nothing.
    bool enter(Frame& frame, Frame& child) {
        auto& [name, node] = frame.node->subfolders[frame.next++];
        child.dir = FolderFd::openAt(frame.dir.get(), name.c_str(), false, m_tryNoAtime);
        child.node = node.get();
        child.node->unreadable = !child.dir.valid();
        return child.dir.valid();
    }

    // While another thread waits, hands it sub-folders still to walk, nearest the root first.
    void handOut(FolderStack<Frame, &Frame::dir>& stack, WorkShare<TotalsItem>& share) {
        stack.handOutFromBottom([&] { return share.wanted(); },
                                [](const Frame& frame) {
                                    return frame.next < frame.node->subfolders.size() && frame.dir.valid();
                                },
                                [&](Frame& frame) {
                                    Frame child;
                                    if (enter(frame, child))
                                        share.give(TotalsItem{std::move(child.dir), child.node});
                                });
    }

    const std::atomic<bool>* const m_canceled;
    bool m_tryNoAtime = true;
    MissingCounter m_counter; // with no counterpart: it counts every item of a folder
};

FolderTotals::FolderTotals(std::filesystem::path root, AliasVerdicts* verdicts, unsigned workers,
                           std::uint64_t blockSize)
    : m_root(std::move(root)), m_verdicts(verdicts), m_workers(workers == 0 ? defaultWalkers() : workers),
      m_blockSize(blockSize) {}

FolderTotals::~FolderTotals() = default;

void FolderTotals::forget() {
    m_top.reset();
    m_files = 0;
    m_bytes = 0;
    m_allocated = 0;
}

void FolderTotals::measureAll(const std::atomic<bool>* canceled) {
    forget();
    bool tryNoAtime = true;
    FolderFd root = FolderFd::openPath(m_root, tryNoAtime);
    if (!root.valid())
        return;
    auto top = std::make_unique<Node>();
    VerdictWalk verdicts(m_verdicts, m_root);
    std::vector<TotalsItem> all;
    all.push_back(TotalsItem{std::move(root), top.get()});
    walkBelow(std::move(all), verdicts, canceled);
    if (canceled && *canceled) {
        verdicts.finish(false);
        forget();
        return;
    }
    verdicts.finish(true);
    m_top = std::move(top);
}

void FolderTotals::walkBelow(std::vector<TotalsItem> folders, VerdictWalk& verdicts,
                             const std::atomic<bool>* canceled) {
    if (folders.empty())
        return;
    Walk front(m_root, canceled, m_verdicts, &verdicts, m_blockSize);
    const std::deque<Walk> helpers = walkShared(front, std::move(folders), m_workers, m_root, canceled,
                                                m_verdicts, &verdicts, m_blockSize);
    m_files += front.files();
    m_bytes += front.bytes();
    m_allocated += front.allocated();
    for (const Walk& walk : helpers) {
        m_files += walk.files();
        m_bytes += walk.bytes();
        m_allocated += walk.allocated();
    }
}

void FolderTotals::drop(Node& node) {
    m_files -= node.files;
    m_bytes -= node.bytes;
    m_allocated -= node.allocated;
    node.files = 0;
    node.bytes = 0;
    node.allocated = 0;
    for (auto& [name, child] : node.subfolders)
        drop(*child);
    node.subfolders.clear();
}

void FolderTotals::relist(Node& node, const FolderFd& folder, Walk& lister, VerdictWalk& verdicts) {
    // Its sub-folders as they were, to keep those that are still there.
    std::vector<std::pair<std::string, std::unique_ptr<Node>>> before = std::move(node.subfolders);
    m_files -= node.files;
    m_bytes -= node.bytes;
    m_allocated -= node.allocated;
    lister.list(folder, node);
    m_files += node.files;
    m_bytes += node.bytes;
    m_allocated += node.allocated;
    auto kept = before.begin();
    bool tryNoAtime = true;
    std::vector<TotalsItem> toWalk;
    for (auto& [name, child] : node.subfolders) {
        for (; kept != before.end() && kept->first < name; ++kept)
            drop(*kept->second); // gone, or no folder any more
        bool known = false;
        if (kept != before.end() && kept->first == name) {
            child = std::move((kept++)->second);
            known = !child->unreadable;
        }
        // A folder known and still open to the walk keeps its totals: a change in it is reported
        // for it. One that came, or that could not be entered before or now, is walked whole.
        FolderFd sub = FolderFd::openAt(folder.get(), name.c_str(), false, tryNoAtime);
        if (known && sub.valid())
            continue;
        drop(*child);
        child->unreadable = !sub.valid();
        if (sub.valid())
            toWalk.push_back(TotalsItem{std::move(sub), child.get()});
    }
    for (; kept != before.end(); ++kept)
        drop(*kept->second);
    walkBelow(std::move(toWalk), verdicts, nullptr);
}

void FolderTotals::update(const std::vector<FolderChange>& changes) {
    const auto measuresAll = [&](const FolderChange& change) {
        return change.everythingBelow && change.folder.lexically_relative(m_root) == ".";
    };
    if (!m_top || std::any_of(changes.begin(), changes.end(), measuresAll)) {
        measureAll();
        return;
    }
    // A folder reported twice is listed once; one below another is listed after it.
    std::map<std::filesystem::path, bool> folders;
    for (const FolderChange& change : changes)
        folders[change.folder] |= change.everythingBelow;
    VerdictWalk verdicts(m_verdicts, m_root);
    Walk lister(m_root, nullptr, m_verdicts, &verdicts, m_blockSize);
    bool tryNoAtime = true;
    for (const auto& [changed, everythingBelow] : folders) {
        const std::filesystem::path relative = changed.lexically_relative(m_root);
        if (relative.empty() || *relative.begin() == "..")
            continue; // not in the tree
        FolderFd folder = FolderFd::openPath(m_root, tryNoAtime);
        if (!folder.valid()) {
            forget(); // the root went: nothing is known until it is measured again
            return;
        }
        // Down the known folders, each opened below the one before without following a link; where
        // the way ends (a folder not known yet, or gone), the last folder reached is listed again.
        Node* node = m_top.get();
        bool reached = true;
        for (const std::filesystem::path& component : relative) {
            if (component == ".")
                continue;
            Node* child = node->unreadable ? nullptr : node->find(component.native());
            FolderFd next =
                child ? FolderFd::openAt(folder.get(), component.c_str(), false, tryNoAtime) : FolderFd();
            if (!next.valid()) {
                reached = false;
                break;
            }
            node = child;
            folder = std::move(next);
        }
        if (reached && everythingBelow) {
            drop(*node);
            std::vector<TotalsItem> below;
            below.push_back(TotalsItem{std::move(folder), node});
            walkBelow(std::move(below), verdicts, nullptr);
        } else {
            relist(*node, folder, lister, verdicts);
        }
    }
    verdicts.finish(false);
}

} // namespace stashwell
