#include "engine/ProbeRing.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace stashwell {

namespace {

// Four entries per file: open, read, the read's time limit and close.
constexpr unsigned kEntries = 4 * ProbeRing::kSlots;

// What each completion answers, kept in its user data beside the slot.
enum Step : unsigned { Open = 0, Read = 1, ReadLimit = 2, Close = 3, Steps = 4 };

// The ring waits for a read the way a blocking read waits, whatever O_NONBLOCK says: a fifo that took
// a file's place and whose writer stays silent would hold the batch for good. A read still waiting
// after this long is canceled; the caller probes that file itself. A file's first bytes come far
// sooner, from the cache or from a disk.
constexpr long long kReadLimitNs = 500'000'000;

int setUpRing(io_uring_params& params, unsigned flags) {
    std::memset(&params, 0, sizeof params);
    params.flags = flags;
    return static_cast<int>(::syscall(__NR_io_uring_setup, kEntries, &params));
}

unsigned loadAcquire(unsigned* where) {
    return std::atomic_ref<unsigned>(*where).load(std::memory_order_acquire);
}

void storeRelease(unsigned* where, unsigned value) {
    std::atomic_ref<unsigned>(*where).store(value, std::memory_order_release);
}

template <class T> T* at(void* base, unsigned offset) {
    return reinterpret_cast<T*>(static_cast<char*>(base) + offset);
}

} // namespace

ProbeRing::~ProbeRing() {
    tearDown();
}

bool ProbeRing::ready() {
    if (!m_triedSetUp) {
        m_triedSetUp = true;
        if (!setUp())
            tearDown();
    }
    return m_fd >= 0;
}

bool ProbeRing::setUp() {
    io_uring_params params;
    // Completions are gathered only when this thread waits for them, and no other thread submits.
    m_fd =
        setUpRing(params, IORING_SETUP_SUBMIT_ALL | IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN);
    if (m_fd < 0 && errno == EINVAL)
        m_fd = setUpRing(params, IORING_SETUP_SUBMIT_ALL);
    if (m_fd < 0)
        return false;
    // The chain needs the file a linked open installs to be looked up when the read runs.
    if (!(params.features & IORING_FEAT_LINKED_FILE) || !(params.features & IORING_FEAT_NODROP))
        return false;
    m_sqEntries = params.sq_entries;
    m_sqRingSize = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    m_cqRingSize = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    const bool single = params.features & IORING_FEAT_SINGLE_MMAP;
    if (single)
        m_sqRingSize = m_cqRingSize = std::max(m_sqRingSize, m_cqRingSize);
    void* sq = ::mmap(nullptr, m_sqRingSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, m_fd,
                      IORING_OFF_SQ_RING);
    if (sq == MAP_FAILED)
        return false;
    m_sqRing = sq;
    if (single) {
        m_cqRing = sq;
    } else {
        void* cq = ::mmap(nullptr, m_cqRingSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, m_fd,
                          IORING_OFF_CQ_RING);
        if (cq == MAP_FAILED)
            return false;
        m_cqRing = cq;
    }
    m_sqesSize = params.sq_entries * sizeof(io_uring_sqe);
    void* sqes =
        ::mmap(nullptr, m_sqesSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, m_fd, IORING_OFF_SQES);
    if (sqes == MAP_FAILED)
        return false;
    m_sqes = sqes;
    m_sqHead = at<unsigned>(m_sqRing, params.sq_off.head);
    m_sqTail = at<unsigned>(m_sqRing, params.sq_off.tail);
    m_sqMask = at<unsigned>(m_sqRing, params.sq_off.ring_mask);
    m_sqArray = at<unsigned>(m_sqRing, params.sq_off.array);
    m_cqHead = at<unsigned>(m_cqRing, params.cq_off.head);
    m_cqTail = at<unsigned>(m_cqRing, params.cq_off.tail);
    m_cqMask = at<unsigned>(m_cqRing, params.cq_off.ring_mask);
    m_cqes = at<io_uring_cqe>(m_cqRing, params.cq_off.cqes);
    // The ring's own table of descriptors, empty: each open installs its file in its slot's place.
    int empty[kSlots];
    std::fill(std::begin(empty), std::end(empty), -1);
    if (::syscall(__NR_io_uring_register, m_fd, IORING_REGISTER_FILES, empty, kSlots) != 0)
        return false;
    m_buffers.resize(kSlots * m_probeSize);
    m_readLimit.tv_sec = kReadLimitNs / 1'000'000'000;
    m_readLimit.tv_nsec = kReadLimitNs % 1'000'000'000;
    return true;
}

void ProbeRing::tearDown() {
    if (m_sqes)
        ::munmap(m_sqes, m_sqesSize);
    if (m_cqRing && m_cqRing != m_sqRing)
        ::munmap(m_cqRing, m_cqRingSize);
    if (m_sqRing)
        ::munmap(m_sqRing, m_sqRingSize);
    m_sqes = m_sqRing = m_cqRing = nullptr;
    if (m_fd >= 0)
        ::close(m_fd); // also ends whatever the ring still held open
    m_fd = -1;
}

void ProbeRing::queue(int dirFd, const char* name, int openFlags) {
    const unsigned slot = m_queued++;
    m_names[slot] = name;
    m_openResults[slot] = -ECANCELED;
    m_readResults[slot] = -ECANCELED;
    const auto next = [this](unsigned step, unsigned slotOf) {
        const unsigned tail = *m_sqTail + m_unsubmitted++;
        const unsigned index = tail & *m_sqMask;
        m_sqArray[index] = index;
        io_uring_sqe* sqe = static_cast<io_uring_sqe*>(m_sqes) + index;
        std::memset(sqe, 0, sizeof *sqe);
        sqe->user_data = slotOf * Steps + step;
        return sqe;
    };
    io_uring_sqe* open = next(Open, slot);
    open->opcode = IORING_OP_OPENAT;
    open->flags = IOSQE_IO_LINK; // a failed open cancels the read and the close
    open->fd = dirFd;
    open->addr = reinterpret_cast<std::uintptr_t>(m_names[slot].c_str());
    open->open_flags = static_cast<unsigned>(openFlags);
    open->file_index = slot + 1;
    io_uring_sqe* read = next(Read, slot);
    read->opcode = IORING_OP_READ;
    read->flags = IOSQE_FIXED_FILE | IOSQE_IO_HARDLINK; // the close runs whatever the read gave
    read->fd = static_cast<int>(slot);
    read->addr = reinterpret_cast<std::uintptr_t>(m_buffers.data() + slot * m_probeSize);
    read->len = static_cast<unsigned>(m_probeSize);
    read->off = 0;
    io_uring_sqe* limit = next(ReadLimit, slot);
    limit->opcode = IORING_OP_LINK_TIMEOUT; // times the read before it, and only that
    limit->flags = IOSQE_IO_HARDLINK;
    limit->addr = reinterpret_cast<std::uintptr_t>(&m_readLimit);
    limit->len = 1;
    io_uring_sqe* close = next(Close, slot);
    close->opcode = IORING_OP_CLOSE;
    close->file_index = slot + 1;
}

bool ProbeRing::readUnfinished(unsigned slot) const {
    const ssize_t read = m_readResults[slot];
    return m_openResults[slot] == 0 && (read == -ECANCELED || read == -EINTR || read == -EAGAIN);
}

bool ProbeRing::reap(unsigned& pending) {
    unsigned head = *m_cqHead;
    const unsigned tail = loadAcquire(m_cqTail);
    for (; head != tail; ++head) {
        const io_uring_cqe& cqe = static_cast<const io_uring_cqe*>(m_cqes)[head & *m_cqMask];
        const unsigned slot = static_cast<unsigned>(cqe.user_data / Steps);
        const unsigned step = static_cast<unsigned>(cqe.user_data % Steps);
        if (slot >= m_queued)
            return false;
        if (step == Open)
            m_openResults[slot] = cqe.res < 0 ? cqe.res : 0;
        else if (step == Read)
            m_readResults[slot] = cqe.res;
        if (pending > 0)
            --pending;
    }
    storeRelease(m_cqHead, head);
    return true;
}

bool ProbeRing::run() {
    if (m_queued == 0)
        return true;
    unsigned toSubmit = m_unsubmitted;
    unsigned pending = m_unsubmitted;
    storeRelease(m_sqTail, *m_sqTail + m_unsubmitted);
    m_unsubmitted = 0;
    while (pending > 0) {
        const long n =
            ::syscall(__NR_io_uring_enter, m_fd, toSubmit, pending, IORING_ENTER_GETEVENTS, nullptr, 0);
        if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EBUSY) {
            tearDown();
            return false;
        }
        if (n > 0)
            toSubmit -= std::min<unsigned>(toSubmit, static_cast<unsigned>(n));
        if (!reap(pending)) {
            tearDown();
            return false;
        }
    }
    return true;
}

} // namespace stashwell
