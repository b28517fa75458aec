// Folders and files the user may not read, met by a real backup run as that user (nobody): the
// backup goes on and is recorded, everything readable is in it, and the user is told what is missing,
// folders as well as files.

#include "FaultsDriver.h"
#include "app/Localizer.h"
#include "support/TempTree.h"

#include <QTest>
#include <sys/stat.h>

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

QTEST_MAIN(FaultsUnreadableTest)
#include "FaultsUnreadable_test.moc"
