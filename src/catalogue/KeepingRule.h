#pragma once
// Which old backups are let go after a backup: all are kept unless the user asked to thin them out
// (every backup of the last 24 hours, the newest of each day for the last 30 days, the newest of
// each week before that) or to delete the oldest when the backup disk runs short of space. The
// newest backup, and any backup the windows use (BackupCatalogue::isInUse), is never deleted.

#include "app/BackupEntry.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <cstdint>
#include <functional>
#include <vector>

class BackupCatalogue;
class iCloudPrefs;

// The settings of the rule, as the Preferences window writes them.
inline const QString kKeepBackupsKey = QStringLiteral("KeepBackups"); // "all" (default) or "thinOut"
inline const QString kKeepAllBackups = QStringLiteral("all");
inline const QString kThinOutBackups = QStringLiteral("thinOut");
inline const QString kDeleteOldestWhenLowKey =
    QStringLiteral("DeleteOldestWhenDiskLow"); // bool, off by default
inline const QString kMinimumFreeGigabytesKey =
    QStringLiteral("MinimumFreeGigabytes"); // whole GB, 10 by default

struct KeepingRule {
    static constexpr int kDefaultMinimumFreeGigabytes = 10;
    bool thinOut = false;
    bool deleteOldestWhenLow = false;
    int minimumFreeGigabytes = kDefaultMinimumFreeGigabytes;

    static KeepingRule fromPrefs(const iCloudPrefs& prefs);
    void writeTo(iCloudPrefs& prefs) const;
    bool keepsAll() const { return !thinOut && !deleteOldestWhenLow; }
};

// The thinning alone, as a pure function of the backups' dates (in any order) and the time now:
// for each date, whether it survives. Days and weeks (ISO weeks) are counted in zone. Of two
// backups with the same date the later one in the list counts as the newer. A date that is not
// valid (it could not be read) survives.
std::vector<bool> survivorsOfThinning(const std::vector<QDateTime>& dates, const QDateTime& now,
                                      const QTimeZone& zone);

// The free bytes of the backup disk, or a negative number when they cannot be told.
using FreeBytesQuery = std::function<std::int64_t()>;

// Applies rule to catalogue: first the thinning, then, while the disk has less than the minimum
// free, the oldest backup (never one without a valid date). Each through the catalogue's removal, each
// logged; a backup that could not be removed stays and is passed over. justMade, when given, is kept too: the
// backup just recorded, even when a clock set back made an older one look newer. Answers the entries removed,
// oldest first. The caller writes the catalogue.
QList<BackupEntryRef> applyKeepingRule(BackupCatalogue& catalogue, const KeepingRule& rule,
                                       const QDateTime& now, const QTimeZone& zone,
                                       const FreeBytesQuery& freeBytes,
                                       const BackupEntryRef& justMade = nullptr);
