#include "engine/SharedWalk.h"

#include <sched.h>

namespace stashwell {

namespace {

constexpr unsigned kMostWalkers = 8;

} // namespace

unsigned defaultWalkers() {
    // The processors this process may run on, not those the machine has: pinned to two, more
    // threads would only take turns.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    unsigned usable = 0;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        usable = static_cast<unsigned>(CPU_COUNT(&allowed));
    if (usable == 0)
        usable = std::thread::hardware_concurrency();
    return std::clamp(usable, 1u, kMostWalkers);
}

} // namespace stashwell
