// Folders and files the user may not read, met by a real backup run as that user (nobody): the
// backup goes on and is recorded, everything readable is in it, and the user is told what is missing,
// folders as well as files.

#include "FaultsDriver.h"
#include "common/Localizer.h"
#include "support/TempTree.h"

#include <QTest>
#include <sys/stat.h>

using namespace stashwell;

using namespace faults;

namespace {

// The alert's counted text for count, in the form the table's language uses.
QString L(const char* key, qint64 count) {
    return Localizer::localizedStringForCount(QString::fromLatin1(key), count);
}

} // namespace

class FaultsUnreadableTest : public QObject {
    Q_OBJECT
private slots:
    void unreadableEntriesAreReported_data();
    void unreadableEntriesAreReported();
    void restoreKeepsAFileWhoseBackupCannotBeRead();
};

void FaultsUnreadableTest::unreadableEntriesAreReported_data() {
    QTest::addColumn<bool>("unreadableFile");
    QTest::newRow("a folder alone") << false;
    QTest::newRow("a folder and a file") << true;
}

void FaultsUnreadableTest::unreadableEntriesAreReported() {
    QFETCH(bool, unreadableFile);
    NobodyHome nobody;
    if (const QString why = nobody.make(); !why.isEmpty())
        QSKIP(qPrintable(why));
    const fs::path docs = nobody.docs;
    fixture::makeDir(docs / "Open");
    fixture::makeDir(docs / "Closed");
    fixture::writeFile(docs / "kept.txt", "readable");
    fixture::writeFile(docs / "Open" / "inside.txt", "readable too");
    fixture::writeFile(docs / "Closed" / "secret.txt", "never seen");
    if (unreadableFile)
        fixture::writeFile(docs / "Open" / "locked.txt", "not readable");
    QVERIFY(NobodyHome::chownToNobody(nobody.base));
    QCOMPARE(::chmod((docs / "Closed").c_str(), 0), 0);
    if (unreadableFile)
        QCOMPARE(::chmod((docs / "Open" / "locked.txt").c_str(), 0), 0);

    Run run;
    QVERIFY(nobody.start(run, {"--backup-now", "--quit-when-done"}));
    QVERIFY2(run.waitForExit(60000) && run.exitCode() == 0, qPrintable(run.transcript()));
    QVERIFY2(run.hasLine("finished 1"), qPrintable(run.transcript()));

    const QStringList alerts = run.linesStartingWith(QStringLiteral("alert "));
    QVERIFY2(alerts.size() == 1, qPrintable(run.transcript()));
    const QString alert = alerts.first();
    QVERIFY2(alert.contains(L("alertFoldersNotReadMessage", 1)), qPrintable(alert));
    QVERIFY2(alert.contains(text(docs / "Closed") + "/"), qPrintable(alert));
    QCOMPARE(alert.contains(L("alertFilesNotCopiedMessage", 1)), unreadableFile);
    QCOMPARE(alert.contains(text(docs / "Open" / "locked.txt")), unreadableFile);

    // Everything readable is in the backup, byte for byte.
    const QStringList made = folderNames(fs::path(nobody.data.toStdString()) / "Stashwell");
    QCOMPARE(made.size(), 1);
    const fs::path copy = fs::path(nobody.data.toStdString()) / "Stashwell" / made.first().toStdString() /
                          "com~apple~CloudDocs";
    QCOMPARE(fixture::readFile(copy / "kept.txt"), std::string("readable"));
    QCOMPARE(fixture::readFile(copy / "Open" / "inside.txt"), std::string("readable too"));
    QVERIFY(!fs::exists(copy / "Closed" / "secret.txt"));
    QVERIFY(!fs::exists(copy / "Open" / "locked.txt"));
    ::chmod((docs / "Closed").c_str(), 0755); // so that the folder can be removed
}

// A restore run as nobody, where the backup's copy of a changed file cannot be read: the file in the
// iCloud folder stays as it is (it is replaced only by a copy that was written whole), the alert
// names the copy that failed, and another changed file is replaced.
void FaultsUnreadableTest::restoreKeepsAFileWhoseBackupCannotBeRead() {
    NobodyHome nobody;
    if (const QString why = nobody.make(); !why.isEmpty())
        QSKIP(qPrintable(why));
    const fs::path docs = nobody.docs;
    fixture::writeFile(docs / "kept.txt", "as backed up");
    fixture::writeFile(docs / "other.txt", "other, as backed up");
    QVERIFY(NobodyHome::chownToNobody(nobody.base));
    Run backup;
    QVERIFY(nobody.start(backup, {"--backup-now", "--quit-when-done"}));
    QVERIFY2(backup.waitForExit(60000) && backup.hasLine("finished 1"), qPrintable(backup.transcript()));
    const QStringList made = folderNames(fs::path(nobody.data.toStdString()) / "Stashwell");
    QCOMPARE(made.size(), 1);
    const fs::path copy = fs::path(nobody.data.toStdString()) / "Stashwell" / made.first().toStdString() /
                          "com~apple~CloudDocs";
    QCOMPARE(::chmod((copy / "kept.txt").c_str(), 0), 0);
    fixture::writeFile(docs / "kept.txt", "edited afterwards");
    fixture::setMtime(docs / "kept.txt", 1700000000, 0);
    fixture::writeFile(docs / "other.txt", "other, edited");
    fixture::setMtime(docs / "other.txt", 1700000000, 0);

    Run restore;
    QVERIFY(nobody.start(restore, {"--restore-row", "0", "--quit-when-done"}));
    QVERIFY2(restore.waitForExit(60000) && restore.exitCode() == 0, qPrintable(restore.transcript()));
    QVERIFY2(fs::exists(docs / "kept.txt"), qPrintable(restore.transcript()));
    QCOMPARE(fixture::readFile(docs / "kept.txt"), std::string("edited afterwards"));
    QCOMPARE(fixture::readFile(docs / "other.txt"), std::string("other, as backed up"));
    QCOMPARE(fixture::mtimeNs(docs / "other.txt"), fixture::mtimeNs(copy / "other.txt"));
    const QStringList alerts =
        restore.linesStartingWith(QStringLiteral("alert ") + L("alertFilesNotCopiedMessage", 1));
    QVERIFY2(alerts.size() == 1, qPrintable(restore.transcript()));
    QVERIFY2(alerts.first().contains(text(copy / "kept.txt")), qPrintable(alerts.first()));
    ::chmod((copy / "kept.txt").c_str(), 0644);
}

QTEST_MAIN(FaultsUnreadableTest)
#include "FaultsUnreadable_test.moc"
