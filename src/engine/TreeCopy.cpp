#include "engine/TreeCopy.h"

#include "engine/AliasFile.h"
#include "engine/CopyWorkers.h"
#include "engine/FileCopy.h"
#include "engine/FolderFd.h"
#include "engine/FolderStack.h"
#include "engine/Log.h"
#include "engine/SharedFiles.h"
#include "engine/SystemCalls.h"
#include "engine/TemporaryNames.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace stashwell {

namespace {

constexpr mode_t kFolderBits = S_IRWXU | S_IRWXG | S_IRWXO;

std::string joined(const std::string& folder, const std::string& name) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
std::size_t utf8Length(const std::string& s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    unsigned minimum;
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2, minimum = 0x80;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3, minimum = 0x800;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4, minimum = 0x10000;
    else
        return 0;
    if (i + length > s.size())
        return 0;
    unsigned code = lead & (0xff >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3f);
    }
    if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return length;
}

// A path as one readable log line: control characters, backslashes and bytes that are not UTF-8
// are written as \xNN.
std::string loggable(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size();) {
        const auto c = static_cast<unsigned char>(path[i]);
        std::size_t length = 1;
        const bool plain = c >= 0x20 && c < 0x7f && c != '\\';
        if (!plain && c >= 0x80)
            length = utf8Length(path, i);
        if (plain || length > 1) {
            out.append(path, i, length);
            i += length;
            continue;
        }
        static const char kHex[] = "0123456789abcdef";
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
        ++i;
    }
    return out;
}

// The failures writing the copy after which no later write can be trusted to succeed: the volume is
// full, the quota used up, the device failing, the volume read-only, or a file beyond what it holds.
bool stopsTheCopy(int error) {
    return error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS || error == EFBIG;
}

// What became of one entry that is not a folder.
enum class Result { Attempted, Skipped, IsFolder };

struct FolderHandle;
struct FolderState;

struct Frame {
    FolderFd src;
    FolderFd dst;
    FolderFd ref; // the source folder's counterpart in the reference backup, if it has one
    dev_t dstDev = 0;
    bool dstCreated = false;  // made by this walk: nothing is there but what the walk puts there
    bool dstPlain = false;    // no default ACL reaches what is made here: see copyOpenFile
    bool dstListed = false;   // dstNames holds what was there when the folder was entered
    bool replaceHere = false; // a folder a restore replaces files in (TreeCopyOptions::replaceIn)
    std::vector<std::string> dstNames;
    struct stat srcStat {};
    bool haveSrcStat = false;
    std::vector<FolderEntry> entries;
    std::size_t next = 0;
    std::string path; // the source folder's path
    // Once files of this folder went to the workers: what tells when the last of them is done, and
    // the handle they copy through, held by the frame only while it is the top one.
    std::shared_ptr<FolderState> state;
    std::shared_ptr<FolderHandle> handle;
};

// What the copy of one entry needs of the folder it is in: the source and destination folders
// (dst is -1 when the destination folder could not be made) and what the listing learnt of them.
struct FolderView {
    int src = -1;
    int dst = -1;
    int ref = -1; // the reference backup's folder, -1 for none
    dev_t dstDev = 0;
    bool dstPlain = false;
    const std::string& path; // the source folder's
};

FolderView viewOf(const Frame& frame) {
    return {frame.src.get(), frame.dst.get(), frame.ref.get(), frame.dstDev, frame.dstPlain, frame.path};
}

// A folder whose files are in the workers' hands, with descriptors of its own (duplicates of its
// frame's), so that the frame can be closed behind a sub-folder or left while they are copied.
// The walk keeps count of how many are open.
struct FolderHandle {
    FolderFd src;
    FolderFd dst;
    FolderFd ref;
    dev_t dstDev = 0;
    bool dstPlain = false;
    std::string path;
    std::shared_ptr<FolderState> state;
    std::atomic<int>* open = nullptr;

    FolderView view() const { return {src.get(), dst.get(), ref.get(), dstDev, dstPlain, path}; }
    ~FolderHandle() {
        src.reset();
        dst.reset();
        ref.reset();
        open->fetch_sub(1, std::memory_order_release);
        open->notify_one();
    }
};

// The end of a folder some of whose files went to the workers: one count for each of them not yet
// done and one for the listing until it left the folder. Whoever takes the last count away finishes
// the folder, from the frame the listing left here with its folders open.
struct FolderState {
    std::atomic<int> pending{1};
    Frame done;
    bool root = false;
};

// An entry that is no folder, handed from the listing to a worker.
struct Job {
    std::shared_ptr<FolderHandle> folder;
    std::string name;
    unsigned char type = DT_UNKNOWN;
    bool replacing = false; // it replaces what is at the destination (a restore)
};

// What each copying thread keeps to itself: what it learnt of the volumes, whether O_NOATIME is
// granted, the letters of temporary names, and how many lost attributes it has reported.
struct CopyThread {
    CopyContext context;
    bool tryNoAtime = true;
    std::minstd_rand random{std::random_device{}()};
    std::int64_t attributesLostSeen = 0;
    SharedFiles shared; // what it learnt of the reference backup, and its buffers
};

// What became of one entry's copy.
struct Step {
    Result result = Result::Attempted;
    std::uint64_t size = 0;
    int error = 0;
    bool writing = false; // the failure was on the copy's side
};

// How many entries the listing may hand out ahead of the workers, how many folders the workers may
// hold open for them, and how many folders the listing may leave before their last files are done:
// memory stays flat in the file count and descriptors few, at any depth and width.
constexpr std::size_t kQueuedEntries = 512;
constexpr int kFoldersInFlight = 64;
constexpr int kFoldersLeftWaiting = 64;

// Waits until counter is below limit; whoever lowers it notifies.
void waitBelow(std::atomic<int>& counter, int limit) {
    for (int value = counter.load(std::memory_order_acquire); value >= limit;
         value = counter.load(std::memory_order_acquire))
        counter.wait(value, std::memory_order_acquire);
}

int duplicate(const FolderFd& folder) {
    return folder.valid() ? ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0) : -1;
}

class CopyWalk {
public:
    CopyWalk(const std::atomic<bool>& stop, const FileCopiedCallback& onFileCopied, TreeCopyReport* report,
             const TreeCopyOptions& options)
        : m_stop(stop), m_onFileCopied(onFileCopied), m_report(report), m_options(options),
          m_temporaryKey(options.temporaryKey ? *options.temporaryKey : randomTemporaryKey()) {}

    ~CopyWalk() { stopWorkers(); }

    bool run(const std::filesystem::path& source, const std::filesystem::path& destination) {
        CopyThread& own = m_listingThread;
        Listing listing(*this, own, false);
        Frame top;
        top.path = source.string();
        m_sourceRoot = top.path;
        m_destinationRoot = destination.string();
        top.dst = listing.openRootDestination(destination, top.dstCreated);
        struct stat dstRoot;
        if (top.dst.valid() && ::fstat(top.dst.get(), &dstRoot) == 0) {
            m_dstRootDev = dstRoot.st_dev;
            m_dstRootIno = dstRoot.st_ino;
            top.dstDev = dstRoot.st_dev;
            top.replaceHere = replacesIn(dstRoot);
        }
        m_rootDst = top.dst.get(); // the bottom frame's: never parked, left after the workers are done
        if (!top.dstCreated)
            listing.listDestination(top);
        if (top.dst.valid())
            top.dstPlain = ::fgetxattr(top.dst.get(), "system.posix_acl_default", nullptr, 0) < 0 &&
                           (errno == ENODATA || errno == EOPNOTSUPP);
        own.context.learnCreationMask();
        top.ref = own.shared.openRoot(m_options.reference, top.dst, m_options.timeGranularity,
                                      m_options.referenceStarted);
        top.src = FolderFd::openPath(source, own.tryNoAtime);
        if (!top.src.valid())
            recordUnreadFolder(top.path, errno);
        else {
            top.haveSrcStat = ::fstat(top.src.get(), &top.srcStat) == 0;
            if (!top.src.readEntries(top.entries, listing.buffer()))
                recordUnreadFolder(top.path, errno);
        }
        startWorkers(top.haveSrcStat ? top.srcStat.st_dev : 0);
        listing.walk(std::move(top));
        stopWorkers();
        return !m_halted.load();
    }

private:
    // The depth-first listing of a tree: the walk's own on the calling thread, which hands the
    // entries that are no folder to the workers when there are any; or one that copies every entry
    // itself, as the calling thread does without workers and a worker does for a file that became
    // a folder (nested, below a folder another listing is in).
    class Listing {
    public:
        Listing(CopyWalk& walk, CopyThread& thread, bool nested)
            : m_walk(walk), m_thread(thread), m_nested(nested) {}

        std::vector<char>& buffer() { return m_buffer; }

        void walk(Frame top) {
            m_stack.push(std::move(top));
            walk();
        }

        // Copies the folder name of folder, as a sub-folder of it, and all it holds.
        void walkInto(const FolderView& folder, const std::string& name) {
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

        FolderFd openRootDestination(const std::filesystem::path& destination, bool& created) {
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
        void listDestination(Frame& frame) {
            if (frame.dst.valid())
                frame.dstListed = frame.dst.readSortedNames(frame.dstNames, m_buffer);
        }

    private:
        void walk() {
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

        // Gives the entry to the workers, through a handle on its folder that holds the folder's
        // descriptors as long as any of its files is still to be copied.
        void handOut(Frame& frame, const std::string& name, unsigned char type, bool replacing) {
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

        // Ends the walk early: every folder on the stack is finished as it stands.
        void unwind() {
            while (!m_stack.empty())
                leave();
        }

        bool replacesIn(const struct stat& folder) const { return m_walk.replacesIn(folder); }

        // Whether the entry name, present at the destination, is one a restore replaces there: in
        // a folder it named, a visible file or link that its source, no folder, does not match in
        // kind, size and time. Only these folders pay for the two stats.
        bool replaces(const Frame& frame, const std::string& name) const {
            if (!frame.replaceHere || name[0] == '.')
                return false;
            struct stat there;
            struct stat source;
            return ::fstatat(frame.dst.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                   (S_ISREG(there.st_mode) || S_ISLNK(there.st_mode)) &&
                   ::fstatat(frame.src.get(), name.c_str(), &source, AT_SYMLINK_NOFOLLOW) == 0 &&
                   !S_ISDIR(source.st_mode) &&
                   !sameForRestore(there, source, m_walk.m_options.timeGranularity);
        }

        // Whether anything, a dangling link included, is at the destination under name.
        bool present(const Frame& frame, const std::string& name) const {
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
        void openDestination(const Frame& parent, const char* name, Frame& child) {
            if (!parent.dst.valid())
                return;
            const int parentFd = parent.dst.get();
            if (parent.dstCreated && (makeDestination(parent, name, child) || errno != EEXIST))
                return;
            // Where the listing says nothing is there, making the folder is the first thing to try.
            if (parent.dstListed && !present(parent, name) &&
                (makeDestination(parent, name, child) || errno != EEXIST))
                return;
            child.dst = FolderFd::openAt(parentFd, name, false, m_thread.tryNoAtime);
            if (child.dst.valid()) {
                struct stat st;
                const bool known = ::fstat(child.dst.get(), &st) == 0;
                child.dstDev = known ? st.st_dev : parent.dstDev;
                child.replaceHere = known && replacesIn(st);
                listDestination(child);
                return;
            }
            if (errno == ENOENT && !parent.dstCreated)
                makeDestination(parent, name, child);
            else if (errno == ELOOP || errno == ENOTDIR)
                m_walk.noteLeftInPlace(m_walk.destinationPath(child.path),
                                       "it is not a folder, and the copy has a folder for its place");
            // Otherwise the folder there cannot be opened.
        }

        // A new folder has its source's bits from the start, the owner's added where the source
        // lacks them (the walk must write into it) and taken away again when it is finished: a copy
        // that stops part-way, killed say, leaves folders as the source has them and not owner-only.
        bool makeDestination(const Frame& parent, const char* name, Frame& child) {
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
        bool enter(Frame& parent, const std::string& name) {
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
                if (::fstatat(parent.src.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISDIR(st.st_mode)) {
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
            openDestination(parent, name.c_str(), child);
            child.ref = m_thread.shared.openFolder(parent.ref, name);
            if (!child.src.readEntries(child.entries, m_buffer))
                m_walk.recordUnreadFolder(child.path, errno); // what was listed is still copied
            // The parent's handle stays with its files in flight; a parent deeper in the stack
            // holds none, so that closing its folders behind the child closes them.
            parent.handle.reset();
            m_stack.push(std::move(child));
            return true;
        }

        // Finishes the folder on top of the stack and reopens its parent where it was parked.
        // A parent whose source moved away meanwhile is left closed, and so is left next. A folder
        // some of whose files are still being copied is finished by the worker done last with them.
        void leave() {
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

        CopyWalk& m_walk;
        CopyThread& m_thread;
        const bool m_nested;
        std::vector<char> m_buffer;
        FolderStack<Frame, &Frame::src, &Frame::dst, &Frame::ref> m_stack;
    };

    // Starts the workers: as many as the options say, or as automaticCopyWorkers says for the two
    // volumes; a test seam copies on the calling thread unless told otherwise, in listing order.
    // Without workers the listing copies every entry itself.
    void startWorkers(dev_t sourceDevice) {
        unsigned count = m_options.workers;
        if (count == 0)
            count = m_options.copyEntry ? 1 : automaticCopyWorkers(sourceDevice, m_dstRootDev);
        count = std::min(count, 64u);
        if (count <= 1)
            return;
        m_queue = std::make_unique<BoundedQueue<Job>>(kQueuedEntries);
        for (unsigned i = 0; i < count; ++i) {
            m_workers.push_back(std::make_unique<CopyThread>());
            CopyThread& worker = *m_workers.back();
            worker.context = m_listingThread.context;
            worker.shared = m_listingThread.shared;
            try {
                m_threads.emplace_back([this, &worker] { work(worker); });
            } catch (const std::system_error&) {
                m_workers.pop_back();
                break; // the others share the work
            }
        }
        if (m_threads.empty())
            m_queue.reset();
    }

    void stopWorkers() {
        if (!m_queue)
            return;
        m_queue->close();
        for (std::thread& thread : m_threads)
            thread.join();
        m_threads.clear();
        m_queue.reset();
    }

    // A worker: takes entries until the listing is done, and once the walk is halted takes them
    // only to let them go.
    void work(CopyThread& thread) {
        Job job;
        while (m_queue->pop(job)) {
            if (!m_halted.load(std::memory_order_relaxed)) {
                const FolderView folder = job.folder->view();
                const Step step = copyOne(folder, job.name, job.type, job.replacing, thread);
                if (step.result == Result::IsFolder)
                    Listing(*this, thread, true).walkInto(folder, job.name);
                else
                    account(folder, job.name, step, thread);
            }
            std::shared_ptr<FolderState> state = job.folder->state;
            job.folder.reset();
            if (state->pending.fetch_sub(1, std::memory_order_acq_rel) == 1)
                finishLeft(*state, thread);
        }
    }

    // The copy of one entry that is no folder, in the folder it is in. A hook that takes the file
    // from elsewhere before copying it belongs here.
    Step copyOne(const FolderView& folder, const std::string& name, unsigned char type, bool replacing,
                 CopyThread& thread) {
        Step step;
        step.result =
            m_options.copyEntry
                ? copyThroughSeam(folder, name, replacing, thread, step.size, step.error, step.writing)
                : copyEntry(folder, name, type, replacing, thread, step.size, step.error, step.writing);
        return step;
    }

    // What follows an entry's copy: the failure or the lost attributes reported, the stop request
    // looked at (the file just copied stays and is not reported), the progress step. One thread at
    // a time, so that the report and the callback see one file after the other.
    void account(const FolderView& folder, const std::string& name, const Step& step, CopyThread& thread) {
        if (step.result == Result::Skipped)
            return;
        std::filesystem::path sourcePath(joined(folder.path, name));
        if (step.error != 0 && step.writing && stopsTheCopy(step.error)) {
            recordWriteFailure(sourcePath.string(), step.error);
            return;
        }
        std::lock_guard lock(m_reportMutex);
        if (step.error != 0) {
            recordFailure(sourcePath, step.error);
            thread.attributesLostSeen = thread.context.attributesLost(); // not copied says it all
        } else
            noteAttributes(thread, sourcePath.string());
        if (m_stop.load()) {
            m_halted = true;
            return;
        }
        if (m_onFileCopied)
            m_onFileCopied(sourcePath, step.size);
    }

    // The default path: the source is opened once, and that one descriptor answers its type, size,
    // times and alias signature and gives the data. Only links and special files are stat'ed.
    Result copyEntry(const FolderView& folder, const std::string& name, unsigned char type, bool replacing,
                     CopyThread& thread, std::uint64_t& size, int& error, bool& writing) {
        const int srcFd = folder.src;
        struct stat st;
        if (type == DT_REG) {
            if (!replacing && thread.shared.linkFrom(folder.ref, srcFd, name, folder.dst, name.c_str(), size))
                return Result::Attempted; // unchanged since the reference: its file, with a name here too
            const int in =
                openNoAtime(srcFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, thread.tryNoAtime);
            if (in >= 0) {
                const Result result =
                    copyOpenSource(folder, name, replacing, thread, in, size, error, writing);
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
            error = folder.dst >= 0 ? intoPlace(folder, name, replacing, thread, writing,
                                                [&](const char* dstName) {
                                                    return copyLinkAt(srcFd, name.c_str(), st, folder.dst,
                                                                      dstName, &writing);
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

    Result copyOpenSource(const FolderView& folder, const std::string& name, bool replacing,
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
        if (folder.dst < 0) {
            error = ENOENT; // the destination folder could not be made
            return Result::Attempted;
        }
        const bool linked = st.st_nlink > 1;
        const std::pair<dev_t, ino_t> inode{st.st_dev, st.st_ino};
        bool claimed = false;
        CopyOfLinked copy;
        if (linked && awaitCopyOfLinked(inode, copy, claimed) &&
            linkToCopy(folder, name, replacing, thread, copy, error, writing))
            return error == EEXIST ? Result::Skipped : Result::Attempted;
        error = intoPlace(
            folder, name, replacing, thread, writing,
            [&](const char* dstName) {
                return copyOpenFile(in, st, folder.dst, dstName, folder.dstDev, folder.dstPlain,
                                    thread.context, &writing);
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

    // Where the first name of each file with more than one name went (relative to the destination
    // root, and the copy's inode), by the source's device and inode; it holds only such files. A
    // name whose copy is being made by a worker stands there as copying until that copy is done.
    struct CopyOfLinked {
        std::string path;
        ino_t inode = 0;
        bool copying = false;
    };

    // Whether a copy of the file inode was made already (then copy says where), after the copy
    // another worker is making of it is done; false when there is none, and then this thread
    // makes it (claimed) unless another is being made under the same name.
    bool awaitCopyOfLinked(const std::pair<dev_t, ino_t>& inode, CopyOfLinked& copy, bool& claimed) {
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
    void settleCopyOfLinked(const std::pair<dev_t, ino_t>& inode, bool claimed, CopyOfLinked made) {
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
    bool linkToCopy(const FolderView& folder, const std::string& name, bool replacing, CopyThread& thread,
                    const CopyOfLinked& copy, int& error, bool& writing) {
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
    Result copyThroughSeam(const FolderView& folder, const std::string& name, bool replacing,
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

    // Writes the entry with write(dstName): under its own name, or, when it replaces what is there
    // or is a file's data that must only ever show whole (TreeCopyOptions::placeFilesWhole), under a
    // temporary name that is then renamed into place. Whatever fails, the temporary file goes. A
    // rename that fails counts as a failure writing the copy (writing set), but for an entry that
    // appeared under the name meanwhile, which stays (EEXIST).
    template <class Write>
    int intoPlace(const FolderView& folder, const std::string& name, bool replacing, CopyThread& thread,
                  bool& writing, Write&& write, bool fileData = false) {
        if (!replacing && !(fileData && m_options.placeFilesWhole))
            return write(name.c_str());
        const int dirFd = folder.dst;
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::string temporary = temporaryName(name, m_temporaryKey, thread.random);
            int error = write(temporary.c_str());
            if (error == EEXIST)
                continue; // taken by something else: another name
            if (error == 0) {
                error = moveIntoPlace(dirFd, temporary, name, replacing);
                writing = error != 0 && error != EEXIST;
            }
            if (error != 0)
                ::unlinkat(dirFd, temporary.c_str(), 0);
            return error;
        }
        return EEXIST;
    }

    // Gives the temporary file its name: over what is there when it replaces it, else only where
    // nothing is (EEXIST when something is).
    static int moveIntoPlace(int dirFd, const std::string& temporary, const std::string& name,
                             bool replacing) {
        if (replacing)
            return ::renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) == 0 ? 0 : errno;
        return renameNoReplace(dirFd, temporary.c_str(), dirFd, name.c_str());
    }

    bool replacesIn(const struct stat& folder) const {
        return m_options.replaceIn && m_options.replaceIn->count({folder.st_dev, folder.st_ino}) > 0;
    }

    // With m_reportMutex held.
    void recordFailure(const std::filesystem::path& sourcePath, int error) {
        if (m_report) {
            ++m_report->filesNotCopied;
            if (m_report->failedSources.size() < m_options.pathsKept)
                m_report->failedSources.push_back(sourcePath);
        }
        logEngine(LogLevel::Warning, sourcePath.native(), "could not copy %s: %s",
                  loggable(sourcePath.string()).c_str(),
                  error == EAGAIN            ? "it changed while it was copied"
                  : ::strerrordesc_np(error) ? ::strerrordesc_np(error)
                                             : "unknown error");
    }

    // The first failure writing the copy halts the walk; those of other workers in the same moment
    // are that one failure's consequence and not reported again.
    void recordWriteFailure(const std::string& path, int error) {
        std::lock_guard lock(m_reportMutex);
        m_halted = true;
        if (m_writeError != 0)
            return;
        m_writeError = error;
        if (m_report) {
            m_report->writeError = error;
            m_report->writeFailedAt = path;
        }
        logEngine(LogLevel::Error, path, "could not write the copy of %s, the copy stops: %s",
                  loggable(path).c_str(),
                  ::strerrordesc_np(error) ? ::strerrordesc_np(error) : "unknown error");
    }

    // Counts the entry just copied by thread among those whose attributes the destination did not
    // take, when it is one. With m_reportMutex held.
    void noteAttributes(CopyThread& thread, const std::string& path) {
        if (thread.context.attributesLost() == thread.attributesLostSeen)
            return;
        thread.attributesLostSeen = thread.context.attributesLost();
        if (m_report) {
            ++m_report->attributesNotKept;
            if (m_report->attributesNotKeptAt.size() < m_options.pathsKept)
                m_report->attributesNotKeptAt.emplace_back(path);
        }
        logEngine(LogLevel::Warning, path,
                  "copied %s without some of its extended attributes or ACLs: the destination "
                  "does not hold them",
                  loggable(path).c_str());
    }

    void recordUnreadFolder(const std::string& path, int error) {
        std::lock_guard lock(m_reportMutex);
        if (m_report) {
            ++m_report->foldersNotRead;
            if (m_report->unreadFolders.size() < m_options.pathsKept)
                m_report->unreadFolders.emplace_back(path);
        }
        logEngine(LogLevel::Warning, path, "could not read the folder %s: %s", loggable(path).c_str(),
                  ::strerrordesc_np(error) ? ::strerrordesc_np(error) : "unknown error");
    }

    void noteLeftInPlace(const std::string& path, const char* why) {
        std::lock_guard lock(m_reportMutex);
        if (m_report)
            stashwell::noteLeftInPlace(*m_report, path, why);
    }

    // The destination path of a source path of this walk.
    std::string destinationPath(const std::string& sourcePath) const {
        return joined(m_destinationRoot, relativePath(sourcePath));
    }

    // A source path of this walk relative to the source root, and so the destination's too.
    std::string relativePath(const std::string& sourcePath) const {
        std::size_t start = std::min(m_sourceRoot.size(), sourcePath.size());
        while (start < sourcePath.size() && sourcePath[start] == '/')
            ++start;
        return sourcePath.substr(start);
    }

    // A folder the walk made gets the source folder's time once its contents are done, and its own
    // bits where they lack the owner's (the root's too, which was made with the default bits), and
    // then its attributes and ACLs: a default ACL set sooner would reach the files copied into it.
    // Its sub-folders may still be receiving their last files then: nothing done inside them
    // changes this folder's time, bits or attributes.
    void finish(const Frame& done, bool root, CopyThread& thread) {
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
    void finishLeft(FolderState& state, CopyThread& thread) {
        finish(state.done, state.root, thread);
        state.done = Frame(); // its folders closed
        m_foldersLeftWaiting.fetch_sub(1, std::memory_order_release);
        m_foldersLeftWaiting.notify_one();
    }

    const std::atomic<bool>& m_stop;
    const FileCopiedCallback& m_onFileCopied;
    TreeCopyReport* const m_report;
    const TreeCopyOptions& m_options;
    const TemporaryKey m_temporaryKey;
    std::string m_sourceRoot;
    std::string m_destinationRoot;
    dev_t m_dstRootDev = 0;
    ino_t m_dstRootIno = 0;
    int m_rootDst = -1;
    CopyThread m_listingThread;
    // Set when the walk stops early: a stop request seen after a copy, or a failure writing it.
    std::atomic<bool> m_halted{false};
    // The report, the progress callback and m_writeError, one thread at a time.
    std::mutex m_reportMutex;
    int m_writeError = 0;
    std::mutex m_linkedMutex;
    std::condition_variable m_copyOfLinkedDone;
    std::map<std::pair<dev_t, ino_t>, CopyOfLinked> m_copiesOfLinked;
    std::atomic<int> m_openHandles{0};
    std::atomic<int> m_foldersLeftWaiting{0};
    std::unique_ptr<BoundedQueue<Job>> m_queue; // while there are workers
    std::vector<std::unique_ptr<CopyThread>> m_workers;
    std::vector<std::thread> m_threads;
};

} // namespace

void noteLeftInPlace(TreeCopyReport& report, const std::filesystem::path& path, const char* why) {
    ++report.itemsLeftInPlace;
    if (report.leftInPlace.size() < kReportedPathsKept)
        report.leftInPlace.push_back(path);
    logEngine(LogLevel::Warning, path.native(), "left %s as it is: %s", loggable(path.string()).c_str(), why);
}

void addLeftInPlace(TreeCopyReport& into, const TreeCopyReport& from) {
    into.itemsLeftInPlace += from.itemsLeftInPlace;
    for (const std::filesystem::path& path : from.leftInPlace)
        if (into.leftInPlace.size() < kReportedPathsKept)
            into.leftInPlace.push_back(path);
}

bool sameTimeAt(const struct timespec& a, const struct timespec& b, std::int64_t granularity) {
    if (granularity <= 1)
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    const auto steps = [granularity](const struct timespec& t) {
        const __int128 ns = static_cast<__int128>(t.tv_sec) * 1000000000 + t.tv_nsec;
        // Cut towards minus infinity, as times before 1970 are negative.
        return ns >= 0 ? ns / granularity : -((-ns + granularity - 1) / granularity);
    };
    return steps(a) == steps(b);
}

bool sameForRestore(const struct stat& item, const struct stat& backup, std::int64_t granularity) {
    return (item.st_mode & S_IFMT) == (backup.st_mode & S_IFMT) && item.st_size == backup.st_size &&
           sameTimeAt(item.st_mtim, backup.st_mtim, granularity);
}

bool copyDirectoryTree(const std::filesystem::path& source, const std::filesystem::path& destination,
                       const std::atomic<bool>& stop, const FileCopiedCallback& onFileCopied,
                       TreeCopyReport* report, const TreeCopyOptions& options) {
    CopyWalk walk(stop, onFileCopied, report, options);
    return walk.run(source, destination);
}

} // namespace stashwell
