// Looking back through real backups, each made by the real BackupOperation with sharing on and off:
// every version of one file, the files the iCloud folder no longer has, and what changed between
// two backups (adds, removals, changes, a renamed folder) or since one; through the engine and
// through the real program's --versions, --deleted and --compare, whose JSON is read back.

#include "catalogue/BackupCatalogue.h"
#include "common/Environment.h"
#include "common/Formatting.h"
#include "common/Settings.h"
#include "engine/DeletedFiles.h"
#include "engine/FileVersions.h"
#include "engine/PathChecks.h"
#include "engine/RemoveTree.h"
#include "engine/TreeComparison.h"
#include "operations/ExitStatus.h"
#include "support/Backups.h"
#include "support/TempTree.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <memory>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {

// The live container most tests fill. A backup folder holds the same container name directly below
// it, so "com~apple~CloudDocs/a.txt" names the file relative to either root.
fs::path drive() {
    return fixture::homeICloudFolder() / "com~apple~CloudDocs";
}

// What one run of the program left behind. The status stays -1 when the program did not start, ran
// past the limit or crashed, so a comparison with 0 fails for all three.
struct Ran {
    int status = -1;
    QByteArray out;
    QString err;
};

// The real program, as a script runs it, in this test's home.
Ran runStashwell(const QStringList& arguments) {
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both variables are fixed because some checks look for English words in the output, such as
    // "new version", which the machine's own language would change.
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    run.setProcessEnvironment(environment);
    // The path comes from the environment of the test run. If the variable is unset the program
    // name is empty, the start fails, and the wait below returns false at once.
    run.start(qEnvironmentVariable("STASHWELL_BINARY"), arguments);
    Ran ran;
    if (!run.waitForFinished(60000))
        return ran;
    // An exit code means something only after a normal exit, so a crash is reported as -1.
    ran.status = run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
    ran.out = run.readAllStandardOutput();
    ran.err = QString::fromLocal8Bit(run.readAllStandardError());
    return ran;
}

// Output that is not JSON is logged and gives a null document. Its object() and array() are empty,
// so the failure shows in the caller's next comparison, not here.
QJsonDocument jsonOf(const Ran& ran) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(ran.out, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning("not JSON: %s", ran.out.constData());
    return document;
}

// A file's bytes and modification time, as an edit leaves them.
void edit(const fs::path& path, const std::string& bytes, std::int64_t seconds) {
    fixture::writeFile(path, bytes);
    // The time is set after the write, because writing moves the modification time to now.
    fixture::setMtime(path, seconds, 0);
}

// The paths of one kind of change, in the order the comparison lists them, so callers check that
// order too. A folder gets a trailing slash: "com~apple~CloudDocs/Pictures/" can't be mistaken for
// a file called Pictures.
QStringList pathsOf(const ContainerChanges& changes, ComparedItem::Change change) {
    QStringList paths;
    for (const ComparedItem& item : changes.items)
        if (item.change == change)
            paths << QString::fromStdString(item.path) + (item.folder ? QStringLiteral("/") : QString());
    return paths;
}

} // namespace

// Each function changes the live folder, calls backUp() between the changes, and then puts the
// same question to the engine and to the program. The engine is given folders() directly, and its
// answers refer to backups by their index in that list, which is also their index in m_catalogue.
class BackupHistoryTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void versionsAcrossFiveBackups_data();
    void versionsAcrossFiveBackups();
    void versionsPathFromOutside_data();
    void versionsPathFromOutside();
    void deletedFilesNewestFirst();
    void compareTwoBackups_data();
    void compareTwoBackups();
    void compareWithTheFolderAsItIs();
    void escapedPathGivesBackEveryByte_data();
    void escapedPathGivesBackEveryByte();

private:
    // Backups started a minute apart from an hour ahead, so that every file changed before counts
    // as unchanged since the backup before by its change time.
    BackupEntryRef backUp(bool sharing = true) {
        // The catalogue's size spaces the starts: with two backups in it, the third starts 120
        // seconds after m_firstStart. Each needs to be in the catalogue before the next is made,
        // or two would get the same start.
        const QDateTime start = m_firstStart.addSecs(60 * m_catalogue->size());
        BackupEntryRef entry = fixture::makeBackup(*m_catalogue, start, sharing);
        // The null entry is passed on, so callers wrap the call in QVERIFY to stop at a backup
        // that failed.
        if (!entry)
            qWarning("the backup did not finish");
        return entry;
    }
    // The backup folders in catalogue order, oldest first: index 0 is the first backup the test
    // made. The tests use this index both for the engine's results and for m_catalogue->at().
    std::vector<fs::path> folders() const {
        std::vector<fs::path> folders;
        for (const BackupEntryRef& entry : m_catalogue->entries())
            folders.emplace_back(entry->backupFolder);
        return folders;
    }

    // Declared before the catalogue, which is given a plain pointer to it. Members are destroyed
    // in reverse order, so the catalogue goes first even without cleanup().
    std::unique_ptr<Settings> m_prefs;
    std::unique_ptr<BackupCatalogue> m_catalogue;
    QDateTime m_firstStart;
};

// A folder that can't be removed fails the check and ends init() there, and Qt Test then skips the
// test function, so no test runs on the remains of another.
void BackupHistoryTest::init() {
    // Each test function starts from an empty iCloud folder, backup folder and catalogue.
    for (const fs::path& folder : {fixture::homeICloudFolder(), standardBackupRoot()})
        if (fixture::entryExists(folder))
            QVERIFY(removeTree(folder));
    // Made from the outside in: the parent, the iCloud folder, then the container inside it.
    fixture::makeDir(fixture::homeICloudFolder().parent_path());
    fixture::makeDir(fixture::homeICloudFolder());
    fixture::makeDir(drive());
    m_prefs = std::make_unique<Settings>();
    // The list is emptied before the catalogue is built on these settings and loaded, since the
    // folders of earlier backups have just been removed.
    m_prefs->setBackups({});
    m_catalogue = std::make_unique<BackupCatalogue>(m_prefs.get(), standardBackupRoot());
    m_catalogue->load();
    m_firstStart = QDateTime::currentDateTime().addSecs(3600);
    // Cut to the whole minute, so that nothing is lost when a backup's date passes through a text
    // that is exact only to the second. At 14:07:41 the first start becomes 15:07:00, still more
    // than 59 minutes ahead.
    m_firstStart.setTime(QTime(m_firstStart.time().hour(), m_firstStart.time().minute(), 0));
}

void BackupHistoryTest::cleanup() {
    // The catalogue holds a pointer to the settings, so it is released before them.
    m_catalogue.reset();
    m_prefs.reset();
}

// The flag is both the setting the backups are made with and the expected answer to whether an
// unchanged file is one inode. The versions expected are the same for both rows.
void BackupHistoryTest::versionsAcrossFiveBackups_data() {
    QTest::addColumn<bool>("sharing");
    QTest::newRow("sharing") << true;
    QTest::newRow("copies") << false;
}

// A file changed before the third and the fifth backup: new, same, new, same, new, whether the
// unchanged ones are one inode (sharing) or copies of the same size and time.
void BackupHistoryTest::versionsAcrossFiveBackups() {
    QFETCH(bool, sharing);
    const fs::path file = drive() / "notes" / "plan.txt";
    fixture::makeDir(drive() / "notes");
    edit(file, "first", 1700000000);
    for (int i = 0; i < 5; ++i) {
        // The loop counts from 0, so this edit falls between the second and the third backup, and
        // the one at 4 between the fourth and the fifth.
        if (i == 2)
            edit(file, "the second", 1700000100);
        if (i == 4)
            edit(file, "third version", 1700000200);
        QVERIFY(backUp(sharing));
    }
    const std::vector<fs::path> backups = folders();
    const struct stat first = fixture::lstatOf(backups[0] / "com~apple~CloudDocs/notes/plan.txt");
    const struct stat second = fixture::lstatOf(backups[1] / "com~apple~CloudDocs/notes/plan.txt");
    // Without this check the two rows could silently test the same thing. Backups 0 and 1 hold the
    // same unedited file, so their inode numbers are equal with sharing and differ with copies.
    QCOMPARE(first.st_ino == second.st_ino, sharing); // the fixture is what it says

    const std::vector<FileVersion> versions = fileVersions(backups, "com~apple~CloudDocs/notes/plan.txt");
    QCOMPARE(versions.size(), std::size_t(5));
    // The file was written or edited just before backups 0, 2 and 4, so these are the new ones.
    // The sizes follow the texts: "first" has 5 bytes, "the second" 10 and "third version" 13.
    const std::vector<bool> expectedNew{true, false, true, false, true};
    const std::vector<std::uint64_t> sizes{5, 5, 10, 10, 13};
    for (std::size_t i = 0; i < versions.size(); ++i) {
        // A version names its backup by the index in the list that was passed in.
        QCOMPARE(versions[i].backup, i);
        QCOMPARE(versions[i].newVersion, bool(expectedNew[i]));
        QCOMPARE(versions[i].size, sizes[i]);
    }
    // The time that edit() gave the live file has to survive the backup.
    QCOMPARE(versions[4].modified.tv_sec, time_t(1700000200));

    // The program says the same, in JSON a script reads back.
    const Ran ran = runStashwell({"--versions", "com~apple~CloudDocs/notes/plan.txt", "--json"});
    QCOMPARE(ran.status, 0);
    const QJsonObject answer = jsonOf(ran).object();
    QCOMPARE(answer.value("path").toString(), QStringLiteral("com~apple~CloudDocs/notes/plan.txt"));
    const QJsonArray rows = answer.value("versions").toArray();
    QCOMPARE(rows.size(), qsizetype(5));
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QJsonObject row = rows.at(i).toObject();
        QCOMPARE(row.value("new").toBool(), bool(expectedNew[std::size_t(i)]));
        QCOMPARE(row.value("size").toInteger(), qint64(sizes[std::size_t(i)]));
        QCOMPARE(row.value("folder").toString(), QString::fromStdString(backups[std::size_t(i)].string()));
        // Both sides are compared as seconds since the epoch, so the zone in which the text gives
        // the date doesn't matter.
        QCOMPARE(QDateTime::fromString(row.value("date").toString(), Qt::ISODate).toSecsSinceEpoch(),
                 m_catalogue->at(i)->backupDate.toSecsSinceEpoch());
    }
    // 1700000000 is 22:13:20 UTC on that day, and the last edit was 200 seconds later.
    QCOMPARE(rows.at(4).toObject().value("modified").toString(), QStringLiteral("2023-11-14T22:16:40Z"));
}

void BackupHistoryTest::versionsPathFromOutside_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    // Only the text of the path is used here. Qt Test calls the data function before init(), so
    // the folder itself can't be relied on yet.
    const QString icloud = QString::fromStdString(fixture::homeICloudFolder().string());
    QTest::newRow("relative") << "com~apple~CloudDocs/a.txt" << 0;
    QTest::newRow("dots and slashes") << "./com~apple~CloudDocs//a.txt" << 0;
    QTest::newRow("absolute inside") << icloud + "/com~apple~CloudDocs/a.txt" << 0;
    // One step down and two up ends above the iCloud folder, which is a usage error and not a
    // missing file.
    QTest::newRow("climbs out") << "com~apple~CloudDocs/../../a.txt" << code(ExitStatus::Usage);
    // Resolved, this path would be the valid com~apple~CloudDocs/a.txt, yet it is refused all the
    // same: a ".." is not accepted even when it ends inside.
    QTest::newRow("climbs back in") << icloud + "/x/../com~apple~CloudDocs/a.txt" << code(ExitStatus::Usage);
    QTest::newRow("absolute elsewhere") << "/etc/passwd" << code(ExitStatus::Usage);
    QTest::newRow("the folder itself") << icloud << code(ExitStatus::Usage);
    // The path is well formed but no backup holds it, so the status differs from that of the
    // refused paths above.
    QTest::newRow("in no backup") << "com~apple~CloudDocs/never.txt" << code(ExitStatus::ItemNotInBackup);
    // A link in the backup is never followed on the way to a path.
    QTest::newRow("through a link") << "com~apple~CloudDocs/linked/a.txt"
                                    << code(ExitStatus::ItemNotInBackup);
    // The folder is in the backup, but only files have versions.
    QTest::newRow("a folder") << "com~apple~CloudDocs" << code(ExitStatus::ItemNotInBackup);
}

void BackupHistoryTest::versionsPathFromOutside() {
    QFETCH(QString, path);
    QFETCH(int, status);
    fixture::writeFile(drive() / "a.txt", "text");
    // The link points to its own folder, so following it would find a.txt at linked/a.txt and the
    // run would succeed. Only a lookup that stops at the link gives the status expected for that
    // row.
    fixture::makeSymlink(".", drive() / "linked");
    QVERIFY(backUp());
    const Ran ran = runStashwell({"--versions", path});
    QCOMPARE(ran.status, status);
    // However the path was spelled, the answer shows the one relative form. A refused or unknown
    // path leaves standard output empty, so a script can't take an error text for a result.
    if (status == 0)
        QVERIFY2(ran.out.contains("com~apple~CloudDocs/a.txt") && ran.out.contains("new version"), ran.out);
    else
        QVERIFY(ran.out.isEmpty());
}

// Files removed from the iCloud folder after some backup, listed once each with their newest
// version, newest first; what the folder still has, and what a backup never held, are not listed.
void BackupHistoryTest::deletedFilesNewestFirst() {
    // A name whose bytes are not valid UTF-8, to see that such a file is found and can still be
    // told apart in the JSON.
    const std::string odd = fixture::nonUtf8Name();
    fixture::writeFile(drive() / "kept.txt", "kept");
    fixture::writeFile(drive() / "gone.txt", "one");
    fixture::makeDir(drive() / "old");
    fixture::writeFile(drive() / "old" / "x.txt", "x");
    fixture::writeFile(drive() / "old" / odd, "odd");
    QVERIFY(backUp());
    fixture::writeFile(drive() / "gone.txt", "two!");
    QVERIFY(backUp());
    // gone.txt is now in backups 0 and 1 only, and its newest version is the one in backup 1.
    fs::remove(drive() / "gone.txt");
    QVERIFY(backUp());
    // A backup of copies among shared ones: it has to count as a holder like the others.
    QVERIFY(backUp(false));
    // Removed after the last backup, so both files below "old" are held by all four, with their
    // newest version in backup 3.
    QVERIFY(removeTree(drive() / "old"));
    fixture::writeFile(drive() / "new.txt", "never backed up");

    const std::atomic<bool> stop{false};
    const std::vector<DeletedFile> found = deletedFiles(folders(), fixture::homeICloudFolder(), &stop);
    QStringList paths;
    // The path with the index of the backup that holds the newest version, as in
    // "com~apple~CloudDocs/gone.txt@1".
    for (const DeletedFile& file : found)
        paths << QString::fromStdString(file.path) + QStringLiteral("@%1").arg(file.backup);
    // The conversion replaces the bytes that are not UTF-8, but it does so alike in the found and
    // the expected path, so the two still match. The exact bytes are checked through escapedPath
    // further down.
    const QString oddPath = QString::fromStdString("com~apple~CloudDocs/old/" + odd);
    QStringList expected{QStringLiteral("com~apple~CloudDocs/old/x.txt@3"), oddPath + QStringLiteral("@3"),
                         QStringLiteral("com~apple~CloudDocs/gone.txt@1")};
    // The two files from backup 3 are ordered by path, and which comes first depends on the odd
    // name, so they are sorted here. The range stops before gone.txt, which stays last because its
    // backup is older.
    std::sort(expected.begin(), expected.begin() + 2,
              [](const QString& a, const QString& b) { return a.toStdString() < b.toStdString(); });
    QCOMPARE(paths, expected);
    QCOMPARE(found.back().size, std::uint64_t(4)); // the newest version: "two!"
    QCOMPARE(found.back().holders, std::size_t(2));
    // The first entry is one of the two files from "old", and either gives 4.
    QCOMPARE(found.front().holders, std::size_t(4));

    const Ran ran = runStashwell({"--deleted", "--json"});
    QCOMPARE(ran.status, 0);
    const QJsonArray rows = jsonOf(ran).array();
    QCOMPARE(rows.size(), qsizetype(3));
    QStringList listed;
    for (const QJsonValue& row : rows)
        listed << row.toObject().value("path").toString();
    // The name that is not UTF-8 comes byte-escaped, and escapedPath is how.
    QVERIFY2(listed.contains(QStringLiteral("com~apple~CloudDocs/old/") + escapedPath(odd)),
             qPrintable(listed.join(", ")));
    QCOMPARE(listed.last(), QStringLiteral("com~apple~CloudDocs/gone.txt"));
    QCOMPARE(rows.last().toObject().value("size").toInteger(), qint64(4));
    QCOMPARE(rows.last().toObject().value("folder").toString(),
             QString::fromStdString(m_catalogue->at(1)->backupFolder));
}

// Unchanged files are one inode in the first row and separate copies in the second. The comparison
// has to leave them out in both.
void BackupHistoryTest::compareTwoBackups_data() {
    QTest::addColumn<bool>("sharing");
    QTest::newRow("sharing") << true;
    QTest::newRow("copies") << false;
}

// Between two backups: a file added, one removed, one changed, a folder renamed (a removal and an
// addition, with what it holds) and a container added; unchanged files are not listed.
void BackupHistoryTest::compareTwoBackups() {
    QFETCH(bool, sharing);
    const fs::path writer = fixture::homeICloudFolder() / "iCloud~org~example~Writer";
    fixture::writeFile(drive() / "same.txt", "same");
    fixture::writeFile(drive() / "changed.txt", "before");
    fixture::writeFile(drive() / "removed.txt", "removed");
    fixture::makeDir(drive() / "Photos");
    fixture::writeFile(drive() / "Photos" / "a.jpg", "aaaa");
    fixture::writeFile(drive() / "Photos" / "b.jpg", "bbbbbb");
    QVERIFY(backUp(sharing));
    // The new time lies before that of the version backed up, so the change must be noticed
    // because the file differs, not because it is newer.
    edit(drive() / "changed.txt", "after, longer", 1700000000);
    fs::remove(drive() / "removed.txt");
    fixture::writeFile(drive() / "added.txt", "added");
    // A rename keeps the files' inodes and times, and is still expected as a removal and an
    // addition.
    fs::rename(drive() / "Photos", drive() / "Pictures");
    fixture::makeDir(writer);
    fixture::writeFile(writer / "doc.txt", "doc");
    QVERIFY(backUp(sharing));

    const std::vector<fs::path> backups = folders();
    // The older backup comes first. Swapped, the additions would come out as removals.
    const TreeComparison comparison = compareTrees(backups[0], backups[1], CompareOptions{}, nullptr);
    QVERIFY(comparison.complete);
    QCOMPARE(comparison.containers.size(), std::size_t(2));
    const ContainerChanges& icloudDrive = comparison.containers[0];
    QCOMPARE(icloudDrive.container, std::string("com~apple~CloudDocs"));
    // The order is part of the check: the capital P of Pictures sorts before the small a of
    // added.txt.
    QCOMPARE(pathsOf(icloudDrive, ComparedItem::Change::Added),
             (QStringList{"com~apple~CloudDocs/Pictures/", "com~apple~CloudDocs/added.txt"}));
    QCOMPARE(pathsOf(icloudDrive, ComparedItem::Change::Removed),
             (QStringList{"com~apple~CloudDocs/Photos/", "com~apple~CloudDocs/removed.txt"}));
    QCOMPARE(pathsOf(icloudDrive, ComparedItem::Change::Changed),
             QStringList{"com~apple~CloudDocs/changed.txt"});
    for (const ComparedItem& item : icloudDrive.items) {
        if (item.folder) {
            // Photos and Pictures each stand for all they hold: a.jpg with 4 bytes and b.jpg with
            // 6 make 2 files and 10 bytes.
            QCOMPARE(item.files, std::int64_t(2));
            QCOMPARE(item.bytes, std::uint64_t(10));
        }
        if (item.change == ComparedItem::Change::Changed) {
            // "before" has 6 bytes and "after, longer" has 13.
            QCOMPARE(item.previousBytes, std::uint64_t(6));
            QCOMPARE(item.bytes, std::uint64_t(13));
        }
    }
    QCOMPARE(comparison.containers[1].container, std::string("iCloud~org~example~Writer"));
    // A container that is wholly new is one entry for the folder, and its doc.txt is not listed
    // separately.
    QCOMPARE(pathsOf(comparison.containers[1], ComparedItem::Change::Added),
             QStringList{"iCloud~org~example~Writer/"});

    // The program, with the two dates as --list --json gives them, in either order.
    const Ran ran = runStashwell({"--compare", m_catalogue->at(1)->backupDate.toUTC().toString(Qt::ISODate),
                                  m_catalogue->at(0)->backupDate.toUTC().toString(Qt::ISODate), "--json"});
    QCOMPARE(ran.status, 0);
    const QJsonObject answer = jsonOf(ran).object();
    // The newer date was given first, yet "from" is the older backup: the program puts the two in
    // order itself.
    QCOMPARE(answer.value("from").toObject().value("folder").toString(),
             QString::fromStdString(backups[0].string()));
    const QJsonArray containers = answer.value("containers").toArray();
    QCOMPARE(containers.size(), qsizetype(2));
    const QJsonObject first = containers.at(0).toObject();
    QCOMPARE(first.value("name").toString(), containerDisplayName("com~apple~CloudDocs"));
    QCOMPARE(first.value("added").toArray().size(), qsizetype(2));
    // The first removal is the Photos folder, as in the engine's list, with its two files.
    QCOMPARE(first.value("removed").toArray().at(0).toObject().value("files").toInteger(), qint64(2));
    QCOMPARE(first.value("changed").toArray().at(0).toObject().value("previousSize").toInteger(), qint64(6));
}

// Since a backup: what the folder holds that no backup takes (".DS_Store", an alias file, a fifo)
// is no change; an edit, an addition and a removal are.
void BackupHistoryTest::compareWithTheFolderAsItIs() {
    fixture::writeFile(drive() / "same.txt", "same");
    fixture::writeFile(drive() / "edited.txt", "old");
    fixture::writeFile(drive() / "removed.txt", "removed");
    QVERIFY(backUp());
    // The next three are made after the backup, so each would show up as an addition if the
    // comparison did not leave out what a backup skips.
    fixture::writeFile(drive() / ".DS_Store", "finder");
    fixture::makeAliasFile(drive() / "alias");
    fixture::makeFifo(drive() / "fifo");
    // "old" and "new" are both three bytes long, so the size can't give this edit away. The
    // modification time set here can.
    edit(drive() / "edited.txt", "new", 1700000000);
    fs::remove(drive() / "removed.txt");
    fixture::writeFile(drive() / "added.txt", "added");

    // The same engine call as between two backups, with the live folder in the place of the newer
    // one.
    const TreeComparison comparison =
        compareTrees(folders()[0], fixture::homeICloudFolder(), CompareOptions{true, 1, 0}, nullptr);
    QCOMPARE(comparison.containers.size(), std::size_t(1));
    QCOMPARE(pathsOf(comparison.containers[0], ComparedItem::Change::Added),
             QStringList{"com~apple~CloudDocs/added.txt"});
    QCOMPARE(pathsOf(comparison.containers[0], ComparedItem::Change::Removed),
             QStringList{"com~apple~CloudDocs/removed.txt"});
    QCOMPARE(pathsOf(comparison.containers[0], ComparedItem::Change::Changed),
             QStringList{"com~apple~CloudDocs/edited.txt"});

    // With a single argument the program compares that backup with the folder as it is. The backup
    // is named by its folder here, where the test of two backups used dates.
    const Ran ran = runStashwell({"--compare", QString::fromStdString(folders()[0].filename().string())});
    QCOMPARE(ran.status, 0);
    QVERIFY2(ran.out.contains("+ com~apple~CloudDocs/added.txt") &&
                 ran.out.contains("- com~apple~CloudDocs/removed.txt") &&
                 ran.out.contains("~ com~apple~CloudDocs/edited.txt") && !ran.out.contains(".DS_Store") &&
                 !ran.out.contains("alias") && !ran.out.contains("fifo"),
             ran.out);
    // A well-formed date on which no backup was made has a status of its own.
    QCOMPARE(runStashwell({"--compare", "2001-01-01 00:00:00"}).status, code(ExitStatus::BackupNotFound));
}

void BackupHistoryTest::escapedPathGivesBackEveryByte_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    // The rows fix the rule: valid UTF-8 stays as it is, while a newline and each byte that is not
    // part of valid UTF-8 become \x and two hex digits.
    QTest::newRow("plain") << QByteArray("a/b.txt") << "a/b.txt";
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9") << QString::fromUtf8("café");
    QTest::newRow("Latin-1") << QByteArray("caf\xe9") << "caf\\xe9";
    QTest::newRow("newline") << QByteArray("a\nb") << "a\\x0ab";
    // These are five plain characters, a backslash among them. Doubling the backslash keeps the
    // name apart from one with the real byte e9, which the Latin-1 row shows as \xe9.
    QTest::newRow("backslash") << QByteArray("a\\xe9") << "a\\\\xe9";
    // A two-byte spelling of the slash, which UTF-8 forbids, so both bytes are escaped and no
    // slash appears.
    QTest::newRow("overlong") << QByteArray("\xc0\xaf") << "\\xc0\\xaf";
    // The three bytes would encode U+D800, half of a surrogate pair, which is not valid in UTF-8
    // either.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << "\\xed\\xa0\\x80";
    // The first two bytes of a three-byte character whose last byte is missing.
    QTest::newRow("cut short") << QByteArray("\xe2\x82") << "\\xe2\\x82";
}

void BackupHistoryTest::escapedPathGivesBackEveryByte() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(escapedPath(bytes.toStdString()), text);
}

QTEST_GUILESS_MAIN(BackupHistoryTest)
#include "BackupHistory_test.moc"
