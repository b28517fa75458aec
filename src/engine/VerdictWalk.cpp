#include "engine/VerdictWalk.h"

#include <algorithm>
#include <sys/sysmacros.h>
#include <vector>

namespace stashwell {

namespace {

std::int64_t nanoseconds(const struct timespec& t) {
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace

VerdictWalk::VerdictWalk(AliasVerdicts* verdicts, const std::filesystem::path& root)
    : m_verdicts(verdicts), m_tree(verdicts ? VerdictTree::of(root) : VerdictTree()) {
    struct stat st;
    if (!m_verdicts || !m_tree.remembers() || ::stat(root.c_str(), &st) != 0 ||
        (std::uint64_t(major(st.st_dev)) << 32 | minor(st.st_dev)) != m_tree.device)
        return;
    m_remembers = true;
    m_device = st.st_dev;
    m_latestKeptNs = nanoseconds(m_verdicts->now()) - kRacyStepNs;
    m_known = m_verdicts->answersFor(m_tree);
    if (m_known) {
        const std::size_t words = (m_known->verdicts.size() + 63) / 64;
        m_used = std::make_unique<std::atomic<std::uint64_t>[]>(words);
        for (std::size_t i = 0; i < words; ++i)
            m_used[i].store(0, std::memory_order_relaxed);
    }
}

VerdictWalk::Recorder* VerdictWalk::recorder() {
    if (!m_remembers)
        return nullptr;
    std::lock_guard lock(m_mutex);
    return &m_recorders.emplace_back(*this);
}

bool VerdictWalk::Recorder::knownNotAlias(const struct stat& st) {
    const VerdictWalk& walk = m_walk;
    if (!walk.m_known || st.st_dev != walk.m_device)
        return false;
    const std::vector<Verdict>& known = walk.m_known->verdicts;
    const auto found = std::lower_bound(known.begin(), known.end(), Verdict{st.st_ino, 0});
    if (found == known.end() || found->inode != st.st_ino || found->stamp != verdictStamp(st))
        return false;
    const std::size_t index = static_cast<std::size_t>(found - known.begin());
    walk.m_used[index / 64].fetch_or(std::uint64_t(1) << (index % 64), std::memory_order_relaxed);
    return true;
}

void VerdictWalk::Recorder::readNotAlias(const struct stat& st) {
    if (st.st_dev == m_walk.m_device && nanoseconds(st.st_ctim) < m_walk.m_latestKeptNs)
        m_learnt.push_back(Verdict{st.st_ino, verdictStamp(st)});
}

void VerdictWalk::finish(bool whole) {
    if (!m_remembers)
        return;
    std::size_t total = 0;
    for (const Recorder& recorder : m_recorders)
        total += recorder.m_learnt.size();
    // A walk of a few folders (the size after a change) keeps what it learnt only when that is worth
    // rewriting all that is known: otherwise those few files are read again by the next walk.
    if (!whole && m_known && total * kFewLearnt < m_known->verdicts.size())
        return;
    std::vector<Verdict> learnt;
    learnt.reserve(total);
    for (Recorder& recorder : m_recorders) {
        // Taken from the front, so that the recorder's memory goes as the list grows.
        while (!recorder.m_learnt.empty()) {
            learnt.push_back(recorder.m_learnt.front());
            recorder.m_learnt.pop_front();
        }
    }
    const std::vector<Verdict> none;
    const std::vector<Verdict>& known = m_known ? m_known->verdicts : none;
    const auto used = [&](std::size_t index) {
        return (m_used[index / 64].load(std::memory_order_relaxed) >> (index % 64)) & 1;
    };
    std::size_t kept = known.size();
    if (whole) {
        kept = 0;
        for (std::size_t index = 0; index < known.size(); ++index)
            kept += used(index);
    }
    if (learnt.empty() && kept == known.size())
        return; // nothing new, nothing gone: the file says it already
    std::sort(learnt.begin(), learnt.end());
    // Two names of one file give one answer.
    learnt.erase(std::unique(learnt.begin(), learnt.end(),
                             [](const Verdict& a, const Verdict& b) { return a.inode == b.inode; }),
                 learnt.end());
    if (kept > 0) {
        // The two sorted lists merged; what was learnt replaces what was known of the same inode.
        std::vector<Verdict> merged;
        merged.reserve(kept + learnt.size());
        auto next = learnt.begin();
        for (std::size_t index = 0; index < known.size(); ++index) {
            if (whole && !used(index))
                continue;
            for (; next != learnt.end() && next->inode < known[index].inode; ++next)
                merged.push_back(*next);
            if (next == learnt.end() || next->inode != known[index].inode)
                merged.push_back(known[index]);
        }
        merged.insert(merged.end(), next, learnt.end());
        learnt = std::move(merged);
    }
    auto table = std::make_shared<VerdictTable>();
    table->tree = m_tree;
    table->verdicts = std::move(learnt);
    m_known.reset();
    m_verdicts->keep(std::move(table));
}

} // namespace stashwell
