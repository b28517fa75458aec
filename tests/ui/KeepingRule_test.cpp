// The rule for keeping old backups: the thinning as a table of dates and the backups that survive
// it; the free-space rule over backups that share files on a real ext4 volume, whose free space it
// asks the volume for, checked against du; the backups never deleted, over real folders in a
// backup root; and a real backup that thins out a catalogue of dated backups on disk when it ends.

#include "catalogue/BackupCatalogue.h"
#include "catalogue/KeepingRule.h"
#include "common/Formatting.h"
#include "common/Localizer.h"
#include "common/Settings.h"
#include "engine/Volume.h"
#include "operations/BackupOperation.h"
#include "operations/OperationPrompts.h"
#include "operations/OperationState.h"
#include "operations/OutcomeText.h"
#include "support/TempTree.h"

#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {

// The text is first parsed as local time, then setTimeZone keeps the clock reading and changes
// only the zone, so "2026-12-18 12:00" means 12:00 UTC on a machine in any zone. Text that doesn't
// fit the format, such as "not a date", gives an invalid date, which the thinning table relies on.
QDateTime utc(const QString& text) {
    QDateTime date = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm"));
    date.setTimeZone(QTimeZone::utc());
    return date;
}

// A file of bytes whose blocks are allocated without being written, as cheap to make as a name.
void allocate(const fs::path& path, std::int64_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    QVERIFY2(fd >= 0 && ::posix_fallocate(fd, 0, bytes) == 0, path.c_str());
    ::close(fd);
}

void link(const fs::path& existing, const fs::path& name) {
    QVERIFY2(::link(existing.c_str(), name.c_str()) == 0, name.c_str());
}

constexpr std::int64_t kMB = 1000 * 1000;
constexpr std::int64_t kGB = 1000 * kMB;

class Answers : public OperationPrompts {
public:
    bool applicationsAllowStart(OperationKind) override { return true; }
    void confirmRestore(const RestorePreview&, std::function<void(bool)> answer) override { answer(true); }
    void iCloudNotAvailable() override { told << QStringLiteral("iCloud not available"); }
    void iCloudDriveRequired() override { told << QStringLiteral("iCloud Drive required"); }
    void backupNotFound() override { told << QStringLiteral("backup not found"); }
    void confirmItemRestore(const RestorePreview&, std::function<void(bool)> answer) override {
        answer(true);
    }
    void itemNotInBackup(const fs::path&) override { told << QStringLiteral("not in backup"); }
    void restoreTargetRefused(const fs::path&) override { told << QStringLiteral("target refused"); }
    void backupsOverlapiCloud(const fs::path&, const fs::path&) override {
        told << QStringLiteral("backups overlap iCloud");
    }
    void notEnoughDiskSpace(OperationKind) override { told << QStringLiteral("not enough space"); }
    void backupFolderNotCreated(const fs::path&, int) override {
        told << QStringLiteral("folder not created");
    }
    void catalogueNotSaved() override { told << QStringLiteral("catalogue not saved"); }
    void backupDiskNotConnected(const QString& name) override { told << QStringLiteral("disk ") + name; }
    QStringList told;
};

} // namespace

class KeepingRuleTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void thinning_data();
    void thinning();
    void diskRuleDeletesOnlyWhatFreesEnough_data();
    void diskRuleDeletesOnlyWhatFreesEnough();
    void newestAndInUseAreNeverDeleted_data();
    void newestAndInUseAreNeverDeleted();
    void settingsRoundTrip();
    void backupThinsOutTheCatalogueWhenItEnds_data();
    void backupThinsOutTheCatalogueWhenItEnds();

private:
    fs::path backupRoot() const { return m_root->path() / "data" / "Stashwell"; }
    fs::path icloud() const { return m_root->path() / "Mobile Documents"; }
    // A dated backup folder with one file, and its entry.
    BackupEntryRef addBackup(const QDateTime& date);
    QStringList foldersOnDisk() const;
    QStringList cataloguedFolders() const;
    // The rule as a backup applies it: planned here, carried out (on this thread), told back.
    QList<BackupEntryRef> keep(const KeepingRule& rule, const FreeBytesQuery& freeBytes,
                               const BackupEntryRef& justMade = nullptr,
                               std::optional<BackupDiskLow>* diskLow = nullptr);

    std::unique_ptr<fixture::TempRoot> m_root;
    fs::path m_rootOnDisk; // the catalogue's backup root
    std::unique_ptr<Settings> m_prefs;
    std::unique_ptr<BackupCatalogue> m_catalogue;
};

void KeepingRuleTest::init() {
    m_root = std::make_unique<fixture::TempRoot>();
    fixture::makeDir(m_root->path() / "data");
    fixture::makeDir(backupRoot());
    m_prefs =
        std::make_unique<Settings>(QString::fromStdString((m_root->path() / "Stashwell.conf").string()));
    m_catalogue = std::make_unique<BackupCatalogue>(m_prefs.get(), backupRoot());
    m_rootOnDisk = backupRoot();
}

// Taken down in the reverse order of init, so the catalogue never outlives the settings it points
// to, and the folders go last.
void KeepingRuleTest::cleanup() {
    m_catalogue.reset();
    m_prefs.reset();
    m_root.reset();
}

// Entries are appended in call order, whatever their dates, which lets a test list an older backup
// after a newer one. The size of 5 matches the five characters of "bytes" in the file. The
// catalogue is changed here without a call to write, so a test that needs it saved must do that
// itself.
BackupEntryRef KeepingRuleTest::addBackup(const QDateTime& date) {
    const fs::path folder = BackupOperation::folderPathFor(backupRoot(), date);
    fixture::makeDir(folder);
    fixture::writeFile(folder / "kept.txt", "bytes");
    auto entry = std::make_shared<const BackupEntry>(BackupEntry{date, folder.string(), 5});
    m_catalogue->append(entry);
    return entry;
}

QList<BackupEntryRef> KeepingRuleTest::keep(const KeepingRule& rule, const FreeBytesQuery& freeBytes,
                                            const BackupEntryRef& justMade,
                                            std::optional<BackupDiskLow>* diskLow) {
    const KeepingPlan plan =
        planKeeping(*m_catalogue, rule, utc("2026-12-18 12:00"), QTimeZone::utc(), freeBytes, justMade);
    const std::atomic<bool> stop{false};
    const KeepingResult result = carryOutKeeping(plan, stop);
    if (diskLow)
        *diskLow = result.diskLow;
    return endKeeping(*m_catalogue, result);
}

QStringList KeepingRuleTest::foldersOnDisk() const {
    QStringList names;
    for (const auto& entry : fs::directory_iterator(m_rootOnDisk))
        names << QString::fromStdString(entry.path().filename().string());
    names.sort();
    return names;
}

QStringList KeepingRuleTest::cataloguedFolders() const {
    QStringList names;
    for (const BackupEntryRef& entry : m_catalogue->entries())
        names << QString::fromStdString(fs::path(entry->backupFolder).filename().string());
    names.sort();
    return names;
}

// Now is Friday 2026-12-18 12:00 UTC; 24 hours back is 12-17 12:00, 30 days back 11-18 12:00.
void KeepingRuleTest::thinning_data() {
    QTest::addColumn<QStringList>("dates");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QStringList>("survivors");
    const QString z = QStringLiteral("UTC");

    QTest::newRow("nothing") << QStringList{} << z << QStringList{};
    // 12-17 12:00 is exactly 24 hours old and still survives, so the limit itself belongs to the
    // last 24 hours.
    QTest::newRow("every backup of the last 24 hours")
        << QStringList{"2026-12-18 11:00", "2026-12-18 07:00", "2026-12-17 13:00", "2026-12-17 12:00"} << z
        << QStringList{"2026-12-18 11:00", "2026-12-18 07:00", "2026-12-17 13:00", "2026-12-17 12:00"};
    // 12-17 11:59 is one minute past the limit but the newest of its day, so it stays while 08:00
    // goes. Of the three on 12-16 only 23:00 stays.
    QTest::newRow("older than 24 hours: the newest of its day")
        << QStringList{"2026-12-17 11:59", "2026-12-17 08:00", "2026-12-16 23:00", "2026-12-16 22:00",
                       "2026-12-16 01:00"}
        << z << QStringList{"2026-12-17 11:59", "2026-12-16 23:00"};
    // 12-17 20:00 is 16 hours old and survives as recent, yet it also counts as the newest of its
    // day. The two earlier ones, both older than 24 hours, therefore have no place left.
    QTest::newRow("a day whose newest is recent keeps none older than 24 hours")
        << QStringList{"2026-12-17 20:00", "2026-12-17 11:00", "2026-12-17 09:00"} << z
        << QStringList{"2026-12-17 20:00"};
    // 11-18 12:00 is exactly 30 days old and goes because 13:00 on the same day is newer.
    QTest::newRow("the newest of each day up to 30 days")
        << QStringList{"2026-12-10 09:00", "2026-12-10 18:00", "2026-12-11 07:00", "2026-11-18 13:00",
                       "2026-11-18 12:00"}
        << z << QStringList{"2026-12-10 18:00", "2026-12-11 07:00", "2026-11-18 13:00"};
    // Week 41 of 2026 is Monday 10-05 to Sunday 10-11.
    QTest::newRow("before that the newest of each week")
        << QStringList{"2026-10-05 10:00", "2026-10-07 10:00", "2026-10-11 22:00", "2026-10-12 00:30",
                       "2026-10-13 09:00"}
        << z << QStringList{"2026-10-11 22:00", "2026-10-13 09:00"};
    // Week 47 is 11-16 to 11-22: its newest is within 30 days, the older ones are not.
    QTest::newRow("a week across the 30 days keeps its newest")
        << QStringList{"2026-11-16 10:00", "2026-11-17 10:00", "2026-11-19 10:00", "2026-11-20 10:00"} << z
        << QStringList{"2026-11-19 10:00", "2026-11-20 10:00"};
    // 2024-12-30 (Monday) to 2025-01-05 is week 1 of 2025; 2024-12-28 is in week 52 of 2024.
    QTest::newRow("a week across the new year is one week")
        << QStringList{"2024-12-28 10:00", "2024-12-31 10:00", "2025-01-02 10:00"} << z
        << QStringList{"2024-12-28 10:00", "2025-01-02 10:00"};
    // The input is sorted neither way, so the newest of a day or week has to be found by date and
    // not by position: 12-16 23:00 comes last but displaces 12-16 01:00, which comes first.
    QTest::newRow("in any order") << QStringList{"2026-12-16 01:00", "2026-10-13 09:00", "2026-12-18 11:00",
                                                 "2026-10-12 00:30", "2026-12-16 23:00"}
                                  << z
                                  << QStringList{"2026-12-16 23:00", "2026-10-13 09:00", "2026-12-18 11:00"};
    // Two unreadable dates both survive: they are not treated as duplicates of each other, nor do
    // they take the place of the readable 10:00, which still displaces 09:00.
    QTest::newRow("a date that cannot be read survives")
        << QStringList{"2026-10-07 10:00", "2026-10-07 09:00", "not a date", "not a date"} << z
        << QStringList{"2026-10-07 10:00", "not a date", "not a date"};
    // Both texts are the same, so the list of survivors can't tell which one stayed; thinning
    // checks that by index.
    QTest::newRow("two of one date: the later one in the list")
        << QStringList{"2026-10-07 10:00", "2026-10-07 10:00"} << z << QStringList{"2026-10-07 10:00"};
    // 22:00 and 23:30 UTC on 12-10 are 23:00 on 12-10 and 00:30 on 12-11 in Berlin.
    QTest::newRow("days by the time zone, UTC")
        << QStringList{"2026-12-10 22:00", "2026-12-10 23:30"} << z << QStringList{"2026-12-10 23:30"};
    // The same two moments as in the row above, but Berlin is one hour ahead of UTC in December.
    // Midnight now falls between them, and each is the newest of its own day.
    QTest::newRow("days by the time zone, Berlin")
        << QStringList{"2026-12-10 22:00", "2026-12-10 23:30"} << QStringLiteral("Europe/Berlin")
        << QStringList{"2026-12-10 22:00", "2026-12-10 23:30"};
}

void KeepingRuleTest::thinning() {
    QFETCH(QStringList, dates);
    QFETCH(QString, zone);
    QFETCH(QStringList, survivors);
    // The zone is looked up by name in the system's time zone data. Without the validity check, a
    // machine lacking Europe/Berlin would fail later with a misleading list of survivors.
    const QTimeZone timeZone(zone.toLatin1());
    QVERIFY(timeZone.isValid());
    std::vector<QDateTime> input;
    for (const QString& text : dates)
        input.push_back(utc(text));
    const std::vector<bool> kept =
        survivorsOfThinning(input, utc(QStringLiteral("2026-12-18 12:00")), timeZone);
    // The result holds one flag per input date, in the same order. The sizes must match before the
    // flags are used as indexes into dates.
    QCOMPARE(kept.size(), input.size());
    QStringList got;
    for (std::size_t i = 0; i < kept.size(); ++i)
        if (kept[i])
            got << dates[qsizetype(i)];
    // Two equal dates: the later one in the list survives.
    if (dates.size() == 2 && dates[0] == dates[1])
        QVERIFY(!kept[0] && kept[1]);
    // Only which dates survive is compared here, so both lists are sorted first.
    got.sort();
    survivors.sort();
    QCOMPARE(got, survivors);
}

void KeepingRuleTest::diskRuleDeletesOnlyWhatFreesEnough_data() {
    QTest::addColumn<std::int64_t>("needed"); // what the disk lacks of 1 GB free (negative: to spare)
    QTest::addColumn<bool>("known");          // whether the free space can be told
    QTest::addColumn<QStringList>("gone");
    // Each old backup alone holds a file of 20 MB; the oldest also a file of 10 MB under two names of
    // its own, and the two oldest share one of 30 MB that no other holds.
    QTest::newRow("the oldest frees enough, its file of two names with it")
        << 28 * kMB << true << QStringList{"2026.12.01-10.00.00"};
    QTest::newRow("the two oldest free what they share")
        << 70 * kMB << true << QStringList{"2026.12.01-10.00.00", "2026.12.02-10.00.00"};
    QTest::newRow("all of them would free too little: none goes") << 130 * kMB << true << QStringList{};
    QTest::newRow("enough free") << -10 * kMB << true << QStringList{};
    QTest::newRow("the free space cannot be told") << 70 * kMB << false << QStringList{};
}

// Five backups that share most of their files, on a real volume whose free space the rule asks for.
void KeepingRuleTest::diskRuleDeletesOnlyWhatFreesEnough() {
    QFETCH(std::int64_t, needed);
    QFETCH(bool, known);
    QFETCH(QStringList, gone);
    m_catalogue.reset();
    const fs::path mount = m_root->path() / "volume";
    fixture::OtherVolume volume(mount, "ext4", {"-q", "-F", "-m", "0", "-O", "^has_journal"}, 1200);
    if (!volume.mounted())
        QSKIP(qPrintable("no ext4 volume on a loop device here: " + QString::fromStdString(volume.error())));
    const fs::path root = mount / "Stashwell";
    fixture::makeDir(root);
    m_catalogue = std::make_unique<BackupCatalogue>(m_prefs.get(), root);
    m_rootOnDisk = root;

    std::vector<fs::path> folders;
    for (int day = 1; day <= 5; ++day) {
        const fs::path folder =
            BackupOperation::folderPathFor(root, QDateTime(QDate(2026, 12, day), QTime(10, 0)));
        fixture::makeDir(folder);
        fixture::makeDir(folder / "com~apple~CloudDocs");
        allocate(folder / "com~apple~CloudDocs" / "changed", 20 * kMB);
        folders.push_back(folder);
    }
    // Listed out of order: the oldest is told by its date.
    for (int i : {1, 0, 2, 3, 4})
        m_catalogue->append(std::make_shared<const BackupEntry>(BackupEntry{
            QDateTime(QDate(2026, 12, i + 1), QTime(10, 0)), folders[std::size_t(i)].string(), 0}));
    for (int i = 0; i < 3; ++i) {
        const std::string name = "shared" + std::to_string(i);
        allocate(folders[0] / "com~apple~CloudDocs" / name, kMB);
        for (std::size_t b = 1; b < folders.size(); ++b)
            link(folders[0] / "com~apple~CloudDocs" / name, folders[b] / "com~apple~CloudDocs" / name);
    }
    allocate(folders[0] / "twice", 10 * kMB);
    link(folders[0] / "twice", folders[0] / "com~apple~CloudDocs" / "twice again");
    allocate(folders[0] / "between two", 30 * kMB);
    link(folders[0] / "between two", folders[1] / "between two");
    // Without a readable date it is neither the oldest nor any other: it stays.
    fixture::makeDir(root / "2026.01.01-00.00.00");
    allocate(root / "2026.01.01-00.00.00" / "undated", 50 * kMB);
    m_catalogue->append(std::make_shared<const BackupEntry>(
        BackupEntry{QDateTime(), (root / "2026.01.01-00.00.00").string(), 0}));

    // What the four old ones alone hold, as du counts it: each item once, where du meets it first.
    const std::vector<std::uint64_t> du = fixture::duBytes(
        {folders[4], root / "2026.01.01-00.00.00", folders[0], folders[1], folders[2], folders[3]});
    const std::uint64_t oldFour = du[2] + du[3] + du[4] + du[5];
    QVERIFY2(oldFour > 120 * kMB && oldFour < 121 * kMB, qPrintable(QString::number(oldFour)));

    // The volume is filled until it lacks needed of the minimum.
    std::error_code error;
    const std::int64_t free = Volume::freeSpace(root, &error);
    QVERIFY(!error && free > kGB);
    allocate(mount / "filler", (free - (kGB - needed)) / 4096 * 4096);
    KeepingRule rule;
    rule.deleteOldestWhenLow = true;
    rule.minimumFreeGigabytes = 1;
    std::optional<BackupDiskLow> diskLow;
    const QStringList before = foldersOnDisk();
    const QList<BackupEntryRef> removed = keep(
        rule,
        [&]() -> std::int64_t {
            if (!known)
                return -1;
            std::error_code ec;
            return Volume::freeSpace(root, &ec);
        },
        nullptr, &diskLow);

    QStringList removedNames;
    for (const BackupEntryRef& entry : removed)
        removedNames << QString::fromStdString(fs::path(entry->backupFolder).filename().string());
    QCOMPARE(removedNames, gone);
    QStringList left = before;
    for (const QString& name : gone)
        left.removeAll(name);
    QCOMPARE(foldersOnDisk(), left);
    QCOMPARE(cataloguedFolders(), left);
    QCOMPARE(diskLow.has_value(), known && needed > 120 * kMB);
    if (diskLow) {
        // Told as it is: what is free, the minimum, and what deleting all four would have freed.
        QVERIFY(diskLow->noneDeleted);
        QCOMPARE(diskLow->minimumFree, kGB);
        QVERIFY(diskLow->freeBytes < kGB - 120 * kMB);
        QCOMPARE(diskLow->freeable, oldFour);
    }
    if (!gone.isEmpty()) {
        // The space came back.
        const std::int64_t now = Volume::freeSpace(root, &error);
        QVERIFY2(now >= kGB, qPrintable(QString::number(now)));
    }
    m_catalogue.reset();
}

void KeepingRuleTest::newestAndInUseAreNeverDeleted_data() {
    QTest::addColumn<bool>("thinOut");
    QTest::addColumn<bool>("oldestKept"); // the oldest is marked Keep
    QTest::newRow("thinning out") << true << false;
    QTest::newRow("disk always low") << false << false;
    QTest::newRow("thinning out, the oldest marked Keep") << true << true;
    QTest::newRow("disk always low, the oldest marked Keep") << false << true;
}

// The newest is the latest date, wherever it is listed; the one in use is an old one that either
// rule would take, and so is one marked Keep (then the next oldest goes in its place). With only
// those left, the disk rule deletes none and says the disk is low.
void KeepingRuleTest::newestAndInUseAreNeverDeleted() {
    QFETCH(bool, thinOut);
    QFETCH(bool, oldestKept);
    const BackupEntryRef newest = addBackup(utc("2026-09-03 10:00"));
    const BackupEntryRef oldest = addBackup(utc("2026-09-01 10:00"));
    const BackupEntryRef inUse = addBackup(utc("2026-09-02 09:00"));
    addBackup(utc("2026-09-02 08:00"));
    oldest->pinned = oldestKept;
    m_catalogue->setInUse([&](const BackupEntryRef& entry) { return entry == inUse; });
    KeepingRule rule;
    rule.thinOut = thinOut;
    rule.deleteOldestWhenLow = !thinOut;
    // The disk lacks a byte: each time the oldest that may go goes, until none may.
    const FreeBytesQuery almostEnough = [] { return 10 * kGB - 1; };
    qsizetype removed = 0;
    std::optional<BackupDiskLow> diskLow;
    for (int round = 0; round < 4; ++round)
        removed += keep(rule, almostEnough, nullptr, &diskLow).size();
    QCOMPARE(removed, qsizetype(oldestKept ? 1 : 2));
    QStringList left{"2026.09.02-09.00.00", "2026.09.03-10.00.00"};
    if (oldestKept)
        left.prepend("2026.09.01-10.00.00");
    QCOMPARE(foldersOnDisk(), left);
    QCOMPARE(cataloguedFolders(), foldersOnDisk());
    QVERIFY(m_catalogue->entries().contains(newest) && m_catalogue->entries().contains(inUse));
    QCOMPARE(diskLow.has_value(), !thinOut);

    // The one just made stays too, also when an entry dated later (a clock set back) is the newest.
    const BackupEntryRef justMade = addBackup(utc("2026-09-01 09:00"));
    QVERIFY(keep(rule, almostEnough, justMade).isEmpty());
    QCOMPARE(m_catalogue->size(), qsizetype(oldestKept ? 4 : 3));
}

void KeepingRuleTest::settingsRoundTrip() {
    QVERIFY(KeepingRule::fromPrefs(*m_prefs).keepsAll());
    QCOMPARE(KeepingRule::fromPrefs(*m_prefs).minimumFreeGigabytes,
             KeepingRule::kDefaultMinimumFreeGigabytes);
    KeepingRule rule;
    rule.thinOut = true;
    rule.deleteOldestWhenLow = true;
    rule.minimumFreeGigabytes = 42;
    rule.writeTo(*m_prefs);
    Settings reread(m_prefs->fileName());
    const KeepingRule read = KeepingRule::fromPrefs(reread);
    QVERIFY(read.thinOut && read.deleteOldestWhenLow);
    QCOMPARE(read.minimumFreeGigabytes, 42);
}

void KeepingRuleTest::backupThinsOutTheCatalogueWhenItEnds_data() {
    QTest::addColumn<bool>("backupSucceeds");
    QTest::newRow("a backup that succeeds") << true;
    QTest::newRow("a backup refused: the iCloud folder is missing") << false;
}

// A real backup at 2026-12-18 14:07:09 local time over a catalogue of dated backups on disk.
void KeepingRuleTest::backupThinsOutTheCatalogueWhenItEnds() {
    QFETCH(bool, backupSucceeds);
    if (backupSucceeds)
        fixture::buildStandardTree(icloud());
    const QDateTime start(QDate(2026, 12, 18), QTime(14, 7, 9));
    addBackup(start.addSecs(-3600));           // within 24 hours: kept
    addBackup(start.addDays(-3));              // newest of its day: kept
    addBackup(start.addDays(-3).addSecs(-60)); // not the newest of its day: goes
    addBackup(start.addDays(-61));             // Sunday 10-18, the newest of its week: kept
    addBackup(start.addDays(-62));             // Saturday 10-17, of the same week: goes
    QVERIFY(m_catalogue->write());
    KeepingRule rule;
    rule.thinOut = true;
    rule.writeTo(*m_prefs);
    std::vector<QDateTime> dates;
    for (const BackupEntryRef& entry : m_catalogue->entries())
        dates.push_back(entry->backupDate);
    const std::vector<bool> expected = survivorsOfThinning(dates, start, QTimeZone::systemTimeZone());
    QStringList expectedGone;
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (!expected[i])
            expectedGone << QString::fromStdString(
                fs::path(m_catalogue->at(qsizetype(i))->backupFolder).filename().string());
    QCOMPARE(expectedGone, (QStringList{"2026.12.15-14.06.09", "2026.10.17-14.07.09"}));
    const QStringList before = foldersOnDisk();

    OperationContext context;
    context.startDate = start;
    context.source = icloud();
    context.destination = BackupOperation::folderPathFor(backupRoot(), start);
    context.freeSpace = [](const fs::path&, std::error_code* error) -> std::int64_t {
        error->clear();
        return std::int64_t(1) << 40;
    };
    OperationState state;
    Answers answers;
    BackupOperation backup(std::move(context), state, answers, m_catalogue.get());
    QSignalSpy finished(&backup, &Operation::finished);
    if (!backupSucceeds) {
        QVERIFY(!backup.start());
        QCOMPARE(answers.told, QStringList{"iCloud not available"});
        QCOMPARE(foldersOnDisk(), before);
        QCOMPARE(m_catalogue->size(), qsizetype(5));
        return;
    }
    QVERIFY(backup.start());
    QVERIFY(finished.wait(20000));
    QVERIFY(answers.told.isEmpty());
    const OperationResult outcome = backup.result();
    QVERIFY(outcome.recorded);

    QStringList gone;
    for (const BackupEntryRef& entry : outcome.thinnedOut)
        gone << QString::fromStdString(fs::path(entry->backupFolder).filename().string());
    // Oldest first.
    QCOMPARE(gone, (QStringList{"2026.10.17-14.07.09", "2026.12.15-14.06.09"}));
    // The notification of the backup names what went.
    const QString told = outcomeText(outcome, 0).body;
    for (const BackupEntryRef& entry : outcome.thinnedOut)
        QVERIFY2(told.contains(shortDateTimeText(entry->backupDate)), qPrintable(told));
    QVERIFY2(told.contains(Localizer::localizedStringForCount(QStringLiteral("noticeBackupsThinnedOut"), 2)
                               .arg(QString())
                               .trimmed()),
             qPrintable(told));
    QStringList left = before;
    left << QStringLiteral("2026.12.18-14.07.09");
    for (const QString& name : gone)
        left.removeAll(name);
    left.sort();
    QCOMPARE(foldersOnDisk(), left);
    QCOMPARE(cataloguedFolders(), left);
    // As a new launch reads the settings.
    Settings reread(m_prefs->fileName());
    QCOMPARE(reread.backups()->size(), qsizetype(left.size()));
}

// Starts a core application without a GUI, which gives the waiting test its event loop. The moc
// file is included below because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(KeepingRuleTest)
#include "KeepingRule_test.moc"
