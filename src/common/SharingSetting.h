#pragma once
// Whether a backup shares the files unchanged since the previous backup with it (hard links) rather
// than copying them again: on unless the user turned it off.

#include "common/Settings.h"

#include <QString>
#include <QVariant>

namespace stashwell {

inline const QString kShareUnchangedFilesKey = QStringLiteral("ShareUnchangedFiles");

inline bool sharesUnchangedFiles(const Settings& prefs) {
    const QVariant stored = prefs.preference(kShareUnchangedFilesKey);
    return !stored.isValid() || stored.toBool();
}

} // namespace stashwell
