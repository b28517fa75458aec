/*
 * Runs a tree copy from opening the roots to joining its threads, and keeps the report of what
 * went wrong. CopyWalk::run prepares the root frame, starts the workers and lets a Listing walk
 * the source on the calling thread. Workers pop queued entries, copy them with copyOne and pass
 * the outcome to account, which records it and calls the progress callback. Any thread can end the
 * walk through m_halted, and m_reportMutex guards the report. The free functions after the class
 * decide whether two files count as the same and note items left in place.
 */
#include "engine/TreeCopyWalk.h"

#include "engine/CopyWorkers.h"
#include "engine/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <system_error>

namespace stashwell {

namespace {

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
std::size_t utf8Length(const std::string& s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    unsigned minimum;
    // The ranges leave out bytes that no valid sequence starts with, such as continuation bytes,
    // 0xc0, 0xc1 and anything above 0xf4.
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
    // Keeps the lead byte's payload bits. For c3 a9 the mask is 0xff >> 3 = 0x1f, which leaves 3,
    // and the loop makes (3 << 6) | 0x29 = 0xe9.
    unsigned code = lead & (0xff >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3f);
    }
    // Refuses forms longer than needed (e0 80 80 decodes to 0, below 0x800), surrogates, and codes
    // beyond the Unicode range.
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
        // One byte is escaped at a time and the next is judged afresh: ff 41 becomes \xffA. As a
        // backslash is escaped too, a name that really contains \x0a cannot be mistaken for one
        // with a newline.
        static const char kHex[] = "0123456789abcdef";
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
        ++i;
    }
    return out;
}

} // namespace

namespace treecopy {

// Adds no second slash after a folder that ends in one: "/" and "a" give "/a". An empty folder
// gives the bare name.
std::string joined(const std::string& folder, const std::string& name) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// Errors that end the whole copy when writing fails with them. account asks this for the writing
// side only; EIO while reading a source file counts against that file, unless the source volume
// went away.
bool stopsTheCopy(int error) {
    return error == ENOSPC || error == EDQUOT || error == EIO || error == EROFS || error == EFBIG ||
           error == ENODEV || error == ENOTCONN || error == ESTALE || error == ENXIO;
}

// The descriptors are lent, not duplicated, so the frame must stay open while the view is in use.
FolderView viewOf(const Frame& frame) {
    return {frame.src.get(), frame.dst.get(), frame.ref.get(), frame.dstDev, frame.dstPlain, frame.path};
}

// Blocks until counter is below limit. wait returns at once if the value is no longer the one just
// loaded, so a change in between is not missed; with limit 4, a drop from 5 to 4 only leads to
// another wait. Whoever lowers the counter has to notify it.
void waitBelow(std::atomic<int>& counter, int limit) {
    for (int value = counter.load(std::memory_order_acquire); value >= limit;
         value = counter.load(std::memory_order_acquire))
        counter.wait(value, std::memory_order_acquire);
}

// The caller owns the new descriptor. An invalid folder gives -1, and so does a failed fcntl.
int duplicate(const FolderFd& folder) {
    return folder.valid() ? ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0) : -1;
}

// True says that the walk was not halted, not that everything was copied: single failures and
// unreadable folders are in the report and leave it true. The destination is opened first because
// opening the reference needs it.
bool CopyWalk::run(const std::filesystem::path& source, const std::filesystem::path& destination) {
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
        top.replaceHere = replacedIn(dstRoot);
    }
    m_rootDst = top.dst.get(); // the bottom frame's: never parked, left after the workers are done
    if (!top.dstCreated)
        listing.listDestination(top);
    // Whether the folder has no default ACL for new entries to inherit. Size 0 asks just for the
    // length; ENODATA means there is none and EOPNOTSUPP that the filesystem has no such
    // attribute. After any other error dstPlain is not set to true.
    if (top.dst.valid())
        top.dstPlain = ::fgetxattr(top.dst.get(), "system.posix_acl_default", nullptr, 0) < 0 &&
                       (errno == ENODATA || errno == EOPNOTSUPP);
    // Has to come before startWorkers, which copies this context to each worker.
    own.context.learnCreationMask();
    // Without hard links nothing can be shared with the reference.
    top.ref = own.shared.openRoot(m_options.volume.hardLinks ? m_options.reference : std::filesystem::path(),
                                  top.dst, m_options.timeGranularity, m_options.referenceStarted);
    top.src = FolderFd::openPath(source, own.tryNoAtime);
    if (!top.src.valid())
        recordUnreadFolder(top.path, errno);
    else {
        top.haveSrcStat = ::fstat(top.src.get(), &top.srcStat) == 0;
        if (top.haveSrcStat) {
            // Noted before the entries are read, as recordUnreadFolder passes them on to find out
            // whether the whole source went away.
            m_srcRootDev = top.srcStat.st_dev;
            m_srcRootIno = top.srcStat.st_ino;
        }
        if (!top.src.readEntries(top.entries, listing.buffer()))
            recordUnreadFolder(top.path, errno);
        // The binary search needs onlyNames sorted in byte order. The filter is applied to the
        // root's own entries; when it is unset, all of them stay.
        if (const auto& only = m_options.onlyNames)
            std::erase_if(top.entries, [&only](const FolderEntry& entry) {
                return !std::binary_search(only->begin(), only->end(), entry.name);
            });
    }
    startWorkers(top.haveSrcStat ? top.srcStat.st_dev : 0);
    listing.walk(std::move(top));
    // m_halted is final only after the join, since a worker can still fail while the queue
    // empties.
    stopWorkers();
    return !m_halted.load();
}

// Starts the workers: as many as the options say, or as automaticCopyWorkers says for the two
// volumes; a test seam copies on the calling thread unless told otherwise, in listing order.
// Without workers the listing copies every entry itself.
void CopyWalk::startWorkers(dev_t sourceDevice) {
    unsigned count = m_options.workers;
    if (count == 0)
        count = m_options.copyEntry ? 1 : automaticCopyWorkers(sourceDevice, m_dstRootDev);
    count = std::min(count, 64u);
    // A single worker is not worth a thread: m_queue stays null, which also tells stopWorkers that
    // there is nothing to end.
    if (count <= 1)
        return;
    m_queue = std::make_unique<BoundedQueue<Job>>(kQueuedEntries);
    for (unsigned i = 0; i < count; ++i) {
        // Held by pointer, so that each CopyThread keeps its address while the vector grows; the
        // thread's lambda refers to it.
        m_workers.push_back(std::make_unique<CopyThread>());
        CopyThread& worker = *m_workers.back();
        worker.context = m_listingThread.context;
        worker.shared = m_listingThread.shared;
        try {
            m_threads.emplace_back([this, &worker] { work(worker); });
        } catch (const std::system_error&) {
            // Drops the CopyThread for which no thread could be started.
            m_workers.pop_back();
            break; // the others share the work
        }
    }
    // With no thread to pop from it, a bounded queue would fill up and block the listing.
    if (m_threads.empty())
        m_queue.reset();
}

void CopyWalk::stopWorkers() {
    if (!m_queue)
        return;
    // Closed before the join: a worker leaves its loop only when pop returns false, so joining
    // first would wait forever.
    m_queue->close();
    for (std::thread& thread : m_threads)
        thread.join();
    m_threads.clear();
    m_queue.reset();
}

// A worker: takes entries until the listing is done, and once the walk is halted takes them
// only to let them go.
void CopyWalk::work(CopyThread& thread) {
    Job job;
    while (m_queue->pop(job)) {
        // A late look at the flag costs one more copied entry at most, so relaxed will do.
        if (!m_halted.load(std::memory_order_relaxed)) {
            const FolderView folder = job.folder->view();
            const Step step = copyOne(folder, job.name, job.type, job.replacing, thread);
            // The entry turned out to be a folder, so this worker walks it itself instead of
            // handing it to account.
            if (step.result == Result::IsFolder)
                Listing(*this, thread, true).walkInto(folder, job.name);
            else
                account(folder, job.name, step, thread);
        }
        // The state gets a pointer of its own because job.folder is let go first; this job's hold
        // on the folder is thus gone before the count drops.
        std::shared_ptr<FolderState> state = job.folder->state;
        job.folder.reset();
        // fetch_sub returns the old value, so exactly one thread sees 1 and finishes the folder,
        // with the other threads' work visible to it. Entries dropped after a halt are counted
        // down too, or the count would never reach 0.
        if (state->pending.fetch_sub(1, std::memory_order_acq_rel) == 1)
            finishLeft(*state, thread);
    }
}

// What follows an entry's copy: the failure or the lost attributes reported, the stop request
// looked at (the file just copied stays and is not reported), the progress step. One thread at
// a time, so that the report and the callback see one file after the other.
void CopyWalk::account(const FolderView& folder, const std::string& name, const Step& step,
                       CopyThread& thread) {
    if (step.result == Result::Skipped)
        return;
    std::filesystem::path sourcePath(joined(folder.path, name));
    // This case and the next return before the lock below, because recordWriteFailure and
    // recordSourceGone take m_reportMutex themselves. recordFailure, recordNotKept and
    // noteAttributes expect it to be held.
    if (step.error != 0 && step.writing && stopsTheCopy(step.error)) {
        recordWriteFailure(sourcePath.string(), step.error);
        return;
    }
    if (step.error != 0 && !step.writing && sourceWentAway(step.error)) {
        recordSourceGone(sourcePath.string(), step.error);
        return;
    }
    std::lock_guard lock(m_reportMutex);
    if (step.result == Result::NotKept)
        recordNotKept(step.notKept, sourcePath.string(), step.why);
    else if (step.error != 0) {
        recordFailure(sourcePath, step.error);
        thread.attributesLostSeen = thread.context.attributesLost(); // not copied says it all
    } else
        noteAttributes(thread, sourcePath.string());
    if (m_stop.load()) {
        m_halted = true;
        return;
    }
    // Entries that failed or were left out get here too, so progress moves on for them. The mutex
    // is held during the call: a slow callback holds up the other threads' reports.
    if (m_onFileCopied)
        m_onFileCopied(sourcePath, step.size);
}

const std::vector<std::string>* CopyWalk::replacedIn(const struct stat& folder) const {
    if (!m_options.replaceIn)
        return nullptr;
    // Looked up by device and inode, so the folder is found whatever path led to it. The result
    // points into the options and is null when nothing is to be replaced here.
    const auto found = m_options.replaceIn->find({folder.st_dev, folder.st_ino});
    return found != m_options.replaceIn->end() ? &found->second : nullptr;
}

// With m_reportMutex held.
void CopyWalk::recordFailure(const std::filesystem::path& sourcePath, int error) {
    if (m_report) {
        ++m_report->filesNotCopied;
        // The count goes on when the list is full: with pathsKept 2, three failures count as 3 and
        // keep two paths.
        if (m_report->failedSources.size() < m_options.pathsKept)
            m_report->failedSources.push_back(sourcePath);
    }
    // strerrordesc_np returns null for an unknown number, hence the fallback text.
    logEngine(LogLevel::Warning, sourcePath.native(), "could not copy %s: %s",
              loggable(sourcePath.string()).c_str(),
              error == EAGAIN            ? "it changed while it was copied"
              : ::strerrordesc_np(error) ? ::strerrordesc_np(error)
                                         : "unknown error");
}

// The first failure writing the copy halts the walk; those of other workers in the same moment
// are that one failure's consequence and not reported again.
void CopyWalk::recordWriteFailure(const std::string& path, int error) {
    std::lock_guard lock(m_reportMutex);
    m_halted = true;
    // m_writeError is kept apart from the report, so the first failure is told from later ones
    // even when there is no report.
    if (m_writeError != 0)
        return;
    m_writeError = error;
    if (m_report) {
        m_report->writeError = error;
        m_report->writeFailedAt = path;
        m_report->destinationGone = Volume::wentAway(error, m_destinationRoot, m_dstRootDev, m_dstRootIno);
    }
    logEngine(LogLevel::Error, path, "could not write the copy of %s, the copy stops: %s",
              loggable(path).c_str(), ::strerrordesc_np(error) ? ::strerrordesc_np(error) : "unknown error");
}

// Counts the entry just copied by thread among those whose attributes the destination did not
// take, when it is one. With m_reportMutex held.
void CopyWalk::noteAttributes(CopyThread& thread, const std::string& path) {
    // attributesLost is a running total, so a difference means that this entry added to it. A file
    // that raises it from 5 to 8 still counts as one entry.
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

bool CopyWalk::sourceWentAway(int error) const {
    // Without stopWhenSourceGoes the volume is not asked about, and a read error counts against
    // the one file or folder.
    return m_options.stopWhenSourceGoes && Volume::wentAway(error, m_sourceRoot, m_srcRootDev, m_srcRootIno);
}

void CopyWalk::recordSourceGone(const std::string& path, int error) {
    std::lock_guard lock(m_reportMutex);
    // Set before the test below, so the walk halts with or without a report; in a report the first
    // error stays.
    m_halted = true;
    if (!m_report || m_report->sourceGoneError != 0)
        return;
    m_report->sourceGoneError = error;
    m_report->sourceGoneAt = path;
    logEngine(LogLevel::Error, path, "could not read %s, the volume it is on went away; the copy stops: %s",
              loggable(path).c_str(), ::strerrordesc_np(error) ? ::strerrordesc_np(error) : "unknown error");
}

void CopyWalk::recordUnreadFolder(const std::string& path, int error) {
    // Asked before the lock is taken, as recordSourceGone takes it itself. A folder that is merely
    // unreadable does not halt the walk.
    if (sourceWentAway(error)) {
        recordSourceGone(path, error);
        return;
    }
    std::lock_guard lock(m_reportMutex);
    if (m_report) {
        ++m_report->foldersNotRead;
        if (m_report->unreadFolders.size() < m_options.pathsKept)
            m_report->unreadFolders.emplace_back(path);
    }
    logEngine(LogLevel::Warning, path, "could not read the folder %s: %s", loggable(path).c_str(),
              ::strerrordesc_np(error) ? ::strerrordesc_np(error) : "unknown error");
}

// With m_reportMutex held.
void CopyWalk::recordNotKept(NotKept kind, const std::string& path, const char* why) {
    if (m_report) {
        // Whatever is not Link, Twin or Name lands in filesTooLarge, so a new kind needs a branch
        // of its own.
        ItemsNotKept& items = kind == NotKept::Link   ? m_report->linksNotKept
                              : kind == NotKept::Twin ? m_report->twinsNotKept
                              : kind == NotKept::Name ? m_report->namesRefused
                                                      : m_report->filesTooLarge;
        ++items.count;
        if (items.paths.size() < m_options.pathsKept)
            items.paths.emplace_back(path);
    }
    logEngine(LogLevel::Warning, path, "left %s out of the copy: %s", loggable(path).c_str(), why);
}

// Adds the lock that the free function of the same name does without. The stashwell:: is needed
// because this member hides that function.
void CopyWalk::noteLeftInPlace(const std::string& path, const char* why) {
    std::lock_guard lock(m_reportMutex);
    if (m_report)
        stashwell::noteLeftInPlace(*m_report, path, why);
}

// The destination path of a source path of this walk.
std::string CopyWalk::destinationPath(const std::string& sourcePath) const {
    return joined(m_destinationRoot, relativePath(sourcePath));
}

// A source path of this walk relative to the source root, and so the destination's too.
std::string CopyWalk::relativePath(const std::string& sourcePath) const {
    // Cuts by length without comparing, so the path must begin with m_sourceRoot. With the root
    // "/src" or "/src/", "/src/a/b" gives "a/b", and the root itself gives an empty string.
    std::size_t start = std::min(m_sourceRoot.size(), sourcePath.size());
    while (start < sourcePath.size() && sourcePath[start] == '/')
        ++start;
    return sourcePath.substr(start);
}

} // namespace treecopy

// Takes no lock, so a report that several threads fill needs one around the call.
void noteLeftInPlace(TreeCopyReport& report, const std::filesystem::path& path, const char* why) {
    ++report.itemsLeftInPlace;
    if (report.leftInPlace.size() < kReportedPathsKept)
        report.leftInPlace.push_back(path);
    logEngine(LogLevel::Warning, path.native(), "left %s as it is: %s", loggable(path.string()).c_str(), why);
}

// Counts are added in full, but paths only up to kReportedPathsKept, those already in into coming
// first.
void addLeftInPlace(TreeCopyReport& into, const TreeCopyReport& from) {
    into.itemsLeftInPlace += from.itemsLeftInPlace;
    for (const std::filesystem::path& path : from.leftInPlace)
        if (into.leftInPlace.size() < kReportedPathsKept)
            into.leftInPlace.push_back(path);
}

// Times are equal when they fall into the same step, not when they are less than a step apart. At
// 2 s, 2.1 s and 3.9 s are both in step 1 and equal, while 3.9 s and 4.0 s differ.
bool sameTimeAt(const struct timespec& a, const struct timespec& b, std::int64_t granularity) {
    // Also keeps 0 away from the division below.
    if (granularity <= 1)
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    const auto steps = [granularity](const struct timespec& t) {
        // 128 bits, because seconds times 1000000000 can overflow 64. With a step of 1000 ns, -1
        // ns lands in step -1; plain division would put it in step 0 together with +1 ns.
        const __int128 ns = static_cast<__int128>(t.tv_sec) * 1000000000 + t.tv_nsec;
        // Cut towards minus infinity, as times before 1970 are negative.
        return ns >= 0 ? ns / granularity : -((-ns + granularity - 1) / granularity);
    };
    return steps(a) == steps(b);
}

// Permissions, owner and content are not compared, so a file whose mode alone changed counts as
// the same. Swapping the two arguments gives the same answer.
bool sameForRestore(const struct stat& item, const struct stat& backup, std::int64_t granularity) {
    return (item.st_mode & S_IFMT) == (backup.st_mode & S_IFMT) && item.st_size == backup.st_size &&
           sameTimeAt(item.st_mtim, backup.st_mtim, granularity);
}

bool writeFailureStopsCopy(int error) {
    return treecopy::stopsTheCopy(error);
}

bool copyDirectoryTree(const std::filesystem::path& source, const std::filesystem::path& destination,
                       const std::atomic<bool>& stop, const FileCopiedCallback& onFileCopied,
                       TreeCopyReport* report, const TreeCopyOptions& options) {
    // The walk lasts for this call only and joins its threads before run returns. report may be
    // null and onFileCopied empty.
    treecopy::CopyWalk walk(stop, onFileCopied, report, options);
    return walk.run(source, destination);
}

} // namespace stashwell
