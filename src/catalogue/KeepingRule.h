#pragma once
// Which old backups are let go after a backup: all are kept unless the user asked to thin them out
// (every backup of the last 24 hours, the newest of each day for the last 30 days, the newest of
// each week before that) or to delete the oldest when the backup disk runs short of space, which
// deletes only when that brings the disk to the space asked for: backups share their unchanged files,
// so deleting one gives back only what it alone holds. The newest backup, a backup marked Keep, and
// any backup the windows use (BackupCatalogue::isInUse), is never deleted.

#include "catalogue/BackupCatalogue.h"
#include "common/BackupEntry.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace stashwell {

class Settings;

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

    static KeepingRule fromPrefs(const Settings& prefs);
    void writeTo(Settings& prefs) const;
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

// The backup disk had less free than the rule's minimum, and deleting old backups could not bring it
// there: what it had free, the minimum, and what deleting every old backup the rule may delete would
// have given back (none of them was then deleted; when some were, a removal failed).
struct BackupDiskLow {
    std::int64_t freeBytes = 0;
    std::int64_t minimumFree = 0;
    std::uint64_t freeable = 0;
    bool noneDeleted = true;
};

// What the rule lets go after a backup, decided on the main thread: the backups thinned out, which
// go whatever the disk, and those that may go for the disk, oldest first, of which only as many
// go as it takes to reach the minimum free space.
struct KeepingPlan {
    std::vector<BackupRemoval> thinnedOut;
    std::vector<BackupRemoval> oldestFirst;
    std::int64_t minimumFree = -1; // negative: the free space is not looked at
    FreeBytesQuery freeBytes;
    bool isEmpty() const { return thinnedOut.empty() && (minimumFree < 0 || !freeBytes); }
};

// What carrying it out did: each removal tried with its answer (BackupCatalogue::removeFolder), and
// whether the disk stayed low.
struct KeepingResult {
    std::vector<std::pair<BackupRemoval, int>> removals;
    std::optional<BackupDiskLow> diskLow;
};

// The plan of rule for catalogue: never the newest backup, one marked Keep, one without a valid date, one the
// windows use or one being removed; nor justMade, when given (the backup just recorded, even when a
// clock set back made an older one look newer). The backups thinned out are marked as being removed.
// The disk is looked at only when it is low now or backups are thinned out before.
KeepingPlan planKeeping(BackupCatalogue& catalogue, const KeepingRule& rule, const QDateTime& now,
                        const QTimeZone& zone, const FreeBytesQuery& freeBytes,
                        const BackupEntryRef& justMade = nullptr);
// Carries plan out, on any thread: first the thinning, then, while the disk has less than the
// minimum free, the fewest oldest backups whose deletion gives back enough (what they alone hold on
// it, engine/SharedFiles.h BlocksOnlyIn); when all of them together would not, none is deleted and
// the disk is told low. Each deletion is logged; one that fails is passed over. stop ends the
// measuring (nothing more is deleted) and goOn the removals (engine/RemoveTree.h).
KeepingResult carryOutKeeping(const KeepingPlan& plan, const std::atomic<bool>& stop,
                              const RemovalGoOn& goOn = {});
// Back on the main thread: the entries of the backups that went leave catalogue. Answers them, oldest
// first. The caller writes the catalogue.
QList<BackupEntryRef> endKeeping(BackupCatalogue& catalogue, const KeepingResult& result);

} // namespace stashwell
