// The windows that look back through real backups (made by the real BackupOperation): Compare,
// opened from the table with two rows selected by real clicks, or one and the folder as it is;
// Versions, from the File menu's chooser and by its public method, with Open and Restore; and
// Deleted Files, newest first, which opens the versions of a file. All on the offscreen platform.

#include "app/MainMenu.h"
#include "catalogue/BackupCatalogue.h"
#include "common/Formatting.h"
#include "common/Localizer.h"
#include "inspector/BackupComparisonWindow.h"
#include "inspector/DeletedFilesWindow.h"
#include "inspector/FileVersionsWindow.h"
#include "support/Backups.h"
#include "support/TempTree.h"
#include "support/WindowTest.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTreeWidget>
#include <QtTest>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {

template <class Window> Window* openWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<Window*>(widget); window && window->isVisible())
            return window;
    return nullptr;
}

QStringList childTexts(const QTreeWidgetItem* parent) {
    QStringList texts;
    for (int i = 0; i < parent->childCount(); ++i)
        texts << parent->child(i)->text(1) + QLatin1Char(' ') + parent->child(i)->text(0);
    return texts;
}

QStringList columnTexts(const QTableWidget* table, int column) {
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << table->item(row, column)->text();
    return texts;
}

void clickRow(QTableView* table, int row, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(table->viewport(), Qt::LeftButton, modifiers,
                      table->visualRect(table->model()->index(row, 0)).center());
}

} // namespace

class HistoryWindowsTest : public WindowTest {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void compareTwoRowsSelectedByClicks();
    void compareOneRowWithTheFolderAsItIs();
    void versionsFromTheMenuOpenAndRestore();
    void deletedFilesOpenTheirVersions();

private:
    // Three backups a minute apart from an hour ahead (so that unchanged files are shared): plan.txt
    // changes before the third, old.txt goes before the second, Photos becomes Pictures before the third.
    void makeThreeBackups();
    std::unique_ptr<BackupCatalogue> m_catalogue;
};

void HistoryWindowsTest::init() {
    WindowTest::init();
    m_t->makeiCloudFolder();
    m_catalogue = std::make_unique<BackupCatalogue>(m_t->prefs.get(), standardBackupRoot());
}

void HistoryWindowsTest::cleanup() {
    m_catalogue.reset();
    WindowTest::cleanup();
}

void HistoryWindowsTest::makeThreeBackups() {
    const QDateTime first = QDateTime::currentDateTime().addSecs(3600);
    fixture::writeFile(docs() / "plan.txt", "first");
    fixture::writeFile(docs() / "old.txt", "old");
    fixture::makeDir(docs() / "Photos");
    fixture::writeFile(docs() / "Photos" / "a.jpg", "aaaa");
    QVERIFY(fixture::makeBackup(*m_catalogue, first, true));
    fs::remove(docs() / "old.txt");
    QVERIFY(fixture::makeBackup(*m_catalogue, first.addSecs(60), true));
    fixture::writeFile(docs() / "plan.txt", "the second");
    fixture::setMtime(docs() / "plan.txt", 1700000000, 0);
    fs::rename(docs() / "Photos", docs() / "Pictures");
    QVERIFY(fixture::makeBackup(*m_catalogue, first.addSecs(120), true));
}

void HistoryWindowsTest::compareTwoRowsSelectedByClicks() {
    makeThreeBackups();
    start();
    CustomTableView* table = main()->backupsTable();
    clickRow(table, 2);
    clickRow(table, 0, Qt::ControlModifier);
    QCOMPARE(table->selectedRows(), (QList<int>{0, 2}));
    // The commands on one backup act on none now; Compare is for the two.
    QCOMPARE(main()->selectedRow(), -1);
    std::unique_ptr<QMenu> menu(table->menuForEvent(table->visualRect(table->model()->index(2, 0)).center()));
    QVERIFY(menu);
    QCOMPARE(table->selectedRows(), (QList<int>{0, 2})); // the right-click kept both
    QAction* compare = menu->actions().last();
    QCOMPARE(compare->text(), L("contextMenuItemTitleCompare"));
    QVERIFY(compare->isEnabled());
    QVERIFY(!menu->actions().at(2)->isEnabled()); // Restore
    QVERIFY(!openWindow<BackupComparisonWindow>());
    compare->trigger();

    BackupComparisonWindow* window = openWindow<BackupComparisonWindow>();
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isComparing(), 30000);
    QCOMPARE(window->older()->backupFolder, m_catalogue->at(0)->backupFolder);
    QCOMPARE(window->newer()->backupFolder, m_catalogue->at(2)->backupFolder);
    QTreeWidget* tree = window->changesTree();
    QCOMPARE(tree->topLevelItemCount(), 1);
    QCOMPARE(tree->topLevelItem(0)->text(0), L("containerNameiCloudDrive"));
    QCOMPARE(childTexts(tree->topLevelItem(0)),
             (QStringList{L("compareChangeRemoved") + " Photos/", L("compareChangeAdded") + " Pictures/",
                          L("compareChangeRemoved") + " old.txt", L("compareChangeChanged") + " plan.txt"}));
    QCOMPARE(tree->topLevelItem(0)->child(3)->text(2),
             fileStyleByteCount(5) + " -> " + fileStyleByteCount(10));
    QCOMPARE(window->summaryLabel()->text(), L("compareSummary").arg(1).arg(2).arg(1));
    window->close();
}

void HistoryWindowsTest::compareOneRowWithTheFolderAsItIs() {
    makeThreeBackups();
    fixture::writeFile(docs() / "new.txt", "new");
    fixture::writeFile(docs() / ".DS_Store", "finder");
    start();
    CustomTableView* table = main()->backupsTable();
    clickRow(table, 2);
    std::unique_ptr<QMenu> menu(table->menuForEvent(table->visualRect(table->model()->index(2, 0)).center()));
    QAction* compare = menu->actions().last();
    QCOMPARE(compare->text(), L("contextMenuItemTitleCompareWithNow"));
    compare->trigger();
    BackupComparisonWindow* window = openWindow<BackupComparisonWindow>();
    QVERIFY(window);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isComparing(), 30000);
    QVERIFY(!window->newer());
    QCOMPARE(childTexts(window->changesTree()->topLevelItem(0)),
             QStringList{L("compareChangeAdded") + " new.txt"});
    window->close();
}

void HistoryWindowsTest::versionsFromTheMenuOpenAndRestore() {
    makeThreeBackups();
    start();
    m_t->chooser.answer = docs() / "plan.txt";
    QAction* versionsItem = m_delegate->mainMenu()->itemForCommand(Command::ShowVersions);
    m_delegate->mainMenu()->validateMenuItems();
    QVERIFY(versionsItem->isEnabled());
    versionsItem->trigger();
    QCOMPARE(m_t->chooser.lastFolder, m_t->iCloudFolder());
    FileVersionsWindow* window = openWindow<FileVersionsWindow>();
    QVERIFY(window);
    QTRY_COMPARE_WITH_TIMEOUT(window->versionsTable()->rowCount(), 3, 30000);
    QCOMPARE(window->relativePath(), std::string("com~apple~CloudDocs/plan.txt"));
    QCOMPARE(columnTexts(window->versionsTable(), 3),
             (QStringList{L("versionsNewVersion"), L("versionsSameVersion"), L("versionsNewVersion")}));
    QCOMPARE(columnTexts(window->versionsTable(), 0).first(),
             shortDateTimeText(m_catalogue->at(0)->backupDate));
    // The main window restores a version, so the button is there.
    QVERIFY(window->restoreBtn()->isVisible());

    // Open hands the desktop a read-only copy of the version selected.
    window->versionsTable()->selectRow(0);
    QTest::mouseClick(window->openBtn(), Qt::LeftButton);
    QTRY_COMPARE(m_t->workspace.opened.size(), qsizetype(1));
    const fs::path copy = QFile::encodeName(m_t->workspace.opened.first().toLocalFile()).toStdString();
    QCOMPARE(fixture::readFile(copy), std::string("first"));
    QCOMPARE(fixture::lstatOf(copy).st_mode & 0222, mode_t(0));
    QVERIFY(copy.string().rfind(QFile::encodeName(QDir::tempPath()).toStdString(), 0) == 0);

    // Restore asks for the version selected, and the main window puts it back in its place once the
    // confirmation (answered Restore) is given.
    QSignalSpy restore(window, &FileVersionsWindow::restoreVersionRequested);
    window->versionsTable()->selectRow(1);
    QTest::mouseClick(window->restoreBtn(), Qt::LeftButton);
    QCOMPARE(restore.size(), 1);
    QCOMPARE(restore.first().at(0).value<BackupEntryRef>()->backupFolder, m_catalogue->at(1)->backupFolder);
    QCOMPARE(restore.first().at(1).value<std::string>(), std::string("com~apple~CloudDocs/plan.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(fixture::readFile(docs() / "plan.txt"), std::string("first"), 30000);
    QVERIFY(fixture::entryExists(docs() / "Pictures" / "a.jpg")); // nothing else restored
    window->close();
    QTRY_VERIFY(!fixture::entryExists(copy)); // the copy goes with the window
}

void HistoryWindowsTest::deletedFilesOpenTheirVersions() {
    makeThreeBackups();
    start();
    m_delegate->showDeletedFiles();
    DeletedFilesWindow* window = openWindow<DeletedFilesWindow>();
    QVERIFY(window);
    QSignalSpy shown(window, &DeletedFilesWindow::filesShown);
    QTRY_VERIFY_WITH_TIMEOUT(window->deletedTable()->rowCount() > 0, 30000);
    // Photos/a.jpg was last in the second backup, old.txt in the first.
    QCOMPARE(columnTexts(window->deletedTable(), 0),
             (QStringList{"com~apple~CloudDocs/Photos/a.jpg", "com~apple~CloudDocs/old.txt"}));
    QCOMPARE(columnTexts(window->deletedTable(), 1).last(),
             shortDateTimeText(m_catalogue->at(0)->backupDate));
    window->deletedTable()->selectRow(1);
    QTest::mouseClick(window->versionsBtn(), Qt::LeftButton);
    FileVersionsWindow* versions = openWindow<FileVersionsWindow>();
    QVERIFY(versions);
    QCOMPARE(QString::fromStdString(versions->relativePath()), QStringLiteral("com~apple~CloudDocs/old.txt"));
    QTRY_COMPARE_WITH_TIMEOUT(versions->versionsTable()->rowCount(), 1, 30000);
    versions->close();
    window->close();
}

QTEST_MAIN(HistoryWindowsTest)
#include "HistoryWindows_test.moc"
