#include "catalogue/KeepingRule.h"

#include "app/Logging.h"
#include "app/iCloudPrefs.h"
#include "catalogue/BackupCatalogue.h"

#include <QHash>
#include <algorithm>

KeepingRule KeepingRule::fromPrefs(const iCloudPrefs& prefs) {
    KeepingRule rule;
    rule.thinOut = prefs.preference(kKeepBackupsKey).toString() == kThinOutBackups;
    rule.deleteOldestWhenLow = prefs.preference(kDeleteOldestWhenLowKey).toBool();
    bool ok = false;
    const int gigabytes = prefs.preference(kMinimumFreeGigabytesKey).toInt(&ok);
    if (ok && gigabytes > 0)
        rule.minimumFreeGigabytes = gigabytes;
    return rule;
}

void KeepingRule::writeTo(iCloudPrefs& prefs) const {
    prefs.setPreference(kKeepBackupsKey, thinOut ? kThinOutBackups : kKeepAllBackups);
    prefs.setPreference(kDeleteOldestWhenLowKey, deleteOldestWhenLow);
    prefs.setPreference(kMinimumFreeGigabytesKey, minimumFreeGigabytes);
}

std::vector<bool> survivorsOfThinning(const std::vector<QDateTime>& dates, const QDateTime& now,
                                      const QTimeZone& zone) {
    // The newest backup of each day and of each week, by its index.
    QHash<qint64, std::size_t> newestOfDay, newestOfWeek;
    auto newer = [&dates](std::size_t a, std::size_t b) {
        return dates[a] > dates[b] || (dates[a] == dates[b] && a > b);
    };
    for (std::size_t i = 0; i < dates.size(); ++i) {
        if (!dates[i].isValid())
            continue;
        const QDate day = dates[i].toTimeZone(zone).date();
        int weekYear = 0;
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

bool removeLogged(BackupCatalogue& catalogue, qsizetype row, const char* why,
                  QList<BackupEntryRef>& removed) {
    const BackupEntryRef entry = catalogue.at(row);
    if (const int error = catalogue.removeBackup(row)) {
        logFile(lcCatalogue(), QtWarningMsg, entry->backupFolder,
                "could not delete the old backup %s (%s): %s", entry->backupFolder.c_str(), why,
                BackupCatalogue::errorText(error));
        return false;
    }
    logFile(lcCatalogue(), QtInfoMsg, entry->backupFolder, "deleted the old backup %s (%s)",
            entry->backupFolder.c_str(), why);
    removed.append(entry);
    return true;
}
} // namespace

QList<BackupEntryRef> applyKeepingRule(BackupCatalogue& catalogue, const KeepingRule& rule,
                                       const QDateTime& now, const QTimeZone& zone,
                                       const FreeBytesQuery& freeBytes, const BackupEntryRef& justMade) {
    QList<BackupEntryRef> removed;
    if (catalogue.isEmpty())
        return removed;
    const BackupEntryRef newest = catalogue.at(newestRow(catalogue));
    auto mayGo = [&](const BackupEntryRef& entry) {
        return entry != newest && entry != justMade && entry->backupDate.isValid() &&
               !catalogue.isInUse(entry);
    };

    if (rule.thinOut) {
        std::vector<QDateTime> dates;
        for (const BackupEntryRef& entry : catalogue.entries())
            dates.push_back(entry->backupDate);
        const std::vector<bool> kept = survivorsOfThinning(dates, now, zone);
        QList<BackupEntryRef> going;
        for (qsizetype row = 0; row < catalogue.size(); ++row)
            if (!kept[std::size_t(row)] && mayGo(catalogue.at(row)))
                going.append(catalogue.at(row));
        for (const BackupEntryRef& entry : going)
            removeLogged(catalogue, catalogue.entries().indexOf(entry), "thinned out", removed);
    }

    if (rule.deleteOldestWhenLow && freeBytes) {
        const std::int64_t minimum = std::int64_t(rule.minimumFreeGigabytes) * 1000 * 1000 * 1000;
        QList<BackupEntryRef> passedOver;
        for (;;) {
            const std::int64_t free = freeBytes();
            if (free < 0 || free >= minimum)
                break;
            // The oldest that may go and was not passed over already.
            qsizetype oldest = -1;
            for (qsizetype row = 0; row < catalogue.size(); ++row) {
                const BackupEntryRef& entry = catalogue.at(row);
                if (mayGo(entry) && !passedOver.contains(entry) &&
                    (oldest < 0 || entry->backupDate < catalogue.at(oldest)->backupDate))
                    oldest = row;
            }
            if (oldest < 0)
                break;
            const BackupEntryRef entry = catalogue.at(oldest);
            if (!removeLogged(catalogue, oldest, "the backup disk was low on free space", removed))
                passedOver.append(entry);
        }
    }
    std::stable_sort(removed.begin(), removed.end(), [](const BackupEntryRef& a, const BackupEntryRef& b) {
        return a->backupDate < b->backupDate;
    });
    return removed;
}
