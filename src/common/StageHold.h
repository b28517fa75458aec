#pragma once
// A test's hold on an operation at a named moment, so that a test acts while the operation is
// there for certain instead of hoping that it still is. It is called on the thread that reaches
// the moment, which waits in it; it must return once stop is set (a cancel or a quit), or when the
// test lets it go. Empty in the program: nothing is ever held.
//
// The moments: "scan" (before a backup's scan or a restore's preview), "prune" (a restore's pruning
// has opened the iCloud folder and the backup, and judged nothing yet; or a restore that takes its
// preview's decisions has removed nothing yet), "copy" (the copy's first file is counted; its thread
// waits, and the copy's other threads wait at their next file), "flush" (a backup's copy is complete
// and not yet flushed, named or recorded), "remove" (a backup folder is being removed, off the main
// thread: asked again at each folder and every few hundred files; stop is then the quit's request to
// leave the rest).

#include <atomic>
#include <functional>
#include <string>

namespace stashwell {

using StageHold = std::function<void(const std::string& stage, const std::atomic<bool>& stop)>;

} // namespace stashwell
