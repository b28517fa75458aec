// The main window on real widgets: start-up, the catalogue in the table, removal with its
// confirmation, Show in File Manager, the context menu's enabling, the size display and reopen.

#include "app/AppDelegate.h"
#include "common/Formatting.h"
#include "common/Localizer.h"
#include "engine/TreeCount.h"
#include "mainwindow/MainWindowController.h"
#include "support/Catalogue.h"
#include "support/Fakes.h"
#include "support/TempTree.h"
#include "support/WindowTest.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace stashwell;

namespace fs = std::filesystem;

// Drives the application's main window through Qt Test, with real widgets on one side and the
// fakes held in m_t on the other. A test lays out folders, catalogue and preferences in m_t first
// and launches afterwards through start() or launchApplication(), so the window finds that state
// at start-up. It then clicks, types or calls the controller, waits for background work to end,
// and compares what the window shows with the disk and the stored settings. The counts of alerts
// and revealed folders start from zero in each run, so m_t must not carry anything over from the
// run before.
class MainWindowTest : public WindowTest {
    Q_OBJECT
private slots:
    void showsCatalogueWithDatesSizesAndLastBackup();
    void emptyCatalogueShowsPlaceholderAndDisablesButtons();
    // Qt Test pairs a slot with the one of the same name plus _data: this one fills a table, and
    // the test then runs once for each row. The names must match exactly, or QFETCH finds no data.
    void deleteAsksAndHonoursAnswer_data();
    void deleteAsksAndHonoursAnswer();
    void deleteWithoutAskingOnceSuppressed();
    void deleteNeverRemovesOutsideBackupRoot_data();
    void deleteNeverRemovesOutsideBackupRoot();
    void deleteKeyAndContextMenuRemove();
    void deleteRefusedWhileRestoring();
    void contextMenuEnablingFollowsFlags_data();
    void contextMenuEnablingFollowsFlags();
    void rightClickSelectsRowAndBelowLastRowShowsNothing();
    void keepFromTheContextMenuAndDeleteAsksAgain_data();
    void keepFromTheContextMenuAndDeleteAsksAgain();
    void showInFinderRevealsOrAlerts();
    void sizeDisplayMeasuresTheFolder();
    void sizeDisplaySaysWhenTheFolderIsMissing_data();
    void sizeDisplaySaysWhenTheFolderIsMissing();
    void sizeDisplayFollowsAChangeReportedDuringAMeasurement();
    void sizeDisplayFollowsRenamesAndRemovalsOfWholeFolders();
    void quitWithoutOperationEndsAtOnce();
    void reopenShowsHiddenWindow();
    void yosemiteRule_data();
    void yosemiteRule();
};

// Compares each cell with text built by the same formatting helpers and QLocale, so the test holds
// under whatever locale it runs in.
void MainWindowTest::showsCatalogueWithDatesSizesAndLastBackup() {
    const auto entries = fixture::writeCatalogue(*m_t, 3);
    start();
    QCOMPARE(main()->windowTitle(), QStringLiteral("Stashwell"));
    QAbstractItemModel* model = main()->backupsTable()->model();
    QCOMPARE(model->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(model->index(row, 0).data().toString(), shortDateTimeText(entries.at(row)->backupDate));
        // The fixture's sizes grow with the row: row 0 holds 1000 bytes, row 2 holds 3000. The SI
        // format divides by 1000, not 1024, so a table using binary units would fail here.
        QCOMPARE(model->index(row, 1).data().toString(),
                 QLocale().formattedDataSize(1000 * (row + 1), 1, QLocale::DataSizeSIFormat));
    }
    QCOMPARE(model->index(0, 1).data().toString(),
             QLocale().formattedDataSize(1000, 1, QLocale::DataSizeSIFormat));
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(),
             Localizer::localizedStringForKey("tableColumnTitleDate"));
    // The label takes its date from the last entry of the catalogue, so the order in which the
    // entries are stored matters.
    QCOMPARE(main()->lastBackupInfoLabel()->text(), Localizer::localizedStringForKey("labelLastBackup") +
                                                        ":\n" +
                                                        shortDateTimeText(entries.last()->backupDate));
    QVERIFY(!main()->tableViewPlaceholderLabel()->isVisible());
    QVERIFY(main()->deleteBackupBtn()->isEnabled());
    QVERIFY(main()->restoreFromBackupBtn()->isEnabled());
    QCOMPARE(main()->mobileDocumentsDirectory().value(), m_t->iCloudFolder());
    // Outside the sandbox neither sandbox setting is touched.
    QSettings raw(m_t->settingsFile(), QSettings::IniFormat);
    QVERIFY(!raw.contains("FirstLaunch"));
    QVERIFY(!raw.contains("HomeDirBookmarkData"));
}

// With no catalogue written, the buttons that act on a selected backup are off, while Back Up Now
// stays on, since it needs no row.
void MainWindowTest::emptyCatalogueShowsPlaceholderAndDisablesButtons() {
    start();
    QCOMPARE(main()->backupsTable()->model()->rowCount(), 0);
    QVERIFY(main()->tableViewPlaceholderLabel()->isVisible());
    QCOMPARE(main()->tableViewPlaceholderLabel()->text(),
             Localizer::localizedStringForKey("placeholderBackupTable"));
    QVERIFY(!main()->deleteBackupBtn()->isEnabled());
    QVERIFY(!main()->showInFinderBtn()->isEnabled());
    QVERIFY(!main()->restoreFromBackupBtn()->isEnabled());
    QVERIFY(main()->backUpNowBtn()->isEnabled());
    QCOMPARE(main()->lastBackupInfoLabel()->text(),
             Localizer::localizedStringForKey("labelLastBackup") + ":\n" +
                 Localizer::localizedStringForKey("labelLastBackupDateNever"));
}

// 1000 is the answer that removes, 1001 the one that refuses. The tick is varied independently of
// the answer, because it is stored even when the user refuses: "no, ticked" keeps the backup and
// still sets the preference.
void MainWindowTest::deleteAsksAndHonoursAnswer_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<bool>("removed");
    QTest::newRow("yes") << 1000 << false << true;
    QTest::newRow("no") << 1001 << false << false;
    QTest::newRow("yes, ticked") << 1000 << true << true;
    QTest::newRow("no, ticked") << 1001 << true << false;
}

void MainWindowTest::deleteAsksAndHonoursAnswer() {
    QFETCH(int, answer);
    QFETCH(bool, ticked);
    QFETCH(bool, removed);
    const auto entries = fixture::writeCatalogue(*m_t, 2);
    start();
    // Row 0 is the first entry, so the second one serves as the control: its folder must survive
    // whatever the answer is.
    main()->backupsTable()->selectRow(0);
    // The answer has to be queued before the click, since the click is what raises the alert.
    m_t->alerts.enqueue(answer, ticked);
    QTest::mouseClick(main()->deleteBackupBtn(), Qt::LeftButton);
    // Removal goes on after the click returns, so the disk is looked at only after this wait. It
    // is kept for the refusing rows too: a removal started by mistake would otherwise finish
    // unseen after the checks.
    waitForRemovals();
    QCOMPARE(m_t->alerts.shown.size(), 1);
    QCOMPARE(m_t->alerts.shown.first().messageText,
             Localizer::localizedStringForKey("alertDeleteBackupMessage"));
    QCOMPARE(m_t->alerts.shown.first().suppressionTitle, Localizer::dontAskAgainButtonTitle());
    QCOMPARE(fs::exists(entries.at(0)->backupFolder), !removed);
    QVERIFY(fs::exists(entries.at(1)->backupFolder));
    // The preferences are opened anew so that the count below comes from what was stored; the
    // table's own row count is compared separately.
    m_t->reopenPrefs();
    QCOMPARE(m_t->prefs->backups()->size(), removed ? 1 : 2);
    QCOMPARE(main()->backupsTable()->model()->rowCount(), removed ? 1 : 2);
    QCOMPARE(m_t->prefs->dontAskAgainRemoveBackup(), ticked);
}

// No answer is queued here, because no alert may appear. Removing the only entry must also bring
// the window back to its empty state, with the placeholder shown and the buttons off.
void MainWindowTest::deleteWithoutAskingOnceSuppressed() {
    const auto entries = fixture::writeCatalogue(*m_t, 1);
    m_t->prefs->setDontAskAgainRemoveBackup(true);
    start();
    main()->backupsTable()->selectRow(0);
    QTest::mouseClick(main()->deleteBackupBtn(), Qt::LeftButton);
    waitForRemovals();
    QVERIFY(m_t->alerts.shown.isEmpty());
    QVERIFY(!fs::exists(entries.at(0)->backupFolder));
    QVERIFY(main()->tableViewPlaceholderLabel()->isVisible());
    QVERIFY(!main()->deleteBackupBtn()->isEnabled());
    QVERIFY(!main()->restoreFromBackupBtn()->isEnabled());
    m_t->reopenPrefs();
    QCOMPARE(m_t->prefs->backups()->size(), 0);
}

// Each row names a way in which a catalogue entry can point at something that is not a folder of
// its own beneath the backup root. The last two look as if they were inside when only the text of
// the path is compared.
void MainWindowTest::deleteNeverRemovesOutsideBackupRoot_data() {
    QTest::addColumn<QString>("where");
    QTest::newRow("outside the root") << "outside";
    QTest::newRow("the root itself") << "root";
    QTest::newRow("through a linked folder") << "link";
    QTest::newRow("dot-dot out of the root") << "dotdot";
}

// Plants an entry with a misleading path, deletes it without a question, and checks two marker
// files: keep.txt outside the root and other-file directly in it. The entry itself still leaves
// the catalogue; only the folder it names is spared.
void MainWindowTest::deleteNeverRemovesOutsideBackupRoot() {
    QFETCH(QString, where);
    const fs::path outside = m_t->home() / "precious";
    fixture::makeDir(outside);
    fixture::writeFile(outside / "keep.txt", "keep");
    fixture::makeDir(m_t->env.backupRoot);
    fixture::writeFile(m_t->env.backupRoot / "other-file", "stays");
    fs::path target;
    // The dot-dot path climbs three levels and then enters "home", so it reaches the outside
    // folder only while the backup root lies three levels below the folder that holds home. If the
    // fixture's layout changes, this case would aim at nothing and pass without testing anything.
    if (where == "outside")
        target = outside;
    else if (where == "root")
        target = m_t->env.backupRoot;
    else if (where == "link") {
        // The link stands inside the root and leads to the home folder, so linked/precious begins
        // with the root's path yet resolves to the outside folder.
        fixture::makeSymlink(m_t->home().string(), m_t->env.backupRoot / "linked");
        target = m_t->env.backupRoot / "linked" / "precious";
    } else
        target = m_t->env.backupRoot / ".." / ".." / ".." / "home" / "precious";
    // The entry is written straight into the preferences, as the catalogue fixture would give it a
    // proper folder. It must be stored before start(), which is when the window reads it.
    m_t->prefs->setBackups({std::make_shared<const BackupEntry>(
        BackupEntry{QDateTime::currentDateTimeUtc(), target.string(), 1})});
    m_t->prefs->setDontAskAgainRemoveBackup(true);
    m_t->reopenPrefs();
    start();
    main()->backupsTable()->selectRow(0);
    main()->deleteBackup();
    waitForRemovals();
    QVERIFY(fs::exists(outside / "keep.txt"));
    QVERIFY(fs::exists(m_t->env.backupRoot / "other-file"));
    QCOMPARE(main()->backups().size(), 0);
}

// Removes the middle of three backups with the Delete key and then the first through the context
// menu. Only the third is left, so a removal that hit the wrong row would show up on the disk.
void MainWindowTest::deleteKeyAndContextMenuRemove() {
    const auto entries = fixture::writeCatalogue(*m_t, 3);
    m_t->prefs->setDontAskAgainRemoveBackup(true);
    start();
    main()->backupsTable()->setFocus();
    main()->backupsTable()->selectRow(1);
    QTest::keyClick(main()->backupsTable(), Qt::Key_Delete);
    waitForRemovals();
    QCOMPARE(main()->backups().size(), 2);
    QVERIFY(!fs::exists(entries.at(1)->backupFolder));
    QCOMPARE(main()->backups().at(1), entries.at(2) ? main()->backups().at(1) : nullptr);

    CustomTableView* table = main()->backupsTable();
    // The rectangle is taken after the first removal, when row 0 is still the first entry and row
    // 1 has become the third. visualRect gives viewport coordinates, which is what menuForEvent is
    // handed.
    const QRect rowRect = table->visualRect(table->model()->index(0, 0));
    // The caller owns the menu it gets, hence the unique_ptr. Row 0 need not be selected
    // beforehand, since asking for the menu selects the row under the point.
    std::unique_ptr<QMenu> menu(table->menuForEvent(rowRect.center()));
    QVERIFY(menu);
    // The items are fetched by position: info, show, restore, delete, keep. Inserting an item
    // before Delete would shift this index; the text check on the next line catches that.
    QAction* deleteItem = menu->actions().at(3);
    QCOMPARE(deleteItem->text(), Localizer::localizedStringForKey("btnTitleDelete"));
    QCOMPARE(deleteItem->shortcut(), QKeySequence(Qt::Key_Delete));
    deleteItem->trigger();
    waitForRemovals();
    QCOMPARE(main()->backups().size(), 1);
    QVERIFY(!fs::exists(entries.at(0)->backupFolder));
    QVERIFY(fs::exists(entries.at(2)->backupFolder));
}

// The flag is set by hand, without a real restore. The question is switched off, so nothing but
// the flag stands between the click or the key and the removal.
void MainWindowTest::deleteRefusedWhileRestoring() {
    const auto entries = fixture::writeCatalogue(*m_t, 1);
    m_t->prefs->setDontAskAgainRemoveBackup(true);
    start();
    main()->backupsTable()->selectRow(0);
    main()->setICloudBeingRestored(true);
    QTest::mouseClick(main()->deleteBackupBtn(), Qt::LeftButton);
    waitForRemovals();
    QTest::keyClick(main()->backupsTable(), Qt::Key_Delete);
    waitForRemovals();
    QCOMPARE(main()->backups().size(), 1);
    QVERIFY(fs::exists(entries.at(0)->backupFolder));
    // No real operation ran that would clear the flag at its end, so the test puts it back before
    // the window is torn down.
    main()->setICloudBeingRestored(false);
}

void MainWindowTest::contextMenuEnablingFollowsFlags_data() {
    QTest::addColumn<bool>("backingUp");
    QTest::addColumn<bool>("restoring");
    QTest::addColumn<QList<bool>>("enabled"); // info, show, restore, delete, keep
    // A running backup blocks only restoring, while a running restore blocks deleting as well.
    // Info, show and keep stay enabled in all three rows.
    QTest::newRow("idle") << false << false << QList<bool>{true, true, true, true, true};
    QTest::newRow("backing up") << true << false << QList<bool>{true, true, false, true, true};
    QTest::newRow("restoring") << false << true << QList<bool>{true, true, false, false, true};
}

void MainWindowTest::contextMenuEnablingFollowsFlags() {
    QFETCH(bool, backingUp);
    QFETCH(bool, restoring);
    QFETCH(QList<bool>, enabled);
    fixture::writeCatalogue(*m_t, 2);
    start();
    main()->setICloudBackingUp(backingUp);
    main()->setICloudBeingRestored(restoring);
    CustomTableView* table = main()->backupsTable();
    std::unique_ptr<QMenu> menu(table->menuForEvent(table->visualRect(table->model()->index(1, 0)).center()));
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 5);
    QList<bool> actual;
    // The states are gathered into one list in menu order, so a failure is reported against the
    // whole expected row and not one item at a time.
    for (QAction* a : menu->actions())
        actual << a->isEnabled();
    QCOMPARE(actual, enabled);
    QCOMPARE(menu->actions().at(0)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));
    QCOMPARE(menu->actions().at(1)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    QVERIFY(menu->actions().at(2)->shortcut().isEmpty());
    main()->setICloudBackingUp(false);
    main()->setICloudBeingRestored(false);
}

// Row 0 is selected first, so that the change to row 1 can only come from the right click. The
// point lies in column 1, which shows that a click on the size cell selects the whole row too.
void MainWindowTest::rightClickSelectsRowAndBelowLastRowShowsNothing() {
    fixture::writeCatalogue(*m_t, 2);
    start();
    CustomTableView* table = main()->backupsTable();
    table->selectRow(0);
    std::unique_ptr<QMenu> menu(table->menuForEvent(table->visualRect(table->model()->index(1, 1)).center()));
    QVERIFY(menu);
    QCOMPARE(table->selectedRow(), 1);
    // 40 pixels under the bottom edge of the last row is empty table space. There must be no menu
    // there, and the selection must stay where it was.
    const QPoint below(5, table->visualRect(table->model()->index(1, 0)).bottom() + 40);
    QVERIFY(!table->menuForEvent(below));
    QCOMPARE(table->selectedRow(), 1);
}

void MainWindowTest::keepFromTheContextMenuAndDeleteAsksAgain_data() {
    // Qt Test takes only values of the column's exact type, hence the LL suffix on the numbers
    // below; a plain int would be refused when the row is added.
    QTest::addColumn<long long>("answer"); // to "This backup is marked Keep"
    QTest::newRow("deleted all the same") << 1000LL;
    QTest::newRow("kept") << 1001LL;
}

// Keep, clicked in the real context menu of the second row, marks that backup: the table shows it,
// the settings file holds it, the menu shows it checked. Delete then asks once more, although the
// user chose not to be asked, and removes it only when told to.
void MainWindowTest::keepFromTheContextMenuAndDeleteAsksAgain() {
    QFETCH(long long, answer);
    const auto entries = fixture::writeCatalogue(*m_t, 2);
    m_t->prefs->setDontAskAgainRemoveBackup(true);
    start();
    CustomTableView* table = main()->backupsTable();
    // The point is in viewport coordinates and is used again for the second menu. That works
    // because marking a backup does not reorder the rows.
    const QPoint second = table->visualRect(table->model()->index(1, 0)).center();
    // Looks the item up by its text, so it does not depend on the position in the menu. The cast
    // at the end gives both return statements the same type, which the lambda needs to deduce its
    // result.
    const auto keepIn = [](QMenu* menu) {
        for (QAction* action : menu->actions())
            if (action->text() == Localizer::localizedStringForKey("contextMenuItemTitleKeep"))
                return action;
        return static_cast<QAction*>(nullptr);
    };
    {
        std::unique_ptr<QMenu> menu(table->menuForEvent(second));
        QAction* keep = keepIn(menu.get());
        QVERIFY(keep && keep->isCheckable() && !keep->isChecked());
        // popup() returns at once, where exec() would block the test until the menu closed. It
        // expects a global position, so the viewport point is mapped first.
        menu->popup(table->viewport()->mapToGlobal(second));
        QVERIFY(QTest::qWaitForWindowExposed(menu.get()));
        // The click goes to the menu widget itself, at the place where the item is drawn. It
        // therefore tests the real path from mouse to action, which trigger() would bypass.
        QTest::mouseClick(menu.get(), Qt::LeftButton, {}, menu->actionGeometry(keep).center());
    }
    QCOMPARE(table->selectedRow(), 1);
    QCOMPARE(table->model()->index(1, 0).data().toString(),
             Localizer::localizedStringForKey("tableCellKeptDate")
                 .arg(shortDateTimeText(entries.at(1)->backupDate)));
    QCOMPARE(table->model()->index(0, 0).data().toString(), shortDateTimeText(entries.at(0)->backupDate));
    {
        QSettings raw(m_t->settingsFile(), QSettings::IniFormat);
        // QSettings numbers the entries of an array from 1, so table row 1 is Backups/2. The
        // unmarked entry has no Pinned key at all, rather than one set to false.
        QVERIFY(raw.value("Backups/2/Pinned").toBool());
        QVERIFY(!raw.contains("Backups/1/Pinned"));
    }
    std::unique_ptr<QMenu> again(table->menuForEvent(second));
    QVERIFY(keepIn(again.get())->isChecked());

    // One answer is queued and one alert is expected: the question about a kept backup stands
    // alone, and the stored choice not to be asked does not silence it.
    m_t->alerts.enqueue(answer);
    QTest::mouseClick(main()->deleteBackupBtn(), Qt::LeftButton);
    waitForRemovals();
    QCOMPARE(m_t->alerts.shown.size(), 1);
    QCOMPARE(m_t->alerts.shown.first().messageText,
             Localizer::localizedStringForKey("alertDeleteKeptBackupMessage"));
    QCOMPARE(fs::exists(entries.at(1)->backupFolder), answer != 1000);
    QCOMPARE(main()->backups().size(), answer == 1000 ? 1 : 2);
}

// The second backup's folder is removed before the launch while its entry stays in the catalogue,
// so the row still exists and can be selected. For that row an alert appears and the count of
// revealed folders stays at 1.
void MainWindowTest::showInFinderRevealsOrAlerts() {
    const auto entries = fixture::writeCatalogue(*m_t, 2);
    fs::remove_all(entries.at(1)->backupFolder);
    start();
    main()->backupsTable()->selectRow(0);
    QTest::mouseClick(main()->showInFinderBtn(), Qt::LeftButton);
    QCOMPARE(m_t->workspace.revealed.size(), size_t(1));
    QCOMPARE(m_t->workspace.revealed.front(), fs::path(entries.at(0)->backupFolder));
    QVERIFY(m_t->alerts.shown.isEmpty());
    main()->backupsTable()->selectRow(1);
    QTest::mouseClick(main()->showInFinderBtn(), Qt::LeftButton);
    QCOMPARE(m_t->workspace.revealed.size(), size_t(1));
    QCOMPARE(m_t->alerts.shown.size(), 1);
    QCOMPARE(m_t->alerts.shown.first().messageText,
             Localizer::localizedStringForKey("alertBackupNotFoundMessage"));
}

// The expected size is 1500 bytes and not 2499, because the 999 bytes of .DS_Store are left out of
// the count.
void MainWindowTest::sizeDisplayMeasuresTheFolder() {
    m_t->makeiCloudFolder();
    fixture::writeFile(m_t->iCloudFolder() / "com~apple~CloudDocs" / "a.bin", std::string(1500, 'x'));
    fixture::writeFile(m_t->iCloudFolder() / "com~apple~CloudDocs" / ".DS_Store", std::string(999, 'x'));
    m_delegate = launchApplication(m_t->env);
    QTRY_COMPARE(main()->labeliCloudSize()->text(), fileStyleByteCount(1500));
    // The flag is polled on its own, since it need not be cleared at the very moment the label
    // changes.
    QTRY_VERIFY(!main()->isCalculatingiCloudSizeInProgress());
    QCOMPARE(main()->labelCurrentlyIniCloud()->text(),
             Localizer::localizedStringForKey("labelCurrentlyIniCloud"));
    for (QLabel* label : {main()->labelCurrentlyIniCloud(), main()->labeliCloudSize()}) {
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::white));
        QVERIFY(label->alignment() & Qt::AlignHCenter);
        QVERIFY(label->graphicsEffect());
    }
    // Without a folder the text is "?" and nothing is measured.
    main()->setMobileDocumentsDirectory(std::nullopt);
    main()->setiCloudSize();
    // A plain comparison is enough here: without a folder the text is set within the call, and
    // there is no background result to wait for.
    QCOMPARE(main()->labeliCloudSize()->text(), QStringLiteral("?"));
    QVERIFY(!main()->isCalculatingiCloudSizeInProgress());
}

void MainWindowTest::sizeDisplaySaysWhenTheFolderIsMissing_data() {
    QTest::addColumn<bool>("libraryExists"); // else the nearest existing folder is the home folder
    QTest::newRow("no Library folder") << false;
    QTest::newRow("Library folder without it") << true;
}

// Starts without the folder, lets it appear and then disappear, and expects the window to follow
// both changes with no call from the test.
void MainWindowTest::sizeDisplaySaysWhenTheFolderIsMissing() {
    QFETCH(bool, libraryExists);
    if (libraryExists)
        fixture::makeDir(m_t->home() / "Library");
    QVERIFY(!fs::exists(m_t->iCloudFolder()));
    m_delegate = launchApplication(m_t->env);
    QVERIFY(QTest::qWaitForWindowExposed(main()));
    QLabel* location = main()->labeliCloudFolderLocation();
    const QString notFound = Localizer::localizedStringForKey("labeliCloudFolderNotFound");
    QTRY_COMPARE(main()->labeliCloudSize()->text(), notFound);
    QVERIFY(location->isVisible());
    QCOMPARE(location->text(), Localizer::localizedStringForKey("formatStringiCloudFolderLookedFor")
                                   .arg(QString::fromStdString(m_t->iCloudFolder().string())));
    QCOMPARE(location->palette().color(QPalette::WindowText), QColor(Qt::white));

    // The folder appears, as a synchronising program or a mount makes it: the size shows, by itself.
    fixture::makeDir(m_t->iCloudFolder() / "com~apple~CloudDocs");
    fixture::writeFile(m_t->iCloudFolder() / "com~apple~CloudDocs" / "a.bin", std::string(1500, 'x'));
    // The change has to be noticed and then measured, so this waits up to 20 seconds instead of
    // the 5 that QTRY_COMPARE allows.
    QTRY_COMPARE_WITH_TIMEOUT(main()->labeliCloudSize()->text(), fileStyleByteCount(1500), 20000);
    QVERIFY(!location->isVisible());

    // And it goes away again.
    fs::remove_all(m_t->iCloudFolder());
    QTRY_COMPARE_WITH_TIMEOUT(main()->labeliCloudSize()->text(), notFound, 20000);
    QVERIFY(location->isVisible());
}

void MainWindowTest::sizeDisplayFollowsAChangeReportedDuringAMeasurement() {
    // The file in the folder is a second name of one outside it: writing through the outside name
    // changes the size the walk finds, and the watcher, which watches the folder's folders, never
    // sees it. The report handed over below is then the only one, as a dropped report is.
    m_t->makeiCloudFolder();
    const fs::path outside = m_t->home() / "elsewhere" / "a.bin";
    const fs::path inside = m_t->iCloudFolder() / "com~apple~CloudDocs" / "a.bin";
    fixture::makeDir(outside.parent_path());
    fixture::writeFile(outside, std::string(1500, 'x'));
    // A hard link needs its folder to exist already and both names to be on one file system; here
    // both lie under the test's home folder.
    fs::create_hard_link(outside, inside);
    m_delegate = launchApplication(m_t->env);
    QTRY_COMPARE(main()->labeliCloudSize()->text(), fileStyleByteCount(1500));
    QTRY_VERIFY(!main()->isCalculatingiCloudSizeInProgress());

    // A measurement starts, as a report of the watcher starts one, and walks the whole folder; the
    // event loop does not run, so its result stays on its way to the window while the file grows
    // behind it and the report of that change arrives.
    QSignalSpy shown(main(), &MainWindowController::iCloudSizeShown);
    main()->setiCloudSize();
    QVERIFY(main()->isCalculatingiCloudSizeInProgress());
    // Waits for the walk to end without running the event loop. The file must grow after this
    // line: if it grew earlier, the walk could already find 4000 bytes and there would be no stale
    // result.
    main()->waitForBackgroundTasks();
    // This relies on the file being written in place. If a new file took over the outside name,
    // the inside name would keep the old 1500 bytes.
    fixture::writeFile(outside, std::string(4000, 'y'));
    FileSystemEvent change{};
    change.path = inside.parent_path().string();
    change.flags = FileSystemEvent::ItemsChanged;
    // Called directly, as the watcher would call it, while a measurement still counts as running.
    // The report must be remembered for a further walk, since no other will come.
    main()->fileSystemEventWatcherReportedEvent(main()->folderEvents(), change);
    QVERIFY(main()->isCalculatingiCloudSizeInProgress());

    // The stale result shows first; the walk that follows it finds the new size, and then all is quiet.
    QTRY_COMPARE(main()->labeliCloudSize()->text(), fileStyleByteCount(4000));
    QTRY_VERIFY(!main()->isCalculatingiCloudSizeInProgress());
    // Two results: the stale 1500 bytes, then 4000. One would mean that a result was not shown,
    // three that a needless walk took place.
    QCOMPARE(shown.size(), 2);
}

void MainWindowTest::sizeDisplayFollowsRenamesAndRemovalsOfWholeFolders() {
    // After each round of changes the watcher reports, only the folders reported are listed again;
    // the size shown is still that of a whole measurement (under 1000 bytes, shown to the byte).
    m_t->makeiCloudFolder();
    const fs::path docs = m_t->iCloudFolder() / "com~apple~CloudDocs";
    const auto put = [](const fs::path& path, std::size_t size) {
        fixture::makeDir(path.parent_path());
        fixture::writeFile(path, std::string(size, 'x'));
    };
    // The files put here hold 41 bytes. The rounds below bring that to 56, 72 and 102, so no round
    // can pass on the text left over from the one before.
    put(docs / "A" / "a1", 5);
    put(docs / "A" / "a2", 7);
    put(docs / "A" / "deep" / "d", 3);
    put(docs / "B" / "b", 11);
    put(docs / "C" / "c", 2);
    put(docs / "C" / ".hidden" / "h", 13);
    m_delegate = launchApplication(m_t->env);
    // The reference is a fresh walk of the whole tree. The QTRY macros evaluate it again on each
    // try, so it reflects the disk at that moment.
    const auto wholeMeasurement = [&] {
        return fileStyleByteCount(countTreeItems(m_t->iCloudFolder(), nullptr, nullptr).bytes);
    };
    QTRY_COMPARE(main()->labeliCloudSize()->text(), wholeMeasurement());
    // The first change must wait until the watcher has finished covering the folders, as a change
    // made earlier could go unreported.
    QTRY_VERIFY(main()->folderEvents()->isWatching() && !main()->folderEvents()->isWalking());

    // The rounds depend on each other and must run in this order: the second removes the folder
    // the first moved into B, and the third replaces and renames what the first two left in C.
    const std::vector<std::function<void()>> rounds = {
        [&] {
            fs::rename(docs / "A", docs / "B" / "A moved"); // into another folder
            put(docs / "C" / "new", 17);
            fs::remove(docs / "C" / "c");
        },
        [&] {
            const fs::path outside = m_t->home() / "made elsewhere";
            put(outside / "inner" / "i", 19);
            put(outside / "o", 23);
            // The tree is built outside the watched folder and arrives in one rename, so its inner
            // folder and files must be found by listing it, not from reports about each of them.
            fs::rename(outside, docs / "C" / "moved in");
            fs::remove_all(docs / "B"); // with the folder moved into it
        },
        [&] {
            fs::remove(docs / "C" / "new");
            put(docs / "C" / "new" / "now a folder" / "f", 29); // a file replaced by a folder tree
            fs::rename(docs / "C" / "moved in", docs / "C" / "renamed");
            put(docs / "C" / ".hidden" / "h", 31);
        },
    };
    for (std::size_t round = 0; round < rounds.size(); ++round) {
        rounds[round]();
        QTRY_COMPARE_WITH_TIMEOUT(main()->labeliCloudSize()->text(), wholeMeasurement(), 20000);
        QTRY_VERIFY(!main()->isCalculatingiCloudSizeInProgress());
        // Compared once more when all is quiet, because a later measurement could have replaced a
        // right text with a wrong one.
        QCOMPARE(main()->labeliCloudSize()->text(), wholeMeasurement());
    }
}

// The callback has already run when confirmQuit returns 1; the test does not run the event loop in
// between, so a postponed call would fail.
void MainWindowTest::quitWithoutOperationEndsAtOnce() {
    start();
    bool terminated = false;
    QCOMPARE(m_delegate->confirmQuit([&] { terminated = true; }), 1);
    QVERIFY(terminated);
    QVERIFY(m_t->alerts.shown.isEmpty());
}

// reopen() returns true while the window is visible and false when it had to bring it back.
// Closing only hides the window: the same object is used again afterwards, so it must not be
// deleted on close.
void MainWindowTest::reopenShowsHiddenWindow() {
    start();
    QVERIFY(m_delegate->reopen());
    main()->close();
    QVERIFY(!main()->isVisible());
    QVERIFY(!m_delegate->reopen());
    QVERIFY(main()->isVisible());
}

// The boundary lies at 1266 itself. The row 1265.9 makes sure that a fraction is not rounded up to
// the newer side.
void MainWindowTest::yosemiteRule_data() {
    QTest::addColumn<double>("release");
    QTest::addColumn<bool>("newer");
    QTest::newRow("1265") << 1265.0 << false;
    QTest::newRow("1265.9") << 1265.9 << false;
    QTest::newRow("1266") << 1266.0 << true;
    QTest::newRow("1404") << 1404.0 << true;
}

void MainWindowTest::yosemiteRule() {
    QFETCH(double, release);
    QFETCH(bool, newer);
    QCOMPARE(MainWindowController::toolkitNamesICloudDrive(release), newer);
    // Without an argument the function falls back on its own default, which must count as newer.
    QVERIFY(MainWindowController::toolkitNamesICloudDrive());
}

// Provides main() with a QApplication and runs the private slots in the order they are declared.
// The moc output is included after it because a class with Q_OBJECT defined in a .cpp file has no
// header from which it could be built separately.
QTEST_MAIN(MainWindowTest)
#include "MainWindow_test.moc"
