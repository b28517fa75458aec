#pragma once
// Whether a restore keeps what it removes or replaces in the iCloud folder in the user's Trash, so
// that a restore from the wrong backup can be undone from the file manager: on unless the user
// turned it off.

#include "common/Settings.h"
#include "engine/TrashCan.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QString>
#include <QVariant>

#include <memory>

namespace stashwell {

inline const QString kKeepReplacedInTrashKey = QStringLiteral("KeepReplacedInTrash");

inline bool keepsReplacedInTrash(const Settings& prefs) {
    const QVariant stored = prefs.preference(kKeepReplacedInTrashKey);
    return !stored.isValid() || stored.toBool();
}

// The trash folder of the home volume: $XDG_DATA_HOME/Trash.
inline std::filesystem::path homeTrashFolder() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QFile::encodeName(QDir(data).filePath(QStringLiteral("Trash"))).toStdString();
}

// The user's Trash when the setting is on; null when a restore removes for good.
inline std::shared_ptr<TrashCan> restoreTrash(const Settings& prefs) {
    if (!keepsReplacedInTrash(prefs))
        return nullptr;
    return std::make_shared<TrashCan>(homeTrashFolder());
}

} // namespace stashwell
