// Where the backups go, as the environment says: a backup root that lies inside the iCloud folder
// or holds it (by its path, through a link, or through a bind mount) is refused by the real program
// and by the window, for a backup and for a restore, with nothing written; and a relative XDG
// folder is ignored, so that a backup made from one folder is listed from any other.

#include "FaultsDriver.h"
#include "app/AppDelegate.h"
#include "common/Localizer.h"
#include "mainwindow/CustomTableView.h"
#include "mainwindow/MainWindowController.h"
#include "operations/ExitStatus.h"
#include "support/Fakes.h"
#include "support/TempTree.h"

#include <QPushButton>
#include <QTest>
#include <sys/mount.h>

using namespace stashwell;

using namespace faults;

namespace {

fs::path home() {
    return fs::path(QFile::encodeName(QDir::homePath()).toStdString());
}
fs::path icloud() {
    return home() / "Library" / "Mobile Documents";
}
fs::path docs() {
    return icloud() / "com~apple~CloudDocs";
}

// Everything under the home folder and the test's data folder, as find sees it: what a refused
// command must leave as it was.
std::vector<QByteArray> everything() {
    std::vector<QByteArray> all = fixture::findListing(home());
    for (const QByteArray& line : fixture::findListing(standardBackupRoot().parent_path()))
        all.push_back("data/" + line);
    return all;
}

// A backup root that overlaps the iCloud folder, made as the row says; its data folder is what
// XDG_DATA_HOME names.
struct Overlap {
    fs::path dataHome;
    fs::path root() const { return dataHome / STASHWELL_BUNDLE_NAME; }
    fs::path mounted; // a bind mount to undo
    QString skipped;  // why it cannot be made here
};

Overlap makeOverlap(const QString& layout) {
    Overlap made;
    if (layout == "root inside the iCloud folder") {
        made.dataHome = docs() / "data";
    } else if (layout == "root a link into the iCloud folder") {
        made.dataHome = home() / "linked";
        fs::create_directories(docs() / "Backups");
        fs::create_directories(made.dataHome);
        fixture::makeSymlink((docs() / "Backups").string(), made.root());
    } else if (layout == "root a link to a folder that holds the iCloud folder") {
        made.dataHome = home() / "holder";
        fs::create_directories(made.dataHome);
        fixture::makeSymlink((home() / "Library").string(), made.root());
    } else if (layout == "iCloud folder a link into the root") {
        made.dataHome = standardBackupRoot().parent_path();
        fs::create_directories(made.root());
        fs::rename(icloud(), made.root() / "Mobile Documents");
        fixture::makeSymlink((made.root() / "Mobile Documents").string(), icloud());
    } else if (layout == "root on a bind mount of the iCloud folder") {
        fs::create_directories(home() / "bound");
        if (tool("mount", {"--bind", text(icloud()), text(home() / "bound")}).exitCode != 0)
            made.skipped = QStringLiteral("cannot bind-mount here (needs root and mount rights)");
        else
            made.mounted = home() / "bound";
        made.dataHome = home() / "bound" / "data";
    }
    return made;
}

// A backup in the root, with its entry: what a restore would bring back (it holds none of the
// iCloud folder's files, so that a restore that ran would remove them).
void putBackupInRoot(const Overlap& overlap) {
    const fs::path backup = overlap.root() / "2026.12.01-10.00.00";
    fs::create_directories(backup / "com~apple~CloudDocs");
    fixture::writeFile(backup / "com~apple~CloudDocs" / "old.txt", "old");
    Settings prefs(settingsFile());
    const QDateTime date(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC);
    QVERIFY(prefs.setBackups({std::make_shared<const BackupEntry>(BackupEntry{date, backup.string(), 3})}));
}

} // namespace

class FaultsBackupLocationTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void rootThatOverlapsTheiCloudFolderIsRefused_data();
    void rootThatOverlapsTheiCloudFolderIsRefused();
    void relativeXdgFolderIsIgnored_data();
    void relativeXdgFolderIsIgnored();

private:
    fs::path m_mounted;
    QString m_workingFolder;
};

void FaultsBackupLocationTest::initTestCase() {
    // The texts compared are those the program prints in its terminal's language.
    qputenv("LANG", "C.UTF-8");
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        qunsetenv(name);
    Localizer::chooseUserLanguage();
    m_workingFolder = QDir::currentPath();
}

void FaultsBackupLocationTest::init() {
    fs::create_directories(docs() / "Docs");
    fixture::writeFile(docs() / "Docs" / "a.txt", "alpha");
}

void FaultsBackupLocationTest::cleanup() {
    QDir::setCurrent(m_workingFolder);
    if (!m_mounted.empty())
        ::umount2(m_mounted.c_str(), MNT_DETACH);
    m_mounted.clear();
    std::error_code ignored;
    if (fs::is_symlink(icloud(), ignored))
        fs::remove(icloud(), ignored);
    for (const fs::path& made :
         {home() / "Library", home() / "linked", home() / "holder", home() / "bound", home() / ".local",
          home() / ".config", home() / "started here", home() / "listed here", standardBackupRoot()})
        fs::remove_all(made, ignored);
    QFile::remove(settingsFile());
}

void FaultsBackupLocationTest::rootThatOverlapsTheiCloudFolderIsRefused_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("restore");
    QTest::addColumn<bool>("window"); // asked in the window, else of the program on a terminal
    for (const char* layout :
         {"root inside the iCloud folder", "root a link into the iCloud folder",
          "root a link to a folder that holds the iCloud folder", "iCloud folder a link into the root",
          "root on a bind mount of the iCloud folder"})
        for (const bool restore : {false, true})
            for (const bool window : {false, true})
                QTest::addRow("%s, %s in the %s", layout, restore ? "restore" : "backup",
                              window ? "window" : "terminal")
                    << QString::fromLatin1(layout) << restore << window;
}

void FaultsBackupLocationTest::rootThatOverlapsTheiCloudFolderIsRefused() {
    QFETCH(QString, layout);
    QFETCH(bool, restore);
    QFETCH(bool, window);
    const Overlap overlap = makeOverlap(layout);
    m_mounted = overlap.mounted;
    if (!overlap.skipped.isEmpty())
        QSKIP(qPrintable(overlap.skipped));
    if (restore)
        putBackupInRoot(overlap);

    if (!window) {
        const std::vector<QByteArray> before = everything();
        QProcessEnvironment environment = noDisplay();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), text(overlap.dataHome));
        Run command(binaryPath());
        command.setEnvironment(environment);
        QVERIFY(command.start(
            restore ? QStringList{"--restore", text(overlap.root() / "2026.12.01-10.00.00"), "--yes"}
                    : QStringList{"--back-up"}));
        QVERIFY2(command.waitForExit(120000), qPrintable(command.transcript()));
        QVERIFY2(command.exitCode() == code(ExitStatus::Failed), qPrintable(command.transcript()));
        QVERIFY2(command.transcript().contains(L("alertBackupsOverlapiCloudMessage")),
                 qPrintable(command.transcript()));
        QCOMPARE(everything(), before);
        QCOMPARE(readSettings().backups.size(), restore ? 1 : 0);
        return;
    }

    TestEnvironment t;
    t.env.backupRoot = overlap.root();
    std::unique_ptr<AppDelegate> delegate = launchApplication(t.env);
    MainWindowController* main = delegate->mainWindowController();
    QVERIFY(QTest::qWaitForWindowExposed(main));
    const std::vector<QByteArray> before = everything();
    if (restore) {
        QCOMPARE(main->backups().size(), qsizetype(1));
        main->backupsTable()->selectRow(0);
        QTest::mouseClick(main->restoreFromBackupBtn(), Qt::LeftButton);
    } else {
        QTest::mouseClick(main->backUpNowBtn(), Qt::LeftButton);
    }
    QCOMPARE(t.alerts.shown.size(), 1);
    QCOMPARE(t.alerts.shown.first().messageText, L("alertBackupsOverlapiCloudMessage"));
    QVERIFY2(t.alerts.shown.first().informativeText.contains(QFile::decodeName(icloud().c_str())),
             qPrintable(t.alerts.shown.first().informativeText));
    QVERIFY(!main->isOperationRunning() && !main->isiCloudBackingUp() && !main->isiCloudBeingRestored());
    QVERIFY(main->backUpNowBtn()->isEnabled());
    QCOMPARE(main->backups().size(), qsizetype(restore ? 1 : 0));
    QCOMPARE(everything(), before);
}

void FaultsBackupLocationTest::relativeXdgFolderIsIgnored_data() {
    QTest::addColumn<QString>("variable");
    QTest::newRow("XDG_DATA_HOME") << "XDG_DATA_HOME";
    QTest::newRow("XDG_CONFIG_HOME") << "XDG_CONFIG_HOME";
    QTest::newRow("XDG_RUNTIME_DIR") << "XDG_RUNTIME_DIR";
}

// Started in a folder that has the relative folder: nothing lands there, the backup goes where the
// default says, and a list made from another folder shows it by its absolute path.
void FaultsBackupLocationTest::relativeXdgFolderIsIgnored() {
    QFETCH(QString, variable);
    QProcessEnvironment environment = noDisplay();
    environment.insert(variable, QStringLiteral("relative/dir"));
    const fs::path root = variable == "XDG_DATA_HOME" ? home() / ".local" / "share" / STASHWELL_BUNDLE_NAME
                                                      : standardBackupRoot();
    const QString settings = variable == "XDG_CONFIG_HOME"
                                 ? text(home() / ".config" / "Stashwell" / "Stashwell.conf")
                                 : settingsFile();
    const fs::path startedHere = home() / "started here";
    fs::create_directories(startedHere / "relative");

    QVERIFY(QDir::setCurrent(text(startedHere)));
    Run backUp(binaryPath());
    backUp.setEnvironment(environment);
    QVERIFY(backUp.start({"--back-up"}));
    QVERIFY2(backUp.waitForExit(120000), qPrintable(backUp.transcript()));
    QVERIFY2(backUp.exitCode() == code(ExitStatus::Done), qPrintable(backUp.transcript()));
    QCOMPARE(folderNames(startedHere / "relative"), QStringList());
    const QList<BackupEntryRef> entries = readSettings(settings).backups;
    QCOMPARE(entries.size(), qsizetype(1));
    const fs::path folder(entries.first()->backupFolder);
    QCOMPARE(folder.parent_path(), root);
    QCOMPARE(fixture::readFile(folder / "com~apple~CloudDocs" / "Docs" / "a.txt"), std::string("alpha"));

    const fs::path listedHere = home() / "listed here";
    fs::create_directories(listedHere / "relative");
    QVERIFY(QDir::setCurrent(text(listedHere)));
    Run list(binaryPath());
    list.setEnvironment(environment);
    QVERIFY(list.start({"--list"}));
    QVERIFY2(list.waitForExit(60000) && list.exitCode() == 0, qPrintable(list.transcript()));
    QCOMPARE(list.lines().size(), std::size_t(1));
    QVERIFY2(list.lines().front().text.endsWith(QStringLiteral("  ") + text(folder)),
             qPrintable(list.transcript()));
}

QTEST_MAIN(FaultsBackupLocationTest)
#include "FaultsBackupLocation_test.moc"
