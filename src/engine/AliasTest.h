#pragma once
// How one thread of a walk tells alias files: the one place where the walks ask. It reads a
// candidate's first bytes (engine/AliasFile.h), unless the remembered answers of the tree say it is
// none (VerdictWalk), or the tree is known to hold none: a backup, whose copy left alias files out.
// It counts how often it read a file and how often an answer was remembered.

#include "engine/VerdictWalk.h"

#include <cstdint>
#include <sys/stat.h>

namespace stashwell {

// What a walk knows of a tree's alias files before it reads any.
struct AliasKnowledge {
    AliasVerdicts* remembered = nullptr; // the tree's remembered answers, or null
    bool noneInTree = false;             // a backup: it holds no alias file
};

class AliasTest {
public:
    // Reads every candidate.
    AliasTest() = default;
    // As knowledge says; recorder: the walk thread's (null: nothing is remembered).
    AliasTest(const AliasKnowledge& knowledge, VerdictWalk::Recorder* recorder)
        : m_recorder(recorder), m_noneInTree(knowledge.noneInTree) {}

    // Whether every candidate is read (nothing is known beforehand): a walk may then open a file
    // before it stats it.
    bool readsEvery() const { return !m_recorder && !m_noneInTree; }
    // Whether the entry (its lstat) must be read to be told: a regular file long enough to hold the
    // signature whose answer is not known.
    bool needsRead(const struct stat& st);
    // What the read of such an entry found (a file that could not be read gives no answer).
    void read(const struct stat& st, bool alias);
    // What a read made before any stat found (where every candidate is read): counted, not learnt.
    void readBeforeStat(bool alias) {
        ++m_reads;
        m_found += alias;
    }
    // The whole test of the entry name in the folder dirFd, whose lstat is st.
    bool isAliasFileAt(int dirFd, const char* name, const struct stat& st, bool& tryNoAtime);

    std::int64_t reads() const { return m_reads; }
    std::int64_t remembered() const { return m_remembered; }
    std::int64_t found() const { return m_found; } // the alias files it told

private:
    VerdictWalk::Recorder* m_recorder = nullptr;
    bool m_noneInTree = false;
    std::int64_t m_reads = 0;
    std::int64_t m_remembered = 0;
    std::int64_t m_found = 0;
};

} // namespace stashwell
