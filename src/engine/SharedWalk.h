#pragma once
// One walk of a tree shared among threads, as the counting walk and the restore's pruning walk do
// it. Every thread walks what it takes depth first; a thread that goes into a folder while another
// waits for work hands it one of the sub-folders it has still to walk, the one nearest the root
// (the most work), and goes on with the rest. So the threads stay busy whatever order a volume
// lists names in: a container that holds most of the tree is shared as soon as it is met, wherever
// it comes in its folder's listing. A thread asks for work only once it has nothing left, and the
// walk ends when every thread asks and nothing is left to give.
//
// A walk type offers walkItem(Item&&, WorkShare<Item>&), which walks one item and its sub-folders,
// handing some to the share while share.wanted().

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace stashwell {

// How many threads a shared walk uses unless told: the processors this process may run on, at
// most 8.
unsigned defaultWalkers();

template <class Item> class WorkShare {
public:
    // Whether a thread waits for work that nobody has given it yet.
    bool wanted() const { return m_wanted.load(std::memory_order_relaxed); }

    void give(Item item) {
        std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(item));
        update();
        m_ready.notify_one();
    }

    // Waits for an item; false once every thread waits and nothing is left.
    bool take(Item& item) {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        update();
        for (;;) {
            if (!m_items.empty()) {
                item = std::move(m_items.front());
                m_items.pop_front();
                --m_waiting;
                update();
                return true;
            }
            if (m_waiting >= m_walkers) {
                m_ready.notify_all();
                return false;
            }
            m_ready.wait(lock);
        }
    }

    // A thread more, before it starts; and one that could not be started after all.
    void addWalker() {
        std::lock_guard lock(m_mutex);
        ++m_walkers;
    }
    void removeWalker() {
        std::lock_guard lock(m_mutex);
        --m_walkers;
        m_ready.notify_all();
    }

private:
    void update() { m_wanted.store(m_waiting > m_items.size(), std::memory_order_relaxed); }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Item> m_items;
    std::size_t m_walkers = 1; // the calling thread
    std::size_t m_waiting = 0;
    std::atomic<bool> m_wanted{false};
};

// Walks the items given and everything below them with front on the calling thread and with helper
// walks made from args, one thread each, as many as workers; returns the helpers, done, for their
// results. A thread that cannot be started leaves its share to the others.
template <class Walk, class Item, class... Args>
std::deque<Walk> walkShared(Walk& front, std::vector<Item> firsts, unsigned workers, const Args&... args) {
    std::deque<Walk> helpers; // a deque: walks need not be movable
    WorkShare<Item> share;
    for (Item& first : firsts)
        share.give(std::move(first));
    const auto walk = [&share](Walk& walker) {
        Item item;
        while (share.take(item))
            walker.walkItem(std::move(item), share);
    };
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < workers; ++i) {
        Walk& helper = helpers.emplace_back(args...);
        share.addWalker();
        try {
            threads.emplace_back([&walk, &helper] { walk(helper); });
        } catch (const std::system_error&) {
            share.removeWalker();
            helpers.pop_back();
            break;
        }
    }
    walk(front);
    for (std::thread& thread : threads)
        thread.join();
    return helpers;
}

template <class Walk, class Item, class... Args>
std::deque<Walk> walkShared(Walk& front, Item first, unsigned workers, const Args&... args) {
    std::vector<Item> firsts;
    firsts.push_back(std::move(first));
    return walkShared(front, std::move(firsts), workers, args...);
}

} // namespace stashwell
