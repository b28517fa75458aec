#include "engine/TreeCopy.h"

#include "engine/AliasFile.h"
#include "engine/FileCopy.h"
#include "engine/FolderFd.h"
#include "engine/FolderStack.h"
#include "engine/SharedFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <map>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <syslog.h>
#include <unistd.h>

namespace {

constexpr mode_t kFolderBits = S_IRWXU | S_IRWXG | S_IRWXO;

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
};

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

constexpr char kReplacementMark[] = ".stashwell-";
constexpr std::size_t kReplacementMarkLength = sizeof kReplacementMark - 1;
constexpr std::size_t kReplacementRandomLength = 6;
constexpr char kReplacementAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
// The longest name a file system takes, and what of a replaced name fits in its temporary name.
constexpr std::size_t kNameMax = 255;
constexpr std::size_t kReplacedNameKept = kNameMax - 1 - kReplacementMarkLength - kReplacementRandomLength;

class CopyWalk {
public:
    CopyWalk(const std::atomic<bool>& stop, const FileCopiedCallback& onFileCopied, TreeCopyReport* report,
             const TreeCopyOptions& options)
        : m_stop(stop), m_onFileCopied(onFileCopied), m_report(report), m_options(options) {}

    bool run(const std::filesystem::path& source, const std::filesystem::path& destination) {
        Frame top;
        top.path = source.string();
        m_sourceRoot = top.path;
        m_destinationRoot = destination.string();
        top.dst = openRootDestination(destination, top.dstCreated);
        struct stat dstRoot;
        if (top.dst.valid() && ::fstat(top.dst.get(), &dstRoot) == 0) {
            m_dstRootDev = dstRoot.st_dev;
            m_dstRootIno = dstRoot.st_ino;
            top.dstDev = dstRoot.st_dev;
            top.replaceHere = replacesIn(dstRoot);
        }
        if (!top.dstCreated)
            listDestination(top);
        if (top.dst.valid())
            top.dstPlain = ::fgetxattr(top.dst.get(), "system.posix_acl_default", nullptr, 0) < 0 &&
                           (errno == ENODATA || errno == EOPNOTSUPP);
        m_context.learnCreationMask();
        top.ref = m_shared.openRoot(m_options.reference, top.dst, m_options.timeGranularity);
        top.src = FolderFd::openPath(source, m_tryNoAtime);
        if (!top.src.valid())
            recordUnreadFolder(top.path, errno);
        else {
            top.haveSrcStat = ::fstat(top.src.get(), &top.srcStat) == 0;
            if (!top.src.readEntries(top.entries, m_buffer))
                recordUnreadFolder(top.path, errno);
        }
        m_stack.push(std::move(top));
        while (!m_stack.empty()) {
            if (m_writeError != 0)
                return unwind();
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
            m_replacing = there;
            std::uint64_t size = 0;
            int error = 0;
            bool writing = false;
            const Result result = m_options.copyEntry ? copyThroughSeam(frame, name, size, error, writing)
                                                      : copyEntry(frame, name, type, size, error, writing);
            if (result == Result::Skipped)
                continue;
            if (result == Result::IsFolder) {
                enter(frame, name);
                continue;
            }
            std::filesystem::path sourcePath(joined(frame.path, name));
            if (error != 0 && writing && stopsTheCopy(error)) {
                recordWriteFailure(sourcePath.string(), error);
                return unwind();
            }
            if (error != 0) {
                recordFailure(sourcePath, error);
                m_attributesLostSeen = m_context.attributesLost(); // not copied says it all
            } else
                noteAttributes(sourcePath.string());
            if (m_stop.load())
                return unwind();
            if (m_onFileCopied)
                m_onFileCopied(sourcePath, size);
        }
        return true;
    }

private:
    // Ends the walk early: every folder on the stack is finished as it stands.
    bool unwind() {
        while (!m_stack.empty())
            leave();
        return false;
    }

    // The default path: the source is opened once, and that one descriptor answers its type, size,
    // times and alias signature and gives the data. Only links and special files are stat'ed.
    Result copyEntry(Frame& frame, const std::string& name, unsigned char type, std::uint64_t& size,
                     int& error, bool& writing) {
        const int srcFd = frame.src.get();
        struct stat st;
        if (type == DT_REG) {
            if (!m_replacing &&
                m_shared.linkFrom(frame.ref, srcFd, name, frame.dst.get(), name.c_str(), size))
                return Result::Attempted; // unchanged since the reference: its file, with a name here too
            const int in = openNoAtime(srcFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, m_tryNoAtime);
            if (in >= 0) {
                const Result result = copyOpenSource(frame, name, in, size, error, writing);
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
            error = frame.dst.valid() ? intoPlace(frame, name, writing,
                                                  [&](const char* dstName) {
                                                      return copyLinkAt(srcFd, name.c_str(), st,
                                                                        frame.dst.get(), dstName, &writing);
                                                  })
                                      : ENOENT;
            return error == EEXIST ? Result::Skipped : Result::Attempted;
        }
        if (!S_ISREG(st.st_mode)) {
            error = EOPNOTSUPP; // never opened: a fifo or a device could block or act on the open
            return Result::Attempted;
        }
        return copyEntry(frame, name, DT_REG, size, error, writing); // a file again since the listing
    }

    Result copyOpenSource(Frame& frame, const std::string& name, int in, std::uint64_t& size, int& error,
                          bool& writing) {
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
        if (!frame.dst.valid()) {
            error = ENOENT; // the destination folder could not be made
            return Result::Attempted;
        }
        const bool linked = st.st_nlink > 1;
        if (linked && linkToCopy(frame, name, st, error, writing))
            return error == EEXIST ? Result::Skipped : Result::Attempted;
        error = intoPlace(frame, name, writing, [&](const char* dstName) {
            return copyOpenFile(in, st, frame.dst.get(), dstName, frame.dstDev, frame.dstPlain, m_context,
                                &writing);
        });
        size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        struct stat made;
        if (linked && error == 0 && ::fstatat(frame.dst.get(), name.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0)
            m_copiesOfLinked.insert_or_assign(
                {st.st_dev, st.st_ino}, CopyOfLinked{relativePath(joined(frame.path, name)), made.st_ino});
        return error == EEXIST ? Result::Skipped : Result::Attempted; // it appeared meanwhile
    }

    // Another name of a file this walk copied already becomes a name of that copy. False when there
    // is no such copy, or it cannot be linked to (gone, too many links, a volume without hard links):
    // then the file is copied. error and writing as for a copy.
    bool linkToCopy(const Frame& frame, const std::string& name, const struct stat& st, int& error,
                    bool& writing) {
        const auto copy = m_copiesOfLinked.find({st.st_dev, st.st_ino});
        if (copy == m_copiesOfLinked.end())
            return false;
        // The copy is reached from the destination root without following a link on the way, and
        // must still be that copy, so that no file from elsewhere gets a name in the destination.
        struct open_how how {};
        how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        const int fd = static_cast<int>(
            ::syscall(SYS_openat2, m_stack.bottom().dst.get(), copy->second.path.c_str(), &how, sizeof how));
        if (fd < 0)
            return false;
        struct stat there;
        bool renameFailed = false;
        if (::fstat(fd, &there) == 0 && S_ISREG(there.st_mode) && there.st_ino == copy->second.inode) {
            // A name for what the descriptor holds, as an unprivileged process may give one.
            const std::string held = "/proc/self/fd/" + std::to_string(fd);
            error = intoPlace(frame, name, renameFailed, [&](const char* dstName) {
                return ::linkat(AT_FDCWD, held.c_str(), frame.dst.get(), dstName, AT_SYMLINK_FOLLOW) == 0
                           ? 0
                           : errno;
            });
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
    Result copyThroughSeam(Frame& frame, const std::string& name, std::uint64_t& size, int& error,
                           bool& writing) {
        struct stat st;
        const bool known = ::fstatat(frame.src.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (known && S_ISDIR(st.st_mode))
            return Result::IsFolder;
        if (known && isAliasFileAt(frame.src.get(), name.c_str(), st, m_tryNoAtime))
            return Result::Skipped;
        size = known && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
        error = intoPlace(frame, name, writing, [&](const char* dstName) {
            const int failed = m_options.copyEntry(frame.src.get(), name.c_str(), frame.dst.get(), dstName,
                                                   std::filesystem::path(joined(frame.path, name)));
            writing = failed == ENOSPC || failed == EDQUOT || failed == EROFS || failed == EFBIG;
            return failed;
        });
        return Result::Attempted;
    }

    // Writes the entry with write(dstName): under its own name, or, when it replaces what is there,
    // under a temporary name that is then renamed over it. Whatever fails, the temporary file goes.
    // A rename that fails counts as a failure writing the copy (writing set).
    template <class Write>
    int intoPlace(const Frame& frame, const std::string& name, bool& writing, Write&& write) {
        if (!m_replacing)
            return write(name.c_str());
        const int dirFd = frame.dst.get();
        for (int attempt = 0; attempt < 16; ++attempt) {
            const std::string temporary = replacementName(name);
            int error = write(temporary.c_str());
            if (error == EEXIST)
                continue; // taken by something else: another name
            if (error == 0 && ::renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) != 0) {
                error = errno;
                writing = true;
            }
            if (error != 0)
                ::unlinkat(dirFd, temporary.c_str(), 0);
            return error;
        }
        return EEXIST;
    }

    // ".NAME.stashwell-" and random letters: hidden, never a name a restore looks at, and made with
    // O_EXCL, so that it takes nobody's place.
    std::string replacementName(const std::string& name) {
        std::string temporary = ".";
        temporary.append(name, 0, std::min(name.size(), kReplacedNameKept));
        temporary += kReplacementMark;
        std::uniform_int_distribution<std::size_t> pick(0, sizeof kReplacementAlphabet - 2);
        for (std::size_t i = 0; i < kReplacementRandomLength; ++i)
            temporary += kReplacementAlphabet[pick(m_random)];
        return temporary;
    }

    bool replacesIn(const struct stat& folder) const {
        return m_options.replaceIn && m_options.replaceIn->count({folder.st_dev, folder.st_ino}) > 0;
    }

    // Whether the entry name, present at the destination, is one a restore replaces there: in a
    // folder it named, a visible file or link whose time is not its source's, which is no folder.
    // Only these folders pay for the two stats.
    bool replaces(const Frame& frame, const std::string& name) const {
        if (!frame.replaceHere || name[0] == '.')
            return false;
        struct stat there;
        struct stat source;
        return ::fstatat(frame.dst.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
               (S_ISREG(there.st_mode) || S_ISLNK(there.st_mode)) &&
               ::fstatat(frame.src.get(), name.c_str(), &source, AT_SYMLINK_NOFOLLOW) == 0 &&
               !S_ISDIR(source.st_mode) &&
               !sameTimeAt(there.st_mtim, source.st_mtim, m_options.timeGranularity);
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

    // One listing of a destination folder that was there before answers every presence question
    // about it; one that cannot be listed is asked entry by entry.
    void listDestination(Frame& frame) {
        if (frame.dst.valid())
            frame.dstListed = frame.dst.readSortedNames(frame.dstNames, m_buffer);
    }

    void recordFailure(const std::filesystem::path& sourcePath, int error) {
        if (m_report) {
            ++m_report->filesNotCopied;
            if (m_report->failedSources.size() < m_options.pathsKept)
                m_report->failedSources.push_back(sourcePath);
        }
        ::syslog(LOG_WARNING, "could not copy %s: %s", loggable(sourcePath.string()).c_str(),
                 error == EAGAIN            ? "it changed while it was copied"
                 : ::strerrordesc_np(error) ? ::strerrordesc_np(error)
                                            : "unknown error");
    }

    void recordWriteFailure(const std::string& path, int error) {
        m_writeError = error;
        if (m_report) {
            m_report->writeError = error;
            m_report->writeFailedAt = path;
        }
        ::syslog(LOG_ERR, "could not write the copy of %s, the copy stops: %s", loggable(path).c_str(),
                 ::strerrordesc_np(error) ? ::strerrordesc_np(error) : "unknown error");
    }

    // Counts the entry just copied among those whose attributes the destination did not take, when
    // it is one.
    void noteAttributes(const std::string& path) {
        if (m_context.attributesLost() == m_attributesLostSeen)
            return;
        m_attributesLostSeen = m_context.attributesLost();
        if (m_report) {
            ++m_report->attributesNotKept;
            if (m_report->attributesNotKeptAt.size() < m_options.pathsKept)
                m_report->attributesNotKeptAt.emplace_back(path);
        }
        ::syslog(LOG_WARNING,
                 "copied %s without some of its extended attributes or ACLs: the destination "
                 "does not hold them",
                 loggable(path).c_str());
    }

    void recordUnreadFolder(const std::string& path, int error) {
        if (m_report) {
            ++m_report->foldersNotRead;
            if (m_report->unreadFolders.size() < m_options.pathsKept)
                m_report->unreadFolders.emplace_back(path);
        }
        ::syslog(LOG_WARNING, "could not read the folder %s: %s", loggable(path).c_str(),
                 ::strerrordesc_np(error) ? ::strerrordesc_np(error) : "unknown error");
    }

    FolderFd openRootDestination(const std::filesystem::path& destination, bool& created) {
        struct stat st;
        if (::stat(destination.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::error_code error; // other failures show when the folder is opened below
            created = std::filesystem::create_directories(destination, error);
            if (error && stopsTheCopy(error.value()))
                recordWriteFailure(destination.string(), error.value());
        }
        return FolderFd::openPath(destination, m_tryNoAtime);
    }

    // D/N as a folder: the one there, never through a link (which stays as it is and is reported, as
    // is anything else that is not a folder), else a new one. Below a folder this walk made, nothing
    // can be there yet and the folder is made at once.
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
        child.dst = FolderFd::openAt(parentFd, name, false, m_tryNoAtime);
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
        else if ((errno == ELOOP || errno == ENOTDIR) && m_report)
            noteLeftInPlace(*m_report, destinationPath(child.path),
                            "it is not a folder, and the copy has a folder for its place");
        // Otherwise the folder there cannot be opened.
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

    // A new folder has its source's bits from the start, the owner's added where the source lacks
    // them (the walk must write into it) and taken away again when it is finished: a copy that
    // stops part-way, killed say, leaves folders as the source has them and not owner-only.
    bool makeDestination(const Frame& parent, const char* name, Frame& child) {
        const mode_t bits = (child.haveSrcStat ? child.srcStat.st_mode & kFolderBits : 0) | S_IRWXU;
        if (::mkdirat(parent.dst.get(), name, bits) != 0) {
            const int error = errno;
            if (stopsTheCopy(error))
                recordWriteFailure(child.path, error);
            errno = error; // the caller looks at it
            return false;
        }
        child.dstCreated = true;
        child.dstPlain = parent.dstPlain; // a default ACL would have come from the parent
        child.dstDev = parent.dstDev;
        child.dst = FolderFd::openAt(parent.dst.get(), name, false, m_tryNoAtime);
        if (child.dst.valid() && !(child.dstPlain && m_context.creationKeeps(bits)))
            ::fchmod(child.dst.get(), bits);
        return true;
    }

    // Enters the sub-folder name of parent; false when it is no longer a folder (the caller then
    // copies it as the file or link it has become).
    bool enter(Frame& parent, const std::string& name) {
        Frame child;
        child.path = joined(parent.path, name);
        child.src = FolderFd::openAt(parent.src.get(), name.c_str(), false, m_tryNoAtime);
        if (!child.src.valid()) {
            const int error = errno;
            if (error == ENOTDIR || error == ELOOP)
                return false;
            recordUnreadFolder(child.path, error);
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
            finish(child, false);
            return true;
        }
        child.haveSrcStat = ::fstat(child.src.get(), &child.srcStat) == 0;
        // A destination inside the source is not copied into itself.
        if (child.haveSrcStat && child.srcStat.st_dev == m_dstRootDev && child.srcStat.st_ino == m_dstRootIno)
            return true;
        openDestination(parent, name.c_str(), child);
        child.ref = m_shared.openFolder(parent.ref, name);
        if (!child.src.readEntries(child.entries, m_buffer))
            recordUnreadFolder(child.path, errno); // what was listed is still copied
        m_stack.push(std::move(child));
        return true;
    }

    // A folder the walk made gets the source folder's time once its contents are done, and its own
    // bits where they lack the owner's (the root's too, which was made with the default bits), and
    // then its attributes and ACLs: a default ACL set sooner would reach the files copied into it.
    void finish(const Frame& done, bool root) {
        if (done.dstCreated && done.dst.valid() && done.haveSrcStat) {
            const mode_t bits = done.srcStat.st_mode & kFolderBits;
            if (root || (bits & S_IRWXU) != S_IRWXU)
                ::fchmod(done.dst.get(), bits);
            bool lost = false;
            if (done.src.valid() && !done.src.parked())
                copyAttributes(done.src.get(), done.dst.get(), bits, true, lost);
            if (lost) {
                m_context.attributesNotTaken();
                noteAttributes(done.path);
            }
            const struct timespec times[2] = {done.srcStat.st_atim, done.srcStat.st_mtim};
            ::futimens(done.dst.get(), times);
        }
    }

    // Finishes the folder on top of the stack and reopens its parent where it was parked.
    // A parent whose source moved away meanwhile is left closed, and so is left next.
    void leave() {
        const bool root = m_stack.size() == 1;
        Frame done;
        m_stack.pop(done);
        // Finished once its parent is open again: the bits it may take from its owner include the
        // search bit that reopening the parent through its ".." needs.
        finish(done, root);
    }

    const std::atomic<bool>& m_stop;
    const FileCopiedCallback& m_onFileCopied;
    TreeCopyReport* const m_report;
    const TreeCopyOptions& m_options;
    bool m_tryNoAtime = true;
    bool m_replacing = false; // the entry being copied replaces what is at the destination
    std::minstd_rand m_random{std::random_device{}()};
    std::string m_sourceRoot;
    std::string m_destinationRoot;
    int m_writeError = 0; // set by the first failure that stops the copy
    dev_t m_dstRootDev = 0;
    ino_t m_dstRootIno = 0;
    CopyContext m_context;
    std::int64_t m_attributesLostSeen = 0;
    // Where the first name of each file with more than one name went (relative to the destination
    // root, and the copy's inode), by the source's device and inode; it holds only such files.
    struct CopyOfLinked {
        std::string path;
        ino_t inode = 0;
    };
    std::map<std::pair<dev_t, ino_t>, CopyOfLinked> m_copiesOfLinked;
    std::vector<char> m_buffer;
    SharedFiles m_shared;
    FolderStack<Frame, &Frame::src, &Frame::dst, &Frame::ref> m_stack;
};

} // namespace

void noteLeftInPlace(TreeCopyReport& report, const std::filesystem::path& path, const char* why) {
    ++report.itemsLeftInPlace;
    if (report.leftInPlace.size() < kReportedPathsKept)
        report.leftInPlace.push_back(path);
    ::syslog(LOG_WARNING, "left %s as it is: %s", loggable(path.string()).c_str(), why);
}

void addLeftInPlace(TreeCopyReport& into, const TreeCopyReport& from) {
    into.itemsLeftInPlace += from.itemsLeftInPlace;
    for (const std::filesystem::path& path : from.leftInPlace)
        if (into.leftInPlace.size() < kReportedPathsKept)
            into.leftInPlace.push_back(path);
}

bool isReplacementName(const std::string& name) {
    const std::size_t tail = kReplacementMarkLength + kReplacementRandomLength;
    if (name.size() < 1 + tail || name[0] != '.' ||
        name.compare(name.size() - tail, kReplacementMarkLength, kReplacementMark) != 0)
        return false;
    return name.find_first_not_of(kReplacementAlphabet, name.size() - kReplacementRandomLength) ==
           std::string::npos;
}

std::int64_t timeGranularityOf(const std::filesystem::path& folder) {
    // An odd second and every nanosecond: what the volume keeps of it tells its step, as the kernel
    // cuts a time down to the volume's step.
    constexpr std::int64_t kSecond = 1000000000;
    constexpr struct timespec kProbe = {1000000001, kSecond - 1};
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    struct stat before;
    if (fd < 0 && ::stat(folder.c_str(), &before) == 0) {
        // A volume without unnamed files: a hidden name of the form a restore's first pass clears,
        // and the folder's times put back after it.
        std::minstd_rand random{std::random_device{}()};
        std::uniform_int_distribution<std::size_t> pick(0, sizeof kReplacementAlphabet - 2);
        for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
            std::string name = ".time-probe";
            name += kReplacementMark;
            for (std::size_t i = 0; i < kReplacementRandomLength; ++i)
                name += kReplacementAlphabet[pick(random)];
            const std::filesystem::path path = folder / name;
            fd =
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
            if (fd >= 0) {
                ::unlink(path.c_str());
                const struct timespec times[2] = {before.st_atim, before.st_mtim};
                ::utimensat(AT_FDCWD, folder.c_str(), times, 0);
            } else if (errno != EEXIST)
                break;
        }
    }
    if (fd < 0)
        return 1;
    const struct timespec times[2] = {{0, UTIME_OMIT}, kProbe};
    struct stat st;
    std::int64_t step = 1;
    if (::futimens(fd, times) == 0 && ::fstat(fd, &st) == 0) {
        const std::int64_t kept = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kSecond + st.st_mtim.tv_nsec;
        const std::int64_t lost = kProbe.tv_sec * kSecond + kProbe.tv_nsec - kept;
        if (lost >= 0 && lost < 2 * kSecond)
            step = lost + 1;
    }
    ::close(fd);
    return step;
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

bool copyDirectoryTree(const std::filesystem::path& source, const std::filesystem::path& destination,
                       const std::atomic<bool>& stop, const FileCopiedCallback& onFileCopied,
                       TreeCopyReport* report, const TreeCopyOptions& options) {
    CopyWalk walk(stop, onFileCopied, report, options);
    return walk.run(source, destination);
}
