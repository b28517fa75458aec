/*
 * Asks the cheapest source first, whether the tree holds none, then the stat, then a remembered
 * answer, and has the file read only when none of these settles it.
 */
#include "engine/AliasTest.h"

#include "engine/AliasFile.h"

namespace stashwell {

bool AliasTest::needsRead(const struct stat& st) {
    if (m_noneInTree || !mayBeAliasFile(st))
        return false;
    if (m_recorder && m_recorder->knownNotAlias(st)) {
        ++m_remembered;
        return false;
    }
    return true;
}

void AliasTest::read(const struct stat& st, bool alias) {
    ++m_reads;
    m_found += alias;
    // Only a negative answer is recorded, so an alias file is read whenever it is met.
    if (m_recorder && !alias)
        m_recorder->readNotAlias(st);
}

bool AliasTest::isAliasFileAt(int dirFd, const char* name, const struct stat& st, bool& tryNoAtime) {
    if (!needsRead(st))
        return false;
    const std::optional<bool> alias = readAliasSignatureAt(dirFd, name, st, tryNoAtime);
    if (alias)
        read(st, *alias);
    else
        ++m_reads; // tried: an unreadable file tells nothing to remember
    return alias.value_or(false);
}

} // namespace stashwell
