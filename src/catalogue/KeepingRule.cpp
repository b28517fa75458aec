/*
 * Decides which old backups go, deletes them and takes their entries out of the catalogue, in
 * three calls that must follow one another. planKeeping reads the catalogue and turns the rule
 * into prepared removals; carryOutKeeping works from that plan alone, without the catalogue, and
 * collects an error value for each removal tried; endKeeping hands those values back to the
 * catalogue. Thinning is settled in the plan, whereas how many backups go for lack of space is
 * settled only after the thinning, from a fresh reading of the free bytes.
 */
#include "catalogue/KeepingRule.h"

#include "catalogue/BackupCatalogue.h"
#include "common/Logging.h"
#include "common/Settings.h"
#include "engine/SharedFiles.h"

#include <QHash>
#include <algorithm>
#include <cerrno>

namespace stashwell {

KeepingRule KeepingRule::fromPrefs(const Settings& prefs) {
    KeepingRule rule;
    rule.thinOut = prefs.preference(kKeepBackupsKey).toString() == kThinOutBackups;
    rule.deleteOldestWhenLow = prefs.preference(kDeleteOldestWhenLowKey).toBool();
    bool ok = false;
    const int gigabytes = prefs.preference(kMinimumFreeGigabytesKey).toInt(&ok);
    // Text that is no number, zero and negative values leave the default of 10 in place.
    if (ok && gigabytes > 0)
        rule.minimumFreeGigabytes = gigabytes;
    return rule;
}

void KeepingRule::writeTo(Settings& prefs) const {
    prefs.setPreference(kKeepBackupsKey, thinOut ? kThinOutBackups : kKeepAllBackups);
    prefs.setPreference(kDeleteOldestWhenLowKey, deleteOldestWhenLow);
    prefs.setPreference(kMinimumFreeGigabytesKey, minimumFreeGigabytes);
}

std::vector<bool> survivorsOfThinning(const std::vector<QDateTime>& dates, const QDateTime& now,
                                      const QTimeZone& zone) {
    // The newest backup of each day and of each week, by its index.
    QHash<qint64, std::size_t> newestOfDay, newestOfWeek;
    // Equal dates are decided by the index, so exactly one backup wins each day and each week.
    auto newer = [&dates](std::size_t a, std::size_t b) {
        return dates[a] > dates[b] || (dates[a] == dates[b] && a > b);
    };
    for (std::size_t i = 0; i < dates.size(); ++i) {
        if (!dates[i].isValid())
            continue;
        const QDate day = dates[i].toTimeZone(zone).date();
        int weekYear = 0;
        // The year must be the one the week belongs to, not the day's own. 30 December 2024 lies
        // in week 1 of 2025 and gets the key 202501; with its calendar year it would get 202401
        // and compete with the backups of January 2024.
        const int week = day.weekNumber(&weekYear);
        const qint64 dayKey = day.toJulianDay(), weekKey = qint64(weekYear) * 100 + week;
        if (!newestOfDay.contains(dayKey) || newer(i, newestOfDay.value(dayKey)))
            newestOfDay.insert(dayKey, i);
        if (!newestOfWeek.contains(weekKey) || newer(i, newestOfWeek.value(weekKey)))
            newestOfWeek.insert(weekKey, i);
    }
    std::vector<bool> kept(dates.size(), false);
    for (const std::size_t i : newestOfWeek)
        kept[i] = true;
    // The limit is a moment, not the start of a day: at noon on 31 March it is noon on 1 March, so
    // a backup made that morning needs its week to keep it.
    for (const std::size_t i : newestOfDay)
        if (dates[i] >= now.addDays(-30))
            kept[i] = true;
    // A backup whose date cannot be read has no place in the rule and stays.
    for (std::size_t i = 0; i < dates.size(); ++i)
        if (!dates[i].isValid() || dates[i] >= now.addSecs(-24 * 3600))
            kept[i] = true;
    return kept;
}

namespace {
// The newest entry: the last with the latest date.
qsizetype newestRow(const BackupCatalogue& catalogue) {
    qsizetype newest = -1;
    for (qsizetype row = 0; row < catalogue.size(); ++row)
        if (newest < 0 || catalogue.at(row)->backupDate >= catalogue.at(newest)->backupDate)
            newest = row;
    return newest;
}

int removeLogged(const BackupRemoval& removal, const char* why, const RemovalGoOn& goOn) {
    const char* folder = removal.entry->backupFolder.c_str();
    const int error = BackupCatalogue::removeFolder(removal, goOn);
    if (error == 0)
        logFile(lcCatalogue(), QtInfoMsg, removal.entry->backupFolder, "deleted the old backup %s (%s)",
                folder, why);
    else if (error == ECANCELED)
        logFile(lcCatalogue(), QtInfoMsg, removal.entry->backupFolder,
                "stopped deleting the old backup %s (%s): the rest goes at the next start", folder, why);
    else
        logFile(lcCatalogue(), QtWarningMsg, removal.entry->backupFolder,
                "could not delete the old backup %s (%s): %s", folder, why,
                BackupCatalogue::errorText(error));
    return error;
}
} // namespace

KeepingPlan planKeeping(BackupCatalogue& catalogue, const KeepingRule& rule, const QDateTime& now,
                        const QTimeZone& zone, const FreeBytesQuery& freeBytes,
                        const BackupEntryRef& justMade) {
    KeepingPlan plan;
    if (catalogue.isEmpty())
        return plan;
    // Relies on the return above: for an empty catalogue newestRow answers -1, which is no valid
    // row.
    const BackupEntryRef newest = catalogue.at(newestRow(catalogue));
    auto mayGo = [&](const BackupEntryRef& entry) {
        // Only the disk the rule frees: a backup on another one gives it nothing back.
        return entry != newest && entry != justMade && !entry->pinned && entry->backupDate.isValid() &&
               !catalogue.isInUse(entry) && catalogue.isInCurrentRoot(entry) &&
               catalogue.prepareRemoval(entry).refused == 0;
    };

    // A copy, so that taking out the thinned entries neither changes the catalogue nor shifts the
    // rows that survives is indexed by.
    QList<BackupEntryRef> kept = catalogue.entries();
    if (rule.thinOut) {
        std::vector<QDateTime> dates;
        for (const BackupEntryRef& entry : catalogue.entries())
            dates.push_back(entry->backupDate);
        const std::vector<bool> survives = survivorsOfThinning(dates, now, zone);
        for (qsizetype row = 0; row < catalogue.size(); ++row) {
            const BackupEntryRef& entry = catalogue.at(row);
            if (survives[std::size_t(row)] || !mayGo(entry))
                continue;
            plan.thinnedOut.push_back(catalogue.prepareRemoval(entry));
            kept.removeOne(entry);
        }
        // Marked only after every removal is prepared, since a backup whose removal is under way
        // is refused. The marks last until endKeeping, so a plan with thinned-out backups has to
        // be brought to that end.
        for (const BackupRemoval& removal : plan.thinnedOut)
            catalogue.beginRemoval(removal.entry);
    }

    // Widened before multiplying: 10 GB is 10,000,000,000 bytes, more than a 32-bit int holds.
    const std::int64_t minimumFree = std::int64_t(rule.minimumFreeGigabytes) * 1000 * 1000 * 1000;
    // Asking the volume is cheap; a disk with the space, and nothing thinned out, needs no more.
    const auto lowNow = [&] {
        const std::int64_t free = freeBytes();
        return free >= 0 && free < minimumFree;
    };
    // freeBytes is tested before lowNow calls it, as calling an empty std::function throws. After
    // a thinning the candidates are gathered whatever the disk says now, because carryOutKeeping
    // measures again.
    if (rule.deleteOldestWhenLow && freeBytes && (!plan.thinnedOut.empty() || lowNow())) {
        plan.minimumFree = minimumFree;
        plan.freeBytes = freeBytes;
        std::stable_sort(kept.begin(), kept.end(), [](const BackupEntryRef& a, const BackupEntryRef& b) {
            return a->backupDate < b->backupDate;
        });
        for (const BackupEntryRef& entry : kept)
            if (mayGo(entry))
                plan.oldestFirst.push_back(catalogue.prepareRemoval(entry));
    }
    return plan;
}

KeepingResult carryOutKeeping(const KeepingPlan& plan, const std::atomic<bool>& stop,
                              const RemovalGoOn& goOn) {
    KeepingResult result;
    for (const BackupRemoval& removal : plan.thinnedOut)
        result.removals.emplace_back(removal, removeLogged(removal, "thinned out", goOn));
    // A stop during the thinning still returns the removals tried so far, which endKeeping needs.
    if (plan.minimumFree < 0 || !plan.freeBytes || stop)
        return result;
    const std::int64_t free = plan.freeBytes();
    if (free < 0 || free >= plan.minimumFree)
        return result;

    // The fewest oldest backups that give back enough together: a file they share with one another
    // is freed once all of them go, one they share with a backup that stays never.
    const std::uint64_t needed = static_cast<std::uint64_t>(plan.minimumFree - free);
    BlocksOnlyIn freed;
    std::size_t going = 0;
    // Only measures; nothing is deleted until the total is known to suffice. A failed add ends the
    // work only when stop is set, otherwise the next backup is measured.
    while (going < plan.oldestFirst.size() && freed.bytes() < needed) {
        const BackupRemoval& removal = plan.oldestFirst[going++];
        // A folder that is not ours is not removed: it gives nothing back.
        if (!removal.root.empty() && !freed.add(removal.folder(), stop) && stop)
            return result;
    }
    if (freed.bytes() < needed) {
        logFile(lcCatalogue(), QtWarningMsg, {},
                "the backup disk has %lld bytes free, less than %lld; deleting the old backups would free "
                "only %llu bytes, so none was deleted",
                static_cast<long long>(free), static_cast<long long>(plan.minimumFree),
                static_cast<unsigned long long>(freed.bytes()));
        result.diskLow = BackupDiskLow{free, plan.minimumFree, freed.bytes(), true};
        return result;
    }
    // A removal that was stopped part-way does not count as passed over, since its rest goes at
    // the next start.
    bool passedOver = false;
    for (std::size_t i = 0; i < going; ++i) {
        const int error = removeLogged(plan.oldestFirst[i], "the backup disk was low on free space", goOn);
        result.removals.emplace_back(plan.oldestFirst[i], error);
        passedOver = passedOver || (error != 0 && error != ECANCELED);
    }
    // What could not be deleted still takes its space.
    if (passedOver) {
        // Other removals may have freed enough despite the failure, so the disk is reported low
        // only if a new reading still says so.
        const std::int64_t now = plan.freeBytes();
        if (now >= 0 && now < plan.minimumFree)
            result.diskLow = BackupDiskLow{now, plan.minimumFree, freed.bytes(), false};
    }
    return result;
}

// Every removal tried is ended, failed ones too, and only those endRemoval confirms are answered.
QList<BackupEntryRef> endKeeping(BackupCatalogue& catalogue, const KeepingResult& result) {
    QList<BackupEntryRef> removed;
    for (const auto& [removal, error] : result.removals)
        if (catalogue.endRemoval(removal, error))
            removed.append(removal.entry);
    // The results hold the thinned-out backups before those deleted for space, so they are not yet
    // in order of date.
    std::stable_sort(removed.begin(), removed.end(), [](const BackupEntryRef& a, const BackupEntryRef& b) {
        return a->backupDate < b->backupDate;
    });
    return removed;
}

} // namespace stashwell
