#include "engine/TreeCopyWalk.h"

#include <sys/stat.h>

namespace stashwell::treecopy {

// Ends the walk early: every folder on the stack is finished as it stands.
void CopyWalk::Listing::unwind() {
    while (!m_stack.empty())
        leave();
}

// Finishes the folder on top of the stack and reopens its parent where it was parked.
// A parent whose source moved away meanwhile is left closed, and so is left next. A folder
// some of whose files are still being copied is finished by the worker done last with them.
void CopyWalk::Listing::leave() {
    const bool root = m_stack.size() == 1 && !m_nested;
    if (root)
        m_walk.stopWorkers(); // every file done, the root's destination still open for linkToCopy
    Frame done;
    m_stack.pop(done);
    std::shared_ptr<FolderState> state = std::move(done.state);
    done.handle.reset();
    // Finished once its parent is open again: the bits it may take from its owner include
    // the search bit that reopening the parent through its ".." needs.
    if (!state || state->pending.load(std::memory_order_acquire) == 1) {
        m_walk.finish(done, root, m_thread);
        return;
    }
    waitBelow(m_walk.m_foldersLeftWaiting, kFoldersLeftWaiting);
    m_walk.m_foldersLeftWaiting.fetch_add(1, std::memory_order_relaxed);
    done.entries = {};
    done.dstNames = {};
    state->done = std::move(done);
    state->root = root;
    if (state->pending.fetch_sub(1, std::memory_order_acq_rel) == 1)
        m_walk.finishLeft(*state, m_thread);
}

// A folder the walk made gets the source folder's time once its contents are done, and its own
// bits where they lack the owner's (the root's too, which was made with the default bits), and
// then its attributes and ACLs: a default ACL set sooner would reach the files copied into it.
// Its sub-folders may still be receiving their last files then: nothing done inside them
// changes this folder's time, bits or attributes.
void CopyWalk::finish(const Frame& done, bool root, CopyThread& thread) {
    if (done.dstCreated && done.dst.valid() && done.haveSrcStat) {
        const mode_t bits = done.srcStat.st_mode & kFolderBits;
        if (root || (bits & S_IRWXU) != S_IRWXU)
            ::fchmod(done.dst.get(), bits);
        bool lost = false;
        if (done.src.valid() && !done.src.parked())
            copyAttributes(done.src.get(), done.dst.get(), bits, true, lost);
        if (lost) {
            thread.context.attributesNotTaken();
            std::lock_guard lock(m_reportMutex);
            noteAttributes(thread, done.path);
        }
        const struct timespec times[2] = {done.srcStat.st_atim, done.srcStat.st_mtim};
        ::futimens(done.dst.get(), times);
    }
}

// Finishes a folder the listing left before its last file was done.
void CopyWalk::finishLeft(FolderState& state, CopyThread& thread) {
    finish(state.done, state.root, thread);
    state.done = Frame(); // its folders closed
    m_foldersLeftWaiting.fetch_sub(1, std::memory_order_release);
    m_foldersLeftWaiting.notify_one();
}

} // namespace stashwell::treecopy
