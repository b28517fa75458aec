#include "engine/RemoveTree.h"

#include "engine/FolderFd.h"
#include "engine/FolderStack.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace stashwell {

namespace {

struct Frame {
    FolderFd dir;
    std::string name; // its name in the folder below it on the stack
    std::vector<std::string> subfolders;
    std::size_t next = 0;
};

// Lets the owner write into and search a folder that is about to be emptied.
void grantOwnerAccess(int fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
}

// Only folders inside the tree being removed are given access, never the folder that holds it.
bool unlinkEntry(int dirFd, const char* name, int flags, bool insideTree = true) {
    if (::unlinkat(dirFd, name, flags) == 0 || errno == ENOENT)
        return true;
    if (!insideTree || (errno != EACCES && errno != EPERM))
        return false;
    grantOwnerAccess(dirFd);
    return ::unlinkat(dirFd, name, flags) == 0 || errno == ENOENT;
}

FolderFd openForRemoval(int dirFd, const char* name, bool& tryNoAtime) {
    FolderFd folder = FolderFd::openAt(dirFd, name, false, tryNoAtime);
    if (!folder.valid() && errno == EACCES) {
        struct stat st;
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            ::fchmodat(dirFd, name, (st.st_mode & 07777) | S_IRWXU, 0) == 0)
            folder = FolderFd::openAt(dirFd, name, false, tryNoAtime);
    }
    if (folder.valid())
        grantOwnerAccess(folder.get());
    return folder;
}

// Keeps the first reason something could not be removed: the last one is mostly only "not empty".
void noteFailure(int& firstError) {
    if (firstError == 0)
        firstError = errno;
}

// How many files of one folder are unlinked between two questions whether to go on.
constexpr int kFilesBetweenChecks = 256;

// Whether the removal goes on; once told to stop, it stays stopped.
struct Going {
    const RemovalGoOn& goOn;
    bool stopped = false;
    bool check() {
        if (!stopped && goOn && !goOn())
            stopped = true;
        return !stopped;
    }
};

// Unlinks every non-folder entry of frame.dir and remembers its sub-folders for later; stops early
// when going says so.
void clearFiles(Frame& frame, std::vector<char>& buffer, int& firstError, Going& going) {
    const int fd = frame.dir.get();
    int sinceCheck = 0;
    frame.dir.forEachEntry(buffer, [&](const char* name, unsigned char type) {
        if (type == DT_DIR) {
            frame.subfolders.emplace_back(name);
            return true;
        }
        if (!unlinkEntry(fd, name, 0)) {
            if (errno == EISDIR)
                frame.subfolders.emplace_back(name);
            else
                noteFailure(firstError);
        }
        if (++sinceCheck == kFilesBetweenChecks) {
            sinceCheck = 0;
            return going.check();
        }
        return true;
    });
}

} // namespace

bool removeTreeAt(int dirFd, const char* name, const RemovalGoOn& goOn) {
    if (unlinkEntry(dirFd, name, 0, false))
        return true;
    if (errno != EISDIR)
        return false;
    Going going{goOn};
    const auto stopped = [] {
        errno = ECANCELED;
        return false;
    };
    if (!going.check())
        return stopped();
    bool tryNoAtime = true;
    int firstError = 0;
    std::vector<char> buffer;
    FolderStack<Frame, &Frame::dir> stack;
    Frame top;
    top.dir = openForRemoval(dirFd, name, tryNoAtime);
    if (!top.dir.valid())
        return false;
    clearFiles(top, buffer, firstError, going);
    stack.push(std::move(top));
    while (!stack.empty()) {
        if (!going.check())
            return stopped();
        Frame& frame = stack.top();
        if (frame.next < frame.subfolders.size() && frame.dir.valid()) {
            Frame child;
            child.name = frame.subfolders[frame.next++];
            child.dir = openForRemoval(frame.dir.get(), child.name.c_str(), tryNoAtime);
            if (!child.dir.valid()) {
                const int openError = errno;
                // Perhaps it became a file meanwhile; either way try to take it away.
                if (!unlinkEntry(frame.dir.get(), child.name.c_str(), 0)) {
                    if (errno == EISDIR)
                        errno = openError; // a folder still, one that could not be opened
                    noteFailure(firstError);
                }
                continue;
            }
            clearFiles(child, buffer, firstError, going);
            if (child.subfolders.empty() && !going.stopped) {
                child.dir.reset();
                if (!unlinkEntry(frame.dir.get(), child.name.c_str(), AT_REMOVEDIR))
                    noteFailure(firstError);
                continue;
            }
            stack.push(std::move(child));
            continue;
        }
        const std::string doneName = std::move(frame.name);
        if (!stack.pop())
            continue; // the parent moved away while we were below it: leave it be
        if (stack.empty())
            break;
        if (!unlinkEntry(stack.top().dir.get(), doneName.c_str(), AT_REMOVEDIR))
            noteFailure(firstError);
    }
    if (unlinkEntry(dirFd, name, AT_REMOVEDIR, false))
        return true;
    noteFailure(firstError);
    errno = firstError;
    return false;
}

bool isPlainEntryName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool removeEntryAt(int dirFd, std::string_view name, const RemovalGoOn& goOn) {
    if (!isPlainEntryName(name)) {
        errno = EINVAL;
        return false;
    }
    return removeTreeAt(dirFd, std::string(name).c_str(), goOn);
}

bool removeTree(const std::filesystem::path& path) {
    std::filesystem::path target = path;
    if (!target.has_filename())
        target = target.parent_path(); // "a/b/" names the folder b
    const std::filesystem::path name = target.filename();
    if (name.empty() || name == "." || name == "..")
        return false; // "/", "." and ".." are never removed
    const std::filesystem::path parent = target.parent_path();
    if (parent.empty())
        return removeTreeAt(AT_FDCWD, name.c_str());
    bool tryNoAtime = true;
    FolderFd parentFd = FolderFd::openPath(parent, tryNoAtime);
    if (!parentFd.valid())
        return errno == ENOENT; // no parent: nothing is there
    return removeTreeAt(parentFd.get(), name.c_str());
}

} // namespace stashwell
