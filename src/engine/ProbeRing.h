#pragma once
// Reads the first bytes of the files of one folder in a few system calls. Each file is opened, read
// and closed by the kernel from one submission ring (io_uring), the three steps chained so that a
// file that cannot be opened is neither read nor closed; a whole folder's files go in with one call.
// Where system calls are dear (every one pays for the processor's side-channel protections) this
// costs a fraction of three calls per file. A kernel without the ring, or a sandbox whose filter
// forbids it, makes ready() answer false and the caller probes file by file. On some file systems
// (tmpfs) a read that comes back short is finished by one of the kernel's worker threads, at the
// price of a thread switch, so a caller asks for no more bytes than the file holds. A read that
// waits (a fifo that took a file's place, say) is canceled after a while and answers -ECANCELED.
//
// A ring belongs to the thread that first uses it: that thread's first ready() sets it up, and it
// is never shared.

#include <cstddef>
#include <linux/time_types.h>
#include <string>
#include <sys/types.h>
#include <vector>

namespace stashwell {

class ProbeRing {
public:
    // How many files go in one submission; each holds a buffer of probeSize bytes.
    static constexpr unsigned kSlots = 32;

    explicit ProbeRing(std::size_t probeSize) : m_probeSize(probeSize) {}
    ~ProbeRing();
    ProbeRing(const ProbeRing&) = delete;
    ProbeRing& operator=(const ProbeRing&) = delete;

    // Sets the ring up on first use; false when the kernel refuses it (then it is never asked again).
    bool ready();
    bool full() const { return m_queued == kSlots; }
    unsigned queued() const { return m_queued; }

    // Queues the open (openat flags; no O_CLOEXEC, as the file goes into the ring's own table and
    // never into the process's), a read of up to probeSize bytes from offset 0 and the close of name
    // in dirFd. dirFd and the folder must stay open until run() returns.
    void queue(int dirFd, const char* name, int openFlags);

    // Submits what is queued and waits for all of it. false: the ring failed and nothing of this
    // batch is known (the caller probes those files itself; the ring is not used again).
    bool run();

    // After run(), for slot 0 .. queued()-1 in queue order; clear() empties the batch.
    const std::string& name(unsigned slot) const { return m_names[slot]; }
    int openResult(unsigned slot) const { return m_openResults[slot]; }     // 0 or -errno
    ssize_t readResult(unsigned slot) const { return m_readResults[slot]; } // bytes, or -errno
    // Whether the file was opened but its read did not finish (it waited too long, or was
    // interrupted): nothing is known of its contents.
    bool readUnfinished(unsigned slot) const;
    const char* data(unsigned slot) const { return m_buffers.data() + slot * m_probeSize; }
    void clear() { m_queued = 0; }

private:
    bool setUp();
    void tearDown();
    bool reap(unsigned& pending);

    const std::size_t m_probeSize;
    bool m_triedSetUp = false;
    int m_fd = -1;
    void* m_sqRing = nullptr;
    std::size_t m_sqRingSize = 0;
    void* m_cqRing = nullptr; // the same mapping as m_sqRing when the kernel maps both at once
    std::size_t m_cqRingSize = 0;
    void* m_sqes = nullptr;
    std::size_t m_sqesSize = 0;
    unsigned m_sqEntries = 0;
    unsigned* m_sqHead = nullptr;
    unsigned* m_sqTail = nullptr;
    unsigned* m_sqMask = nullptr;
    unsigned* m_sqArray = nullptr;
    unsigned* m_cqHead = nullptr;
    unsigned* m_cqTail = nullptr;
    unsigned* m_cqMask = nullptr;
    void* m_cqes = nullptr;

    unsigned m_queued = 0;
    unsigned m_unsubmitted = 0;
    std::string m_names[kSlots];
    int m_openResults[kSlots] = {};
    ssize_t m_readResults[kSlots] = {};
    std::vector<char> m_buffers;
    __kernel_timespec m_readLimit{};
};

} // namespace stashwell
