#pragma once
// The stack of open folders a depth-first walk of the engine keeps, one frame per level. Past a
// fixed depth the folders of a frame are closed while its child is walked and reopened through the
// child's ".." when the walk comes back up (see FolderFd), so that a walk of any depth holds a
// bounded number of descriptors.

#include "engine/FolderFd.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace stashwell {

// Folders deeper than this are closed while their sub-folders are walked.
inline constexpr std::size_t kHeldFolderLevels = 32;

// Frame is the walk's own per-folder state; Folders name its open folders, walked side by side
// (a source and its copy, say): they are closed and reopened together.
template <class Frame, FolderFd Frame::*... Folders> class FolderStack {
public:
    bool empty() const { return m_frames.empty(); }
    std::size_t size() const { return m_frames.size(); }
    Frame& top() { return m_frames.back(); }
    // The first frame pushed: it is never closed, however deep the stack grows.
    Frame& bottom() { return m_frames.front(); }
    // For a walk shared among threads: from the bottom up, over the frames whose folders are never
    // closed, calls handOut(frame) while hasMore(frame) and wanted() hold.
    template <class Wanted, class HasMore, class HandOut>
    void handOutFromBottom(Wanted&& wanted, HasMore&& hasMore, HandOut&& handOut) {
        const std::size_t levels = std::min(m_frames.size(), kHeldFolderLevels - 1);
        for (std::size_t level = 0; level < levels && wanted(); ++level)
            while (hasMore(m_frames[level]) && wanted())
                handOut(m_frames[level]);
    }

    // Puts child on top, a folder just entered from the current top; from kHeldFolderLevels frames
    // on, the current top's folders are closed behind the child's.
    void push(Frame child) {
        if (m_frames.size() >= kHeldFolderLevels) {
            Frame& parent = m_frames.back();
            ((parent.*Folders).parkBehind(child.*Folders), ...);
        }
        m_frames.push_back(std::move(child));
    }

    // Takes the top frame away and reopens its parent's folders that were closed behind it.
    // Returns false when one of them did not come back because it is no longer the child's parent
    // (one of the two moved away while the child was walked): that folder stays closed, not valid.
    // True when nothing was closed or the stack is now empty.
    bool pop() {
        Frame done;
        return pop(done);
    }
    // The same, handing the frame taken away to the caller, its folders still open.
    bool pop(Frame& done) {
        done = std::move(m_frames.back());
        m_frames.pop_back();
        if (m_frames.empty())
            return true;
        Frame& parent = m_frames.back();
        bool same = true;
        ((same = unpark(parent.*Folders, done.*Folders) && same), ...);
        return same;
    }

private:
    static bool unpark(FolderFd& folder, const FolderFd& child) {
        return !folder.parked() || folder.unparkFrom(child);
    }

    std::vector<Frame> m_frames;
};

} // namespace stashwell
