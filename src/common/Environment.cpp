/*
 * Unsets relative XDG folder variables, which must happen before the backup root is derived from
 * Qt's data location.
 */
#include "common/Environment.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <cstdlib>

namespace stashwell {

void ignoreRelativeXdgFolders() {
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const char* value = std::getenv(name);
        // An empty value already means the default; "/data" stays, "data" is unset.
        if (value && *value && *value != '/')
            ::unsetenv(name);
    }
}

std::filesystem::path standardBackupRoot() {
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // The path is built from encoded file name bytes, not from QString text.
    return std::filesystem::path(QFile::encodeName(dataHome).toStdString()) / STASHWELL_BUNDLE_NAME;
}

} // namespace stashwell
