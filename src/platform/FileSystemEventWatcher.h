#pragma once
// Watches folder trees for changes and tells a listener which folders changed.
//
// FileSystemEventWatcher keeps one inotify watch per folder of each watched tree, adds watches for
// folders that are created or moved in later, follows folders renamed inside the tree, and reports
// the watched folder itself when it is moved away, removed or comes back. Reports are gathered for
// a latency so that a burst of changes arrives as one batch of distinct folder paths, each handed
// to the listener in its own callback on the thread of the watcher. Only changes made after the
// start are reported; symbolic links inside a tree are never followed.
//
// The first walk of the trees runs on the watcher's own worker, so that a big tree does not hold up
// the thread of the watcher. The kernel queues what happens meanwhile and the watcher reads it once
// the walk is known; a change made in a folder before the walk has reached it is found by its
// change time and reported too. So does the walk after the kernel's queue overflowed, which ends by
// reporting every tree for a look at everything below it, and the walk of the bigger part of a folder
// tree moved in, whose later events wait for it.

#include "common/BackgroundQueue.h"

#include <QDateTime>
#include <QObject>
#include <QtGlobal>
#include <atomic>
#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace stashwell {

struct FileSystemEvent {
    // Reasons for a report, or-ed together when a folder is reported more than once in a batch.
    enum Flag : quint32 {
        ItemsChanged = 0x1,    // an entry of the folder was created, removed, written, renamed or chmod-ed
        MustScanSubDirs = 0x2, // reports were lost: anything below the folder may have changed
        RootChanged = 0x4,     // the watched folder itself was moved, removed or appeared
    };

    quint64 eventId;  // one more than the previous report of this watcher
    QDateTime date;   // when the change was first seen in its batch (UTC)
    std::string path; // the folder in which the change happened, bytes, no trailing "/"
    quint32 flags;
};

class FileSystemEventWatcher;

class FileSystemEventListener {
public:
    virtual ~FileSystemEventListener() = default;
    virtual void fileSystemEventWatcherReportedEvent(FileSystemEventWatcher* watcher,
                                                     const FileSystemEvent& event) = 0;
};

class FileSystemEventWatcher : public QObject {
    Q_OBJECT
public:
    // A change found by the first walk counts as made since the start when its change time is at most
    // this much before the start.
    static constexpr int kChangeTimeMarginMs = 50;

    explicit FileSystemEventWatcher(QObject* parent = nullptr, int latencyMs = 3000);
    ~FileSystemEventWatcher() override;

    void setListener(FileSystemEventListener* listener);
    // A moment for startWatchingPaths: a change made from now on is stamped at or after it.
    static timespec changesFromNow();

    // Refused (returns false, changes nothing) when already watching or the list is empty.
    // Callbacks are delivered on the thread of this object (the main thread). changesSince: a moment
    // taken earlier with changesFromNow() from which on changes count (by default, this start), for a
    // caller that looked at the trees itself first.
    bool startWatchingPaths(const std::vector<std::filesystem::path>& paths,
                            std::optional<timespec> changesSince = std::nullopt);
    bool isWatching() const;
    // Whether a walk (the first, or one after lost reports) is still adding its watches (its changes are
    // then reported at its end).
    bool isWalking() const { return m_walking; }
    // Reads what the kernel has queued and hands every report gathered over at once, without waiting
    // for the latency, so that a caller about to rely on what it was told last knows it all. False
    // when that cannot be done whole: no watch runs, a walk runs (its changes come at its end), or
    // more was queued than one wake-up reads.
    bool deliverPending();

    // Called on the walking thread for each folder of a walk once its watch is added and before it is
    // listed, with the flag the destructor sets; a test holds the walk there. A walk takes the hook set
    // when it starts.
    using WalkHook = std::function<void(const std::string& folder, const std::atomic<bool>& stopping)>;
    void setWalkHook(WalkHook hook) { m_walkHook = std::move(hook); }

signals:
    // The first walk has ended: every folder of the trees is watched.
    void watchesReady();

private:
    struct Root {
        std::string path;
        int wd = -1;           // watch of the folder itself, -1 while it does not exist
        int guardWd = -1;      // watch of the deepest existing ancestor while the folder does not exist
        std::string guardPath; // that ancestor
    };
    struct Report {
        std::string path;
        quint32 flags;
        QDateTime date;
    };

    void readEvents();
    // Reads the kernel's queue; whether it was read to its end with no walk started.
    bool readQueued();
    // Handles the complete records among the first total bytes of the read buffer and keeps the rest at
    // its front; false when one of them started a walk, which the rest waits for.
    bool handleRecords(std::size_t total);
    void handleEvent(int wd, quint32 mask, quint32 cookie, const std::string& name);
    void handleGuardEvent(std::size_t rootIndex, quint32 mask, const std::string& name);
    void finishUnpairedMoves();

    // A folder a walk is still to watch and list.
    struct TreeWalkFolder {
        std::string path;
        bool isRoot; // the watched folder itself, taken as named (a link to it is followed)
    };
    struct TreeWalk;
    // Adds the watches of the trees of folders (each with its watched folder as named when isRoot)
    // through fd and lists them, touching nothing of a watcher, so that it can run on the worker.
    // changedSince: report the folders where something changed since then. mostFolders (0: no limit):
    // the walk stops after listing that many folders and hands back those it has not walked yet.
    static TreeWalk walkTree(int fd, std::vector<TreeWalkFolder> folders, bool reportContents,
                             const timespec* changedSince, std::unordered_map<int, std::string>& seen,
                             const std::atomic<bool>* stop, const WalkHook* hook,
                             std::size_t mostFolders = 0);
    void finishFirstWalk(std::vector<TreeWalk>& walks);
    // A walk on the worker holds the events back (isWalking()) until its end, which reads them.
    void beginWalk();
    void endWalk();
    struct Rescan;
    void finishRescan(const std::vector<std::size_t>& walked, const Rescan& rescan);
    int applyWalk(const TreeWalk& walk);
    int watchTree(const std::string& path, bool isRoot, bool reportContents,
                  std::unordered_map<int, std::string>& seen);
    // A folder made or moved into a tree: watched here, or its bigger part on the worker.
    void watchArrivedTree(const std::string& path);
    void setWatchPath(int wd, const std::string& path);
    void forgetWatch(int wd);
    void dropWatch(int wd);
    void dropSubtree(const std::string& path);
    void renameSubtree(const std::string& from, const std::string& to);

    bool attachRoot(Root& root, bool reportAppearance);
    void detachRoot(Root& root);
    void watchForRoot(std::size_t rootIndex, bool reportAppearance);
    void releaseGuard(std::size_t rootIndex);
    void rescan();

    void report(const std::string& path, quint32 flags);
    void deliverBatch();
    void noteWatchFailure();

    FileSystemEventListener* m_listener = nullptr;
    int m_latencyMs;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_latencyTimer = nullptr;
    bool m_watching = false;
    bool m_watchLimitLogged = false;
    bool m_walking = false;
    bool m_rescanning = false; // the walk is the one after lost reports
    std::atomic<bool> m_stopWalk{false};
    WalkHook m_walkHook;

    std::vector<Root> m_roots;
    std::unordered_map<int, std::string> m_watches; // wd -> folder path (bytes)
    // folder path -> wd, ordered so that the folders below a folder form one range
    std::map<std::string, int> m_paths;
    std::unordered_map<int, std::vector<std::size_t>> m_guards; // wd -> indices of the roots it waits for
    std::unordered_map<quint32, std::string> m_pendingMoves;    // cookie -> old path of a folder moved away

    // The batch is a set of folders, so a flood of changes in one folder costs one entry.
    std::vector<Report> m_batch;
    std::unordered_map<std::string, std::size_t> m_batchIndex;
    quint64 m_lastEventId = 0;

    std::vector<char> m_readBuffer;
    std::size_t m_readCarry = 0;

    // Last: the first walk is waited for before anything it reports to goes.
    BackgroundQueue m_queue{this};
};

} // namespace stashwell
