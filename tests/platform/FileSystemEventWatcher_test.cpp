// The folder-change watcher on real trees: which folders a change reports, that a burst comes as
// one batch after the latency, the refusals of a start, names that are not UTF-8, a watched folder
// that is missing, moved or removed, and the rescan after the kernel's queue overflowed.

#include "platform/FileSystemEventWatcher.h"
#include "support/TempTree.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <memory>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {

// Nearly every test passes this latency to its watcher so that a batch closes quickly. Other waits
// are derived from it: the stream test pauses for half of it between writes, and the destruction
// test waits twice as long before it concludes that nothing more will come.
constexpr int kShortLatencyMs = 200;
// An upper bound, not a delay: the waits that use it return as soon as their condition holds, so a
// large value costs time only in a failing test.
constexpr int kBatchTimeoutMs = 5000;

// A copy of one reported event together with what can only be known inside the callback: the batch
// it belongs to and whether the call came on the watcher's own thread.
struct Received {
    std::string path;
    quint64 eventId;
    quint32 flags;
    QDateTime date;
    int batch;
    bool onWatcherThread;
    FileSystemEventWatcher* watcher;
};

// Records every callback and numbers the batches: the callbacks of one batch come one after the
// other from a single timer, so a call queued at the first of them runs only after the last.
class Recorder : public FileSystemEventListener {
public:
    // The first call of a batch raises m_inBatch and takes a new number, and the calls that follow
    // find the flag up and share that number. A first batch of two folders gives both events
    // number 1; once the queued call has lowered the flag, the next callback starts number 2.
    void fileSystemEventWatcherReportedEvent(FileSystemEventWatcher* watcher,
                                             const FileSystemEvent& event) override {
        if (!m_inBatch) {
            m_inBatch = true;
            ++m_batches;
            // The call has to be queued. Run directly, it would lower the flag before the second
            // callback of the same batch, and every event would count as a batch of its own.
            QMetaObject::invokeMethod(
                &m_context, [this] { m_inBatch = false; }, Qt::QueuedConnection);
        }
        events.push_back({event.path, event.eventId, event.flags, event.date, m_batches,
                          QThread::currentThread() == watcher->thread(), watcher});
    }

    // Waits for the next complete batch and hands over its events.
    bool nextBatch(std::vector<Received>& batch, int timeoutMs = kBatchTimeoutMs) {
        // qWaitFor runs the event loop, which both delivers the callbacks and lets the queued
        // reset happen. Requiring !m_inBatch keeps a half-delivered batch from being handed over.
        // On a timeout neither the caller's vector nor m_consumed changes.
        if (!QTest::qWaitFor([this] { return m_batches > m_consumed && !m_inBatch; }, timeoutMs))
            return false;
        // Batches are consumed one number at a time, oldest first. If two arrived since the last
        // call, this call returns the first and the next call returns the second at once, so none
        // is skipped or merged.
        ++m_consumed;
        batch.clear();
        for (const auto& event : events)
            if (event.batch == m_consumed)
                batch.push_back(event);
        return true;
    }

    // Keeps the events of every batch, including those already handed over by nextBatch, so that a
    // test can check ids, threads and totals over its whole run.
    std::vector<Received> events;

private:
    QObject m_context;
    int m_batches = 0;
    int m_consumed = 0;
    bool m_inBatch = false;
};

// A temporary folder holding the watched folder "root" and a folder "outside" that is not watched.
struct Sandbox {
    // The order of declaration matters: members are initialised in this order, base is taken from
    // tmp, and root and outside are built from base.
    QTemporaryDir tmp;
    fs::path base;
    fs::path root;
    fs::path outside;

    Sandbox() : base(tmp.path().toStdString()), root(base / "root"), outside(base / "outside") {
        fixture::makeDir(root);
        fixture::makeDir(outside);
    }
    // QTemporaryDir would go through QString and could not remove names that are not UTF-8.
    ~Sandbox() {
        // The destructor body runs before the members are destroyed, so the tree is already gone
        // when QTemporaryDir does its own removal. The overload with an error code is used so that
        // a failed removal is not thrown as a filesystem error out of a destructor.
        std::error_code error;
        fs::remove_all(base, error);
    }
};

// The reported paths relative to the sandbox, joined into one byte string that QCOMPARE can show.
QByteArray joined(const std::vector<std::string>& relativePaths) {
    QByteArray out;
    for (const auto& path : relativePaths) {
        if (!out.isEmpty())
            out += " | ";
        // The bytes are copied without passing through QString, so a name that is not UTF-8 is
        // compared exactly as it is on disk.
        out += QByteArray::fromStdString(path);
    }
    return out;
}

// With a base of /tmp/x, a report of /tmp/x/root/a becomes "root/a". A path outside the base is
// kept whole, so an unexpected report shows up in the comparison. The order of the batch and any
// repeated folder are kept too, which makes the exact comparisons check both.
QByteArray joined(const std::vector<Received>& batch, const fs::path& base) {
    const std::string prefix = base.string() + "/";
    std::vector<std::string> relative;
    for (const auto& event : batch)
        relative.push_back(event.path.compare(0, prefix.size(), prefix) == 0
                               ? event.path.substr(prefix.size())
                               : event.path);
    return joined(relative);
}

// The result points into the batch that was passed in, so it is valid only until that vector
// changes, and the next nextBatch call clears it. Null means that the folder was not reported.
const Received* find(const std::vector<Received>& batch, const fs::path& path) {
    for (const auto& event : batch)
        if (event.path == path.string())
            return &event;
    return nullptr;
}

// Starts the watcher once what the test prepared is older than the start (so that it is not taken for
// a change made since), and waits until its first walk has watched every folder: the cases below act on
// a tree that is watched throughout; changes made during the walk have tests of their own.
bool startAfterPreparation(FileSystemEventWatcher& watcher, const std::vector<fs::path>& paths) {
    QThread::msleep(2 * FileSystemEventWatcher::kChangeTimeMarginMs);
    if (!watcher.startWatchingPaths(paths))
        return false;
    // False stands both for a walk that is still going after the timeout and, above, for a refused
    // start. Callers wrap the whole call in QVERIFY, so either one ends the test before it changes
    // anything.
    return QTest::qWaitFor([&] { return !watcher.isWalking(); }, kBatchTimeoutMs);
}

using Step = void (*)(const fs::path& base);

// The constructor lets a row stop after its expected folders when it needs no second round or
// flags. The steps are plain function pointers, so their lambdas cannot capture anything and reach
// the tree only through the base path they are given.
struct Case {
    Case(const char* name, Step prepare, Step act, std::vector<std::string> expected, Step then = nullptr,
         std::vector<std::string> thenExpected = {}, quint32 rootFlags = 0)
        : name(name), prepare(prepare), act(act), expected(std::move(expected)), then(then),
          thenExpected(std::move(thenExpected)), rootFlags(rootFlags) {}

    const char* name;
    Step prepare; // before the start: never reported
    Step act;
    // A folder appears once however many of its entries changed. Renaming a file from root/a to
    // root/b gives "root/a", "root/b", since both folders changed and the source is reported
    // first.
    std::vector<std::string> expected; // folders relative to the sandbox, in order of first report
    Step then;                         // optional second round, after the first batch
    std::vector<std::string> thenExpected;
    // Zero means that no flags are checked. Otherwise these bits must all be set, and further bits
    // in the report are allowed.
    quint32 rootFlags; // flags the first batch's report of "root" must carry
};

// The rows call this once to make a folder and again to name it in the expected list, so it has to
// give the same bytes each time.
std::string bad() {
    return fixture::nonUtf8Name();
}

// Built on the first call and never changed afterwards, so an index stored by the data function
// still means the same row when the test function looks it up.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"file created",
         nullptr,
         [](const fs::path& b) { fixture::writeFile(b / "root/new.txt", "x"); },
         {"root"}},
        {"file modified",
         [](const fs::path& b) {
             fixture::makeDir(b / "root/sub");
             fixture::writeFile(b / "root/sub/f", "old");
         },
         [](const fs::path& b) { fixture::writeFile(b / "root/sub/f", "new contents"); },
         {"root/sub"}},
        {"file mode changed",
         [](const fs::path& b) {
             fixture::makeDir(b / "root/sub");
             fixture::writeFile(b / "root/sub/f", "x");
         },
         [](const fs::path& b) { fs::permissions(b / "root/sub/f", fs::perms::owner_read); },
         {"root/sub"}},
        {"file removed",
         [](const fs::path& b) {
             fixture::makeDir(b / "root/sub");
             fixture::writeFile(b / "root/sub/f", "x");
         },
         [](const fs::path& b) { fs::remove(b / "root/sub/f"); },
         {"root/sub"}},
        {"file renamed to another folder",
         [](const fs::path& b) {
             fixture::makeDir(b / "root/a");
             fixture::makeDir(b / "root/b");
             fixture::writeFile(b / "root/a/f", "x");
         },
         [](const fs::path& b) { fs::rename(b / "root/a/f", b / "root/b/g"); },
         {"root/a", "root/b"}},
        {"folder renamed inside keeps its watches under the new path",
         [](const fs::path& b) {
             // The second round writes in "deep", below the folder that was renamed. It therefore
             // checks that the paths of descendants are updated as well; a stale one would be
             // reported as root/a/inner/deep.
             fixture::makeDir(b / "root/a/inner/deep");
             fixture::makeDir(b / "root/b");
         },
         [](const fs::path& b) { fs::rename(b / "root/a/inner", b / "root/b/moved"); },
         {"root/a", "root/b"},
         [](const fs::path& b) { fixture::writeFile(b / "root/b/moved/deep/x", "x"); },
         {"root/b/moved/deep"}},
        {"new folder and a file written in it at once",
         nullptr,
         [](const fs::path& b) {
             // Folder and file are made before the event loop runs again, so the watcher has no
             // chance to watch the folder in between. It has to report root/new because of what it
             // finds there, and the second round then shows that the folder is being watched.
             fixture::makeDir(b / "root/new");
             fixture::writeFile(b / "root/new/f", "x");
         },
         {"root", "root/new"},
         [](const fs::path& b) { fixture::writeFile(b / "root/new/g", "x"); },
         {"root/new"}},
        {"nested new folders",
         nullptr,
         [](const fs::path& b) {
             // The same race over several levels: none of the three folders can be watched before
             // the file exists. Each level is expected, parent before child, although n1 and n2
             // hold nothing but another folder.
             fixture::makeDir(b / "root/n1/n2/n3");
             fixture::writeFile(b / "root/n1/n2/n3/f", "x");
         },
         {"root", "root/n1", "root/n1/n2", "root/n1/n2/n3"},
         [](const fs::path& b) { fixture::writeFile(b / "root/n1/n2/n3/g", "x"); },
         {"root/n1/n2/n3"}},
        {"folder moved in from outside with files inside",
         [](const fs::path& b) {
             // A single rename brings in the whole subtree, and its files were written before it
             // came under the watched root. root/in and root/in/deep can therefore be reported
             // only if the watcher looks through what arrived.
             fixture::makeDir(b / "outside/in/deep");
             fixture::writeFile(b / "outside/in/a", "x");
             fixture::writeFile(b / "outside/in/deep/c", "x");
         },
         [](const fs::path& b) { fs::rename(b / "outside/in", b / "root/in"); },
         {"root", "root/in", "root/in/deep"},
         [](const fs::path& b) { fixture::writeFile(b / "root/in/deep/d", "x"); },
         {"root/in/deep"}},
        {"folder moved out is no longer watched",
         [](const fs::path& b) { fixture::makeDir(b / "root/sub/away/deep"); },
         [](const fs::path& b) { fs::rename(b / "root/sub/away", b / "outside/away"); },
         {"root/sub"},
         [](const fs::path& b) {
             // The two writes outside must stay silent, and the marker gives the round something
             // to report. Without it the test could only wait for a timeout. A watch left behind
             // on the moved folder would add its path beside "root".
             fixture::writeFile(b / "outside/away/deep/x", "x");
             fixture::writeFile(b / "outside/away/y", "x");
             fixture::writeFile(b / "root/marker", "x");
         },
         {"root"}},
        {"folder removed and made again",
         [](const fs::path& b) {
             // Removal works from the inside out: the file leaves "gone" first, then "gone" leaves
             // "sub", which gives the expected order child, parent. Making the folder again in the
             // second round reverses it.
             fixture::makeDir(b / "root/sub/gone");
             fixture::writeFile(b / "root/sub/gone/f", "x");
         },
         [](const fs::path& b) { fs::remove_all(b / "root/sub/gone"); },
         {"root/sub/gone", "root/sub"},
         [](const fs::path& b) {
             fixture::makeDir(b / "root/sub/gone");
             fixture::writeFile(b / "root/sub/gone/f", "x");
         },
         {"root/sub", "root/sub/gone"}},
        {"watched folder moved away, then made again",
         [](const fs::path& b) { fixture::makeDir(b / "root/sub"); },
         [](const fs::path& b) { fs::rename(b / "root", b / "outside/moved"); },
         {"root"},
         [](const fs::path& b) {
             // This write must not be reported, because the folder that was moved away no longer
             // lies at the watched path. The report of "root" in this round comes from the new
             // folder made at that path.
             fixture::writeFile(b / "outside/moved/sub/f", "x");
             fixture::makeDir(b / "root");
         },
         {"root"},
         FileSystemEvent::RootChanged},
        {"watched folder removed, then made again",
         [](const fs::path& b) {
             // remove_all empties root/sub before it removes it, so root/sub is reported first.
             // The root then loses its child and disappears itself, yet it is expected once, with
             // RootChanged among its flags.
             fixture::makeDir(b / "root/sub");
             fixture::writeFile(b / "root/sub/f", "x");
         },
         [](const fs::path& b) { fs::remove_all(b / "root"); },
         {"root/sub", "root"},
         [](const fs::path& b) {
             fixture::makeDir(b / "root");
             fixture::writeFile(b / "root/x", "x");
         },
         {"root"},
         FileSystemEvent::RootChanged},
        {"link to a folder is not followed",
         [](const fs::path& b) {
             fixture::makeDir(b / "outside/target");
             fixture::makeSymlink((b / "outside/target").string(), b / "root/link");
         },
         [](const fs::path& b) {
             // The write goes through the real path of the target. Had the link been followed at
             // the start, this change would bring a second report; the marker makes sure that a
             // batch comes at all.
             fixture::writeFile(b / "outside/target/f", "x");
             fixture::writeFile(b / "root/marker", "x");
         },
         {"root"}},
        {"new link to a folder is not followed",
         [](const fs::path& b) { fixture::makeDir(b / "outside/target"); },
         [](const fs::path& b) {
             // No marker is needed here, since making the link already changes root. The write
             // that follows would add another folder to the batch if the new link were treated as
             // a new folder to watch.
             fixture::makeSymlink((b / "outside/target").string(), b / "root/link");
             fixture::writeFile(b / "outside/target/f", "x");
         },
         {"root"}},
        {"existing folder with a non-UTF-8 name",
         [](const fs::path& b) { fixture::makeDir(b / "root" / bad()); },
         [](const fs::path& b) { fixture::writeFile(b / "root" / bad() / "f", "x"); },
         {"root/" + bad()}},
        {"new folders with non-UTF-8 names",
         nullptr,
         [](const fs::path& b) {
             // Both levels carry the odd name, so a path that was converted and rebuilt at either
             // level would no longer match. The second round writes in the outer folder, so only
             // that one is expected.
             fixture::makeDir(b / "root" / bad() / bad());
             fixture::writeFile(b / "root" / bad() / bad() / "f", "x");
         },
         {"root", "root/" + bad(), "root/" + bad() + "/" + bad()},
         [](const fs::path& b) { fixture::writeFile(b / "root" / bad() / "g", "x"); },
         {"root/" + bad()}},
    };
    return table;
}

// Holds the first walk at one folder (its watch added, not yet listed) until the test lets it go on,
// or until the watcher is being destroyed.
struct WalkGate {
    // The hook runs on the walk's thread while the test blocks on its own, hence the semaphores
    // and atomics. This plain string has no such protection and is set before the watcher starts.
    std::string at;
    QSemaphore reached;
    QSemaphore released;
    std::atomic<bool> sawStopping{false};
    // Counts each folder the hook is called for, not just the one it stops at, so a test can tell
    // whether the walk went further.
    std::atomic<int> folders{0};

    FileSystemEventWatcher::WalkHook hook() {
        return [this](const std::string& folder, const std::atomic<bool>& stopping) {
            ++folders;
            if (folder != at)
                return;
            reached.release();
            // A generous bound, so that a walk that is never released fails the test instead of hanging it.
            for (int waited = 0; waited < 20000; ++waited) {
                // Each try waits at most one millisecond, so 20000 rounds make about 20 seconds,
                // well beyond the 5 second waits of the tests. The stop flag is looked at between
                // tries. If the rounds run out, the walk simply goes on and sawStopping stays
                // false.
                if (released.tryAcquire(1, 1))
                    return;
                if (stopping) {
                    sawStopping = true;
                    return;
                }
            }
        };
    }
};

// The kernel's limit of queued inotify events, or 0 when it cannot be read or is too large to reach in
// a test.
int inotifyQueueLimit() {
    QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    if (!limitFile.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const int limit = limitFile.readAll().trimmed().toInt(&ok);
    return ok && limit > 0 && limit <= 200000 ? limit : 0;
}

// Reports made during the first walk come in no fixed order, so they are sorted before comparison.
// Repeats are kept, and a folder reported twice still fails. lexically_relative works on the text
// alone, which matters because a reported folder may have been moved or removed since.
std::vector<std::string> sortedRelative(const std::vector<Received>& batch, const fs::path& base) {
    std::vector<std::string> paths;
    for (const auto& event : batch)
        paths.push_back(fs::path(event.path).lexically_relative(base).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Changes made while the first walk is held. The tree is root/held/later/deep with a file
// root/held/later/old; held at "root/held", root is watched and listed, root/held watched but not
// listed, root/held/later and below not reached yet.
struct WalkCase {
    // Unlike in Case, both steps are called without a null check, so every row has to give both.
    const char* name;
    const char* gate; // where the walk is held, relative to the sandbox
    Step act;
    std::vector<std::string> expected; // every folder of the first batch, in any order
    Step then;                         // a change after the walk, in a folder the walk must have watched
    std::vector<std::string> thenExpected;
};

// In the two rows that move "later", root/moved/deep is not expected in the first batch, since
// nothing inside it changed. The second step writes there to show that it is watched under its new
// path all the same.
const std::vector<WalkCase>& walkCases() {
    static const std::vector<WalkCase> table = {
        {"file written in a folder already watched",
         "root/held",
         [](const fs::path& b) { fixture::writeFile(b / "root/held/new.txt", "x"); },
         {"root/held"},
         [](const fs::path& b) { fixture::writeFile(b / "root/held/other.txt", "x"); },
         {"root/held"}},
        {"file written in a folder not reached yet",
         "root/held",
         [](const fs::path& b) { fixture::writeFile(b / "root/held/later/new.txt", "x"); },
         {"root/held/later"},
         [](const fs::path& b) { fixture::writeFile(b / "root/held/later/deep/g", "x"); },
         {"root/held/later/deep"}},
        {"file changed in place in a folder not reached yet",
         "root/held",
         [](const fs::path& b) { fixture::writeFile(b / "root/held/later/old", "new contents"); },
         {"root/held/later"},
         [](const fs::path& b) { fixture::writeFile(b / "root/held/later/old", "newer"); },
         {"root/held/later"}},
        {"file removed in a folder not reached yet",
         "root/held",
         [](const fs::path& b) { fs::remove(b / "root/held/later/old"); },
         {"root/held/later"},
         [](const fs::path& b) { fixture::writeFile(b / "root/held/later/x", "x"); },
         {"root/held/later"}},
        {"folder made in a folder already listed",
         "root/held",
         [](const fs::path& b) {
             // The walk has already listed root and will not come back to it, so the new folder
             // can be noticed only through the watch on root.
             fixture::makeDir(b / "root/top");
             fixture::writeFile(b / "root/top/f", "x");
         },
         {"root", "root/top"},
         [](const fs::path& b) { fixture::writeFile(b / "root/top/g", "x"); },
         {"root/top"}},
        {"folder made in a folder watched but not listed",
         "root/held",
         [](const fs::path& b) {
             // Two routes lead to this folder: the watch on root/held, and the listing of
             // root/held that follows the release. It is still expected only once.
             fixture::makeDir(b / "root/held/made");
             fixture::writeFile(b / "root/held/made/f", "x");
         },
         {"root/held", "root/held/made"},
         [](const fs::path& b) { fixture::writeFile(b / "root/held/made/g", "x"); },
         {"root/held/made"}},
        {"folder made in a folder not reached yet",
         "root/held",
         [](const fs::path& b) {
             // Nothing below root/held is watched yet, so no kernel event tells of this change and
             // the walk has to recognise it on arrival. Only "deep" gained an entry, which is why
             // root/held/later is not expected.
             fixture::makeDir(b / "root/held/later/deep/made");
             fixture::writeFile(b / "root/held/later/deep/made/f", "x");
         },
         {"root/held/later/deep", "root/held/later/deep/made"},
         [](const fs::path& b) { fixture::writeFile(b / "root/held/later/deep/made/g", "x"); },
         {"root/held/later/deep/made"}},
        {"folder not reached yet moved to a folder already listed",
         "root/held",
         [](const fs::path& b) { fs::rename(b / "root/held/later", b / "root/moved"); },
         {"root", "root/held", "root/moved"},
         [](const fs::path& b) { fixture::writeFile(b / "root/moved/deep/x", "x"); },
         {"root/moved/deep"}},
        {"folder watched but not listed moved to a folder already listed",
         "root/held/later",
         [](const fs::path& b) { fs::rename(b / "root/held/later", b / "root/moved"); },
         {"root", "root/held", "root/moved"},
         [](const fs::path& b) { fixture::writeFile(b / "root/moved/deep/x", "x"); },
         {"root/moved/deep"}},
    };
    return table;
}

} // namespace

class FileSystemEventWatcherTest : public QObject {
    Q_OBJECT
private slots:
    void reportsChangedFolders_data();
    void reportsChangedFolders();
    void refusesEmptyListAndSecondStart();
    void watchesFolderThatAppearsLater();
    void watchesSeveralFolders();
    void eventRecordsCountUpAndArriveOnWatcherThread();
    void burstArrivesAsOneBatchAfterDefaultLatency();
    void steadyStreamIsNotHeldBack();
    void pendingReportsAreHandedOverOnRequest();
    void queueOverflowRescansTree();
    void rescanRunsBesideTheEventLoop();
    void bigFolderMovedInIsWatchedBesideTheEventLoop();
    void changesDuringFirstWalkAreReported_data();
    void changesDuringFirstWalkAreReported();
    void destroyedWhileWalking();
};

// The column holds an index instead of the row itself, which spares Case from being registered as
// a Qt meta type.
void FileSystemEventWatcherTest::reportsChangedFolders_data() {
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < cases().size(); ++i)
        QTest::newRow(cases()[i].name) << int(i);
}

void FileSystemEventWatcherTest::reportsChangedFolders() {
    QFETCH(int, index);
    const Case& c = cases()[std::size_t(index)];
    Sandbox sandbox;
    QVERIFY(sandbox.tmp.isValid());
    if (c.prepare)
        c.prepare(sandbox.base);

    FileSystemEventWatcher watcher(nullptr, kShortLatencyMs);
    Recorder recorder;
    watcher.setListener(&recorder);
    QVERIFY(startAfterPreparation(watcher, {sandbox.root}));

    // The event loop does not run during the step, so all its changes are waiting before the
    // watcher reads the first. This is what lets a row with several changes expect a single batch.
    c.act(sandbox.base);
    std::vector<Received> batch;
    QVERIFY2(recorder.nextBatch(batch), "no report");
    QCOMPARE(joined(batch, sandbox.base), joined(c.expected));
    if (c.rootFlags != 0) {
        const Received* root = find(batch, sandbox.root);
        QVERIFY(root);
        QCOMPARE(root->flags & c.rootFlags, c.rootFlags);
    }

    if (c.then) {
        // The second step starts only after the first batch was taken, so its changes cannot join
        // that batch. nextBatch clears the vector before filling it again.
        c.then(sandbox.base);
        QVERIFY2(recorder.nextBatch(batch), "no report in the second round");
        QCOMPARE(joined(batch, sandbox.base), joined(c.thenExpected));
    }
    for (const auto& event : recorder.events) {
        QVERIFY(event.onWatcherThread);
        QCOMPARE(event.watcher, &watcher);
    }
}

void FileSystemEventWatcherTest::refusesEmptyListAndSecondStart() {
    Sandbox sandbox;
    const fs::path other = sandbox.base / "other";
    fixture::makeDir(other);

    FileSystemEventWatcher watcher(nullptr, kShortLatencyMs);
    Recorder recorder;
    watcher.setListener(&recorder);
    // The refusal must leave the object usable: the same watcher is started with a real folder
    // just below, and that start has to succeed.
    QVERIFY(!watcher.startWatchingPaths({}));
    QVERIFY(!watcher.isWatching());

    QVERIFY(startAfterPreparation(watcher, {sandbox.root}));
    QVERIFY(watcher.isWatching());
    QVERIFY(!watcher.startWatchingPaths({other}));
    QVERIFY(!watcher.startWatchingPaths({sandbox.root}));
    QVERIFY(watcher.isWatching());

    // The refused start added nothing: a change in "other" is not reported, the first watch goes on.
    fixture::writeFile(other / "f", "x");
    // Written after the file in "other", so a stray watch there would show as "other | root" in
    // the comparison.
    fixture::writeFile(sandbox.root / "f", "x");
    std::vector<Received> batch;
    QVERIFY(recorder.nextBatch(batch));
    QCOMPARE(joined(batch, sandbox.base), QByteArray("root"));
}

void FileSystemEventWatcherTest::watchesFolderThatAppearsLater() {
    Sandbox sandbox;
    const fs::path root = sandbox.base / "later" / "root";
    FileSystemEventWatcher watcher(nullptr, kShortLatencyMs);
    Recorder recorder;
    watcher.setListener(&recorder);
    QVERIFY(startAfterPreparation(watcher, {root}));
    QVERIFY(watcher.isWatching());

    // The folder on the way comes first and is reported by no one; the watched folder follows.
    fixture::makeDir(sandbox.base / "later");
    // Runs the event loop so that the watcher can see "later" before the next level is made.
    // Without this pause both levels would exist before it read anything, and the step-by-step
    // case would go untested.
    QTest::qWait(kShortLatencyMs);
    fixture::makeDir(root / "sub");
    fixture::writeFile(root / "sub" / "f", "x");
    std::vector<Received> batch;
    QVERIFY(recorder.nextBatch(batch));
    QCOMPARE(joined(batch, sandbox.base), QByteArray("later/root | later/root/sub"));
    // RootChanged marks the appearance of a watched folder too, not only its move or removal.
    QVERIFY(batch.front().flags & FileSystemEvent::RootChanged);

    fixture::writeFile(root / "sub" / "g", "x");
    QVERIFY(recorder.nextBatch(batch));
    QCOMPARE(joined(batch, sandbox.base), QByteArray("later/root/sub"));
}

void FileSystemEventWatcherTest::watchesSeveralFolders() {
    Sandbox sandbox;
    const fs::path other = sandbox.base / "other";
    fixture::makeDir(other);
    fixture::makeDir(sandbox.root / "a");
    FileSystemEventWatcher watcher(nullptr, kShortLatencyMs);
    Recorder recorder;
    watcher.setListener(&recorder);
    // A folder inside another watched one adds nothing; each change is reported once.
    QVERIFY(startAfterPreparation(watcher, {sandbox.root / "a", sandbox.root, other}));

    fixture::writeFile(sandbox.root / "a" / "f", "x");
    fixture::writeFile(other / "f", "x");
    fixture::writeFile(sandbox.root / "f", "x");
    std::vector<Received> batch;
    QVERIFY(recorder.nextBatch(batch));
    // The order is that of the writes, not that of the list given at the start, where root comes
    // before other.
    QCOMPARE(joined(batch, sandbox.base), QByteArray("root/a | other | root"));
}

void FileSystemEventWatcherTest::eventRecordsCountUpAndArriveOnWatcherThread() {
    Sandbox sandbox;
    fixture::makeDir(sandbox.root / "a");
    fixture::makeDir(sandbox.root / "b");
    FileSystemEventWatcher watcher(nullptr, kShortLatencyMs);
    Recorder recorder;
    watcher.setListener(&recorder);
    // A trailing separator names the same folder; reports never carry it.
    QVERIFY(startAfterPreparation(watcher, {sandbox.root.string() + "/"}));

    const QDateTime before = QDateTime::currentDateTimeUtc();
    fixture::writeFile(sandbox.root / "a" / "f", "x");
    fixture::writeFile(sandbox.root / "b" / "f", "x");
    fixture::writeFile(sandbox.root / "a" / "g", "x");
    std::vector<Received> batch;
    QVERIFY(recorder.nextBatch(batch));
    QCOMPARE(joined(batch, sandbox.base), QByteArray("root/a | root/b"));
    fixture::writeFile(sandbox.root / "a" / "h", "x");
    QVERIFY(recorder.nextBatch(batch));
    QCOMPARE(joined(batch, sandbox.base), QByteArray("root/a"));
    const QDateTime after = QDateTime::currentDateTimeUtc();

    // Four files make three records: the two writes in "a" during the first round are merged into
    // one, "b" gives the second and the later write in "a" the third.
    QCOMPARE(recorder.events.size(), std::size_t(3));
    for (std::size_t i = 0; i < recorder.events.size(); ++i) {
        const Received& event = recorder.events[i];
        // The ids must continue across batches without a gap: if the first is n, the record of the
        // second batch is n + 2. The starting value itself is left open.
        QCOMPARE(event.eventId, recorder.events.front().eventId + i);
        QVERIFY(event.flags & FileSystemEvent::ItemsChanged);
        QVERIFY(event.date.isValid());
        QVERIFY(event.date >= before && event.date <= after);
        QVERIFY(event.onWatcherThread);
        QCOMPARE(event.watcher, &watcher);
    }
}

void FileSystemEventWatcherTest::burstArrivesAsOneBatchAfterDefaultLatency() {
    Sandbox sandbox;
    for (int i = 0; i < 10; ++i)
        fixture::makeDir(sandbox.root / ("d" + std::to_string(i)));
    FileSystemEventWatcher watcher; // the default latency of 3 seconds
    Recorder recorder;
    watcher.setListener(&recorder);
    QVERIFY(startAfterPreparation(watcher, {sandbox.root}));

    QElapsedTimer sinceFirstChange;
    sinceFirstChange.start();
    // File i goes into folder i % 10, so file 37 lands in d7. The first ten writes touch d0 to d9
    // in turn, which fixes the order expected below, and the other 990 only repeat folders already
    // reported.
    for (int i = 0; i < 1000; ++i)
        fixture::writeFile(sandbox.root / ("d" + std::to_string(i % 10)) / ("f" + std::to_string(i)), "x");
    std::vector<Received> batch;
    QVERIFY(recorder.nextBatch(batch, 15000));
    const qint64 waited = sinceFirstChange.elapsed();
    // The clock starts before the first write, so a full latency should have passed. The bound is
    // half a second lower than the 3 seconds to leave room for timer inaccuracy.
    QVERIFY2(waited >= 2500, qPrintable(QStringLiteral("the batch came after %1 ms").arg(waited)));
    QCOMPARE(joined(batch, sandbox.base),
             QByteArray("root/d0 | root/d1 | root/d2 | root/d3 | root/d4 | root/d5 | root/d6 | root/d7 | "
                        "root/d8 | root/d9"));

    // Nothing of the burst is left over for a later batch.
    fixture::writeFile(sandbox.root / "marker", "x");
    QVERIFY(recorder.nextBatch(batch, 15000));
    QCOMPARE(joined(batch, sandbox.base), QByteArray("root"));
}

void FileSystemEventWatcherTest::pendingReportsAreHandedOverOnRequest() {
    // A caller about to rely on what it was told (a backup taking the measured size) gets the changes
    // the latency still holds, and those the kernel has queued but the watcher has not read, at once.
    Sandbox sandbox;
    fixture::makeDir(sandbox.root / "d0");
    fixture::makeDir(sandbox.root / "d1");
    FileSystemEventWatcher idle;
    QVERIFY(!idle.deliverPending()); // no watch runs: nothing can be known
    FileSystemEventWatcher watcher(nullptr, 600'000);
    Recorder recorder;
    watcher.setListener(&recorder);
    QVERIFY(startAfterPreparation(watcher, {sandbox.root}));
    QVERIFY(recorder.events.empty());

    fixture::writeFile(sandbox.root / "d0" / "f", "x");
    QCoreApplication::processEvents(); // the watcher reads this one and holds it for the latency
    fixture::writeFile(sandbox.root / "d1" / "g", "y"); // this one is still in the kernel's queue
    QVERIFY(watcher.deliverPending());
    QVERIFY(find(recorder.events, sandbox.root / "d0"));
    QVERIFY(find(recorder.events, sandbox.root / "d1"));
    const std::size_t delivered = recorder.events.size();
    QVERIFY(watcher.deliverPending());
    QCOMPARE(recorder.events.size(), delivered); // nothing twice
}

void FileSystemEventWatcherTest::steadyStreamIsNotHeldBack() {
    // The latency counts from the first report of a batch: later reports join it, they do not push it back.
    Sandbox sandbox;
    // Twenty writes, each followed by half a latency, last about 2 seconds, or ten latencies. A
    // watcher that restarted its timer at each change would stay silent all that time.
    constexpr int kFolders = 20;
    for (int i = 0; i < kFolders; ++i)
        fixture::makeDir(sandbox.root / ("d" + std::to_string(i)));
    FileSystemEventWatcher watcher(nullptr, kShortLatencyMs);
    Recorder recorder;
    watcher.setListener(&recorder);
    QVERIFY(startAfterPreparation(watcher, {sandbox.root}));

    std::size_t reportedDuringStream = 0;
    for (int i = 0; i < kFolders; ++i) {
        fixture::writeFile(sandbox.root / ("d" + std::to_string(i)) / "f", "x");
        QTest::qWait(kShortLatencyMs / 2);
        // The last round is left out so that the count is always taken while another write is
        // still to come.
        if (i + 1 < kFolders)
            reportedDuringStream = recorder.events.size();
    }
    QVERIFY2(reportedDuringStream > 0, "nothing was delivered while the changes went on");
    QVERIFY(
        QTest::qWaitFor([&] { return recorder.events.size() == std::size_t(kFolders); }, kBatchTimeoutMs));
    // The number of batches depends on timing, so the events are checked as one sequence: each
    // folder once, in the order of the writes.
    for (int i = 0; i < kFolders; ++i)
        QCOMPARE(recorder.events[std::size_t(i)].path, (sandbox.root / ("d" + std::to_string(i))).string());
}

void FileSystemEventWatcherTest::queueOverflowRescansTree() {
    const int limit = inotifyQueueLimit();
    if (limit <= 0)
        QSKIP("the kernel's inotify queue cannot be overflowed in a test");

    Sandbox sandbox;
    fixture::makeDir(sandbox.root / "flood");
    fixture::makeDir(sandbox.root / "a" / "inner");
    fixture::makeDir(sandbox.root / "b");
    FileSystemEventWatcher watcher(nullptr, kShortLatencyMs);
    Recorder recorder;
    watcher.setListener(&recorder);
    QVERIFY(startAfterPreparation(watcher, {sandbox.root}));

    // The event loop does not run meanwhile, so nothing is read: each new file queues at least a
    // creation, a write and a close, which overflows the queue. The folder made and the folder
    // moved after that are lost to the queue and must be found by the rescan.
    const int files = limit / 2 + 100;
    for (int i = 0; i < files; ++i)
        fixture::writeFile(sandbox.root / "flood" / ("f" + std::to_string(i)), "x");
    fixture::makeDir(sandbox.root / "late");
    fs::rename(sandbox.root / "a" / "inner", sandbox.root / "b" / "inner");

    std::vector<Received> batch;
    QVERIFY(recorder.nextBatch(batch));
    QCOMPARE(joined(batch, sandbox.base), QByteArray("root/flood | root"));
    QVERIFY(batch.back().flags & FileSystemEvent::MustScanSubDirs);

    fixture::writeFile(sandbox.root / "late" / "x", "x");
    fixture::writeFile(sandbox.root / "b" / "inner" / "y", "x");
    fixture::writeFile(sandbox.root / "a" / "z", "x");
    QVERIFY(recorder.nextBatch(batch));
    QCOMPARE(joined(batch, sandbox.base), QByteArray("root/late | root/b/inner | root/a"));
}

void FileSystemEventWatcherTest::rescanRunsBesideTheEventLoop() {
    const int limit = inotifyQueueLimit();
    if (limit <= 0)
        QSKIP("the kernel's inotify queue cannot be overflowed in a test");

    Sandbox sandbox;
    fixture::makeDir(sandbox.root / "flood");
    fixture::makeDir(sandbox.root / "held");
    FileSystemEventWatcher watcher(nullptr, kShortLatencyMs);
    Recorder recorder;
    watcher.setListener(&recorder);
    QVERIFY(startAfterPreparation(watcher, {sandbox.root}));
    WalkGate gate;
    gate.at = (sandbox.root / "held").string();
    watcher.setWalkHook(gate.hook());

    for (int i = 0; i < limit / 2 + 100; ++i)
        fixture::writeFile(sandbox.root / "flood" / ("f" + std::to_string(i)), "x");
    // The walk after the overflow is held in a folder while the event loop goes on turning.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QVERIFY2(QTest::qWaitFor([&] { return gate.reached.available() > 0; }, kBatchTimeoutMs),
             "the walk after the overflow did not reach the folder");
    QVERIFY(watcher.isWalking());
    const int ticksAtHold = ticks;
    QTest::qWait(200);
    QVERIFY2(ticks - ticksAtHold >= 5, "the event loop stood still while the trees were walked again");
    // Made while the walk is held: after the root was listed, so only the kernel's queue knows of it.
    fixture::makeDir(sandbox.root / "during");
    gate.released.release();

    std::vector<Received> batch;
    const Received* root = nullptr;
    for (int i = 0; i < 3 && !root; ++i) {
        QVERIFY2(recorder.nextBatch(batch), "no report of the tree after the overflow");
        root = find(batch, sandbox.root);
        if (root && !(root->flags & FileSystemEvent::MustScanSubDirs))
            root = nullptr;
    }
    QVERIFY2(root, "the tree was not reported for a scan below it");
    QVERIFY(!watcher.isWalking());

    fixture::writeFile(sandbox.root / "during" / "x", "x");
    fixture::writeFile(sandbox.root / "held" / "y", "x");
    QVERIFY(recorder.nextBatch(batch));
    QCOMPARE(joined(sortedRelative(batch, sandbox.base)), QByteArray("root/during | root/held"));
}

void FileSystemEventWatcherTest::bigFolderMovedInIsWatchedBesideTheEventLoop() {
    // More folders than the watcher watches at once when a tree arrives.
    constexpr int kOuter = 10;
    constexpr int kInner = 20;
    Sandbox sandbox;
    for (int d = 0; d < kOuter; ++d)
        for (int e = 0; e < kInner; ++e)
            fixture::makeDir(sandbox.outside / "big" / ("d" + std::to_string(d)) / ("e" + std::to_string(e)));
    FileSystemEventWatcher watcher(nullptr, kShortLatencyMs);
    Recorder recorder;
    watcher.setListener(&recorder);
    QVERIFY(startAfterPreparation(watcher, {sandbox.root}));
    // Holds the first folder walked on the worker.
    QSemaphore reached;
    QSemaphore released;
    std::atomic<bool> first{true};
    watcher.setWalkHook([&](const std::string&, const std::atomic<bool>& stopping) {
        if (!first.exchange(false))
            return;
        reached.release();
        for (int waited = 0; waited < 20000 && !stopping; ++waited)
            if (released.tryAcquire(1, 1))
                return;
    });

    fs::rename(sandbox.outside / "big", sandbox.root / "big");
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QVERIFY2(QTest::qWaitFor([&] { return reached.available() > 0; }, kBatchTimeoutMs),
             "no part of the folder moved in was walked on the worker");
    QVERIFY(watcher.isWalking());
    const int ticksAtHold = ticks;
    QTest::qWait(200);
    QVERIFY2(ticks - ticksAtHold >= 5, "the event loop stood still while the folder moved in was walked");
    // Queued behind the walk, and handled once it is known.
    fs::rename(sandbox.root / "big" / "d0", sandbox.root / "big" / "renamed");
    released.release();
    QVERIFY(QTest::qWaitFor([&] { return !watcher.isWalking(); }, kBatchTimeoutMs));
    std::vector<Received> batch;
    while (recorder.nextBatch(batch, 4 * kShortLatencyMs)) {
    }

    // Every folder of the tree is watched, under its present path.
    std::vector<std::string> expected;
    for (int d = 0; d < kOuter; ++d) {
        const std::string outer = d == 0 ? "renamed" : "d" + std::to_string(d);
        for (int e = 0; e < kInner; ++e) {
            const fs::path folder = sandbox.root / "big" / outer / ("e" + std::to_string(e));
            fixture::writeFile(folder / "x", "x");
            expected.push_back(folder.lexically_relative(sandbox.base).string());
        }
    }
    std::vector<std::string> reported;
    while (reported.size() < expected.size() && recorder.nextBatch(batch))
        for (const Received& event : batch)
            reported.push_back(fs::path(event.path).lexically_relative(sandbox.base).string());
    std::sort(reported.begin(), reported.end());
    QCOMPARE(joined(reported), joined(sorted(expected)));
}

void FileSystemEventWatcherTest::changesDuringFirstWalkAreReported_data() {
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < walkCases().size(); ++i)
        QTest::newRow(walkCases()[i].name) << int(i);
}

void FileSystemEventWatcherTest::changesDuringFirstWalkAreReported() {
    QFETCH(int, index);
    const WalkCase& c = walkCases()[std::size_t(index)];
    Sandbox sandbox;
    fixture::makeDir(sandbox.root / "held/later/deep");
    fixture::writeFile(sandbox.root / "held/later/old", "old");
    // The same pause as in startAfterPreparation, which cannot be used here because it waits for
    // the walk to end, and the gate holds the walk.
    QThread::msleep(2 * FileSystemEventWatcher::kChangeTimeMarginMs);

    FileSystemEventWatcher watcher(nullptr, kShortLatencyMs);
    Recorder recorder;
    watcher.setListener(&recorder);
    WalkGate gate;
    gate.at = (sandbox.base / c.gate).string();
    watcher.setWalkHook(gate.hook());
    QVERIFY(watcher.startWatchingPaths({sandbox.root}));
    // Blocks without running the event loop, which works because the walk has a thread of its own.
    // Once this returns, the walk is known to stand at the gate.
    QVERIFY2(gate.reached.tryAcquire(1, kBatchTimeoutMs), "the walk did not reach the folder");
    QVERIFY(watcher.isWalking());

    c.act(sandbox.base);
    gate.released.release();
    std::vector<Received> batch;
    QVERIFY2(recorder.nextBatch(batch), "no report");
    // The first batch must come only after the walk has ended. Changes seen by the watches and
    // changes found by the walk then arrive together, which the single comparison below relies on.
    QVERIFY(!watcher.isWalking());
    QCOMPARE(joined(sortedRelative(batch, sandbox.base)), joined(sorted(c.expected)));

    c.then(sandbox.base);
    QVERIFY2(recorder.nextBatch(batch), "no report in the second round");
    QCOMPARE(joined(sortedRelative(batch, sandbox.base)), joined(sorted(c.thenExpected)));
    for (const auto& event : recorder.events)
        QVERIFY(event.onWatcherThread);
}

void FileSystemEventWatcherTest::destroyedWhileWalking() {
    Sandbox sandbox;
    // Gives 101 folders with the root. The order in which they are visited is not fixed, so the
    // number reached at the gate is read below instead of being assumed.
    for (int i = 0; i < 50; ++i)
        fixture::makeDir(sandbox.root / ("d" + std::to_string(i)) / "inner");
    Recorder recorder;
    WalkGate gate;
    gate.at = (sandbox.root / "d7").string();
    auto watcher = std::make_unique<FileSystemEventWatcher>(nullptr, kShortLatencyMs);
    watcher->setListener(&recorder);
    watcher->setWalkHook(gate.hook());
    QVERIFY(watcher->startWatchingPaths({sandbox.root}));
    QVERIFY2(gate.reached.tryAcquire(1, kBatchTimeoutMs), "the walk did not reach the folder");
    const int atGate = gate.folders;
    // Leaves a change in a watched folder unread, so that the watcher is destroyed with a report
    // still outstanding.
    fixture::writeFile(sandbox.root / "f", "x");

    // The walk is held in the middle of the tree: the watcher goes while it runs, and the walk takes
    // no further folder.
    watcher.reset();
    // The walk's thread sets this flag, and it is read right after the reset with no further wait.
    // The check therefore also depends on the destructor returning only once the walk has ended.
    QVERIFY2(gate.sawStopping, "the walk was not told to stop");
    QCOMPARE(gate.folders.load(), atGate);
    // Nothing the walk handed back, and no report, comes afterwards.
    fixture::writeFile(sandbox.root / "g", "x");
    // Runs the event loop for two latencies, so a call still queued or a timer still running would
    // show itself before the final checks.
    QTest::qWait(2 * kShortLatencyMs);
    QCOMPARE(gate.folders.load(), atGate);
    QVERIFY(recorder.events.empty());
}

// Uses an application object without a GUI: the tests need an event loop but no display.
QTEST_GUILESS_MAIN(FileSystemEventWatcherTest)
#include "FileSystemEventWatcher_test.moc"
