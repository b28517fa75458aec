#pragma once
// What the tree copy shares out among its workers: how many there are, and the bounded queue of
// entries the listing thread hands them.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <sys/types.h>

namespace stashwell {

// How many threads copy files when not told: one per processor this process may run on, at most
// 8, and one when the source or the destination volume lies on a rotating disk, where more than
// one would only make its head jump between files.
unsigned automaticCopyWorkers(dev_t sourceDevice, dev_t destinationDevice);

// A first-in first-out queue of at most capacity items between one producer and several consumers.
// push waits while it is full; pop waits while it is empty and not closed. A producer woken only
// once the queue is half empty again makes one wake-up per half a queue rather than one per item.
template <class Item> class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : m_capacity(capacity) {}

    void push(Item item) {
        std::unique_lock lock(m_mutex);
        if (m_items.size() >= m_capacity) {
            m_producerWaiting = true;
            m_notFull.wait(lock, [this] { return m_items.size() <= m_capacity / 2; });
            m_producerWaiting = false;
        }
        m_items.push_back(std::move(item));
        const bool wake = m_consumersWaiting > 0;
        lock.unlock();
        if (wake)
            m_notEmpty.notify_one();
    }

    // False once the queue is closed and empty.
    bool pop(Item& item) {
        std::unique_lock lock(m_mutex);
        if (m_items.empty() && !m_closed) {
            ++m_consumersWaiting;
            m_notEmpty.wait(lock, [this] { return !m_items.empty() || m_closed; });
            --m_consumersWaiting;
        }
        if (m_items.empty())
            return false;
        item = std::move(m_items.front());
        m_items.pop_front();
        const bool wake = m_producerWaiting && m_items.size() <= m_capacity / 2;
        lock.unlock();
        if (wake)
            m_notFull.notify_one();
        return true;
    }

    // No more items come: the consumers take what is left and then their pop fails.
    void close() {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_notEmpty.notify_all();
    }

private:
    const std::size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_notEmpty;
    std::condition_variable m_notFull;
    std::deque<Item> m_items;
    bool m_closed = false;
    bool m_producerWaiting = false;
    int m_consumersWaiting = 0;
};

} // namespace stashwell
