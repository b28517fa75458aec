#include "engine/TreeCopyWalk.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

namespace stashwell::treecopy {

namespace {
// A name in small letters, as far as plain letters go: names that differ beyond them, in letters
// with accents say, the volume itself tells apart or refuses (see openDestination and copyOne).
std::string foldedCase(const std::string& name) {
    std::string folded = name;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}
} // namespace

void CopyWalk::Listing::walk(Frame top) {
    m_stack.push(std::move(top));
    walk();
}

void CopyWalk::Listing::walk() {
    while (!m_stack.empty()) {
        if (m_walk.m_halted.load(std::memory_order_relaxed)) {
            unwind();
            return;
        }
        Frame& frame = m_stack.top();
        if (frame.next == frame.entries.size() || !frame.src.valid()) {
            leave();
            continue;
        }
        const FolderEntry& entry = frame.entries[frame.next++];
        const std::string& name = entry.name;
        if (name == ".DS_Store")
            continue; // a folder of that name goes with everything in it
        unsigned char type = entry.type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(frame.src.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = IFTODT(st.st_mode);
        }
        if (leftOut(frame, name, type))
            continue;
        if (type == DT_DIR && enter(frame, name))
            continue;
        // A file, a link, something else, or a folder that is a file now.
        const bool there = present(frame, name);
        if (there && !replaces(frame, name))
            continue;
        if (!m_nested && m_walk.m_queue) {
            handOut(frame, name, type, there);
            continue;
        }
        const Step step = m_walk.copyOne(viewOf(frame), name, type, there, m_thread);
        if (step.result == Result::IsFolder) {
            enter(frame, name);
            continue;
        }
        m_walk.account(viewOf(frame), name, step, m_thread);
    }
}

// Whether the destination volume cannot hold the entry name of type as it is (its name, a
// link, a name it holds as one with another): it is then reported and not copied, a
// folder with all it holds.
bool CopyWalk::Listing::leftOut(Frame& frame, const std::string& name, unsigned char type) {
    const VolumeCapabilities& volume = m_walk.m_options.volume;
    Step step;
    step.result = Result::NotKept;
    if ((step.why = volume.refusesName(name)))
        step.notKept = NotKept::Name;
    else if (!volume.symbolicLinks && type == DT_LNK) {
        step.notKept = NotKept::Link;
        step.why = "the backup disk holds no symbolic links";
    } else if (!volume.caseSensitive && !frame.foldedNames.insert(foldedCase(name)).second) {
        step.notKept = NotKept::Twin;
        step.why = "the backup disk holds it as one with a name of the same folder that differs only in case";
    } else
        return false;
    if (type == DT_DIR) { // counted once, with all it holds
        std::lock_guard lock(m_walk.m_reportMutex);
        m_walk.recordNotKept(step.notKept, joined(frame.path, name), step.why);
        return true;
    }
    struct stat st;
    if (::fstatat(frame.src.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_size > 0)
        step.size = static_cast<std::uint64_t>(st.st_size);
    m_walk.account(viewOf(frame), name, step, m_thread);
    return true;
}

// Copies the folder name of folder, as a sub-folder of it, and all it holds.
void CopyWalk::Listing::walkInto(const FolderView& folder, const std::string& name) {
    Frame parent;
    parent.src = FolderFd(::fcntl(folder.src, F_DUPFD_CLOEXEC, 0));
    parent.dst = FolderFd(folder.dst >= 0 ? ::fcntl(folder.dst, F_DUPFD_CLOEXEC, 0) : -1);
    parent.ref = FolderFd(folder.ref >= 0 ? ::fcntl(folder.ref, F_DUPFD_CLOEXEC, 0) : -1);
    parent.dstDev = folder.dstDev;
    parent.dstPlain = folder.dstPlain;
    parent.path = folder.path;
    enter(parent, name);
    walk();
}

FolderFd CopyWalk::Listing::openRootDestination(const std::filesystem::path& destination, bool& created) {
    struct stat st;
    if (::stat(destination.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::error_code error; // other failures show when the folder is opened below
        created = std::filesystem::create_directories(destination, error);
        if (error && stopsTheCopy(error.value()))
            m_walk.recordWriteFailure(destination.string(), error.value());
    }
    return FolderFd::openPath(destination, m_thread.tryNoAtime);
}

// One listing of a destination folder that was there before answers every presence
// question about it; one that cannot be listed is asked entry by entry.
void CopyWalk::Listing::listDestination(Frame& frame) {
    if (frame.dst.valid())
        frame.dstListed = frame.dst.readSortedNames(frame.dstNames, m_buffer);
}

// Gives the entry to the workers, through a handle on its folder that holds the folder's
// descriptors as long as any of its files is still to be copied.
void CopyWalk::Listing::handOut(Frame& frame, const std::string& name, unsigned char type, bool replacing) {
    if (!frame.handle) {
        waitBelow(m_walk.m_openHandles, kFoldersInFlight);
        if (!frame.state)
            frame.state = std::make_shared<FolderState>();
        m_walk.m_openHandles.fetch_add(1, std::memory_order_relaxed);
        auto handle = std::make_shared<FolderHandle>();
        handle->open = &m_walk.m_openHandles;
        handle->src = FolderFd(duplicate(frame.src));
        handle->dst = FolderFd(duplicate(frame.dst));
        handle->ref = FolderFd(duplicate(frame.ref));
        handle->dstDev = frame.dstDev;
        handle->dstPlain = frame.dstPlain;
        handle->path = frame.path;
        handle->state = frame.state;
        frame.handle = std::move(handle);
    }
    frame.state->pending.fetch_add(1, std::memory_order_relaxed);
    m_walk.m_queue->push(Job{frame.handle, name, type, replacing});
}

// Whether the entry name, present at the destination, is one a restore replaces there: in
// a folder it named, a visible file or link that its source, no folder, does not match in
// kind, size and time. Only these folders pay for the two stats.
bool CopyWalk::Listing::replaces(const Frame& frame, const std::string& name) const {
    if (!frame.replaceHere || name[0] == '.' ||
        !std::binary_search(frame.replaceHere->begin(), frame.replaceHere->end(), name))
        return false;
    struct stat there;
    struct stat source;
    return ::fstatat(frame.dst.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           (S_ISREG(there.st_mode) || S_ISLNK(there.st_mode)) &&
           ::fstatat(frame.src.get(), name.c_str(), &source, AT_SYMLINK_NOFOLLOW) == 0 &&
           !S_ISDIR(source.st_mode) && !sameForRestore(there, source, m_walk.m_options.timeGranularity);
}

// Whether anything, a dangling link included, is at the destination under name.
bool CopyWalk::Listing::present(const Frame& frame, const std::string& name) const {
    if (frame.dstCreated || !frame.dst.valid())
        return false;
    if (frame.dstListed)
        return std::binary_search(frame.dstNames.begin(), frame.dstNames.end(), name);
    struct stat st;
    return ::fstatat(frame.dst.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// D/N as a folder: the one there, never through a link (which stays as it is and is
// reported, as is anything else that is not a folder), else a new one. Below a folder this
// walk made, nothing can be there yet and the folder is made at once.
bool CopyWalk::Listing::openDestination(const Frame& parent, const char* name, Frame& child) {
    if (!parent.dst.valid())
        return true;
    const int parentFd = parent.dst.get();
    // Where the walk made the parent or its listing says nothing is there, making the folder is the
    // first thing to try.
    const bool nothingThere = parent.dstCreated || (parent.dstListed && !present(parent, name));
    if (nothingThere && (makeDestination(parent, name, child) || errno != EEXIST))
        return true;
    if (nothingThere && !m_walk.m_options.volume.caseSensitive) {
        // The volume holds the name as one with another made here: the two never share a folder.
        std::lock_guard lock(m_walk.m_reportMutex);
        m_walk.recordNotKept(NotKept::Twin, child.path,
                             "the backup disk holds it as one with a name of the same folder");
        return false;
    }
    child.dst = FolderFd::openAt(parentFd, name, false, m_thread.tryNoAtime);
    if (child.dst.valid()) {
        struct stat st;
        const bool known = ::fstat(child.dst.get(), &st) == 0;
        child.dstDev = known ? st.st_dev : parent.dstDev;
        child.replaceHere = known ? replacedIn(st) : nullptr;
        listDestination(child);
        return true;
    }
    if (errno == ENOENT && !parent.dstCreated)
        makeDestination(parent, name, child);
    else if (errno == ELOOP || errno == ENOTDIR)
        m_walk.noteLeftInPlace(m_walk.destinationPath(child.path),
                               "it is not a folder, and the copy has a folder for its place");
    // Otherwise the folder there cannot be opened.
    return true;
}

// A new folder has its source's bits from the start, the owner's added where the source
// lacks them (the walk must write into it) and taken away again when it is finished: a copy
// that stops part-way, killed say, leaves folders as the source has them and not owner-only.
bool CopyWalk::Listing::makeDestination(const Frame& parent, const char* name, Frame& child) {
    const mode_t bits = (child.haveSrcStat ? child.srcStat.st_mode & kFolderBits : 0) | S_IRWXU;
    if (::mkdirat(parent.dst.get(), name, bits) != 0) {
        const int error = errno;
        if (stopsTheCopy(error))
            m_walk.recordWriteFailure(child.path, error);
        errno = error; // the caller looks at it
        return false;
    }
    child.dstCreated = true;
    child.dstPlain = parent.dstPlain; // a default ACL would have come from the parent
    child.dstDev = parent.dstDev;
    child.dst = FolderFd::openAt(parent.dst.get(), name, false, m_thread.tryNoAtime);
    if (child.dst.valid() && !(child.dstPlain && m_thread.context.creationKeeps(bits)))
        ::fchmod(child.dst.get(), bits);
    return true;
}

// Enters the sub-folder name of parent; false when it is no longer a folder (the caller
// then copies it as the file or link it has become).
bool CopyWalk::Listing::enter(Frame& parent, const std::string& name) {
    Frame child;
    child.path = joined(parent.path, name);
    child.src = FolderFd::openAt(parent.src.get(), name.c_str(), false, m_thread.tryNoAtime);
    if (!child.src.valid()) {
        const int error = errno;
        if (error == ENOTDIR || error == ELOOP)
            return false;
        m_walk.recordUnreadFolder(child.path, error);
        if (error == ENOENT)
            return true; // gone: nothing to make either
        // Unreadable: made all the same, empty, with the source's bits and times.
        struct stat st;
        if (::fstatat(parent.src.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            child.srcStat = st;
            child.haveSrcStat = true;
        }
        openDestination(parent, name.c_str(), child);
        m_walk.finish(child, false, m_thread);
        return true;
    }
    child.haveSrcStat = ::fstat(child.src.get(), &child.srcStat) == 0;
    // A destination inside the source is not copied into itself.
    if (child.haveSrcStat && child.srcStat.st_dev == m_walk.m_dstRootDev &&
        child.srcStat.st_ino == m_walk.m_dstRootIno)
        return true;
    if (!openDestination(parent, name.c_str(), child))
        return true; // left out, with all it holds
    child.ref = m_thread.shared.openFolder(parent.ref, name);
    if (!child.src.readEntries(child.entries, m_buffer))
        m_walk.recordUnreadFolder(child.path, errno); // what was listed is still copied
    // The parent's handle stays with its files in flight; a parent deeper in the stack
    // holds none, so that closing its folders behind the child closes them.
    parent.handle.reset();
    m_stack.push(std::move(child));
    return true;
}

} // namespace stashwell::treecopy
