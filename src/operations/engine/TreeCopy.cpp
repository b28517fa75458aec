/*
 * Copies what a destination tree lacks by walking the source depth first with its own stack of
 * open folders instead of recursion. The loop in CopyWalk::run takes the next entry of the top
 * frame: a folder is pushed by enter, and other entries pass the presence and alias checks before
 * copyOne. A frame whose entries are used up is popped by leave, which gives a folder made here
 * its final mode and times and reopens a parked parent. A failed copy is recorded and the walk
 * goes on; a stop request unwinds the stack through leave as well.
 */
#include "operations/engine/TreeCopy.h"

#include "Helpers/AliasFile.h"
#include "Helpers/FileCopy.h"
#include "Helpers/FolderFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Folders deeper than this are closed while their sub-folders are copied (see FolderFd).
constexpr std::size_t kHeldLevels = 32;

// One level of the walk. The entries are listed once on entering, and next is the index of the
// first one not yet taken, so a parent resumes where it was when its child is popped.
struct Frame {
    FolderFd src;
    FolderFd dst;
    // Only a folder made by this walk gets the source's mode and times in leave; one that was
    // there before keeps its own.
    bool dstCreated = false;
    struct stat srcStat {};
    bool haveSrcStat = false;
    std::vector<FolderEntry> entries;
    std::size_t next = 0;
    std::string path; // the source folder's path
};

std::string joined(const std::string& folder, const std::string& name) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
    return path;
}

// Links are not followed, so even a dangling link occupies its name. A failed lookup or an invalid
// folder counts as absent, which lets the copy be tried and its error recorded.
bool present(const FolderFd& folder, const char* name) {
    struct stat st;
    return folder.valid() && ::fstatat(folder.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Length of the valid UTF-8 sequence at s[i], 0 when there is none.
std::size_t utf8Length(const std::string& s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    std::size_t length;
    unsigned minimum;
    // 0xc0 and 0xc1 could only begin overlong forms, and leads above 0xf4 would exceed 0x10ffff,
    // so neither is accepted.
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
    // Keeps the payload bits of the lead. For c3 a9 the length is 2, the mask 0xff >> 3 = 0x1f,
    // and the code starts as 3; the loop then makes it (3 << 6) | 0x29 = 0xe9.
    unsigned code = lead & (0xff >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3f);
    }
    // Refuses what the lead byte alone does not show: e0 80 80 decodes to 0, below its minimum of
    // 0x800, and f4 90 80 80 gives 0x110000, past the last code point. Surrogates are not valid in
    // UTF-8 either.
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
        // A control character or backslash still has length 1 here and a stray high byte has 0, so
        // both fall through to the escape. A newline becomes \x0a and cannot split the log line;
        // escaping the backslash itself keeps the output unambiguous.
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

class CopyWalk {
public:
    CopyWalk(const std::atomic<bool>& stop, const FileCopiedCallback& onFileCopied, TreeCopyReport* report,
             const TreeCopyOptions& options)
        : m_stop(stop), m_onFileCopied(onFileCopied), m_report(report), m_options(options) {}

    bool run(const std::filesystem::path& source, const std::filesystem::path& destination) {
        Frame top;
        top.path = source.string();
        top.dst = openRootDestination(destination, top.dstCreated);
        struct stat dstRoot;
        // The root is remembered by device and inode, not by path, so run recognizes it inside the
        // source however the two paths are spelled.
        if (top.dst.valid() && ::fstat(top.dst.get(), &dstRoot) == 0) {
            m_dstRootDev = dstRoot.st_dev;
            m_dstRootIno = dstRoot.st_ino;
        }
        top.src = FolderFd::openPath(source, m_tryNoAtime);
        if (top.src.valid()) {
            top.haveSrcStat = ::fstat(top.src.get(), &top.srcStat) == 0;
            top.entries = top.src.readEntries();
        }
        m_stack.push_back(std::move(top));
        while (!m_stack.empty()) {
            Frame& frame = m_stack.back();
            if (frame.next == frame.entries.size() || !frame.src.valid()) {
                leave();
                continue;
            }
            // The index moves on before the entry is handled, so returning from a sub-folder
            // continues with the following entry.
            const std::string& name = frame.entries[frame.next++].name;
            if (name == ".DS_Store")
                continue; // a folder of that name goes with everything in it
            struct stat st;
            // A link to a folder is not seen as a folder here, so it is handled as a single entry
            // and never entered. When the lookup fails, the entry still goes to copyOne, so that
            // the failure is recorded.
            const bool known = ::fstatat(frame.src.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            if (known && S_ISDIR(st.st_mode)) {
                // A destination inside the source is not copied into itself.
                if (st.st_dev != m_dstRootDev || st.st_ino != m_dstRootIno)
                    enter(frame, name, st);
                continue;
            }
            if (present(frame.dst, name.c_str()))
                continue;
            if (known && isAliasFileAt(frame.src.get(), name.c_str(), st, m_tryNoAtime))
                continue;
            const std::filesystem::path sourcePath(joined(frame.path, name));
            const int error = copyOne(frame, name, sourcePath);
            if (error != 0)
                recordFailure(sourcePath, error);
            if (m_stop.load()) {
                // Unwinding through leave, rather than dropping the stack, sets the final mode and
                // times on the unfinished folders made here; they would otherwise stay as they
                // were created.
                while (!m_stack.empty())
                    leave();
                return false;
            }
            if (m_onFileCopied)
                m_onFileCopied(sourcePath,
                               known && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0);
        }
        return true;
    }

private:
    // A copier given in the options is called even when the destination folder is invalid; only
    // the built-in copy is preceded by that check.
    int copyOne(const Frame& frame, const std::string& name, const std::filesystem::path& sourcePath) {
        if (m_options.copyEntry)
            return m_options.copyEntry(frame.src.get(), name.c_str(), frame.dst.get(), name.c_str(),
                                       sourcePath);
        if (!frame.dst.valid())
            return ENOENT; // the destination folder could not be made
        return copyEntryAt(frame.src.get(), name.c_str(), frame.dst.get(), name.c_str());
    }

    // The log line is written with or without a report. strerrordesc_np returns null for an
    // unknown error number, which must not reach %s.
    void recordFailure(const std::filesystem::path& sourcePath, int error) {
        if (m_report) {
            ++m_report->filesNotCopied;
            m_report->failedSources.push_back(sourcePath);
        }
        ::syslog(LOG_WARNING, "could not copy %s: %s", loggable(sourcePath.string()).c_str(),
                 ::strerrordesc_np(error) ? ::strerrordesc_np(error) : "unknown error");
    }

    FolderFd openRootDestination(const std::filesystem::path& destination, bool& created) {
        struct stat st;
        if (::stat(destination.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::error_code ignored; // the outcome shows when the folder is opened below
            // True only when a folder was really made. Missing parents are made too, but only the
            // last folder is later given the source's mode and times.
            created = std::filesystem::create_directories(destination, ignored);
        }
        return FolderFd::openPath(destination, m_tryNoAtime);
    }

    // D/N as a folder: the one there (links followed, as for the destination root), else a new one.
    FolderFd openDestination(int parentFd, const char* name, bool& created) {
        created = false;
        // A missing destination folder passes down: the folders below it are invalid too, and with
        // the built-in copy each file attempted there fails with ENOENT.
        if (parentFd < 0)
            return FolderFd();
        struct stat st;
        if (::fstatat(parentFd, name, &st, 0) == 0 && S_ISDIR(st.st_mode))
            return FolderFd::openAt(parentFd, name, true, m_tryNoAtime);
        // Owner-only until its contents are done; its own bits are set when it is finished.
        if (::mkdirat(parentFd, name, S_IRWXU) != 0)
            return FolderFd();
        created = true;
        return FolderFd::openAt(parentFd, name, false, m_tryNoAtime);
    }

    void enter(Frame& parent, const std::string& name, const struct stat& st) {
        Frame child;
        child.path = joined(parent.path, name);
        child.srcStat = st;
        child.haveSrcStat = true;
        child.dst = openDestination(parent.dst.get(), name.c_str(), child.dstCreated);
        child.src = FolderFd::openAt(parent.src.get(), name.c_str(), false, m_tryNoAtime);
        if (child.src.valid())
            child.entries = child.src.readEntries(); // a failed listing counts as empty
        // The size is taken before the push, so with 32 frames on the stack the parent is the 32nd
        // level and is parked, while the 31 above it stay open. This bounds the descriptors held
        // in a deep tree.
        if (m_stack.size() >= kHeldLevels) {
            parent.src.parkBehind(child.src);
            parent.dst.parkBehind(child.dst);
        }
        // The push may reallocate the stack and leave parent dangling, so it has to come last.
        m_stack.push_back(std::move(child));
    }

    // Finishes the folder on top of the stack and reopens its parent where it was parked.
    void leave() {
        // Moved out before the pop because its open folders are still needed below to reopen the
        // parked parent.
        Frame done = std::move(m_stack.back());
        m_stack.pop_back();
        // Done only now because adding entries changes a folder's modification time, and the
        // source's mode may deny the owner the writing that the copy needed.
        if (done.dstCreated && done.dst.valid() && done.haveSrcStat) {
            ::fchmod(done.dst.get(), done.srcStat.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO));
            const struct timespec times[2] = {done.srcStat.st_atim, done.srcStat.st_mtim};
            ::futimens(done.dst.get(), times);
        }
        if (m_stack.empty())
            return;
        Frame& parent = m_stack.back();
        // Without its source folder the parent cannot go on; moving next to the end makes run
        // leave it on the next pass, and the walk continues further up.
        if (parent.src.parked() && !parent.src.unparkFrom(done.src))
            parent.next = parent.entries.size(); // it moved away meanwhile
        if (parent.dst.parked())
            parent.dst.unparkFrom(done.dst);
    }

    // The stop flag, callback and options are held by reference, so the walk must not outlive the
    // call that supplied them.
    const std::atomic<bool>& m_stop;
    const FileCopiedCallback& m_onFileCopied;
    TreeCopyReport* const m_report;
    const TreeCopyOptions& m_options;
    bool m_tryNoAtime = true;
    dev_t m_dstRootDev = 0;
    ino_t m_dstRootIno = 0;
    std::vector<Frame> m_stack;
};

} // namespace

bool copyDirectoryTree(const std::filesystem::path& source, const std::filesystem::path& destination,
                       const std::atomic<bool>& stop, const FileCopiedCallback& onFileCopied,
                       TreeCopyReport* report, const TreeCopyOptions& options) {
    CopyWalk walk(stop, onFileCopied, report, options);
    return walk.run(source, destination);
}
