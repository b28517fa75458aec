/*
 * Builds the alias-verdicts path under the user's generic cache folder, creating nothing on disk.
 */
#include "operations/AliasVerdictsFile.h"

#include <QFile>
#include <QStandardPaths>

namespace stashwell {

std::filesystem::path standardAliasVerdictsFile() {
    const QString cacheHome = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    // Without this return, an empty cacheHome would give the relative path
    // Stashwell/alias-verdicts, resolved against the working directory.
    if (cacheHome.isEmpty())
        return {};
    return std::filesystem::path(QFile::encodeName(cacheHome).toStdString()) / "Stashwell" / "alias-verdicts";
}

} // namespace stashwell
