// Catalogue entries that do not name a backup folder made by Stashwell: a folder that is gone, a
// plain file, symbolic links, folders outside the backup root, the root itself, the iCloud folder.
// Show Info, Show in File Manager, Restore and Delete each do what their rules say; nothing outside
// the backup root is ever removed, a link is never followed when removing (only for reading), and
// a restore never reads from the very folder it rewrites.

#include "app/AppDelegate.h"
#include "common/Localizer.h"
#include "common/TrashSetting.h"
#include "inspector/InspectorWindowController.h"
#include "mainwindow/MainWindowController.h"
#include "support/Fakes.h"
#include "support/TempTree.h"
#include "support/WindowTest.h"

#include <QLabel>
#include <QProcess>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {

// diff's output, empty when the trees are equal.
QString differences(const fs::path& a, const fs::path& b) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("diff", {"-r", "--no-dereference", "-x", ".DS_Store", QString::fromStdString(a.string()),
                     QString::fromStdString(b.string())});
    p.waitForFinished(60000);
    return p.exitCode() == 0
               ? QString()
               : QString::fromLocal8Bit(p.readAll()) + QStringLiteral(" (exit %1)").arg(p.exitCode());
}

bool isLink(const fs::path& path) {
    return fs::is_symlink(fs::symlink_status(path));
}

// How many items the home trash holds.
qsizetype trashedItems() {
    const fs::path files = homeTrashFolder() / "files";
    if (!fs::exists(files))
        return 0;
    return std::distance(fs::directory_iterator(files), fs::directory_iterator());
}
} // namespace

class FaultsCatalogueEntriesTest : public WindowTest {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void oddEntries_data();
    void oddEntries();

private:
    fs::path root() const { return m_t->env.backupRoot; }
};

void FaultsCatalogueEntriesTest::init() {
    WindowTest::init();
    m_t->makeiCloudFolder();
    fixture::writeFile(docs() / "doc.txt", "in iCloud");
    // Files written within one clock tick share their time, and a restore keeps a file whose time
    // equals its backup's; this one must differ from every "backup" below.
    fixture::setMtime(docs() / "doc.txt", 1'600'000'000, 0);
    fixture::makeDir(m_t->iCloudFolder() / "iCloud~com~example~notes");
    fixture::writeFile(m_t->iCloudFolder() / "iCloud~com~example~notes" / "note.txt", "a note");
    // A real backup inside the root, and folders outside it that hold backup-like trees.
    fixture::makeDir(root() / "2026.12.01-10.00.00" / "com~apple~CloudDocs");
    fixture::writeFile(root() / "2026.12.01-10.00.00" / "com~apple~CloudDocs" / "doc.txt", "backed up");
    for (const fs::path& outside :
         {m_t->home() / "outside", m_t->home() / "parent" / "backup", root().parent_path() / "beside"}) {
        fixture::makeDir(outside / "com~apple~CloudDocs");
        fixture::writeFile(outside / "com~apple~CloudDocs" / "doc.txt", "outside");
        fixture::writeFile(outside / "keep.txt", "keep");
    }
}

void FaultsCatalogueEntriesTest::cleanup() {
    WindowTest::cleanup();
    std::error_code ec;
    for (const char* name : {"outside", "parent", "icloud-copy"})
        fs::remove_all(QDir::homePath().toStdString() + "/" + name, ec);
    fs::remove_all(standardBackupRoot().parent_path() / "beside", ec);
}

void FaultsCatalogueEntriesTest::oddEntries_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("exists");     // Show in File Manager reveals it, else the not-found alert
    QTest::addColumn<bool>("restorable"); // Restore reads it, else the not-found alert
    QTest::addColumn<QString>("removes"); // what Delete takes away: "entry" (the path itself) or "nothing"
    // A path with a ".", ".." or empty component is not read at all: its row is left out of the list.
    QTest::addColumn<bool>("loads");
    QTest::newRow("folder gone") << "gone" << false << false << "nothing" << true;
    QTest::newRow("plain file inside the root") << "file" << true << false << "entry" << true;
    QTest::newRow("link to a backup inside the root") << "link inside" << true << true << "entry" << true;
    QTest::newRow("link to a folder outside the root") << "link outside" << true << true << "entry" << true;
    QTest::newRow("link to the root") << "link root" << true << true << "entry" << true;
    QTest::newRow("folder outside the root") << "outside" << true << true << "nothing" << true;
    QTest::newRow("the backup root") << "root" << true << true << "nothing" << true;
    QTest::newRow("the backup root with a slash") << "root/" << true << true << "nothing" << false;
    QTest::newRow("through a linked folder") << "via parent link" << true << true << "nothing" << true;
    QTest::newRow("dot-dot out of the root") << "dotdot" << true << true << "nothing" << false;
    QTest::newRow("the iCloud folder") << "icloud" << true << false << "nothing" << true;
    QTest::newRow("a folder inside the iCloud folder")
        << "inside icloud" << true << false << "nothing" << true;
    QTest::newRow("a folder that holds the iCloud folder") << "home" << true << false << "nothing" << true;
}

void FaultsCatalogueEntriesTest::oddEntries() {
    QFETCH(QString, kind);
    QFETCH(bool, exists);
    QFETCH(bool, restorable);
    QFETCH(QString, removes);
    QFETCH(bool, loads);
    const fs::path realBackup = root() / "2026.12.01-10.00.00";
    std::string entryPath;
    fs::path readFrom; // the folder a restore reads
    if (kind == "gone") {
        entryPath = (root() / "2026.12.09-10.00.00").string();
    } else if (kind == "file") {
        entryPath = (root() / "2026.12.09-10.00.00").string();
        fixture::writeFile(entryPath, "not a folder");
    } else if (kind.startsWith("link")) {
        const fs::path target = kind == "link inside"    ? realBackup
                                : kind == "link outside" ? m_t->home() / "outside"
                                                         : root();
        entryPath = (root() / "2026.12.09-10.00.00").string();
        fixture::makeSymlink(target.string(), entryPath);
        readFrom = target;
    } else if (kind == "outside") {
        readFrom = m_t->home() / "outside";
        entryPath = readFrom.string();
    } else if (kind == "root" || kind == "root/") {
        readFrom = root();
        entryPath = root().string() + (kind == "root/" ? "/" : "");
    } else if (kind == "via parent link") {
        fixture::makeSymlink((m_t->home() / "parent").string(), root() / "linked");
        readFrom = m_t->home() / "parent" / "backup";
        entryPath = (root() / "linked" / "backup").string();
    } else if (kind == "dotdot") {
        readFrom = root().parent_path() / "beside";
        entryPath = (root() / ".." / "beside").string();
    } else if (kind == "icloud") {
        entryPath = m_t->iCloudFolder().string();
    } else if (kind == "inside icloud") {
        entryPath = docs().string();
    } else if (kind == "home") {
        entryPath = m_t->home().string();
    }
    const QDateTime date(QDate(2026, 12, 9), QTime(10, 0), Qt::UTC);
    const QList<BackupEntryRef> entries{
        std::make_shared<const BackupEntry>(BackupEntry{date.addDays(-8), realBackup.string(), 9}),
        std::make_shared<const BackupEntry>(BackupEntry{date, entryPath, 42})};
    QVERIFY(m_t->prefs->setBackups(entries));
    m_t->reopenPrefs();
    const auto before = [&](const fs::path& p) { return fixture::findListing(p); };
    const fs::path outsideTree = m_t->home() / "outside";
    const auto outsideBefore = before(outsideTree);
    const auto realBackupBefore = before(realBackup);
    const auto icloudBefore = before(m_t->iCloudFolder());
    m_delegate = launchApplication(m_t->env);
    QVERIFY(QTest::qWaitForWindowExposed(main()));
    if (!loads) {
        QCOMPARE(main()->backups().size(), 1);
        QCOMPARE(main()->backups().first()->backupFolder, realBackup.string());
        QCOMPARE(main()->backupsTable()->model()->rowCount(), 1);
        QCOMPARE(before(realBackup), realBackupBefore);
        QCOMPARE(before(outsideTree), outsideBefore);
        return;
    }
    QCOMPARE(main()->backups().size(), 2);
    main()->backupsTable()->selectRow(1);

    // Show Info: a window for it in every case; what it lists is read through a link.
    m_delegate->showBackupInfo();
    QCOMPARE(m_delegate->inspectorControllers().size(), 1);
    InspectorWindowController* info = m_delegate->inspectorControllers().first();
    if (!exists)
        QCOMPARE(info->backupSizeLabel()->text(), L("alertBackupNotFoundMessage"));
    if (kind == "link inside" || kind == "link outside")
        QCOMPARE(info->backupContentTable()->rowCount(), 1); // com~apple~CloudDocs of the target
    info->close();

    // Show in File Manager.
    m_t->alerts.shown.clear();
    main()->showInFileManager();
    if (exists) {
        QCOMPARE(m_t->workspace.revealed.size(), std::size_t(1));
        QCOMPARE(m_t->workspace.revealed.front().string(), entryPath);
        QVERIFY(m_t->alerts.shown.isEmpty());
    } else {
        QVERIFY(m_t->workspace.revealed.empty());
        QCOMPARE(m_t->alerts.shown.size(), 1);
        QCOMPARE(m_t->alerts.shown.first().messageText, L("alertBackupNotFoundMessage"));
    }

    // Restore.
    m_t->alerts.shown.clear();
    fs::remove_all(homeTrashFolder());
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    main()->restoreFromBackup();
    if (restorable) {
        QVERIFY(finished.wait(30000));
        // The confirmation, answered Yes, and the end's count of what went to the Trash, if any.
        const qsizetype trashed = trashedItems();
        QCOMPARE(m_t->alerts.shown.size(), trashed > 0 ? 2 : 1);
        QCOMPARE(m_t->alerts.shown.first().messageText, L("alertRestoreWarningMessage"));
        if (trashed > 0)
            QCOMPARE(m_t->alerts.shown.last().messageText,
                     Localizer::localizedStringForCount("noticeRestoreTrashed", trashed));
        const QString diff = differences(readFrom, m_t->iCloudFolder());
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        if (kind.startsWith("link"))
            QVERIFY(isLink(entryPath));
    } else {
        // A folder that is the iCloud folder, lies inside it or holds it is refused as such.
        const bool overlaps = kind == "icloud" || kind == "inside icloud" || kind == "home";
        QCOMPARE(m_t->alerts.shown.size(), 1);
        QCOMPARE(m_t->alerts.shown.first().messageText,
                 L(overlaps ? "alertBackupsOverlapiCloudMessage" : "alertBackupNotFoundMessage"));
        QCOMPARE(finished.count(), 0);
        QVERIFY(!main()->isiCloudBeingRestored());
        QCOMPARE(fixture::findListing(m_t->iCloudFolder()), icloudBefore);
    }
    // Reading never changed what was read.
    QCOMPARE(before(outsideTree), outsideBefore);
    QCOMPARE(before(realBackup), realBackupBefore);

    // Delete, without the question.
    m_t->prefs->setDontAskAgainRemoveBackup(true);
    main()->backupsTable()->selectRow(1);
    main()->deleteBackup();
    waitForRemovals();
    QCOMPARE(main()->backups().size(), 1);
    m_t->reopenPrefs();
    QCOMPARE(m_t->prefs->backups()->size(), 1);
    if (removes == "entry")
        QVERIFY(!fixture::entryExists(entryPath));
    else if (kind != "gone")
        QVERIFY(fixture::entryExists(entryPath));
    // Never anything outside the root, never through a link, never the other backups.
    QCOMPARE(before(outsideTree), outsideBefore);
    QCOMPARE(before(realBackup), realBackupBefore);
    QVERIFY(fs::is_directory(root()));
    QCOMPARE(fixture::readFile(m_t->home() / "parent" / "backup" / "keep.txt"), std::string("keep"));
    QCOMPARE(fixture::readFile(root().parent_path() / "beside" / "keep.txt"), std::string("keep"));
    if (!restorable)
        QCOMPARE(fixture::findListing(m_t->iCloudFolder()), icloudBefore);
}

QTEST_MAIN(FaultsCatalogueEntriesTest)
#include "FaultsCatalogueEntries_test.moc"
