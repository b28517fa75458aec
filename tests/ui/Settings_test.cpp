// The settings store as a stored file sees it: defaults that are never written, the catalogue's
// exact form, hand-edited and broken files.

#include "common/Settings.h"
#include "support/Fakes.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace stashwell;

// Runs Settings against a real INI file in a temporary directory and checks it from both sides:
// what Settings stores is read back with a plain QSettings or a second Settings, and what a test
// writes by hand is loaded through Settings. The tests share no state, as each makes its own
// directory. In two of them the writing object sits in an inner block, so that it is gone before
// the raw file is read. Functions ending in _data supply rows, and the test of the same name runs
// once per row.
class SettingsTest : public QObject {
    Q_OBJECT
private slots:
    void freshStoreHasDefaultsAndStaysEmpty();
    void catalogueRoundTripThroughRealFile();
    void malformedEntriesAreSkipped_data();
    void malformedEntriesAreSkipped();
    void unreadableFileIsKeptAside();
    void removingLastEntryKeepsEmptyArray();
    void leftoverLockIsCleared_data();
    void leftoverLockIsCleared();
};

void SettingsTest::leftoverLockIsCleared_data() {
    QTest::addColumn<QByteArray>("content"); // "live": this process's number
    QTest::addColumn<bool>("justMade");      // else five seconds old
    QTest::addColumn<bool>("stays");
    // Three lines: process number, application name, host name. The number is above the largest
    // one Linux hands out (4194304), so it matches no running process.
    const QByteArray gone("999999999\nstashwell\nhost\n");
    QTest::newRow("empty, from a process killed as it made it") << QByteArray() << false << false;
    QTest::newRow("of a process that is gone") << gone << false << false;
    QTest::newRow("not a lock file's content") << QByteArray("garbage") << false << false;
    // Age alone does not free a lock: even five seconds old, it stays while its process runs.
    QTest::newRow("of a live process") << QByteArray("live") << false << true;
    // A start right after the kill.
    QTest::newRow("empty, made a moment ago") << QByteArray() << true << false;
    QTest::newRow("of a process gone a moment ago") << gone << true << false;
    QTest::newRow("of a live process, made a moment ago") << QByteArray("live") << true << true;
}

// A write of the settings waits for their lock: one that a killed process left must not make every
// later write wait for it to grow stale.
void SettingsTest::leftoverLockIsCleared() {
    QFETCH(QByteArray, content);
    QFETCH(bool, justMade);
    QFETCH(bool, stays);
    QTemporaryDir dir;
    const QString file = dir.filePath("Stashwell.conf");
    const QString lockName = file + ".lock";
    {
        // The inner block closes the file, so the content is on disk before the time is set below.
        // A write flushed later would make the lock look new again.
        QFile lock(lockName);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        // The test's own number is known only at run time, so the row holds the word "live" as a
        // marker. The process surely runs as long as the test does.
        lock.write(content == "live" ? QByteArray::number(QCoreApplication::applicationPid()) + '\n'
                                     : content);
    }
    if (!justMade) {
        // Older than a lock its maker is still writing.
        const QDateTime old = QDateTime::currentDateTime().addSecs(-5);
        QFile aged(lockName);
        // ReadWrite keeps the content, where WriteOnly alone would truncate it. setFileTime needs
        // the file to be open.
        QVERIFY(aged.open(QIODevice::ReadWrite) && aged.setFileTime(old, QFileDevice::FileModificationTime));
        aged.close();
    }
    Settings prefs(file);
    // Checked before any write, so the clearing has to happen while Settings is constructed.
    QCOMPARE(QFileInfo::exists(lockName), stays);
    // The rows with a live owner end here, as a write would have to wait for the lock that this
    // very process seems to hold.
    if (!stays) {
        prefs.setFirstLaunch(false);
        QCOMPARE(QSettings(file, QSettings::IniFormat).value("FirstLaunch").toBool(), false);
    }
}

void SettingsTest::freshStoreHasDefaultsAndStaysEmpty() {
    QTemporaryDir dir;
    const QString file = dir.filePath("Stashwell.conf");
    {
        // Only getters are called in this block. If one of them stored the default it returns, its
        // key would show up in the raw read below.
        Settings prefs(file);
        QVERIFY(prefs.isFirstLaunch());
        QVERIFY(!prefs.dontAskAgainRemoveBackup());
        QVERIFY(!prefs.homeDirBookmarkData().has_value());
        // No catalogue at all is nullopt, which differs from a catalogue that was emptied; see
        // removingLastEntryKeepsEmptyArray.
        QVERIFY(!prefs.backups().has_value());
    }
    QSettings raw(file, QSettings::IniFormat);
    QVERIFY2(raw.allKeys().isEmpty(), qPrintable(raw.allKeys().join(',')));
    {
        Settings prefs(file);
        prefs.setDontAskAgainRemoveBackup(true);
        prefs.setFirstLaunch(false);
    }
    QSettings again(file, QSettings::IniFormat);
    QCOMPARE(again.value("DontAskMeAgainRemoveBackup").toBool(), true);
    QCOMPARE(again.value("FirstLaunch").toBool(), false);
}

void SettingsTest::catalogueRoundTripThroughRealFile() {
    QTemporaryDir dir;
    const QString file = dir.filePath("Stashwell.conf");
    // UTC keeps the expected text independent of the machine's time zone. This time has no
    // milliseconds and the next has 250, which shows that three digits are written in both cases:
    // .000Z and .250Z.
    const QDateTime first(QDate(2015, 3, 5), QTime(13, 7, 9), Qt::UTC);
    const QDateTime second(QDate(2026, 12, 18), QTime(8, 0, 1, 250), Qt::UTC);
    {
        Settings prefs(file);
        // Size 0 is a valid size, and 9000000000 does not fit in 32 bits (at most 4294967295), so
        // a narrower type on the way would change it.
        QVERIFY(
            prefs.setBackups({std::make_shared<const BackupEntry>(BackupEntry{first, "/data/Stashwell/a", 0}),
                              std::make_shared<const BackupEntry>(
                                  BackupEntry{second, "/data/Stashwell/b", 9'000'000'000ULL})}));
    }
    QSettings raw(file, QSettings::IniFormat);
    QCOMPARE(raw.beginReadArray("Backups"), 2);
    // The index counts from 0 here but from 1 in the file: index 0 reads the keys under Backups\1.
    raw.setArrayIndex(0);
    QCOMPARE(raw.value("BackupDate").toString(), QStringLiteral("2015-03-05T13:07:09.000Z"));
    QCOMPARE(raw.value("BackupFolder").toString(), QStringLiteral("/data/Stashwell/a"));
    // Compared as text, since the stored form itself is fixed here, not just the number it
    // converts to.
    QCOMPARE(raw.value("BackupSize").toString(), QStringLiteral("0"));
    raw.setArrayIndex(1);
    QCOMPARE(raw.value("BackupDate").toString(), QStringLiteral("2026-12-18T08:00:01.250Z"));
    QCOMPARE(raw.value("BackupSize").toString(), QStringLiteral("9000000000"));
    raw.endArray();

    Settings reopened(file);
    const auto list = reopened.backups();
    QVERIFY(list.has_value());
    QCOMPARE(list->size(), 2);
    QCOMPARE(list->at(0)->backupDate, first);
    QCOMPARE(list->at(1)->backupDate, second);
    QCOMPARE(list->at(1)->backupFolder, std::string("/data/Stashwell/b"));
    QCOMPARE(list->at(1)->backupSize, 9'000'000'000ULL);
}

void SettingsTest::malformedEntriesAreSkipped_data() {
    QTest::addColumn<QString>("contents");
    QTest::addColumn<QStringList>("expectedFolders");
    // The valid first entry that five of the six rows begin with. It leaves out Backups\size, so
    // that a row can add its own count. The doubled backslash is one in the file, where it
    // separates groups.
    const QString good = "Backups\\1\\BackupDate=2020-01-01T00:00:00.000Z\nBackups\\1\\BackupFolder=/b/good\n"
                         "Backups\\1\\BackupSize=10\n";
    // The + binds tighter than <<, so the joined text is the first column and the list the second.
    QTest::newRow("bad date") << good + "Backups\\2\\BackupDate=yesterday\nBackups\\2\\BackupFolder=/b/x\n"
                                        "Backups\\2\\BackupSize=1\nBackups\\size=2\n"
                              << QStringList{"/b/good"};
    QTest::newRow("relative folder")
        << good + "Backups\\2\\BackupDate=2020-01-02T00:00:00.000Z\n"
                  "Backups\\2\\BackupFolder=b/x\nBackups\\2\\BackupSize=1\nBackups\\size=2\n"
        << QStringList{"/b/good"};
    // A missing size drops the entry and is not taken as 0, although a stored 0 loads, as the
    // round trip shows.
    QTest::newRow("missing size") << good + "Backups\\2\\BackupDate=2020-01-02T00:00:00.000Z\n"
                                            "Backups\\2\\BackupFolder=/b/x\nBackups\\size=2\n"
                                  << QStringList{"/b/good"};
    QTest::newRow("size not a number")
        << good + "Backups\\2\\BackupDate=2020-01-02T00:00:00.000Z\n"
                  "Backups\\2\\BackupFolder=/b/x\nBackups\\2\\BackupSize=lots\n"
                  "Backups\\size=2\n"
        << QStringList{"/b/good"};
    // Entries 2 to 5 have no keys at all. They are skipped like malformed ones, which leaves the
    // one good folder.
    QTest::newRow("size claims more than stored") << good + "Backups\\size=5\n" << QStringList{"/b/good"};
    QTest::newRow("not an array") << QString("Backups=hello\nFirstLaunch=false\n") << QStringList{};
}

void SettingsTest::malformedEntriesAreSkipped() {
    QFETCH(QString, contents);
    QFETCH(QStringList, expectedFolders);
    QTemporaryDir dir;
    const QString file = dir.filePath("Stashwell.conf");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // QSettings reads keys of the [General] section as keys without a group, so the array is found
    // under plain "Backups".
    f.write("[General]\n" + contents.toUtf8());
    f.close();
    Settings prefs(file);
    QStringList folders;
    // An absent catalogue counts as an empty list here, so the row whose "Backups" is not an array
    // passes with either result.
    for (const auto& entry : prefs.backups().value_or(QList<BackupEntryRef>{}))
        folders << QString::fromStdString(entry->backupFolder);
    QCOMPARE(folders, expectedFolders);
    // Bad entries do not make the file corrupt: it still parses, so no copy is set aside.
    QVERIFY(prefs.corruptCopyPath().isEmpty());
}

void SettingsTest::unreadableFileIsKeptAside() {
    QTemporaryDir dir;
    const QString file = dir.filePath("Stashwell.conf");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The length is given because the first byte is zero, where a constructor without it would
    // stop. The 20 bytes are the 19 written out and the literal's closing zero.
    const QByteArray garbage("\x00\x01\x02 not settings \xff\xfe", 20);
    f.write(garbage);
    f.close();
    Settings prefs(file);
    QVERIFY(!prefs.corruptCopyPath().isEmpty());
    QVERIFY(prefs.corruptCopyPath().startsWith(file + ".corrupt-"));
    QFile kept(prefs.corruptCopyPath());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The copy has to match byte for byte, zeros included, so that nothing of the user's file is
    // lost.
    QCOMPARE(kept.readAll(), garbage);
    // The store is usable again after the broken file was put aside, and writing to it leaves the
    // copy in place.
    QVERIFY(prefs.setBackups({}));
    QVERIFY(QFile::exists(prefs.corruptCopyPath()));
}

void SettingsTest::removingLastEntryKeepsEmptyArray() {
    QTemporaryDir dir;
    const QString file = dir.filePath("Stashwell.conf");
    Settings prefs(file);
    // An entry is stored first, so that the empty list below replaces something.
    QVERIFY(prefs.setBackups(
        {std::make_shared<const BackupEntry>(BackupEntry{QDateTime::currentDateTimeUtc(), "/x", 1})}));
    QVERIFY(prefs.setBackups({}));
    Settings reopened(file);
    QVERIFY(reopened.backups().has_value());
    QCOMPARE(reopened.backups()->size(), 0);
}

// Needs no display: this main creates a QCoreApplication. The .moc include follows because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(SettingsTest)
#include "Settings_test.moc"
