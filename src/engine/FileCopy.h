#pragma once
// The copy of one entry of a tree: a regular file or a symbolic link, never anything else. The
// destination is always created anew and never overwritten. A file copy keeps the permission bits,
// the access and modification times to the nanosecond, its holes, the extended attributes of the
// user namespace and its access ACL (see copyAttributes); the times are set after the last write,
// so a copy that stops part-way never carries the source's date, and a copy that fails removes what
// it had written, so that nothing at the destination claims to be complete when it is not. A link
// is copied as a link, with its own times. Fifos, sockets and devices are not copied.
//
// A file is copied as the size it had when it was opened: bytes appended while it is copied are
// left for the next copy (the copy is the file as it was, with that moment's date), and a file that
// shrank is copied as it is then, or not at all when it changed more than that.

#include <cstdint>
#include <filesystem>
#include <sys/stat.h>
#include <sys/types.h>
#include <system_error>

namespace stashwell {

// Copies srcName inside the open folder srcDirFd to dstName inside dstDirFd (either folder may be
// AT_FDCWD, a name may then be a path). Returns 0, or the errno value of the step that failed
// (EEXIST when something is already at the destination, EOPNOTSUPP for a special file, EISDIR for
// a folder, EAGAIN for a file that changed while it was copied).
int copyEntryAt(int srcDirFd, const char* srcName, int dstDirFd, const char* dstName);

std::error_code copyEntry(const std::filesystem::path& source, const std::filesystem::path& destination);

// What one walk learns once and uses for every file it copies: whether the volumes take a
// shared-extent clone and the in-kernel copy between them, so that an operation a volume refused is
// not asked again for every file.
class CopyContext {
public:
    // Reads the process's file-creation mask, so that files can be given their permission bits as
    // they are created whenever the mask keeps them; without it every copy gets an fchmod.
    void learnCreationMask();
    bool creationKeeps(mode_t bits) const { return m_maskKnown && (bits & m_mask) == 0; }

    bool cloneMayWork(dev_t src, dev_t dst) const { return !m_noClone.is(src, dst); }
    void cloneRefused(dev_t src, dev_t dst) { m_noClone.set(src, dst); }
    bool kernelCopyMayWork(dev_t src, dev_t dst) const { return !m_noKernelCopy.is(src, dst); }
    void kernelCopyRefused(dev_t src, dev_t dst) { m_noKernelCopy.set(src, dst); }

    // How many copies the destination did not give all their extended attributes or their ACL.
    std::int64_t attributesLost() const { return m_attributesLost; }
    void attributesNotTaken() { ++m_attributesLost; }

private:
    struct VolumePair {
        bool known = false;
        dev_t src = 0;
        dev_t dst = 0;
        bool is(dev_t s, dev_t d) const { return known && src == s && dst == d; }
        void set(dev_t s, dev_t d) {
            known = true;
            src = s;
            dst = d;
        }
    };
    VolumePair m_noClone;
    VolumePair m_noKernelCopy;
    bool m_maskKnown = false;
    mode_t m_mask = 0;
    std::int64_t m_attributesLost = 0;
};

// Whether a copy takes the extended attribute name along: those of the user namespace and the
// access ACL, and for a folder its default ACL.
bool copiedAttribute(const char* name, bool folder);

// Copies the extended attributes of the user namespace and the access ACL of in to out, and for a
// folder its default ACL too: one flistxattr when it has none. lost tells that out did not take
// them all (a volume without them); where that was the access ACL, out's group bits (bits are the
// mode it has) become what the ACL's group entry grants, as the mode alone carries the ACL's mask
// there. Returns 0, or the errno value of that change of mode.
int copyAttributes(int in, int out, mode_t bits, bool folder, bool& lost);

// For walks that hold the source file open already: in is open for reading at offset 0 and st is
// its fstat. Creates dstName in dstDirFd (on the volume dstDev) and copies into it. plainFolder
// says that dstDirFd gives a new file the bits asked for less the creation mask (it has no default
// ACL), so that bits the mask keeps need no fchmod. When the file turned out shorter than st says,
// st is refreshed to what was copied. Returns 0 or an errno value as copyEntryAt does. writing, when
// given, tells whether a failure was on the copy's side (making it, writing its data, bits or times,
// closing it) rather than reading the source: only the copy's side says the destination volume is
// full or failing.
int copyOpenFile(int in, struct stat& st, int dstDirFd, const char* dstName, dev_t dstDev, bool plainFolder,
                 CopyContext& context, bool* writing = nullptr);

// The link srcName of srcDirFd, whose lstat is st, as a new link dstName in dstDirFd; writing as for
// copyOpenFile.
int copyLinkAt(int srcDirFd, const char* srcName, const struct stat& st, int dstDirFd, const char* dstName,
               bool* writing = nullptr);

} // namespace stashwell
