#pragma once
// Scheduled backups that have stopped happening (the disk was never there, the computer ran on
// battery, applications that use iCloud never quit): a week without a backup while a schedule is
// set, or two for a weekly schedule, is told once by a desktop notification, and not again until a
// newer backup has been made and is overdue in its turn. It is checked where backups are looked at
// without the user asking: when the window starts, and when a scheduled run ends.

#include "common/BackupEntry.h"
#include "preferences/BackupSchedule.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace stashwell {

class Settings;

// When backups were last switched on (ISO 8601, UTC): nothing is overdue before a week after it.
inline const QString kBackUpAutomaticallySinceKey = QStringLiteral("BackUpAutomaticallySince");
// The date of the newest backup when it was told ("none" without one), so that it is told once.
inline const QString kOverdueBackupToldKey = QStringLiteral("OverdueBackupTold");

inline constexpr qint64 kOverdueAfterDays = 7;

// The whole days since the newest backup (or since backups were switched on, when that is later)
// when backups are overdue at now; nothing when they are not.
std::optional<qint64> overdueDays(BackupInterval interval, const std::optional<QDateTime>& newestBackup,
                                  const std::optional<QDateTime>& scheduledSince, const QDateTime& now);

// Tells overdue backups by a desktop notification, once: what was told is remembered in prefs, and
// only a notice that the desktop took counts as told. True when it told now.
bool tellIfBackupsOverdue(Settings& prefs, const QList<BackupEntryRef>& backups, const QDateTime& now);

} // namespace stashwell
