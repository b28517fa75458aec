#include "platform/FileSystemEventWatcher.h"

#include "common/Logging.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stashwell {

namespace {

constexpr std::size_t kReadBufferSize = 64 * 1024;
// A flood must not keep the event loop from the rest of the application: after this many reads
// the notifier wakes us again on the next turn.
constexpr int kReadsPerWake = 8;
// How often the search for a missing watched folder is repeated when its ancestors change under it.
constexpr int kGuardAttempts = 8;
// The niceness of the walking thread: it still moves on when every core is busy.
constexpr int kWalkNice = 10;
// A folder tree that arrives (made, or moved in from outside) is watched on the watcher's thread up to
// this many folders, and the rest of it on the worker: a big folder moved in would hold the event loop
// up, and most arrivals are a folder or two.
constexpr std::size_t kArrivedFoldersOnThread = 64;

constexpr quint32 kTreeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;
// Only what tells that the next folder on the way to a missing watched folder has appeared. IN_MASK_ADD
// keeps a wider mask that a tree watch of the same folder may already have.
constexpr quint32 kGuardMask =
    IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_MASK_ADD;
constexpr quint32 kSelfMask = IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED | IN_UNMOUNT;

std::string joinPath(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string parentPath(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The prefix that every path below folder starts with.
std::string childPrefix(const std::string& folder) {
    return folder == "/" ? folder : folder + "/";
}

bool isBelow(const std::string& path, const std::string& folder) {
    const std::string prefix = childPrefix(folder);
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

// The name of the folder below ancestor on the way to path.
std::string nextComponent(const std::string& path, const std::string& ancestor) {
    const std::size_t start = childPrefix(ancestor).size();
    const std::size_t end = path.find('/', start);
    return path.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Called on the walking thread: a walk gives way to what the user waits for (the painting, the
// measurement).
void lowerWalkPriority() {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWalkNice);
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

struct FileSystemEventWatcher::TreeWalk {
    using Folder = TreeWalkFolder;
    std::vector<std::pair<int, std::string>> watches; // in the order they were added
    std::vector<std::string> reported;                // folders to report, in walk order
    std::vector<int> unlisted; // watches added of folders that went before their listing
    int topWd = -1;
    bool watchLimitReached = false;
    std::vector<Folder> left; // not walked yet when the walk had listed as many folders as it might
};

// The walk of every tree after lost reports: one walk per tree that was watched, and every watch met.
struct FileSystemEventWatcher::Rescan {
    std::vector<TreeWalk> walks;
    std::unordered_map<int, std::string> seen;
};

FileSystemEventWatcher::FileSystemEventWatcher(QObject* parent, int latencyMs)
    : QObject(parent), m_latencyMs(std::max(0, latencyMs)) {
    m_latencyTimer = new QTimer(this);
    m_latencyTimer->setSingleShot(true);
    m_latencyTimer->setTimerType(Qt::PreciseTimer);
    m_latencyTimer->setInterval(m_latencyMs);
    connect(m_latencyTimer, &QTimer::timeout, this, &FileSystemEventWatcher::deliverBatch);
}

FileSystemEventWatcher::~FileSystemEventWatcher() {
    // The first walk adds its watches through the descriptor: it stops, and is waited for, first.
    m_stopWalk = true;
    m_queue.waitForDone();
    // The notifier must let go of the descriptor before it is closed.
    delete m_notifier;
    m_notifier = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
}

void FileSystemEventWatcher::setListener(FileSystemEventListener* listener) {
    m_listener = listener;
}

bool FileSystemEventWatcher::isWatching() const {
    return m_watching;
}

timespec FileSystemEventWatcher::changesFromNow() {
    // A little earlier than now: the file systems stamp changes with the clock of the last tick, which
    // lags the time now by a few milliseconds. A change stamped in the margin is reported once more,
    // which costs a look.
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    constexpr long long kNanosPerSecond = 1'000'000'000;
    const long long nanos = static_cast<long long>(now.tv_sec) * kNanosPerSecond + now.tv_nsec -
                            kChangeTimeMarginMs * 1'000'000LL;
    return {static_cast<time_t>(nanos / kNanosPerSecond), static_cast<long>(nanos % kNanosPerSecond)};
}

bool FileSystemEventWatcher::startWatchingPaths(const std::vector<std::filesystem::path>& paths,
                                                std::optional<timespec> changesSince) {
    if (m_watching)
        return false;

    std::vector<std::string> normalized;
    for (const auto& path : paths) {
        if (path.empty())
            continue;
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(path, error);
        if (error)
            continue;
        std::string text = absolute.lexically_normal().string();
        while (text.size() > 1 && text.back() == '/')
            text.pop_back();
        normalized.push_back(std::move(text));
    }
    // A folder inside another watched folder is already covered; watching it twice would make the
    // two trees share watches.
    std::sort(normalized.begin(), normalized.end());
    std::vector<std::string> roots;
    for (const auto& path : normalized) {
        const bool covered = std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
            return path == root || isBelow(path, root);
        });
        if (!covered)
            roots.push_back(path);
    }
    if (roots.empty())
        return false;

    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        qCWarning(lcWatch, "Folder changes cannot be watched: inotify_init1 failed: %s",
                  std::strerror(errno));
        return false;
    }
    m_fd = fd;
    m_readBuffer.assign(kReadBufferSize, 0);
    m_readCarry = 0;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &FileSystemEventWatcher::readEvents);
    m_watching = true;

    for (auto& path : roots) {
        Root root;
        root.path = std::move(path);
        m_roots.push_back(std::move(root));
    }

    beginWalk();
    const timespec since = changesSince.value_or(changesFromNow());
    std::vector<std::string> rootPaths;
    for (const Root& root : m_roots)
        rootPaths.push_back(root.path);
    m_queue.runThenCallback(
        [fd = m_fd, rootPaths = std::move(rootPaths), since, stop = &m_stopWalk, hook = m_walkHook] {
            lowerWalkPriority();
            std::vector<TreeWalk> walks;
            for (const auto& path : rootPaths) {
                std::unordered_map<int, std::string> seen;
                walks.push_back(walkTree(fd, {{path, true}}, false, &since, seen, stop, &hook));
            }
            return walks;
        },
        [this](std::vector<TreeWalk> walks) { finishFirstWalk(walks); });
    return true;
}

void FileSystemEventWatcher::finishFirstWalk(std::vector<TreeWalk>& walks) {
    for (std::size_t i = 0; i < m_roots.size() && i < walks.size(); ++i) {
        const int wd = applyWalk(walks[i]);
        // A folder missing when the walk tried it and there now has appeared since the start.
        if (wd >= 0)
            m_roots[i].wd = wd;
        else
            watchForRoot(i, true);
    }
    endWalk();
    emit watchesReady();
}

void FileSystemEventWatcher::beginWalk() {
    // What happens during the walk waits in the kernel's queue, and is read once the watches it names
    // are known.
    m_walking = true;
    m_notifier->setEnabled(false);
}

void FileSystemEventWatcher::endWalk() {
    m_walking = false;
    m_rescanning = false;
    m_notifier->setEnabled(true);
    readEvents();
}

void FileSystemEventWatcher::readEvents() {
    readQueued();
}

bool FileSystemEventWatcher::readQueued() {
    // What a walk started part-way through the buffer left comes first.
    if (m_walking || (m_readCarry > 0 && !handleRecords(m_readCarry)))
        return false;
    char* const data = m_readBuffer.data();
    bool drained = false;
    for (int reads = 0; reads < kReadsPerWake; ++reads) {
        const ssize_t count = ::read(m_fd, data + m_readCarry, m_readBuffer.size() - m_readCarry);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            drained = true; // EAGAIN: nothing more queued
            break;
        }
        if (!handleRecords(m_readCarry + static_cast<std::size_t>(count)))
            return false;
    }
    if (drained)
        finishUnpairedMoves();
    return drained && !m_walking;
}

bool FileSystemEventWatcher::deliverPending() {
    if (!m_watching || m_walking || !readQueued() || m_readCarry > 0)
        return false;
    m_latencyTimer->stop();
    if (!m_batch.empty())
        deliverBatch();
    return true;
}

bool FileSystemEventWatcher::handleRecords(std::size_t total) {
    char* const data = m_readBuffer.data();
    std::size_t offset = 0;
    bool walkStarted = false;
    while (!walkStarted && total - offset >= sizeof(inotify_event)) {
        inotify_event header;
        std::memcpy(&header, data + offset, sizeof header);
        const std::size_t size = sizeof header + header.len;
        if (total - offset < size)
            break;
        const char* name = data + offset + sizeof header;
        const std::string entryName(name, ::strnlen(name, header.len));
        offset += size;
        handleEvent(header.wd, header.mask, header.cookie, entryName);
        walkStarted = m_walking;
        // Reports were lost and the trees are walked again: what was read after the loss is covered by
        // that walk. After any other walk the rest is handled once the walk is known.
        if (m_rescanning)
            offset = total;
    }
    // An incomplete record stays at the front of the buffer until the rest of it is read.
    m_readCarry = total - offset;
    if (m_readCarry > 0 && offset > 0)
        std::memmove(data, data + offset, m_readCarry);
    if (m_readCarry == m_readBuffer.size())
        m_readCarry = 0;
    return !walkStarted;
}

void FileSystemEventWatcher::handleEvent(int wd, quint32 mask, quint32 cookie, const std::string& name) {
    if (mask & IN_Q_OVERFLOW) {
        rescan();
        return;
    }

    if (const auto guard = m_guards.find(wd); guard != m_guards.end()) {
        const std::vector<std::size_t> waiting = guard->second;
        for (const std::size_t rootIndex : waiting)
            handleGuardEvent(rootIndex, mask, name);
    }

    const auto watch = m_watches.find(wd);
    if (watch == m_watches.end())
        return;
    const std::string folder = watch->second;

    if (mask & kSelfMask) {
        for (std::size_t i = 0; i < m_roots.size(); ++i) {
            if (m_roots[i].wd == wd && m_roots[i].path == folder) {
                report(folder, FileSystemEvent::RootChanged);
                detachRoot(m_roots[i]);
                watchForRoot(i, true);
                return;
            }
        }
        // A folder inside the tree: its parent has reported the move or removal already.
        if (mask & IN_UNMOUNT)
            report(folder, FileSystemEvent::MustScanSubDirs);
        if (mask & IN_IGNORED)
            forgetWatch(wd);
        return;
    }
    if (name.empty())
        return; // a change of the folder itself is reported by its parent

    report(folder, FileSystemEvent::ItemsChanged);
    if (!(mask & IN_ISDIR))
        return;
    const std::string child = joinPath(folder, name);
    if (mask & IN_CREATE) {
        watchArrivedTree(child);
    } else if (mask & IN_MOVED_FROM) {
        m_pendingMoves[cookie] = child;
    } else if (mask & IN_MOVED_TO) {
        const auto move = m_pendingMoves.find(cookie);
        if (move != m_pendingMoves.end() && m_paths.count(move->second) > 0) {
            const std::string from = move->second;
            m_pendingMoves.erase(move);
            renameSubtree(from, child);
        } else {
            if (move != m_pendingMoves.end())
                m_pendingMoves.erase(move);
            // Moved in from outside: what it holds is new to the tree.
            watchArrivedTree(child);
        }
    }
}

void FileSystemEventWatcher::handleGuardEvent(std::size_t rootIndex, quint32 mask, const std::string& name) {
    Root& root = m_roots[rootIndex];
    if (root.guardWd < 0)
        return;
    if (mask & kSelfMask) {
        watchForRoot(rootIndex, true);
        return;
    }
    if ((mask & (IN_CREATE | IN_MOVED_TO)) && name == nextComponent(root.path, root.guardPath))
        watchForRoot(rootIndex, true);
}

void FileSystemEventWatcher::finishUnpairedMoves() {
    // A folder whose move found no arrival inside the tree has left it.
    for (const auto& [cookie, from] : m_pendingMoves)
        dropSubtree(from);
    m_pendingMoves.clear();
}

FileSystemEventWatcher::TreeWalk
FileSystemEventWatcher::walkTree(int fd, std::vector<TreeWalk::Folder> stack, bool reportContents,
                                 const timespec* changedSince, std::unordered_map<int, std::string>& seen,
                                 const std::atomic<bool>* stop, const WalkHook* hook,
                                 std::size_t mostFolders) {
    const auto changed = [changedSince](const struct stat& st) {
        return st.st_ctim.tv_sec > changedSince->tv_sec ||
               (st.st_ctim.tv_sec == changedSince->tv_sec && st.st_ctim.tv_nsec >= changedSince->tv_nsec);
    };
    TreeWalk walk;
    bool top = true;
    std::size_t listed = 0;
    while (!stack.empty()) {
        if (stop && stop->load(std::memory_order_relaxed))
            break;
        if (mostFolders > 0 && listed == mostFolders) {
            walk.left = std::move(stack);
            break;
        }
        const TreeWalk::Folder item = std::move(stack.back());
        stack.pop_back();
        // The watch comes before the listing, so that an entry made meanwhile is either listed or reported.
        // The watched folder is taken as named; below it a symbolic link is never followed.
        const quint32 mask = kTreeMask | (item.isRoot ? 0u : quint32(IN_DONT_FOLLOW));
        const int wd = ::inotify_add_watch(fd, item.path.c_str(), mask);
        if (wd < 0 && errno == ENOSPC)
            walk.watchLimitReached = true;
        if (top) {
            walk.topWd = wd;
            top = false;
        }
        if (wd < 0)
            continue;
        // A folder met again at or below where it was met first is a bind mount of itself or the like:
        // walking it again would not end. Met elsewhere, it was moved while the walk ran, and what it holds
        // is watched under its new path.
        const auto [first, isNew] = seen.try_emplace(wd, item.path);
        if (!isNew) {
            if (item.path == first->second || isBelow(item.path, first->second))
                continue;
            first->second = item.path;
        }
        walk.watches.emplace_back(wd, item.path);
        if (hook && *hook && stop)
            (*hook)(item.path, *stop);

        const int dirFd =
            ::open(item.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (item.isRoot ? 0 : O_NOFOLLOW));
        if (dirFd < 0) {
            // Gone or moved since its watch was added: what it holds was not watched, so the watch is let
            // go, and a move inside the tree watches the folder afresh where it arrived.
            if (!item.isRoot && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)) {
                walk.watches.pop_back();
                walk.unlisted.push_back(wd);
                if (isNew)
                    seen.erase(wd);
            }
            continue;
        }
        DIR* dir = ::fdopendir(dirFd);
        if (!dir) {
            ::close(dirFd);
            continue;
        }
        // An entry made, removed or renamed before the watch changed the folder itself; a file written or
        // chmod-ed changed its own change time.
        struct stat self;
        bool sawChange = changedSince && ::fstat(dirFd, &self) == 0 && changed(self);
        bool hasEntries = false;
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            hasEntries = true;
            bool isDir = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN || (changedSince && !isDir && !sawChange)) {
                struct stat st;
                const bool known = ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
                isDir = known && S_ISDIR(st.st_mode);
                if (known && changedSince && !isDir && changed(st))
                    sawChange = true;
            }
            if (isDir)
                stack.push_back({joinPath(item.path, entry->d_name), false});
        }
        ::closedir(dir);
        ++listed;
        if ((reportContents && hasEntries) || sawChange)
            walk.reported.push_back(item.path);
    }
    return walk;
}

int FileSystemEventWatcher::applyWalk(const TreeWalk& walk) {
    for (const auto& [wd, path] : walk.watches)
        setWatchPath(wd, path);
    for (const int wd : walk.unlisted)
        if (m_watches.count(wd) == 0 && m_guards.count(wd) == 0)
            ::inotify_rm_watch(m_fd, wd);
    for (const auto& path : walk.reported)
        report(path, FileSystemEvent::ItemsChanged);
    if (walk.watchLimitReached)
        noteWatchFailure();
    return walk.topWd;
}

int FileSystemEventWatcher::watchTree(const std::string& path, bool isRoot, bool reportContents,
                                      std::unordered_map<int, std::string>& seen) {
    return applyWalk(walkTree(m_fd, {{path, isRoot}}, reportContents, nullptr, seen, nullptr, nullptr));
}

void FileSystemEventWatcher::watchArrivedTree(const std::string& path) {
    std::unordered_map<int, std::string> seen;
    TreeWalk walk =
        walkTree(m_fd, {{path, false}}, true, nullptr, seen, nullptr, nullptr, kArrivedFoldersOnThread);
    applyWalk(walk);
    if (walk.left.empty())
        return;
    // The rest on the worker; the events that follow wait until it is known, as they would have waited
    // for the walk here.
    beginWalk();
    m_queue.runThenCallback(
        [fd = m_fd, left = std::move(walk.left), seen = std::move(seen), stop = &m_stopWalk,
         hook = m_walkHook]() mutable {
            lowerWalkPriority();
            return walkTree(fd, std::move(left), true, nullptr, seen, stop, &hook);
        },
        [this](const TreeWalk& rest) {
            applyWalk(rest);
            endWalk();
        });
}

void FileSystemEventWatcher::setWatchPath(int wd, const std::string& path) {
    const auto [watch, inserted] = m_watches.try_emplace(wd, path);
    if (!inserted && watch->second != path) {
        // The same folder met under another path: it was moved while its reports were lost.
        const auto old = m_paths.find(watch->second);
        if (old != m_paths.end() && old->second == wd)
            m_paths.erase(old);
        watch->second = path;
    }
    m_paths[path] = wd;
}

void FileSystemEventWatcher::forgetWatch(int wd) {
    const auto watch = m_watches.find(wd);
    if (watch == m_watches.end())
        return;
    const auto path = m_paths.find(watch->second);
    if (path != m_paths.end() && path->second == wd)
        m_paths.erase(path);
    m_watches.erase(watch);
}

void FileSystemEventWatcher::dropWatch(int wd) {
    forgetWatch(wd);
    if (m_guards.count(wd) == 0)
        ::inotify_rm_watch(m_fd, wd);
}

void FileSystemEventWatcher::dropSubtree(const std::string& path) {
    std::vector<int> wds;
    if (const auto self = m_paths.find(path); self != m_paths.end())
        wds.push_back(self->second);
    const std::string prefix = childPrefix(path);
    for (auto it = m_paths.lower_bound(prefix);
         it != m_paths.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        wds.push_back(it->second);
    for (const int wd : wds)
        dropWatch(wd);
}

void FileSystemEventWatcher::renameSubtree(const std::string& from, const std::string& to) {
    // A folder moved over an empty one replaces it.
    dropSubtree(to);
    std::vector<std::pair<std::string, int>> moved;
    if (const auto self = m_paths.find(from); self != m_paths.end())
        moved.emplace_back(*self);
    const std::string prefix = childPrefix(from);
    for (auto it = m_paths.lower_bound(prefix);
         it != m_paths.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        moved.emplace_back(*it);
    for (const auto& [oldPath, wd] : moved)
        m_paths.erase(oldPath);
    for (const auto& [oldPath, wd] : moved) {
        const std::string newPath = to + oldPath.substr(from.size());
        m_watches[wd] = newPath;
        m_paths[newPath] = wd;
    }
}

bool FileSystemEventWatcher::attachRoot(Root& root, bool reportAppearance) {
    std::unordered_map<int, std::string> seen;
    const int wd = watchTree(root.path, true, reportAppearance, seen);
    if (wd < 0)
        return false;
    root.wd = wd;
    if (reportAppearance)
        report(root.path, FileSystemEvent::RootChanged);
    return true;
}

void FileSystemEventWatcher::detachRoot(Root& root) {
    dropSubtree(root.path);
    root.wd = -1;
}

void FileSystemEventWatcher::watchForRoot(std::size_t rootIndex, bool reportAppearance) {
    releaseGuard(rootIndex);
    for (int attempt = 0; attempt < kGuardAttempts; ++attempt) {
        Root& root = m_roots[rootIndex];
        if (attachRoot(root, reportAppearance))
            return;
        // The folder is missing: wait on its deepest existing ancestor for the next folder on the way.
        std::string ancestor = root.path;
        int wd = -1;
        while (wd < 0 && ancestor != "/") {
            ancestor = parentPath(ancestor);
            wd = ::inotify_add_watch(m_fd, ancestor.c_str(), kGuardMask);
            if (wd < 0 && errno == ENOSPC)
                noteWatchFailure();
        }
        if (wd < 0)
            return;
        root.guardWd = wd;
        root.guardPath = ancestor;
        m_guards[wd].push_back(rootIndex);
        // The next folder may have appeared between the failed watch and the guard.
        if (attempt + 1 == kGuardAttempts ||
            !isDirectory(joinPath(ancestor, nextComponent(root.path, ancestor))))
            return;
        releaseGuard(rootIndex);
    }
}

void FileSystemEventWatcher::releaseGuard(std::size_t rootIndex) {
    Root& root = m_roots[rootIndex];
    if (root.guardWd < 0)
        return;
    const int wd = root.guardWd;
    root.guardWd = -1;
    root.guardPath.clear();
    const auto guard = m_guards.find(wd);
    if (guard == m_guards.end())
        return;
    auto& waiting = guard->second;
    waiting.erase(std::remove(waiting.begin(), waiting.end(), rootIndex), waiting.end());
    if (waiting.empty()) {
        m_guards.erase(guard);
        if (m_watches.count(wd) == 0)
            ::inotify_rm_watch(m_fd, wd);
    }
}

void FileSystemEventWatcher::rescan() {
    // Reports were lost, so the watches may miss new folders and hold old paths: every tree is walked
    // again, on the worker as the first walk is (a big tree would hold the event loop up), what is still
    // there is kept under its present path and the rest dropped. What happens meanwhile waits in the
    // kernel's queue; each tree is reported for a look at everything below it once the walk is known.
    m_pendingMoves.clear();
    std::vector<std::size_t> walked;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < m_roots.size(); ++i) {
        if (m_roots[i].wd < 0)
            continue;
        walked.push_back(i);
        paths.push_back(m_roots[i].path);
    }
    beginWalk();
    m_rescanning = true;
    m_queue.runThenCallback(
        [fd = m_fd, paths = std::move(paths), stop = &m_stopWalk, hook = m_walkHook] {
            lowerWalkPriority();
            Rescan rescan;
            for (const auto& path : paths)
                rescan.walks.push_back(
                    walkTree(fd, {{path, true}}, false, nullptr, rescan.seen, stop, &hook));
            return rescan;
        },
        [this, walked = std::move(walked)](const Rescan& rescan) { finishRescan(walked, rescan); });
}

void FileSystemEventWatcher::finishRescan(const std::vector<std::size_t>& walked, const Rescan& rescan) {
    for (std::size_t k = 0; k < walked.size() && k < rescan.walks.size(); ++k) {
        Root& root = m_roots[walked[k]];
        const int wd = applyWalk(rescan.walks[k]);
        root.wd = wd;
        report(root.path, wd < 0 ? FileSystemEvent::RootChanged | FileSystemEvent::MustScanSubDirs
                                 : FileSystemEvent::MustScanSubDirs);
    }
    std::vector<int> stale;
    for (const auto& [wd, path] : m_watches)
        if (rescan.seen.count(wd) == 0)
            stale.push_back(wd);
    for (const int wd : stale)
        dropWatch(wd);
    for (std::size_t i = 0; i < m_roots.size(); ++i)
        if (m_roots[i].wd < 0)
            watchForRoot(i, true);
    endWalk();
}

void FileSystemEventWatcher::report(const std::string& path, quint32 flags) {
    const auto known = m_batchIndex.find(path);
    if (known != m_batchIndex.end()) {
        m_batch[known->second].flags |= flags;
        return;
    }
    m_batchIndex.emplace(path, m_batch.size());
    m_batch.push_back(Report{path, flags, QDateTime::currentDateTimeUtc()});
    if (!m_latencyTimer->isActive())
        m_latencyTimer->start();
}

void FileSystemEventWatcher::deliverBatch() {
    std::vector<Report> batch;
    batch.swap(m_batch);
    m_batchIndex.clear();
    // A listener may delete the watcher from its callback; the rest of the batch is then dropped.
    const QPointer<FileSystemEventWatcher> alive(this);
    for (auto& entry : batch) {
        const FileSystemEvent event{++m_lastEventId, entry.date, std::move(entry.path), entry.flags};
        if (m_listener)
            m_listener->fileSystemEventWatcherReportedEvent(this, event);
        if (!alive)
            return;
    }
}

void FileSystemEventWatcher::noteWatchFailure() {
    if (m_watchLimitLogged)
        return;
    m_watchLimitLogged = true;
    qCWarning(lcWatch, "Folder changes are watched only in part: the limit of inotify watches "
                       "(fs.inotify.max_user_watches) is reached");
}

} // namespace stashwell
