#pragma once
// One walk of a tree shared among threads, as the counting walk and the restore's pruning walk do
// it: the calling thread first lists the tree breadth-first into sub-trees (up to
// kSubtreesPerWalker for each thread, or kMostFrontListings folders), then it and helper walks,
// each on a thread of its own, take the sub-trees by index until none is left. A walk type offers
// walkItems(items, next).

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

constexpr std::size_t kSubtreesPerWalker = 32;
constexpr std::size_t kMostFrontListings = 256;

// How many threads a shared walk uses unless told: the processors this process may run on, at
// most 8.
unsigned defaultWalkers();

// Walks items with front on the calling thread and with helper walks made from args, one thread
// each, as many as workers and the items call for; returns the helpers, done, for their results. A
// thread that cannot be started leaves its share to the others.
template <class Walk, class Item, class... Args>
std::deque<Walk> walkShared(Walk& front, std::vector<Item>& items, unsigned workers, const Args&... args) {
    std::deque<Walk> helpers; // a deque: walks need not be movable
    for (std::size_t i = 1; i < std::min<std::size_t>(workers, items.size()); ++i)
        helpers.emplace_back(args...);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (Walk& walk : helpers) {
        try {
            threads.emplace_back([&walk, &items, &next] { walk.walkItems(items, next); });
        } catch (const std::system_error&) {
            break;
        }
    }
    front.walkItems(items, next);
    for (std::thread& thread : threads)
        thread.join();
    return helpers;
}
