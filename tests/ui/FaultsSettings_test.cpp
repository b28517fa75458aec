// The settings file damaged, unreadable or unwritable: the user is told, the broken file is kept
// aside byte for byte, nothing crashes, and the catalogue is never lost without a word. When the
// file cannot be written, the catalogue in memory stays as the user made it, and the first write
// that succeeds again writes all of it. Unwritable files and folders are made so for root too
// (chattr +i, a read-only bind mount, a full tmpfs); an unreadable file needs another user, so the
// driver runs as nobody for those.

#include "FaultsDriver.h"
#include "app/AppDelegate.h"
#include "common/Localizer.h"
#include "mainwindow/MainWindowController.h"
#include "support/Catalogue.h"
#include "support/Fakes.h"
#include "support/TempTree.h"
#include "support/WindowTest.h"

#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace stashwell;

using namespace faults;

namespace {

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Files beside the settings file whose name says they are a kept-aside copy.
QStringList keptAside(const QString& settings) {
    const QFileInfo info(settings);
    return QDir(info.absolutePath())
        .entryList({info.fileName() + QStringLiteral(".corrupt-*")}, QDir::Files | QDir::Dirs);
}

bool runs(const QString& program, const QStringList& args) {
    return tool(program, args).exitCode == 0;
}

} // namespace

class FaultsSettingsTest : public WindowTest {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void damagedFileIsKeptAsideAndReported_data();
    void damagedFileIsKeptAsideAndReported();
    void damagedFileThatCannotBeMovedIsLeftAlone();
    void lastLineWithoutLineBreakLoads_data();
    void lastLineWithoutLineBreakLoads();
    void failedWritesKeepTheCatalogue_data();
    void failedWritesKeepTheCatalogue();
    void fileOfAnotherUser_data();
    void fileOfAnotherUser();

private:
    bool backUpAndWait();
    int alertsWith(const QString& message) const;
    QString folder() const { return QFileInfo(m_t->settingsFile()).absolutePath(); }
    QStringList m_undo; // shell commands that give the settings folder back
};

void FaultsSettingsTest::init() {
    WindowTest::init();
    m_t->makeiCloudFolder();
    fixture::writeFile(m_t->iCloudFolder() / "com~apple~CloudDocs" / "doc.txt", "a document");
}

void FaultsSettingsTest::cleanup() {
    m_delegate.reset();
    for (const QString& command : m_undo)
        tool("sh", {"-c", command});
    m_undo.clear();
    WindowTest::cleanup();
    std::error_code ec;
    fs::remove_all(
        QFile::encodeName(QFileInfo(TestEnvironment().settingsFile()).absolutePath()).toStdString(), ec);
}

bool FaultsSettingsTest::backUpAndWait() {
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    QTest::mouseClick(main()->backUpNowBtn(), Qt::LeftButton);
    return finished.count() > 0 || finished.wait(30000);
}

int FaultsSettingsTest::alertsWith(const QString& message) const {
    int count = 0;
    for (const AlertSpec& alert : m_t->alerts.shown)
        if (alert.messageText == message)
            ++count;
    return count;
}

void FaultsSettingsTest::damagedFileIsKeptAsideAndReported_data() {
    QTest::addColumn<QString>("damage");
    QTest::newRow("bytes that are no settings") << "garbage";
    QTest::newRow("cut inside a key") << "cut in key";
    QTest::newRow("cut inside a value") << "cut in value";
    QTest::newRow("cut at the end of a line of the list") << "cut at line end";
    QTest::newRow("cut inside the count") << "cut in count";
    QTest::newRow("a count below its entries (a cut inside a longer count)") << "count too small";
    QTest::newRow("a folder in its place") << "folder";
}

void FaultsSettingsTest::damagedFileIsKeptAsideAndReported() {
    QFETCH(QString, damage);
    fixture::writeCatalogue(*m_t, 3);
    const QString file = m_t->settingsFile();
    const QByteArray good = readBytes(file);
    QVERIFY(good.endsWith('\n'));
    const qsizetype lastEntry = good.indexOf("3\\BackupSize=");
    QVERIFY(lastEntry > 0);
    QByteArray damaged;
    if (damage == "garbage")
        damaged = QByteArray("\x7f"
                             "ELF\x02\x01\x01\0\0\0 not settings \xff\xfe",
                             26);
    else if (damage == "cut in key")
        damaged = good.left(lastEntry + 5); // "3\Back"
    else if (damage == "cut in value")
        damaged = good.left(lastEntry + 14); // "3\BackupSize=3" of 3000
    else if (damage == "cut at line end")
        damaged = good.left(lastEntry);
    else if (damage == "cut in count" || damage == "count too small") {
        QVERIFY(good.endsWith("\nsize=3\n"));
        damaged = good.chopped(2) + (damage == "count too small" ? "1" : ""); // "size=" or "size=1"
    }
    if (damage == "folder") {
        QVERIFY(QFile::remove(file));
        QVERIFY(QDir().mkpath(file));
    } else {
        writeBytes(file, damaged);
    }

    m_t->reopenPrefs(); // as the next launch opens it
    start();
    QCOMPARE(alertsWith(L("alertSettingsCorruptMessage")), 1);
    const QString kept = m_t->prefs->corruptCopyPath();
    QVERIFY(!kept.isEmpty());
    QVERIFY2(m_t->alerts.shown.first().informativeText.contains(kept),
             qPrintable(m_t->alerts.shown.first().informativeText));
    if (damage != "folder")
        QCOMPARE(readBytes(kept), damaged);
    QCOMPARE(keptAside(file).size(), 1);

    // Stashwell goes on: a backup is recorded in a fresh, readable file and the kept copy stays.
    QVERIFY(backUpAndWait());
    QCOMPARE(alertsWith(L("alertSettingsNotSavedMessage")), 0);
    const SettingsState after = readSettings(file);
    QCOMPARE(after.status, QSettings::NoError);
    QVERIFY(!after.setAside);
    QCOMPARE(after.backups.size(), main()->backups().size());
    if (damage != "folder")
        QCOMPARE(readBytes(kept), damaged);
    QCOMPARE(keptAside(file).size(), 1);
}

void FaultsSettingsTest::damagedFileThatCannotBeMovedIsLeftAlone() {
    fixture::writeCatalogue(*m_t, 2);
    const QString file = m_t->settingsFile();
    const QByteArray damaged = readBytes(file).chopped(7);
    writeBytes(file, damaged);
    if (!runs("chattr", {"+i", folder()}))
        QSKIP("chattr +i does not work on this file system");
    m_undo << QStringLiteral("chattr -i '%1'").arg(folder());
    m_t->reopenPrefs();
    start();
    // Told once where the file is; it is neither read (no entries shown) nor written over.
    QCOMPARE(alertsWith(L("alertSettingsCorruptMessage")), 1);
    QCOMPARE(m_t->prefs->corruptCopyPath(), file);
    QVERIFY(m_t->alerts.shown.first().informativeText.contains(file));
    QCOMPARE(main()->backups().size(), 0);
    QVERIFY(backUpAndWait());
    QCOMPARE(main()->backups().size(), 1);
    QCOMPARE(alertsWith(L("alertSettingsNotSavedMessage")), 1);
    QTest::qWait(100); // give QSettings its own chance to write
    m_delegate.reset();
    m_t->reopenPrefs();
    QCOMPARE(readBytes(file), damaged);
    QVERIFY(keptAside(file).isEmpty());
}

void FaultsSettingsTest::lastLineWithoutLineBreakLoads_data() {
    QTest::addColumn<QString>("form");
    QTest::newRow("as written, less its last line break") << "chopped";
    QTest::newRow("edited by hand, a key after the list") << "key after";
}

// A file whose last line has no line break is read as it stands (a hand edit, another tool), never
// taken for a damaged one.
void FaultsSettingsTest::lastLineWithoutLineBreakLoads() {
    QFETCH(QString, form);
    const auto entries = fixture::writeCatalogue(*m_t, 3);
    const QString file = m_t->settingsFile();
    QByteArray bytes = readBytes(file);
    QVERIFY(bytes.endsWith("size=3\n"));
    if (form == "chopped")
        bytes.chop(1);
    else
        bytes += "\n[General]\nDontAskMeAgainRemoveBackup=true";
    writeBytes(file, bytes);
    m_t->reopenPrefs();
    start();
    QCOMPARE(alertsWith(L("alertSettingsCorruptMessage")), 0);
    QVERIFY(m_t->prefs->corruptCopyPath().isEmpty());
    QVERIFY(keptAside(file).isEmpty());
    QCOMPARE(main()->backups().size(), 3);
    for (int i = 0; i < 3; ++i)
        QVERIFY(sameEntry(*main()->backups().at(i), *entries.at(i)));
    QCOMPARE(m_t->prefs->dontAskAgainRemoveBackup(), form == "key after");
    QCOMPARE(readBytes(file), bytes);
}

void FaultsSettingsTest::failedWritesKeepTheCatalogue_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("settings file immutable") << "immutable file";
    QTest::newRow("settings folder immutable") << "immutable folder";
    QTest::newRow("settings folder on a read-only mount") << "read-only mount";
    QTest::newRow("disk full") << "full";
}

void FaultsSettingsTest::failedWritesKeepTheCatalogue() {
    QFETCH(QString, fault);
    const QString file = m_t->settingsFile();
    if (fault == "full") {
        // The settings folder on a small file system of its own, filled up once the catalogue is in.
        QVERIFY(QDir().mkpath(folder()));
        if (!runs("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", folder()}))
            QSKIP("cannot mount a tmpfs here (needs root and mount rights)");
        m_undo << QStringLiteral("umount '%1'").arg(folder());
    }
    const auto entries = fixture::writeCatalogue(*m_t, 2);
    start();
    const QByteArray before = readBytes(file);

    const QString target = fault == "immutable file" ? file : folder();
    QString makeWritable; // the command that ends the fault
    if (fault.startsWith("immutable")) {
        if (!runs("chattr", {"+i", target}))
            QSKIP("chattr +i does not work on this file system");
        makeWritable = QStringLiteral("chattr -i '%1'").arg(target);
        m_undo.prepend(makeWritable);
    } else if (fault == "read-only mount") {
        if (!runs("mount", {"--bind", target, target}))
            QSKIP("cannot bind-mount here (needs root and mount rights)");
        makeWritable = QStringLiteral("umount '%1'").arg(target);
        m_undo.prepend(makeWritable);
        QVERIFY(runs("mount", {"-o", "remount,ro,bind", target}));
    } else {
        runs("dd", {"if=/dev/zero", "of=" + folder() + "/filler", "bs=4k", "count=1000"}); // ends with ENOSPC
        makeWritable = QStringLiteral("rm -f '%1/filler'").arg(folder());
    }

    // A backup while nothing can be written: recorded in memory, the user told, the file as it was.
    QVERIFY(backUpAndWait());
    QCOMPARE(alertsWith(L("alertSettingsNotSavedMessage")), 1);
    QCOMPARE(main()->backups().size(), 3);
    QCOMPARE(main()->backupsTable()->model()->rowCount(), 3);
    QCOMPARE(readBytes(file), before);
    // A removal likewise.
    m_t->prefs->setDontAskAgainRemoveBackup(true);
    main()->backupsTable()->selectRow(0);
    QTest::mouseClick(main()->deleteBackupBtn(), Qt::LeftButton);
    waitForRemovals();
    QCOMPARE(alertsWith(L("alertSettingsNotSavedMessage")), 2);
    QCOMPARE(main()->backups().size(), 2);
    QCOMPARE(readBytes(file), before);

    // Writable again: the next write writes the whole catalogue as it is in memory, and says nothing.
    QVERIFY(runs("sh", {"-c", makeWritable}));
    m_undo.removeAll(makeWritable);
    m_t->alerts.shown.clear();
    QVERIFY(backUpAndWait());
    QCOMPARE(alertsWith(L("alertSettingsNotSavedMessage")), 0);
    QCOMPARE(main()->backups().size(), 3);
    const SettingsState after = readSettings(file);
    QCOMPARE(after.status, QSettings::NoError);
    QCOMPARE(after.backups.size(), 3);
    for (int i = 0; i < 3; ++i)
        QVERIFY(sameEntry(*after.backups.at(i), *main()->backups().at(i)));
    QVERIFY(sameEntry(*after.backups.first(), *entries.at(1)));
}

void FaultsSettingsTest::fileOfAnotherUser_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("readable");
    QTest::newRow("root's file, unreadable to the user") << "600" << false;
    QTest::newRow("root's file, read-only to the user") << "644" << true;
}

void FaultsSettingsTest::fileOfAnotherUser() {
    QFETCH(QString, mode);
    QFETCH(bool, readable);
    NobodyHome nobody;
    if (const QString why = nobody.make(); !why.isEmpty())
        QSKIP(qPrintable(why));
    fixture::writeFile(nobody.docs / "doc.txt", "nobody's document");
    QVERIFY(NobodyHome::chownToNobody(nobody.base));

    // A catalogue of two entries in a file that root owns.
    const QString file = nobody.settingsFile();
    {
        Settings prefs(file);
        QList<BackupEntryRef> list;
        for (int i = 0; i < 2; ++i)
            list.append(std::make_shared<const BackupEntry>(BackupEntry{
                QDateTime(QDate(2026, 1, 1 + i), QTime(9, 0), Qt::UTC),
                (nobody.data + "/Stashwell/2026.01.0" + QString::number(1 + i) + "-09.00.00").toStdString(),
                10}));
        QVERIFY(prefs.setBackups(list));
    }
    QVERIFY(runs("chown", {"root:root", file}));
    QVERIFY(runs("chmod", {mode, file}));
    const QByteArray original = readBytes(file);

    Run run;
    QVERIFY(nobody.start(run, {"--backup-now", "--quit-when-done"}));
    QVERIFY2(run.waitForExit(60000) && run.exitCode() == 0, qPrintable(run.transcript()));
    QVERIFY2(run.hasLine("finished"), qPrintable(run.transcript()));

    // Whatever became of the file, its bytes are still there, in place or kept aside.
    QStringList holders;
    if (readBytes(file) == original)
        holders << file;
    for (const QString& name : keptAside(file))
        if (readBytes(nobody.config + "/Stashwell/" + name) == original)
            holders << name;
    QVERIFY2(!holders.isEmpty(), qPrintable("the catalogue root wrote is gone\n" + run.transcript()));
    if (readable) {
        // Read, but not written: the two entries were shown, the new one could not be saved.
        QVERIFY2(run.hasLine("launched 2"), qPrintable(run.transcript()));
        QVERIFY2(run.hasLine("alert " + L("alertSettingsNotSavedMessage")), qPrintable(run.transcript()));
        QCOMPARE(readBytes(file), original);
    } else {
        // Not even read: the user is told where the file is kept, and nothing was lost.
        const QStringList alerts = run.linesStartingWith("alert " + L("alertSettingsCorruptMessage"));
        QVERIFY2(alerts.size() == 1, qPrintable(run.transcript()));
        const QString keptAt =
            holders.first() == file ? file : nobody.config + "/Stashwell/" + holders.first();
        QVERIFY2(alerts.first().contains(keptAt), qPrintable(alerts.first()));
    }
}

QTEST_MAIN(FaultsSettingsTest)
#include "FaultsSettings_test.moc"
