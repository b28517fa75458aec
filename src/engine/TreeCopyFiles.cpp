#include "engine/TreeCopyWalk.h"

#include "engine/AliasFile.h"
#include "engine/SystemCalls.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stashwell::treecopy {

// Writes the entry with write(dstName): under its own name, or, when it replaces what is there
// or is a file's data that must only ever show whole (TreeCopyOptions::placeFilesWhole), under a
// temporary name that is then renamed into place. Whatever fails, the temporary file goes. A
// rename that fails counts as a failure writing the copy (writing set), but for an entry that
// appeared under the name meanwhile, which stays (EEXIST).
template <class Write>
int CopyWalk::intoPlace(const FolderView& folder, const std::string& name, bool replacing, CopyThread& thread,
                        bool& writing, Write&& write, bool fileData) {
    if (!replacing && !(fileData && m_options.placeFilesWhole))
        return write(name.c_str());
    const int dirFd = folder.dst;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string temporary = temporaryName(name, m_temporaryKey, thread.random);
        int error = write(temporary.c_str());
        if (error == EEXIST)
            continue; // taken by something else: another name
        // What is replaced goes to the Trash first, when the restore keeps it there; when it cannot,
        // it stays and this file is not copied, which is no failure of the destination volume.
        const int cleared =
            error == 0 && replacing ? m_options.disposal.clearForReplacement(dirFd, name.c_str()) : 0;
        if (cleared != 0) {
            error = cleared;
        } else if (error == 0) {
            error = moveIntoPlace(dirFd, temporary, name, replacing);
            writing = error != 0 && error != EEXIST;
        }
        if (error != 0)
            ::unlinkat(dirFd, temporary.c_str(), 0);
        return error;
    }
    return EEXIST;
}

// The copy of one entry that is no folder, in the folder it is in. A hook that takes the file
// from elsewhere before copying it belongs here.
Step CopyWalk::copyOne(const FolderView& folder, const std::string& name, unsigned char type, bool replacing,
                       CopyThread& thread) {
    Step step;
    step.result = m_options.copyEntry
                      ? copyThroughSeam(folder, name, replacing, thread, step.size, step.error, step.writing)
                      : copyEntry(folder, name, type, replacing, thread, step.size, step.error, step.writing);
    if (step.result == Result::NotKept) {
        step.notKept = NotKept::TooLarge;
        step.why = "it is larger than the backup disk takes";
    } else if (step.result == Result::Skipped && step.error == EEXIST && !replacing &&
               !m_options.volume.caseSensitive) {
        // Nothing was there when the folder was listed: the volume holds this name as one with
        // another copied meanwhile, in letters beyond plain ones (see Listing::leftOut).
        step.result = Result::NotKept;
        step.notKept = NotKept::Twin;
        step.why = "the backup disk holds it as one with a name of the same folder";
    }
    return step;
}

// The default path: the source is opened once, and that one descriptor answers its type, size,
// times and alias signature and gives the data. Only links and special files are stat'ed.
Result CopyWalk::copyEntry(const FolderView& folder, const std::string& name, unsigned char type,
                           bool replacing, CopyThread& thread, std::uint64_t& size, int& error,
                           bool& writing) {
    const int srcFd = folder.src;
    struct stat st;
    if (type == DT_REG) {
        if (!replacing && thread.shared.linkFrom(folder.ref, srcFd, name, folder.dst, name.c_str(), size))
            return Result::Attempted; // unchanged since the reference: its file, with a name here too
        const int in =
            openNoAtime(srcFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, thread.tryNoAtime);
        if (in >= 0) {
            const Result result = copyOpenSource(folder, name, replacing, thread, in, size, error, writing);
            ::close(in);
            return result;
        }
        error = errno;
        if (error != ELOOP && error != ENXIO) {
            // Unreadable or gone: not copied, and its step still carries the size it has.
            if (::fstatat(srcFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
            return Result::Attempted;
        }
        // A link or a socket took its place: looked at below.
    }
    if (::fstatat(srcFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno; // gone
        return Result::Attempted;
    }
    size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (S_ISDIR(st.st_mode))
        return Result::IsFolder;
    if (S_ISLNK(st.st_mode)) {
        error = folder.dst >= 0
                    ? intoPlace(folder, name, replacing, thread, writing,
                                [&](const char* dstName) {
                                    return copyLinkAt(srcFd, name.c_str(), st, folder.dst, dstName, &writing);
                                })
                    : ENOENT;
        return error == EEXIST ? Result::Skipped : Result::Attempted;
    }
    if (!S_ISREG(st.st_mode)) {
        error = EOPNOTSUPP; // never opened: a fifo or a device could block or act on the open
        return Result::Attempted;
    }
    // A file again since the listing.
    return copyEntry(folder, name, DT_REG, replacing, thread, size, error, writing);
}

Result CopyWalk::copyOpenSource(const FolderView& folder, const std::string& name, bool replacing,
                                CopyThread& thread, int in, std::uint64_t& size, int& error, bool& writing) {
    struct stat st;
    if (::fstat(in, &st) != 0) {
        error = errno;
        return Result::Attempted;
    }
    size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (S_ISDIR(st.st_mode))
        return Result::IsFolder;
    if (!S_ISREG(st.st_mode)) {
        error = EOPNOTSUPP;
        return Result::Attempted;
    }
    if (hasAliasSignature(in, st))
        return Result::Skipped;
    const std::uint64_t limit = m_options.volume.fileSizeLimit;
    if (limit > 0 && static_cast<std::uint64_t>(st.st_size) >= limit)
        return Result::NotKept; // never written part-way only to fail

    if (folder.dst < 0) {
        error = ENOENT; // the destination folder could not be made
        return Result::Attempted;
    }
    // Without hard links on the volume, each name becomes a file of its own.
    const bool linked = st.st_nlink > 1 && m_options.volume.hardLinks;
    const std::pair<dev_t, ino_t> inode{st.st_dev, st.st_ino};
    bool claimed = false;
    CopyOfLinked copy;
    if (linked && awaitCopyOfLinked(inode, copy, claimed) &&
        linkToCopy(folder, name, replacing, thread, copy, error, writing))
        return error == EEXIST ? Result::Skipped : Result::Attempted;
    error = intoPlace(
        folder, name, replacing, thread, writing,
        [&](const char* dstName) {
            return copyOpenFile(in, st, folder.dst, dstName, folder.dstDev, folder.dstPlain, thread.context,
                                &writing);
        },
        true);
    size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (linked) {
        struct stat made;
        const bool copied =
            error == 0 && ::fstatat(folder.dst, name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0;
        settleCopyOfLinked(inode, claimed,
                           copied ? CopyOfLinked{relativePath(joined(folder.path, name)), made.st_ino}
                                  : CopyOfLinked{});
    }
    return error == EEXIST ? Result::Skipped : Result::Attempted; // it appeared meanwhile
}

// Whether a copy of the file inode was made already (then copy says where), after the copy
// another worker is making of it is done; false when there is none, and then this thread
// makes it (claimed) unless another is being made under the same name.
bool CopyWalk::awaitCopyOfLinked(const std::pair<dev_t, ino_t>& inode, CopyOfLinked& copy, bool& claimed) {
    std::unique_lock lock(m_linkedMutex);
    for (;;) {
        const auto found = m_copiesOfLinked.find(inode);
        if (found == m_copiesOfLinked.end()) {
            m_copiesOfLinked.emplace(inode, CopyOfLinked{{}, 0, true});
            claimed = true;
            return false;
        }
        if (!found->second.copying) {
            copy = found->second;
            return true;
        }
        m_copyOfLinkedDone.wait(lock);
    }
}

// Records the copy just made of inode (an empty path when it failed: a copy claimed is then
// left to the next name met).
void CopyWalk::settleCopyOfLinked(const std::pair<dev_t, ino_t>& inode, bool claimed, CopyOfLinked made) {
    {
        std::lock_guard lock(m_linkedMutex);
        if (!made.path.empty())
            m_copiesOfLinked.insert_or_assign(inode, std::move(made));
        else if (claimed)
            m_copiesOfLinked.erase(inode);
    }
    if (claimed)
        m_copyOfLinkedDone.notify_all();
}

// Another name of a file this walk copied already becomes a name of that copy. False when it
// cannot be linked to (gone, too many links, a volume without hard links): then the file is
// copied. error and writing as for a copy.
bool CopyWalk::linkToCopy(const FolderView& folder, const std::string& name, bool replacing,
                          CopyThread& thread, const CopyOfLinked& copy, int& error, bool& writing) {
    // The copy is reached from the destination root without following a link on the way, and
    // must still be that copy, so that no file from elsewhere gets a name in the destination.
    const int fd = openBeneath(m_rootDst, copy.path, O_PATH);
    if (fd < 0)
        return false;
    struct stat there;
    bool renameFailed = false;
    if (::fstat(fd, &there) == 0 && S_ISREG(there.st_mode) && there.st_ino == copy.inode) {
        // A name for what the descriptor holds, as an unprivileged process may give one.
        error = intoPlace(folder, name, replacing, thread, renameFailed,
                          [&](const char* dstName) { return linkThroughProc(fd, folder.dst, dstName); });
    } else
        error = ESTALE;
    ::close(fd);
    if (error != 0 && error != EEXIST && !renameFailed)
        return false;
    writing = renameFailed;
    return true;
}

// With a test seam the entry is looked at by name and the seam makes the copy. A seam answers an
// errno value alone: those that only a write gives count as the copy's side.
Result CopyWalk::copyThroughSeam(const FolderView& folder, const std::string& name, bool replacing,
                                 CopyThread& thread, std::uint64_t& size, int& error, bool& writing) {
    struct stat st;
    const bool known = ::fstatat(folder.src, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (known && S_ISDIR(st.st_mode))
        return Result::IsFolder;
    if (known && isAliasFileAt(folder.src, name.c_str(), st, thread.tryNoAtime))
        return Result::Skipped;
    size = known && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    error = intoPlace(
        folder, name, replacing, thread, writing,
        [&](const char* dstName) {
            const int failed = m_options.copyEntry(folder.src, name.c_str(), folder.dst, dstName,
                                                   std::filesystem::path(joined(folder.path, name)));
            writing = failed == ENOSPC || failed == EDQUOT || failed == EROFS || failed == EFBIG;
            return failed;
        },
        true); // the seam stands for the copy of the data
    return Result::Attempted;
}

// Gives the temporary file its name: over what is there when it replaces it, else only where
// nothing is (EEXIST when something is).
int CopyWalk::moveIntoPlace(int dirFd, const std::string& temporary, const std::string& name,
                            bool replacing) {
    if (replacing)
        return ::renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) == 0 ? 0 : errno;
    return renameNoReplace(dirFd, temporary.c_str(), dirFd, name.c_str());
}

} // namespace stashwell::treecopy
