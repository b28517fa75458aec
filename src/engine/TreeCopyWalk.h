#pragma once
// The walk behind copyDirectoryTree, shared by the files it is split into: TreeCopy.cpp runs it
// and its workers and keeps the report, TreeCopyListing.cpp lists the source and makes the
// destination's folders, TreeCopyFiles.cpp copies one entry that is no folder, TreeCopyFinish.cpp
// finishes a folder once its contents are done. Only these files include it.

#include "engine/CopyWorkers.h"
#include "engine/FileCopy.h"
#include "engine/FolderFd.h"
#include "engine/FolderStack.h"
#include "engine/SharedFiles.h"
#include "engine/TemporaryNames.h"
#include "engine/TreeCopy.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unordered_set>

namespace stashwell::treecopy {

constexpr mode_t kFolderBits = S_IRWXU | S_IRWXG | S_IRWXO;

std::string joined(const std::string& folder, const std::string& name);

// The failures writing the copy after which no later write can be trusted to succeed: the volume is
// full, the quota used up, the device failing or gone, its connection lost, the volume read-only,
// or a file beyond what it holds.
bool stopsTheCopy(int error);

// What became of one entry that is not a folder: NotKept, the destination volume cannot hold it.
enum class Result { Attempted, Skipped, IsFolder, NotKept };

// Why the destination volume cannot hold an entry (TreeCopyReport's items left out).
enum class NotKept { Link, Twin, Name, TooLarge };

struct FolderHandle;
struct FolderState;

struct Frame {
    FolderFd src;
    FolderFd dst;
    FolderFd ref; // the source folder's counterpart in the reference backup, if it has one
    dev_t dstDev = 0;
    bool dstCreated = false; // made by this walk: nothing is there but what the walk puts there
    bool dstPlain = false;   // no default ACL reaches what is made here: see copyOpenFile
    bool dstListed = false;  // dstNames holds what was there when the folder was entered
    // The names of the files a restore replaces in this folder (TreeCopyOptions::replaceIn), or null.
    const std::vector<std::string>* replaceHere = nullptr;
    std::vector<std::string> dstNames;
    // On a volume that holds names differing only in case as one: the names copied here so far,
    // in small letters, so that the first of two such names is copied and the other reported.
    std::unordered_set<std::string> foldedNames;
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

FolderView viewOf(const Frame& frame);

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
    bool writing = false;            // the failure was on the copy's side
    NotKept notKept = NotKept::Link; // with Result::NotKept: why
    const char* why = nullptr;       // the same for the system log
};

// How many entries the listing may hand out ahead of the workers, how many folders the workers may
// hold open for them, and how many folders the listing may leave before their last files are done:
// memory stays flat in the file count and descriptors few, at any depth and width.
constexpr std::size_t kQueuedEntries = 512;
constexpr int kFoldersInFlight = 64;
constexpr int kFoldersLeftWaiting = 64;

// Waits until counter is below limit; whoever lowers it notifies.
void waitBelow(std::atomic<int>& counter, int limit);

int duplicate(const FolderFd& folder);

class CopyWalk {
public:
    CopyWalk(const std::atomic<bool>& stop, const FileCopiedCallback& onFileCopied, TreeCopyReport* report,
             const TreeCopyOptions& options)
        : m_stop(stop), m_onFileCopied(onFileCopied), m_report(report), m_options(options),
          m_temporaryKey(options.temporaryKey ? *options.temporaryKey : randomTemporaryKey()) {}

    ~CopyWalk() { stopWorkers(); }

    bool run(const std::filesystem::path& source, const std::filesystem::path& destination);

private:
    // Where the first name of each file with more than one name went (relative to the destination
    // root, and the copy's inode), by the source's device and inode; it holds only such files. A
    // name whose copy is being made by a worker stands there as copying until that copy is done.
    struct CopyOfLinked {
        std::string path;
        ino_t inode = 0;
        bool copying = false;
    };

    // The depth-first listing of a tree: the walk's own on the calling thread, which hands the
    // entries that are no folder to the workers when there are any; or one that copies every entry
    // itself, as the calling thread does without workers and a worker does for a file that became
    // a folder (nested, below a folder another listing is in).
    class Listing {
    public:
        Listing(CopyWalk& walk, CopyThread& thread, bool nested)
            : m_walk(walk), m_thread(thread), m_nested(nested) {}

        std::vector<char>& buffer() { return m_buffer; }

        void walk(Frame top);

        // Copies the folder name of folder, as a sub-folder of it, and all it holds.
        void walkInto(const FolderView& folder, const std::string& name);

        FolderFd openRootDestination(const std::filesystem::path& destination, bool& created);

        // One listing of a destination folder that was there before answers every presence
        // question about it; one that cannot be listed is asked entry by entry.
        void listDestination(Frame& frame);

    private:
        void walk();

        // Gives the entry to the workers, through a handle on its folder that holds the folder's
        // descriptors as long as any of its files is still to be copied.
        void handOut(Frame& frame, const std::string& name, unsigned char type, bool replacing);

        // Ends the walk early: every folder on the stack is finished as it stands.
        void unwind();

        // Whether the destination volume cannot hold the entry name of type as it is (its name, a
        // link, a name it holds as one with another): it is then reported and not copied, a
        // folder with all it holds.
        bool leftOut(Frame& frame, const std::string& name, unsigned char type);

        const std::vector<std::string>* replacedIn(const struct stat& folder) const {
            return m_walk.replacedIn(folder);
        }

        // Whether the entry name, present at the destination, is one a restore replaces there: one
        // it named, a visible file or link that its source, no folder, does not match in kind, size
        // and time. Only the named pay for the two stats.
        bool replaces(const Frame& frame, const std::string& name) const;

        // Whether anything, a dangling link included, is at the destination under name.
        bool present(const Frame& frame, const std::string& name) const;

        // D/N as a folder: the one there, never through a link (which stays as it is and is
        // reported, as is anything else that is not a folder), else a new one. Below a folder this
        // walk made, nothing can be there yet and the folder is made at once. False when the
        // destination volume holds the name as one with another made there (case): the folder is
        // then left out, reported.
        bool openDestination(const Frame& parent, const char* name, Frame& child);

        // A new folder has its source's bits from the start, the owner's added where the source
        // lacks them (the walk must write into it) and taken away again when it is finished: a copy
        // that stops part-way, killed say, leaves folders as the source has them and not owner-only.
        bool makeDestination(const Frame& parent, const char* name, Frame& child);

        // Enters the sub-folder name of parent; false when it is no longer a folder (the caller
        // then copies it as the file or link it has become).
        bool enter(Frame& parent, const std::string& name);

        // Finishes the folder on top of the stack and reopens its parent where it was parked.
        // A parent whose source moved away meanwhile is left closed, and so is left next. A folder
        // some of whose files are still being copied is finished by the worker done last with them.
        void leave();

        CopyWalk& m_walk;
        CopyThread& m_thread;
        const bool m_nested;
        std::vector<char> m_buffer;
        FolderStack<Frame, &Frame::src, &Frame::dst, &Frame::ref> m_stack;
    };

    // Starts the workers: as many as the options say, or as automaticCopyWorkers says for the two
    // volumes; a test seam copies on the calling thread unless told otherwise, in listing order.
    // Without workers the listing copies every entry itself.
    void startWorkers(dev_t sourceDevice);

    void stopWorkers();

    // A worker: takes entries until the listing is done, and once the walk is halted takes them
    // only to let them go.
    void work(CopyThread& thread);

    // The copy of one entry that is no folder, in the folder it is in. A hook that takes the file
    // from elsewhere before copying it belongs here.
    Step copyOne(const FolderView& folder, const std::string& name, unsigned char type, bool replacing,
                 CopyThread& thread);

    // What follows an entry's copy: the failure or the lost attributes reported, the stop request
    // looked at (the file just copied stays and is not reported), the progress step. One thread at
    // a time, so that the report and the callback see one file after the other.
    void account(const FolderView& folder, const std::string& name, const Step& step, CopyThread& thread);

    // The default path: the source is opened once, and that one descriptor answers its type, size,
    // times and alias signature and gives the data. Only links and special files are stat'ed.
    Result copyEntry(const FolderView& folder, const std::string& name, unsigned char type, bool replacing,
                     CopyThread& thread, std::uint64_t& size, int& error, bool& writing);

    Result copyOpenSource(const FolderView& folder, const std::string& name, bool replacing,
                          CopyThread& thread, int in, std::uint64_t& size, int& error, bool& writing);

    // Whether a copy of the file inode was made already (then copy says where), after the copy
    // another worker is making of it is done; false when there is none, and then this thread
    // makes it (claimed) unless another is being made under the same name.
    bool awaitCopyOfLinked(const std::pair<dev_t, ino_t>& inode, CopyOfLinked& copy, bool& claimed);

    // Records the copy just made of inode (an empty path when it failed: a copy claimed is then
    // left to the next name met).
    void settleCopyOfLinked(const std::pair<dev_t, ino_t>& inode, bool claimed, CopyOfLinked made);

    // Another name of a file this walk copied already becomes a name of that copy. False when it
    // cannot be linked to (gone, too many links, a volume without hard links): then the file is
    // copied. error and writing as for a copy.
    bool linkToCopy(const FolderView& folder, const std::string& name, bool replacing, CopyThread& thread,
                    const CopyOfLinked& copy, int& error, bool& writing);

    // With a test seam the entry is looked at by name and the seam makes the copy. A seam answers an
    // errno value alone: those that only a write gives count as the copy's side.
    Result copyThroughSeam(const FolderView& folder, const std::string& name, bool replacing,
                           CopyThread& thread, std::uint64_t& size, int& error, bool& writing);

    // Writes the entry with write(dstName): under its own name, or, when it replaces what is there
    // or is a file's data that must only ever show whole (TreeCopyOptions::placeFilesWhole), under a
    // temporary name that is then renamed into place. Whatever fails, the temporary file goes. A
    // rename that fails counts as a failure writing the copy (writing set), but for an entry that
    // appeared under the name meanwhile, which stays (EEXIST).
    template <class Write>
    int intoPlace(const FolderView& folder, const std::string& name, bool replacing, CopyThread& thread,
                  bool& writing, Write&& write, bool fileData = false);

    // Gives the temporary file its name: over what is there when it replaces it, else only where
    // nothing is (EEXIST when something is).
    static int moveIntoPlace(int dirFd, const std::string& temporary, const std::string& name,
                             bool replacing);

    // The names of the files to replace in folder, or null.
    const std::vector<std::string>* replacedIn(const struct stat& folder) const;

    // With m_reportMutex held.
    void recordFailure(const std::filesystem::path& sourcePath, int error);

    // The first failure writing the copy halts the walk; those of other workers in the same moment
    // are that one failure's consequence and not reported again.
    void recordWriteFailure(const std::string& path, int error);

    // Counts the entry just copied by thread among those whose attributes the destination did not
    // take, when it is one. With m_reportMutex held.
    void noteAttributes(CopyThread& thread, const std::string& path);

    void recordUnreadFolder(const std::string& path, int error);

    // Whether a failure reading the source stops the copy: its volume went away, and the options
    // ask for the stop.
    bool sourceWentAway(int error) const;

    // The first such failure halts the walk, as a failure writing the copy does.
    void recordSourceGone(const std::string& path, int error);

    void noteLeftInPlace(const std::string& path, const char* why);

    // Counts path among the items the destination volume cannot hold, and logs it with why. With
    // m_reportMutex held.
    void recordNotKept(NotKept kind, const std::string& path, const char* why);

    // The destination path of a source path of this walk.
    std::string destinationPath(const std::string& sourcePath) const;

    // A source path of this walk relative to the source root, and so the destination's too.
    std::string relativePath(const std::string& sourcePath) const;

    // A folder the walk made gets the source folder's time once its contents are done, and its own
    // bits where they lack the owner's (the root's too, which was made with the default bits), and
    // then its attributes and ACLs: a default ACL set sooner would reach the files copied into it.
    // Its sub-folders may still be receiving their last files then: nothing done inside them
    // changes this folder's time, bits or attributes.
    void finish(const Frame& done, bool root, CopyThread& thread);

    // Finishes a folder the listing left before its last file was done.
    void finishLeft(FolderState& state, CopyThread& thread);

    const std::atomic<bool>& m_stop;
    const FileCopiedCallback& m_onFileCopied;
    TreeCopyReport* const m_report;
    const TreeCopyOptions& m_options;
    const TemporaryKey m_temporaryKey;
    std::string m_sourceRoot;
    std::string m_destinationRoot;
    dev_t m_dstRootDev = 0;
    ino_t m_dstRootIno = 0;
    dev_t m_srcRootDev = 0;
    ino_t m_srcRootIno = 0;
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

} // namespace stashwell::treecopy
