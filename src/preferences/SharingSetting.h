#pragma once
// Whether a backup shares the files unchanged since the previous backup with it (hard links) rather
// than copying them again: on unless the user turned it off.

#include "app/iCloudPrefs.h"

#include <QString>
#include <QVariant>

inline const QString kShareUnchangedFilesKey = QStringLiteral("ShareUnchangedFiles");

inline bool sharesUnchangedFiles(const iCloudPrefs& prefs) {
    const QVariant stored = prefs.preference(kShareUnchangedFilesKey);
    return !stored.isValid() || stored.toBool();
}
