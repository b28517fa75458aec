#pragma once
// One walk's use of the remembered alias-file answers (AliasVerdicts): each thread of the walk looks
// answers up and adds the ones it read through a recorder of its own, and at its end the walk keeps
// what it used and learnt; a walk of the whole tree drops the answers of files it no longer met.
//
// A file whose change time lies within kRacyStepNs of the walk's start is read but not remembered:
// a change right after its read could leave it the same change time, because a volume's clock moves
// in steps (the kernel's ticks, whole seconds on some volumes). git's index calls such a file racy.

#include "engine/AliasVerdicts.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/types.h>

namespace stashwell {

class VerdictWalk {
public:
    static constexpr std::int64_t kRacyStepNs = 2'000'000'000;
    // A walk that does not meet the whole tree keeps its answers only when they are at least one in
    // this many of those known.
    static constexpr std::size_t kFewLearnt = 64;

    // A walk of the tree at root; verdicts may be null (nothing is remembered or kept).
    VerdictWalk(AliasVerdicts* verdicts, const std::filesystem::path& root);
    VerdictWalk(const VerdictWalk&) = delete;
    VerdictWalk& operator=(const VerdictWalk&) = delete;

    class Recorder {
    public:
        explicit Recorder(VerdictWalk& walk) : m_walk(walk) {}
        // Whether the regular file st (its lstat) is remembered not to be an alias file.
        bool knownNotAlias(const struct stat& st);
        // A read of the file found it not to be one; st is its lstat from before the read.
        void readNotAlias(const struct stat& st);

    private:
        friend class VerdictWalk;
        VerdictWalk& m_walk;
        std::deque<Verdict> m_learnt;
    };

    // A recorder for one thread of the walk, valid until the walk goes; null when the walk remembers
    // nothing (no verdicts, or a volume whose change times cannot be relied on).
    Recorder* recorder();

    // Keeps what the walk used and learnt. whole: the walk met every file of the tree (it was not
    // canceled), so that the answers of files it did not meet are dropped; otherwise a few answers
    // learnt are not kept (kFewLearnt).
    void finish(bool whole);

private:
    AliasVerdicts* const m_verdicts;
    const VerdictTree m_tree;
    bool m_remembers = false;
    dev_t m_device = 0;
    std::int64_t m_latestKeptNs = 0; // change times after this are racy
    std::shared_ptr<const VerdictTable> m_known;
    std::unique_ptr<std::atomic<std::uint64_t>[]> m_used; // one bit per answer of m_known
    std::mutex m_mutex;
    std::deque<Recorder> m_recorders;
};

} // namespace stashwell
