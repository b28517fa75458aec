#pragma once
// What the two operations share with the window that shows them: whether each is asked for or under
// way, the stop requests, and the counters of what there is to copy and what has been copied. One
// object, owned by the window (or by whoever runs the operations without it) and outliving them; the
// operations' worker threads write the counters and read the stop requests, nothing else.

#include "common/StageHold.h"
#include "engine/RemoveTree.h"
#include "operations/OperationKind.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

namespace stashwell {

// How far a copy is: the files and bytes copied of those there are to copy.
struct OperationProgress {
    std::int32_t filesDone = 0;
    std::int32_t filesTotal = 0;
    std::uint64_t bytesDone = 0;
    std::uint64_t bytesTotal = 0;
};

struct OperationState {
    // On from the first call of an operation's request (it may wait for applications to quit) to
    // its end; the menus are enabled by them.
    std::atomic<bool> backingUp{false};
    std::atomic<bool> beingRestored{false};
    // The stages' stop request, and the copy's own, which the cancel button's state mirrors.
    std::atomic<bool> canceled{false};
    std::atomic<bool> copyStopRequested{false};
    // The application quits: removals of backup folders stop where they are, what is left keeping
    // its staging name for the next start to remove.
    std::atomic<bool> quitting{false};
    std::atomic<std::uint64_t> totalSizeOfItemsToCopy{0};
    std::atomic<std::uint64_t> bytesToAllocate{0}; // what the copy takes of its volume, by its blocks
    std::atomic<std::int32_t> totalCountOfItemsToCopy{0};
    std::atomic<std::uint64_t> currentSizeOfCopiedItems{0};
    std::atomic<std::int32_t> currentCountOfCopiedItems{0};
    // True while an operation has passed its checks and its stages run (main thread only).
    bool running = false;

    std::atomic<bool>& flag(OperationKind kind) {
        return kind == OperationKind::Backup ? backingUp : beingRestored;
    }

    OperationProgress progress() const {
        return {currentCountOfCopiedItems, totalCountOfItemsToCopy, currentSizeOfCopiedItems,
                totalSizeOfItemsToCopy};
    }

    void resetCounters() {
        totalSizeOfItemsToCopy = 0;
        bytesToAllocate = 0;
        totalCountOfItemsToCopy = 0;
        currentSizeOfCopiedItems = 0;
        currentCountOfCopiedItems = 0;
    }

    // An early check failed. A request that came back from the quit-apps window still carries the
    // flag its first call set; with no operation under way it is cleared, or the menus would stay
    // disabled.
    void abandonRequest(OperationKind kind) {
        if (!running)
            flag(kind) = false;
    }
};

// The removals' goOn (engine/RemoveTree.h): they stop once the application quits, and pass the
// moment "remove" of a test's hold each time they ask. quitting must outlive the removal.
inline RemovalGoOn removalGoOn(const std::atomic<bool>& quitting, StageHold hold) {
    return [&quitting, hold = std::move(hold)] {
        if (hold)
            hold("remove", quitting);
        return !quitting;
    };
}

} // namespace stashwell
