/*
 * Decides whether a scheduled backup is late and, if so, notifies the user. tellIfBackupsOverdue
 * gathers the schedule, the newest valid backup date and the switch-on date, and overdueDays does
 * the arithmetic without touching the settings. The date of the newest backup serves as the memory
 * of what was told, so a newer backup arms the notice again.
 */
#include "preferences/OverdueBackup.h"

#include "common/Localizer.h"
#include "common/Settings.h"
#include "platform/DesktopNotifications.h"

namespace stashwell {

std::optional<qint64> overdueDays(BackupInterval interval, const std::optional<QDateTime>& newestBackup,
                                  const std::optional<QDateTime>& scheduledSince, const QDateTime& now) {
    if (interval == BackupInterval::Off)
        return std::nullopt;
    // Without a backup and without knowing since when one is due, nothing can be late.
    std::optional<QDateTime> since = newestBackup;
    // The later date counts: with a backup 20 days old and a schedule switched on 3 days ago, only
    // 3 days have passed.
    if (scheduledSince && (!since || *scheduledSince > *since))
        since = scheduledSince;
    if (!since)
        return std::nullopt;
    // A weekly schedule makes a backup only every seven days; it is late a week after that.
    const qint64 allowed = interval == BackupInterval::Weekly ? 2 * kOverdueAfterDays : kOverdueAfterDays;
    // Whole days, rounded down: 6 days and 23 hours give 6, below the 7 allowed. A date after now
    // gives zero or less and is not late.
    const qint64 days = since->secsTo(now) / (24 * 3600);
    return days >= allowed ? std::optional<qint64>(days) : std::nullopt;
}

bool tellIfBackupsOverdue(Settings& prefs, const QList<BackupEntryRef>& backups, const QDateTime& now) {
    const BackupInterval interval = intervalFromStored(prefs.preference(kBackUpAutomaticallyKey).toString());
    std::optional<QDateTime> newest;
    for (const BackupEntryRef& entry : backups)
        if (entry->backupDate.isValid() && (!newest || entry->backupDate > *newest))
            newest = entry->backupDate;
    const QDateTime since =
        Settings::dateFromStored(prefs.preference(kBackUpAutomaticallySinceKey).toString());
    const std::optional<qint64> days =
        overdueDays(interval, newest, since.isValid() ? std::optional<QDateTime>(since) : std::nullopt, now);
    if (!days)
        return false;
    const QString told = newest ? Settings::dateToStored(*newest) : QStringLiteral("none");
    if (prefs.preference(kOverdueBackupToldKey).toString() == told)
        return false;
    const QString summary = L("noticeBackupOverdue");
    const QString body = Localizer::localizedStringForCount(QStringLiteral("noticeBackupOverdueBody"), *days);
    if (!DesktopNotifications::notify(summary, body))
        return false;
    // Comes last: stored before notify, it would silence the notice even after a failure.
    prefs.setPreference(kOverdueBackupToldKey, told);
    return true;
}

} // namespace stashwell
