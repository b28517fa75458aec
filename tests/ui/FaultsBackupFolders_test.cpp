// The backup root and its folders: a backup folder that cannot be made (run as nobody, where
// permissions count) is told with its reason; a backup killed during its copy leaves only its
// staging folder, which the next start removes; and at start-up complete dated folders without an
// entry are listed again, while links, files, other names and whatever is not ours stay as they are.

#include "FaultsDriver.h"
#include "app/AppDelegate.h"
#include "common/Localizer.h"
#include "mainwindow/MainWindowController.h"
#include "support/Catalogue.h"
#include "support/Fakes.h"
#include "support/TempTree.h"

#include <QSignalSpy>
#include <QTest>
#include <cstring>
#include <sys/stat.h>

using namespace stashwell;

using namespace faults;

namespace {

// A file that is missing or cannot be opened gives an empty array, so a comparison of two results
// cannot tell an absent file from an empty one.
QByteArray bytesOf(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The first two tests run the program as a process of its own and judge it by its transcript, the
// folders left on disk and the stored settings. The last one launches the application inside the
// test process, so it can look at the window's entries and the alerts directly.
class FaultsBackupFoldersTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void unmakeableBackupFolderIsTold_data();
    void unmakeableBackupFolderIsTold();
    void killedBackupLeavesOnlyItsStagingFolder();
    void foundAgainAtStartUp_data();
    void foundAgainAtStartUp();
};

// Qt Test calls this after each data row too, also when the row failed or was skipped, so no row
// starts with the folders of the one before.
void FaultsBackupFoldersTest::cleanup() {
    TestEnvironment::removeTestData();
    fs::remove_all(fs::path(QDir::homePath().toStdString()) / "outside");
}

void FaultsBackupFoldersTest::unmakeableBackupFolderIsTold_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("error");
    QTest::newRow("the backup root is a plain file") << "file" << int(ENOTDIR);
    QTest::newRow("the backup root is read-only") << "read-only" << int(EACCES);
    QTest::newRow("the backup root is another user's") << "other user" << int(EACCES);
    QTest::newRow("the backup root is on a read-only mount") << "read-only mount" << int(EROFS);
}

// Prepares one fault on the backup root, runs a single backup as a separate process and expects
// one alert with the localized message, the system's text for the expected errno and the path of
// the root.
void FaultsBackupFoldersTest::unmakeableBackupFolderIsTold() {
    QFETCH(QString, fault);
    QFETCH(int, error);
    NobodyHome nobody;
    if (const QString why = nobody.make(); !why.isEmpty())
        QSKIP(qPrintable(why));
    fixture::writeFile(nobody.docs / "doc.txt", "to back up");
    const fs::path root = fs::path(nobody.data.toStdString()) / "Stashwell";
    // The document above was written by the test's own user, so ownership is handed over before
    // the program runs. The plain-file case does it again for the file it creates afterwards.
    QVERIFY(NobodyHome::chownToNobody(nobody.base));
    bool mounted = false;
    if (fault == "file") {
        // fs::remove takes away an empty folder only, which the root still is here. Making a
        // folder beneath the plain file that replaces it then fails with ENOTDIR.
        fs::remove(root);
        fixture::writeFile(root, "not a folder");
        QVERIFY(NobodyHome::chownToNobody(nobody.base));
    } else if (fault == "read-only") {
        QCOMPARE(::chmod(root.c_str(), 0555), 0);
    } else if (fault == "other user") {
        // Owned by root with mode 0755, the folder can be read and entered by others but not
        // written to, so creating something in it gives EACCES.
        QCOMPARE(::chown(root.c_str(), 0, 0), 0);
        QCOMPARE(::chmod(root.c_str(), 0755), 0);
    } else {
        // Bound onto itself, the folder becomes a mount point of its own. The remount below can
        // then make just this folder read-only and leaves the file system around it writable.
        if (tool("mount", {"--bind", text(root), text(root)}).exitCode != 0)
            QSKIP("cannot bind-mount here (needs root and mount rights)");
        mounted = true;
        QVERIFY(tool("mount", {"-o", "remount,ro,bind", text(root)}).exitCode == 0);
    }

    Run run;
    QVERIFY(nobody.start(run, {"--backup-now", "--quit-when-done"}));
    const bool exited = run.waitForExit(60000);
    // The mount and the mode are undone before the checks on the run, because a failing QVERIFY
    // returns from the function at once and would leave them in place.
    if (mounted)
        tool("umount", {text(root)});
    ::chmod(root.c_str(), 0755);
    // A backup that fails still ends the process with exit code 0; the failure shows in the
    // transcript only.
    QVERIFY2(exited && run.exitCode() == 0, qPrintable(run.transcript()));
    QVERIFY2(run.hasLine("finished 0"), qPrintable(run.transcript()));
    const QStringList alerts = run.linesStartingWith(QStringLiteral("alert "));
    QVERIFY2(alerts.size() == 1, qPrintable(run.transcript()));
    QVERIFY2(alerts.first().startsWith("alert " + L("alertBackupFolderNotCreatedMessage")),
             qPrintable(alerts.first()));
    QVERIFY2(alerts.first().contains(QString::fromLocal8Bit(std::strerror(error))),
             qPrintable(alerts.first()));
    QVERIFY2(alerts.first().contains(text(root)), qPrintable(alerts.first()));
    // In the plain-file case the root is no folder whose contents could be listed.
    if (fault != "file")
        QCOMPARE(folderNames(root), QStringList());
    QVERIFY(readSettings(nobody.settingsFile()).backups.isEmpty());
}

// Killed while it copies, a backup leaves nothing but its staging folder: no dated folder, no entry.
// The next start removes that folder and nothing else.
void FaultsBackupFoldersTest::killedBackupLeavesOnlyItsStagingFolder() {
    const fs::path docs =
        fs::path(QDir::homePath().toStdString()) / "Library" / "Mobile Documents" / "com~apple~CloudDocs";
    // 50 folders of 200 files make 10,000 files of one byte, so that the copy goes on long enough
    // for the kill to arrive during it.
    for (int folder = 0; folder < 50; ++folder) {
        fixture::makeDir(docs / ("f" + std::to_string(folder)));
        for (int file = 0; file < 200; ++file)
            fixture::writeFile(docs / ("f" + std::to_string(folder)) / ("file" + std::to_string(file)), "x");
    }
    const fs::path root = standardBackupRoot();
    fixture::makeDir(root / "kept by the user");

    Run killed;
    QVERIFY(killed.start({"--backup-now", "--quit-when-done"}));
    QVERIFY2(killed.waitForLine("phase copy"), qPrintable(killed.transcript()));
    // SIGKILL cannot be caught, so the program has no chance to tidy up after itself.
    killed.signal(SIGKILL);
    QVERIFY(!killed.waitForExit(30000));
    // Guards the test itself: once the record phase has begun, the kill came too late and the
    // checks below would say nothing about an interrupted copy.
    QVERIFY2(!killed.hasLine("phase record"), "the copy ended before the kill");
    const QStringList left = folderNames(root);
    QCOMPARE(left.size(), 2);
    // The staging folder comes first because a dot sorts before the letter k.
    QVERIFY2(left.at(0).startsWith('.') && left.at(0).endsWith(".incomplete"), qPrintable(left.join(", ")));
    QCOMPARE(left.at(1), QStringLiteral("kept by the user"));
    QVERIFY(readSettings().backups.isEmpty());

    Run next;
    QVERIFY(next.start({"--quit-when-done"}));
    QVERIFY2(next.waitForExit(60000) && next.exitCode() == 0, qPrintable(next.transcript()));
    // The number counts entries added, not folders removed: it is 0 although the staging folder
    // goes.
    QVERIFY2(next.hasLine("tidied 0"), qPrintable(next.transcript()));
    QVERIFY2(next.linesStartingWith("alert ").isEmpty(), qPrintable(next.transcript()));
    QCOMPARE(folderNames(root), QStringList{"kept by the user"});
    QVERIFY(readSettings().backups.isEmpty());
}

void FaultsBackupFoldersTest::foundAgainAtStartUp_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("listed"); // entries added
    QTest::addColumn<bool>("stays"); // the entry is still in the backup root afterwards
    QTest::newRow("complete dated folder") << "folder"
                                           << "2026.11.03-08.15.42" << 1 << true;
    QTest::newRow("two in one second") << "twins"
                                       << "2026.11.03-08.15.42" << 2 << true;
    QTest::newRow("staging folder") << "folder"
                                    << ".2026.11.04-09.00.00.incomplete" << 0 << false;
    // The link itself is removed, while the folder it points to must keep its file.
    QTest::newRow("staging name on a link") << "link"
                                            << ".2026.11.04-09.00.00-2.incomplete" << 0 << false;
    QTest::newRow("dated name on a link") << "link"
                                          << "2026.11.05-10.00.00" << 0 << true;
    QTest::newRow("dated name on a file") << "file"
                                          << "2026.11.06-11.00.00" << 0 << true;
    // The name has the right shape, but there is no month 13.
    QTest::newRow("not a date") << "folder"
                                << "2026.13.01-10.00.00" << 0 << true;
    QTest::newRow("no date at all") << "folder"
                                    << "Photos" << 0 << true;
    // The leading dot alone does not mark a staging folder; without the .incomplete ending the
    // folder stays.
    QTest::newRow("hidden, not a staging name") << "folder"
                                                << ".2026.11.04-09.00.00" << 0 << true;
}

void FaultsBackupFoldersTest::foundAgainAtStartUp() {
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(int, listed);
    QFETCH(bool, stays);
    TestEnvironment t;
    t.makeiCloudFolder();
    // One entry is in the catalogue beforehand, which is why the counts below are 1 + listed.
    const QList<BackupEntryRef> catalogue = fixture::writeCatalogue(t, 1);
    const fs::path root = t.env.backupRoot;
    const fs::path entry = root / name.toStdString();
    const fs::path outside = fs::path(QDir::homePath().toStdString()) / "outside";
    fixture::makeDir(outside);
    fixture::writeFile(outside / "keep.txt", "not ours");
    // A backup as a copy leaves it: a container with files, one of them an alias file, which the
    // size leaves out as the scan did.
    const auto makeBackup = [](const fs::path& folder) {
        fixture::makeDir(folder / "com~apple~CloudDocs" / "sub");
        // The sizes add up to the backupSize expected below: 1000 + 234 = 1234 bytes, with nothing
        // for the alias file.
        fixture::writeFile(folder / "com~apple~CloudDocs" / "a.txt", std::string(1000, 'a'));
        fixture::writeFile(folder / "com~apple~CloudDocs" / "sub" / "b.txt", std::string(234, 'b'));
        fixture::makeAliasFile(folder / "com~apple~CloudDocs" / "an alias");
    };
    if (kind == "folder" || kind == "twins")
        makeBackup(entry);
    if (kind == "twins")
        makeBackup(root / (name.toStdString() + "-2"));
    if (kind == "link")
        fixture::makeSymlink(outside.string(), entry);
    if (kind == "file")
        fixture::writeFile(entry, "a file");
    // Read after the catalogue is written and before the launch, so a difference can only come
    // from the start-up.
    const QByteArray settingsBefore = bytesOf(t.settingsFile());

    auto delegate = launchApplication(t.env);
    MainWindowController* main = delegate->mainWindowController();
    QSignalSpy tidied(main, &MainWindowController::backupRootTidied);
    // The spy is attached after the launch, so this relies on the signal coming later, from the
    // event loop that wait() runs.
    QVERIFY(tidied.wait(30000));
    QCOMPARE(main->backups().size(), 1 + listed);
    // The entry known before stays first and unchanged; the loop below counts on the found ones
    // following it from index 1.
    QVERIFY(faults::sameEntry(*main->backups().first(), *catalogue.first()));
    // For the twins this covers the name without a suffix; the loop below looks into the -2
    // folder.
    QCOMPARE(fixture::entryExists(entry), stays);
    QCOMPARE(fixture::readFile(outside / "keep.txt"), std::string("not ours"));
    QCOMPARE(main->backupsTable()->model()->rowCount(), 1 + listed);
    if (listed == 0) {
        // Nothing of ours to add: nothing said, nothing written.
        QVERIFY(t.alerts.shown.isEmpty());
        QCOMPARE(bytesOf(t.settingsFile()), settingsBefore);
        return;
    }
    // One alert covers all the folders found: the twins give a single alert with the number 2 in
    // its text.
    QCOMPARE(t.alerts.shown.size(), 1);
    QCOMPARE(t.alerts.shown.first().messageText, L("alertBackupsFoundAgainMessage"));
    QCOMPARE(t.alerts.shown.first().informativeText, L("alertBackupsFoundAgainInformativeText").arg(listed));
    const QDateTime date(QDate(2026, 11, 3), QTime(8, 15, 42));
    for (int i = 0; i < listed; ++i) {
        const BackupEntry& found = *main->backups().at(1 + i);
        // Both twins carry the same date, as the -2 suffix is no part of it.
        QCOMPARE(found.backupDate, date);
        QCOMPARE(found.backupFolder, (i == 0 ? entry : fs::path(entry.string() + "-2")).string());
        QCOMPARE(found.backupSize, std::uint64_t(1234));
        // A restore takes a backup to hold no alias file, as a copy leaves none: the one of the
        // folder found went, the rest of it stayed.
        const fs::path folder = i == 0 ? entry : fs::path(entry.string() + "-2");
        QVERIFY(!fixture::entryExists(folder / "com~apple~CloudDocs" / "an alias"));
        QVERIFY(fixture::entryExists(folder / "com~apple~CloudDocs" / "sub" / "b.txt"));
    }
    // Written, and found once only: the next start adds nothing and says nothing.
    t.reopenPrefs();
    QCOMPARE(t.prefs->backups().value_or(QList<BackupEntryRef>{}).size(), 1 + listed);
    // The first application is destroyed before the next launch; assignment alone would start the
    // second while the first still existed. Clearing the alerts makes the last check count only
    // those of the second start.
    delegate.reset();
    t.alerts.shown.clear();
    delegate = launchApplication(t.env);
    QSignalSpy again(delegate->mainWindowController(), &MainWindowController::backupRootTidied);
    QVERIFY(again.wait(30000));
    QCOMPARE(delegate->mainWindowController()->backups().size(), 1 + listed);
    QVERIFY(t.alerts.shown.isEmpty());
}

// The .moc file is included after this because the class with Q_OBJECT is declared in this source
// file and not in a header.
QTEST_MAIN(FaultsBackupFoldersTest)
#include "FaultsBackupFolders_test.moc"
