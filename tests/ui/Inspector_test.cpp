// The backup information window on real widgets: its rows for the containers of a backup folder,
// iCloud Drive first and the others by name as the user's language sorts them, sizes and summary,
// the missing and odd backup folders, revealing in the file manager, Escape closing it, and the
// registry that keeps one window per catalogue entry.

#include "app/AppDelegate.h"
#include "app/MainMenu.h"
#include "common/Formatting.h"
#include "common/Localizer.h"
#include "inspector/InspectorWindowController.h"
#include "mainwindow/MainWindowController.h"
#include "support/Catalogue.h"
#include "support/Fakes.h"
#include "support/TempTree.h"
#include "support/WindowTest.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <dirent.h>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {
QString summary(qulonglong containers, int files) {
    return L("formatStringBackupContent").arg(containers).arg(files);
}

// The table's cells as the user sees them, one "name|size" per row.
QStringList shownRows(const QTableWidget* table) {
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row)
        rows << table->item(row, 0)->text() + QLatin1Char('|') + table->item(row, 1)->text();
    return rows;
}

// The names of a folder in the order the file system lists them.
std::vector<std::string> listingOrder(const fs::path& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    while (const dirent* entry = dir ? ::readdir(dir) : nullptr)
        names.emplace_back(entry->d_name);
    if (dir)
        ::closedir(dir);
    return names;
}

// A file with its folders made first.
void put(const fs::path& path, std::size_t size, char fill = 'x') {
    fixture::makeDir(path.parent_path());
    fixture::writeFile(path, std::string(size, fill));
}

// The events of a real double click: QTest's own sends only the last of them, which item views
// do not take for a double click without the press before it.
void doubleClick(QWidget* viewport, const QPoint& pos) {
    QTest::mousePress(viewport, Qt::LeftButton, {}, pos);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, pos);
    QTest::mousePress(viewport, Qt::LeftButton, {}, pos);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, pos);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, pos);
}

void showMenu(QMenu* menu) {
    menu->popup(QPoint(20, 20));
    menu->close();
}
} // namespace

class InspectorTest : public WindowTest {
    Q_OBJECT
private slots:
    void cleanup();
    void rowsForTheContainersOfABackup();
    void rowsAreSortedByName_data();
    void rowsAreSortedByName();
    void showingAgainMeasuresAgain();
    void whatABackupAddsOnTheDisk();
    void backupFolderThatIsNoFolder_data();
    void backupFolderThatIsNoFolder();
    void noEntryChangesNothing();
    void revealsBackupAndContainers();
    void oneWindowPerEntryWhileOpen();
    void equalEntriesGetWindowsOfTheirOwn();
    void openedFromTheBackupTable_data();
    void openedFromTheBackupTable();
    void escapeClosesTheWindow();

private:
    // A backup folder with four containers, hidden and plain entries and a linked folder.
    BackupEntryRef makeRichBackup();
    std::unique_ptr<InspectorWindowController> m_inspector;
};

void InspectorTest::cleanup() {
    m_inspector.reset();
    WindowTest::cleanup();
    QLocale::setDefault(QLocale::system());
}

BackupEntryRef InspectorTest::makeRichBackup() {
    const fs::path folder = m_t->env.backupRoot / "2026.12.24-18.30.00";
    put(folder / "com~apple~CloudDocs" / "a.txt", 100, 'a');
    put(folder / "com~apple~CloudDocs" / "sub" / "b.txt", 50, 'b');
    put(folder / "com~apple~CloudDocs" / "sub" / "c.txt", 25, 'c');
    // Not counted by the measurement.
    put(folder / "com~apple~CloudDocs" / ".DS_Store", 999, 'x');
    put(folder / "iCloud~com~example~app" / "d.txt", 3000, 'd');
    fixture::makeDir(folder / "ends~");
    put(folder / "plain" / "e.txt", 7, 'e');
    // None of these is a container.
    put(folder / "file.txt", 400, 'f');
    put(folder / ".DS_Store", 10, 'x');
    put(folder / ".hidden~folder" / "g.txt", 10, 'g');
    fixture::makeSymlink((folder / "plain").string(), folder / "linked~folder");
    return std::make_shared<const BackupEntry>(
        BackupEntry{QDateTime(QDate(2026, 12, 24), QTime(18, 30), Qt::UTC), folder.string(), 123456});
}

// Two backups sharing a file: each adds only what it holds alone, in the information window and in
// the main window's table, both measured off the main thread; the window says not to edit backups.
void InspectorTest::whatABackupAddsOnTheDisk() {
    const fs::path older = m_t->env.backupRoot / "2026.12.01-10.00.00";
    const fs::path newer = m_t->env.backupRoot / "2026.12.02-10.00.00";
    put(older / "com~apple~CloudDocs" / "shared.txt", 5000);
    put(older / "com~apple~CloudDocs" / "old.txt", 1200);
    put(newer / "com~apple~CloudDocs" / "new.txt", 300);
    QVERIFY(::link((older / "com~apple~CloudDocs" / "shared.txt").c_str(),
                   (newer / "com~apple~CloudDocs" / "shared.txt").c_str()) == 0);
    const QList<BackupEntryRef> entries{
        std::make_shared<const BackupEntry>(
            BackupEntry{QDateTime(QDate(2026, 12, 1), QTime(10, 0)), older.string(), 6200}),
        std::make_shared<const BackupEntry>(
            BackupEntry{QDateTime(QDate(2026, 12, 2), QTime(10, 0)), newer.string(), 5300})};
    QVERIFY(m_t->prefs->setBackups(entries));

    m_inspector = std::make_unique<InspectorWindowController>(m_t->env);
    m_inspector->showBackupInfo(entries.at(0));
    QVERIFY(QTest::qWaitForWindowExposed(m_inspector.get()));
    QCOMPARE(m_inspector->backupSizeLabel()->text(), fileStyleByteCount(6200));
    // What each holds alone, counted as du counts it: the other one first.
    const std::uint64_t olderAdds = fixture::duBytes({newer, older})[1];
    const std::uint64_t newerAdds = fixture::duBytes({older, newer})[1];
    QTRY_COMPARE(m_inspector->addedOnDiskLabel()->text(),
                 L("inspectorAddedOnDisk").arg(fileStyleByteCount(olderAdds)));
    QCOMPARE(m_inspector->sharedFilesNoteLabel()->text(), L("inspectorSharedFilesNote"));
    QVERIFY(m_inspector->sharedFilesNoteLabel()->isVisible());

    AppDelegate delegate(m_t->env);
    delegate.finishLaunching();
    QAbstractItemModel* model = delegate.mainWindowController()->backupsTable()->model();
    QCOMPARE(model->columnCount(), 3);
    QCOMPARE(model->headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(),
             L("tableColumnTitleAddedOnDisk"));
    QTRY_COMPARE(model->index(0, 2).data().toString(), fileStyleByteCount(olderAdds));
    QTRY_COMPARE(model->index(1, 2).data().toString(), fileStyleByteCount(newerAdds));
    QCOMPARE(model->index(1, 1).data().toString(), fileStyleByteCount(5300));
    // The older one goes: the file they shared is the newer one's alone now.
    QSignalSpy removed(delegate.mainWindowController(), &MainWindowController::backupRemovalEnded);
    delegate.mainWindowController()->removeBackupAt(0);
    QVERIFY(removed.count() > 0 || removed.wait(10000));
    QCOMPARE(removed.first().first().toInt(), 0);
    QTRY_COMPARE(model->index(0, 2).data().toString(), fileStyleByteCount(fixture::duBytes({newer})[0]));
}

void InspectorTest::rowsForTheContainersOfABackup() {
    const BackupEntryRef entry = makeRichBackup();
    m_inspector = std::make_unique<InspectorWindowController>(m_t->env);
    m_inspector->showBackupInfo(entry);
    QVERIFY(QTest::qWaitForWindowExposed(m_inspector.get()));
    QCOMPARE(m_inspector->backupInfo(), entry);

    // Fixed texts.
    QCOMPARE(m_inspector->windowTitle(), L("windowTitleBackupInfo"));
    QCOMPARE(m_inspector->showInFinderBtn()->text(), L("titleShowInFinder"));
    QCOMPARE(m_inspector->backupContentLabel()->text(), L("labelBackupContent"));
    QTableWidget* table = m_inspector->backupContentTable();
    QCOMPARE(table->horizontalHeaderItem(0)->text(), L("tableColumnTitleApplication"));
    QCOMPARE(table->horizontalHeaderItem(1)->text(), L("tableColumnTitleSize"));

    QCOMPARE(m_inspector->backupDateLabel()->text(), shortDateTimeText(entry->backupDate));
    QCOMPARE(m_inspector->backupSizeLabel()->text(), fileStyleByteCount(123456));
    QVERIFY(m_inspector->showInFinderBtn()->isEnabled());

    // One row per container folder: iCloud Drive, then by name.
    const std::vector<std::pair<std::string, std::pair<QString, std::uint64_t>>> containers{
        {"com~apple~CloudDocs", {"iCloud Drive", 175}},
        {"ends~", {"", 0}},
        {"iCloud~com~example~app", {"app", 3000}},
        {"plain", {"plain", 7}},
    };
    QStringList expected;
    std::vector<fs::path> expectedPaths;
    for (const auto& [name, row] : containers) {
        expected << row.first + QLatin1Char('|') + fileStyleByteCount(row.second);
        expectedPaths.push_back(fs::path(entry->backupFolder) / name);
    }
    QCOMPARE(shownRows(table), expected);
    QCOMPARE(m_inspector->rowCount(), 4);
    std::vector<fs::path> paths;
    int files = 0;
    for (const AppContainer& container : m_inspector->appContainers()) {
        paths.push_back(container.ContainerPath);
        files += container.ContainerFilesCount;
    }
    QCOMPARE(paths, expectedPaths);
    QCOMPARE(files, 5);
    QCOMPARE(m_inspector->backupContentDescriptionLabel()->text(), summary(4, 5));

    // Cells by column identifier; rows outside the table have no value.
    QCOMPARE(m_inspector->tableViewObjectValue("app", 0), table->item(0, 0)->text());
    QCOMPARE(m_inspector->tableViewObjectValue("size", 0), table->item(0, 1)->text());
    QVERIFY(m_inspector->tableViewObjectValue("other", 0).isNull());
    QVERIFY(m_inspector->tableViewObjectValue("app", -1).isNull());
    QVERIFY(m_inspector->tableViewObjectValue("app", 4).isNull());
}

void InspectorTest::rowsAreSortedByName_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QStringList>("names"); // the containers' application parts, in the order shown
    // Accents and case as the language sorts them, numbers by their value; iCloud Drive first, though
    // its name sorts later.
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates)
                             << QStringList{"iCloud Drive", "App 2", "App 10", "apple",
                                            "Émile",        "Emma",  "Zebra"};
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany)
                            << QStringList{"iCloud Drive", "Äpfel", "Apfelmus", "Ofen",
                                           "Öl",           "Übung", "Uhr",      "Zeitung"};
}

void InspectorTest::rowsAreSortedByName() {
    QFETCH(QLocale, locale);
    QFETCH(QStringList, names);
    QLocale::setDefault(locale);
    // Made in the order shown but with the last first, so that neither the creation order nor its
    // reverse (tmpfs lists the newest first) is the order shown; ext4 lists by hash.
    const fs::path folder = m_t->env.backupRoot / "2026.12.24-18.30.00";
    QStringList made = names;
    made.move(made.size() - 1, 0);
    for (const QString& name : made) {
        const std::string container = name == QLatin1String("iCloud Drive")
                                          ? std::string("com~apple~CloudDocs")
                                          : "iCloud~org~example~" + name.toStdString();
        put(folder / container / "doc.txt", 10);
    }
    std::vector<std::string> listed = listingOrder(folder);
    listed.erase(
        std::remove_if(listed.begin(), listed.end(), [](const std::string& n) { return n[0] == '.'; }),
        listed.end());
    QCOMPARE(listed.size(), std::size_t(names.size()));
    m_inspector = std::make_unique<InspectorWindowController>(m_t->env);
    m_inspector->showBackupInfo(
        std::make_shared<const BackupEntry>(BackupEntry{QDateTime::currentDateTime(), folder.string(), 10}));
    QStringList shown;
    for (int row = 0; row < m_inspector->backupContentTable()->rowCount(); ++row)
        shown << m_inspector->backupContentTable()->item(row, 0)->text();
    QCOMPARE(shown, names);
}

void InspectorTest::showingAgainMeasuresAgain() {
    const BackupEntryRef entry = makeRichBackup();
    m_inspector = std::make_unique<InspectorWindowController>(m_t->env);
    m_inspector->showBackupInfo(entry);
    QCOMPARE(m_inspector->backupContentTable()->rowCount(), 4);
    fs::remove_all(fs::path(entry->backupFolder) / "plain");
    put(fs::path(entry->backupFolder) / "iCloud~com~example~app" / "more.txt", 1000, 'm');
    m_inspector->showBackupInfo(entry);
    QCOMPARE(m_inspector->backupContentTable()->rowCount(), 3);
    QVERIFY(shownRows(m_inspector->backupContentTable()).contains("app|" + fileStyleByteCount(4000)));
    QCOMPARE(m_inspector->backupContentDescriptionLabel()->text(), summary(3, 5));
}

void InspectorTest::backupFolderThatIsNoFolder_data() {
    QTest::addColumn<bool>("plainFile");
    QTest::addColumn<bool>("buttonEnabled");
    QTest::newRow("folder missing") << false << false;
    QTest::newRow("a plain file") << true << true;
}

void InspectorTest::backupFolderThatIsNoFolder() {
    QFETCH(bool, plainFile);
    QFETCH(bool, buttonEnabled);
    const fs::path folder = m_t->env.backupRoot / "2026.12.01-10.00.00";
    if (plainFile)
        put(folder, 12);
    const auto entry =
        std::make_shared<const BackupEntry>(BackupEntry{QDateTime::currentDateTime(), folder.string(), 4242});
    m_inspector = std::make_unique<InspectorWindowController>(m_t->env);
    m_inspector->showBackupInfo(entry);
    QVERIFY(m_inspector->isVisible());
    QCOMPARE(m_inspector->backupDateLabel()->text(), shortDateTimeText(entry->backupDate));
    QCOMPARE(m_inspector->backupSizeLabel()->text(),
             plainFile ? fileStyleByteCount(4242) : L("alertBackupNotFoundMessage"));
    QCOMPARE(m_inspector->showInFinderBtn()->isEnabled(), buttonEnabled);
    QCOMPARE(m_inspector->backupContentTable()->rowCount(), 0);
    QCOMPARE(m_inspector->backupContentDescriptionLabel()->text(), summary(0, 0));
}

void InspectorTest::noEntryChangesNothing() {
    m_inspector = std::make_unique<InspectorWindowController>(m_t->env);
    m_inspector->showBackupInfo(nullptr);
    QVERIFY(!m_inspector->isVisible());
    QVERIFY(!m_inspector->backupInfo());
    m_inspector->showInFileManager();
    QVERIFY(m_t->workspace.revealed.empty());
}

void InspectorTest::revealsBackupAndContainers() {
    const BackupEntryRef entry = makeRichBackup();
    m_inspector = std::make_unique<InspectorWindowController>(m_t->env);
    m_inspector->showBackupInfo(entry);
    QVERIFY(QTest::qWaitForWindowExposed(m_inspector.get()));
    QTest::mouseClick(m_inspector->showInFinderBtn(), Qt::LeftButton);
    QCOMPARE(m_t->workspace.revealed, std::vector<fs::path>{fs::path(entry->backupFolder)});

    QTableWidget* table = m_inspector->backupContentTable();
    const fs::path second = m_inspector->appContainers().at(1).ContainerPath;
    doubleClick(table->viewport(), table->visualItemRect(table->item(1, 0)).center());
    QCOMPARE(m_t->workspace.revealed.size(), size_t(2));
    QCOMPARE(m_t->workspace.revealed.back(), second);

    // The double action reads the selection, not the position of the click.
    table->selectRow(3);
    m_inspector->showAppContainerInFinder();
    QCOMPARE(m_t->workspace.revealed.back(), m_inspector->appContainers().at(3).ContainerPath);
    // A click below the last row leaves no row selected, so a double click there reveals nothing.
    const QPoint empty(10, table->visualItemRect(table->item(3, 0)).bottom() + 30);
    QVERIFY(!table->itemAt(empty));
    doubleClick(table->viewport(), empty);
    QCOMPARE(table->selectionModel()->selectedRows().size(), 0);
    QCOMPARE(m_t->workspace.revealed.size(), size_t(3));
    m_inspector->showAppContainerInFinder();
    QCOMPARE(m_t->workspace.revealed.size(), size_t(3));
}

void InspectorTest::oneWindowPerEntryWhileOpen() {
    const auto entries = fixture::writeCatalogue(*m_t, 2);
    start();
    main()->backupsTable()->selectRow(0);
    m_delegate->showBackupInfo();
    m_delegate->showBackupInfo();
    QCOMPARE(m_delegate->inspectorControllers().size(), 1);
    QPointer<InspectorWindowController> first = m_delegate->inspectorControllers().first();
    QVERIFY(first->isVisible());
    QCOMPARE(first->backupInfo(), main()->backups().at(0));
    QCOMPARE(first->windowsMenuTitle(),
             L("menuItemTitleBackup").arg(shortDateTimeText(entries.at(0)->backupDate)));
    QCOMPARE(m_delegate->inspectorForBackup(main()->backups().at(0)), first.data());

    // Another backup gets a window of its own.
    main()->backupsTable()->selectRow(1);
    m_delegate->showBackupInfo();
    QCOMPARE(m_delegate->inspectorControllers().size(), 2);
    QVERIFY(m_delegate->inspectorControllers().at(1) != first);

    // Closing drops the window from the registry; asking again makes a new one.
    first->close();
    QCOMPARE(m_delegate->inspectorControllers().size(), 1);
    main()->backupsTable()->selectRow(0);
    m_delegate->showBackupInfo();
    QCOMPARE(m_delegate->inspectorControllers().size(), 2);
    InspectorWindowController* again = m_delegate->inspectorControllers().at(1);
    QVERIFY(again != first.data());
    QCOMPARE(again->backupInfo(), main()->backups().at(0));
    QVERIFY(again->isVisible());
    QTRY_VERIFY(!first);

    // Closing other windows leaves the registry alone.
    main()->close();
    QCOMPARE(m_delegate->inspectorControllers().size(), 2);
}

void InspectorTest::equalEntriesGetWindowsOfTheirOwn() {
    const fs::path folder = m_t->env.backupRoot / "2026.12.01-10.00.00";
    put(folder / "com~apple~CloudDocs" / "doc.txt", 4);
    const QDateTime date(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC);
    m_t->prefs->setBackups({std::make_shared<const BackupEntry>(BackupEntry{date, folder.string(), 4}),
                            std::make_shared<const BackupEntry>(BackupEntry{date, folder.string(), 4})});
    m_t->reopenPrefs();
    start();
    QCOMPARE(main()->backups().size(), 2);
    for (int row : {0, 1}) {
        main()->backupsTable()->selectRow(row);
        m_delegate->showBackupInfo();
    }
    const QList<InspectorWindowController*> inspectors = m_delegate->inspectorControllers();
    QCOMPARE(inspectors.size(), 2);
    QVERIFY(inspectors.at(0) != inspectors.at(1));
    QCOMPARE(inspectors.at(0)->backupInfo(), main()->backups().at(0));
    QCOMPARE(inspectors.at(1)->backupInfo(), main()->backups().at(1));
    const QString title = L("menuItemTitleBackup").arg(shortDateTimeText(date));
    QCOMPARE(inspectors.at(0)->windowsMenuTitle(), title);
    QCOMPARE(inspectors.at(1)->windowsMenuTitle(), title);

    // Each window has its own Window-menu item, which brings that very window forward.
    MainMenu* menu = m_delegate->mainMenu();
    showMenu(menu->windowMenu());
    QCOMPARE(menu->windowItems().size(), 3);
    for (int i : {0, 1}) {
        QCOMPARE(menu->windowItems().at(i + 1)->text(), title);
        menu->windowItems().at(i + 1)->trigger();
        // The window itself, not its owner: a window counts as active too while the one it belongs to is.
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(inspectors.at(i)));
    }
}

void InspectorTest::openedFromTheBackupTable_data() {
    QTest::addColumn<bool>("contextMenu");
    QTest::newRow("context menu item") << true;
    QTest::newRow("double click") << false;
}

void InspectorTest::openedFromTheBackupTable() {
    QFETCH(bool, contextMenu);
    const auto entries = fixture::writeCatalogue(*m_t, 3);
    start();
    CustomTableView* table = main()->backupsTable();
    const QPoint rowCentre = table->visualRect(table->model()->index(1, 0)).center();
    if (contextMenu) {
        std::unique_ptr<QMenu> menu(table->menuForEvent(rowCentre));
        QVERIFY(menu);
        QAction* info = menu->actions().at(0);
        QCOMPARE(info->text(), L("contextMenuItemTitleGetInfo"));
        QVERIFY(info->isEnabled());
        info->trigger();
    } else {
        doubleClick(table->viewport(), rowCentre);
    }
    QCOMPARE(m_delegate->inspectorControllers().size(), 1);
    InspectorWindowController* inspector = m_delegate->inspectorControllers().first();
    QCOMPARE(inspector->backupInfo(), main()->backups().at(1));
    QVERIFY(inspector->isVisible());
    QCOMPARE(inspector->backupDateLabel()->text(), shortDateTimeText(entries.at(1)->backupDate));
    QCOMPARE(shownRows(inspector->backupContentTable()),
             QStringList{"iCloud Drive|" + fileStyleByteCount(8)});
    QCOMPARE(inspector->backupContentDescriptionLabel()->text(), summary(1, 1));
}

// With the keyboard in its table, as after a click on a row: the window closes and leaves the registry.
void InspectorTest::escapeClosesTheWindow() {
    fixture::writeCatalogue(*m_t, 1);
    start();
    main()->backupsTable()->selectRow(0);
    QTest::keyClick(main()->backupsTable(), Qt::Key_I, Qt::ControlModifier);
    QCOMPARE(m_delegate->inspectorControllers().size(), 1);
    QPointer<InspectorWindowController> inspector = m_delegate->inspectorControllers().first();
    // The application's active window, which a window's keys go to, follows the window system's.
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(inspector.data()));
    inspector->backupContentTable()->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(inspector->backupContentTable(), Qt::Key_Escape);
    QVERIFY(!inspector->isVisible());
    QCOMPARE(m_delegate->inspectorControllers().size(), 0);
    QTRY_VERIFY(!inspector);
}

QTEST_MAIN(InspectorTest)
#include "Inspector_test.moc"
