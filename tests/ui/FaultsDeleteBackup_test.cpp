// Deleting a backup from the real window: the context menu acts on the row the user clicked (with
// the mouse, a context-menu event at the row, or the menu key), and the confirmation is answered on
// the real message box too; a catalogue edited by hand into names with a NUL, "." or ".." never
// makes Delete remove anything but the one backup folder it names; a backup that cannot be
// removed keeps its entry and the user is told; and a big backup is removed off the main thread,
// the window going on meanwhile, a quit ending it where it is.

#include "FaultsDriver.h"
#include "app/AppDelegate.h"
#include "common/Formatting.h"
#include "common/Localizer.h"
#include "mainwindow/MainWindowController.h"
#include "platform/AlertPresenter.h"
#include "support/Catalogue.h"
#include "support/Fakes.h"
#include "support/MessageBoxes.h"
#include "support/TempTree.h"
#include "support/WindowTest.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cstring>

using namespace stashwell;

using namespace faults;

namespace {

bool chattr(const QString& flag, const fs::path& path, bool recursive = false) {
    const QStringList args = recursive ? QStringList{"-R", flag, text(path)} : QStringList{flag, text(path)};
    return tool("chattr", args).exitCode == 0;
}

} // namespace

class FaultsDeleteBackupTest : public WindowTest {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void contextMenuDeletesTheRowClicked_data();
    void contextMenuDeletesTheRowClicked();
    void clickBelowTheLastRowShowsNoMenu();
    void hostileEntriesRemoveNothingElse_data();
    void hostileEntriesRemoveNothingElse();
    void backupThatCannotBeRemovedKeepsItsEntry_data();
    void backupThatCannotBeRemovedKeepsItsEntry();
    void removalRunsBesideTheWindow_data();
    void removalRunsBesideTheWindow();

private:
    // Launches the application and waits until the backup root was looked over and the window shown.
    void start();
    void click(Qt::MouseButton button, const QPoint& pos);
    QMenu* openMenu(const QString& how, int row);
    fs::path root() const { return m_t->env.backupRoot; }
    // Another application's data beside the backup root, in the same data folder.
    fs::path neighbour() const { return root().parent_path() / "OtherApplication"; }
    QList<BackupEntryRef> m_entries;
    MessageBoxAlertPresenter m_realAlerts;
};

void FaultsDeleteBackupTest::init() {
    WindowTest::init();
    m_entries = fixture::writeCatalogue(*m_t, 3);
    fixture::makeDir(neighbour());
    fixture::writeFile(neighbour() / "data.txt", "not ours");
}

void FaultsDeleteBackupTest::cleanup() {
    m_delegate.reset();
    chattr("-i", root(), true);
    const fs::path other = neighbour();
    WindowTest::cleanup();
    std::error_code ec;
    fs::remove_all(other, ec);
}

void FaultsDeleteBackupTest::start() {
    m_delegate = launchApplication(m_t->env);
    // The backup root is looked over at start-up; what it adds must be in place before the clicks.
    QSignalSpy tidied(main(), &MainWindowController::backupRootTidied);
    QVERIFY(tidied.wait(30000));
    QVERIFY(QTest::qWaitForWindowExposed(main()));
}

// A click at pos of the table's viewport, given to the window as the window system gives it, so
// that a right click brings its context-menu event the way a real one does.
void FaultsDeleteBackupTest::click(Qt::MouseButton button, const QPoint& pos) {
    QWidget* viewport = main()->backupsTable()->viewport();
    QTest::mouseClick(main()->windowHandle(), button, Qt::NoModifier, viewport->mapTo(main(), pos));
}

// Opens the table's context menu over row the way how says; answers the menu shown, if any.
QMenu* FaultsDeleteBackupTest::openMenu(const QString& how, int row) {
    CustomTableView* table = main()->backupsTable();
    QWidget* viewport = table->viewport();
    const QPoint centre = table->visualRect(table->model()->index(row, 0)).center();
    if (how == "right click") {
        click(Qt::RightButton, centre);
    } else if (how == "context event") {
        QContextMenuEvent event(QContextMenuEvent::Mouse, centre, viewport->mapToGlobal(centre));
        QApplication::sendEvent(viewport, &event);
    } else if (how == "menu key") {
        // The row chosen with the mouse, then the menu key: the window sends the event to the focus
        // widget at the place the view itself names for its current item.
        click(Qt::LeftButton, centre);
        table->setFocus();
        const QPoint at = table->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, table->mapToGlobal(at));
        QApplication::sendEvent(QApplication::focusWidget(), &event);
    }
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

void FaultsDeleteBackupTest::contextMenuDeletesTheRowClicked_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("realAlert"); // the real message box, answered with Return
    for (int row = 0; row < 3; ++row) {
        QTest::addRow("right click on row %d, Return on the real alert", row) << "right click" << row << true;
        QTest::addRow("context event on row %d", row) << "context event" << row << false;
        QTest::addRow("menu key on row %d", row) << "menu key" << row << false;
    }
}

void FaultsDeleteBackupTest::contextMenuDeletesTheRowClicked() {
    QFETCH(QString, how);
    QFETCH(int, row);
    QFETCH(bool, realAlert);
    if (realAlert)
        m_t->env.alerts = &m_realAlerts;
    start();
    CustomTableView* table = main()->backupsTable();
    table->selectRow((row + 1) % 3); // another row is selected before
    QMenu* menu = openMenu(how, row);
    QVERIFY2(menu, "no context menu");
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QCOMPARE(table->selectedRow(), row);
    QAction* deleteItem = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == L("btnTitleDelete"))
            deleteItem = action;
    QVERIFY(deleteItem);
    QVERIFY(deleteItem->isEnabled());

    const QString rowDate = table->model()->index(row, 0).data().toString();
    std::unique_ptr<ReturnOnMessageBox> answerer;
    if (realAlert)
        answerer = std::make_unique<ReturnOnMessageBox>();
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(deleteItem).center());
    waitForRemovals();
    if (realAlert) {
        QCOMPARE(answerer->seenText, L("alertDeleteBackupMessage"));
    } else {
        QCOMPARE(m_t->alerts.shown.size(), 1);
        QCOMPARE(m_t->alerts.shown.first().messageText, L("alertDeleteBackupMessage"));
        // It names the backup it removes, by the date its row showed.
        QCOMPARE(rowDate, shortDateTimeText(m_entries.at(row)->backupDate));
        QCOMPARE(m_t->alerts.shown.first().informativeText,
                 L("alertDeleteBackupInformativeText").arg(rowDate));
    }

    // Exactly the clicked row's folder is gone, on the disk and in the settings file.
    for (int i = 0; i < 3; ++i)
        QVERIFY2(fs::exists(m_entries.at(i)->backupFolder) == (i != row),
                 m_entries.at(i)->backupFolder.c_str());
    m_t->reopenPrefs();
    const auto stored = m_t->prefs->backups();
    QVERIFY(stored.has_value());
    QStringList storedFolders, expected;
    for (const BackupEntryRef& entry : *stored)
        storedFolders << QString::fromStdString(entry->backupFolder);
    for (int i = 0; i < 3; ++i)
        if (i != row)
            expected << QString::fromStdString(m_entries.at(i)->backupFolder);
    QCOMPARE(storedFolders, expected);
    QCOMPARE(table->model()->rowCount(), 2);
    QCOMPARE(fixture::readFile(neighbour() / "data.txt"), std::string("not ours"));
}

void FaultsDeleteBackupTest::clickBelowTheLastRowShowsNoMenu() {
    start();
    CustomTableView* table = main()->backupsTable();
    QWidget* viewport = table->viewport();
    table->selectRow(1);
    const int lastBottom = table->visualRect(table->model()->index(2, 0)).bottom();
    // Just below the last row (closer than a header's height) and well below it.
    for (const int below : {3, 40}) {
        const QPoint at(10, lastBottom + below);
        QVERIFY2(viewport->rect().contains(at), "the table is too short for the test");
        QVERIFY(!table->indexAt(at).isValid());
        click(Qt::RightButton, at);
        QVERIFY(!QApplication::activePopupWidget());
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &event);
        QVERIFY(!QApplication::activePopupWidget());
        QCOMPARE(table->selectedRow(), 1);
    }
    QCOMPARE(main()->backups().size(), 3);
    QVERIFY(m_t->alerts.shown.isEmpty());
}

void FaultsDeleteBackupTest::hostileEntriesRemoveNothingElse_data() {
    // How the second entry's folder is written in the file, after "<root>"; the same bytes a hand
    // edit or a crafted file can hold. QSettings reads "\0", "\x0" and a raw NUL byte alike as NUL.
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<bool>("loads");
    QTest::newRow("..\\0x as QSettings writes a NUL") << QByteArray("@String(<root>/..\\0x)") << false;
    QTest::newRow("..\\x0x") << QByteArray("<root>/..\\x0x") << false;
    QTest::newRow("..<NUL>x, a raw NUL byte") << QByteArray("<root>/..\0x", 11) << false;
    QTest::newRow(".\\0x") << QByteArray("<root>/.\\0x") << false;
    QTest::newRow("another backup's name and NUL") << QByteArray("<root>/2026.12.01-10.00.00\\0") << false;
    QTest::newRow("..") << QByteArray("<root>/..") << false;
    QTest::newRow(".") << QByteArray("<root>/.") << false;
    QTest::newRow("./ before another backup") << QByteArray("<root>/./2026.12.03-10.00.00") << false;
    QTest::newRow("x/../ before another backup") << QByteArray("<root>/x/../2026.12.03-10.00.00") << false;
    QTest::newRow("doubled slash before another backup")
        << QByteArray("<root>//2026.12.03-10.00.00") << false;
    QTest::newRow("another backup with a trailing slash")
        << QByteArray("<root>/2026.12.03-10.00.00/") << false;
    QTest::newRow("relative") << QByteArray("2026.12.03-10.00.00") << false;
    QTest::newRow("empty") << QByteArray("") << false;
    // Well-formed, but not directly inside the root: a folder inside another backup.
    QTest::newRow("inside another backup")
        << QByteArray("<root>/2026.12.01-10.00.00/com~apple~CloudDocs") << true;
}

void FaultsDeleteBackupTest::hostileEntriesRemoveNothingElse() {
    QFETCH(QByteArray, folder);
    QFETCH(bool, loads);
    folder.replace("<root>", QByteArray::fromStdString(root().string()));
    // The file written by hand: backups one and three as Stashwell writes them, the second edited.
    QByteArray file = "[Backups]\n";
    const QByteArray folders[] = {QByteArray::fromStdString(m_entries.at(0)->backupFolder), folder,
                                  QByteArray::fromStdString(m_entries.at(2)->backupFolder)};
    for (int i = 0; i < 3; ++i) {
        const QByteArray n = QByteArray::number(i + 1);
        file += n + "\\BackupDate=2026-12-0" + n + "T10:00:00.000Z\n";
        file += n + "\\BackupFolder=" + folders[i] + "\n";
        file += n + "\\BackupSize=" + QByteArray::number((i + 1) * 1000) + "\n";
    }
    file += "size=3\n";
    {
        QFile out(m_t->settingsFile());
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(out.write(file), file.size());
    }
    m_t->reopenPrefs();
    QVERIFY(m_t->prefs->corruptCopyPath().isEmpty());
    const auto listing = [](const fs::path& p) { return fixture::findListing(p); };
    const auto dataBefore = listing(root().parent_path());

    start();
    // The second backup's own folder has no entry now, so start-up lists it again, and says so.
    const std::string adopted = m_entries.at(1)->backupFolder;
    QCOMPARE(m_t->alerts.shown.size(), 1);
    QCOMPARE(m_t->alerts.shown.first().messageText, L("alertBackupsFoundAgainMessage"));
    m_t->alerts.shown.clear();
    QCOMPARE(main()->backups().last()->backupFolder, adopted);
    const int rowsShown = main()->backupsTable()->model()->rowCount();
    const QDateTime secondDate(QDate(2026, 12, 2), QTime(10, 0), Qt::UTC);
    int hostileRow = -1;
    for (int i = 0; i < main()->backups().size(); ++i)
        if (main()->backups().at(i)->backupDate == secondDate &&
            main()->backups().at(i)->backupFolder != adopted)
            hostileRow = i;
    if (hostileRow >= 0) {
        const QPoint centre = main()
                                  ->backupsTable()
                                  ->visualRect(main()->backupsTable()->model()->index(hostileRow, 0))
                                  .center();
        click(Qt::LeftButton, centre);
        QCOMPARE(main()->selectedRow(), hostileRow);
        QTest::mouseClick(main()->deleteBackupBtn(), Qt::LeftButton); // the confirmation answered Yes
        waitForRemovals();
        QCOMPARE(m_t->alerts.shown.size(), 1);
        QCOMPARE(m_t->alerts.shown.first().messageText, L("alertDeleteBackupMessage"));
        QCOMPARE(main()->backups().size(), 3);
    }
    // Not a file of the data folder is gone: no other application's, no backup, not the root.
    QCOMPARE(listing(root().parent_path()), dataBefore);
    QCOMPARE(fixture::readFile(neighbour() / "data.txt"), std::string("not ours"));
    for (int i = 0; i < 3; ++i)
        QVERIFY(fs::exists(fs::path(m_entries.at(i)->backupFolder) / "com~apple~CloudDocs" / "doc.txt"));
    QCOMPARE(main()->backups().first()->backupFolder, m_entries.at(0)->backupFolder);
    QCOMPARE(main()->backups().at(1)->backupFolder, m_entries.at(2)->backupFolder);
    QCOMPARE(main()->backups().last()->backupFolder, adopted);
    // Only the well-formed entry was read at all.
    QCOMPARE(hostileRow >= 0, loads);
    QCOMPARE(rowsShown, loads ? 4 : 3);
}

void FaultsDeleteBackupTest::backupThatCannotBeRemovedKeepsItsEntry_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("error"); // the reason the alert names; 0: removed without a word
    QTest::newRow("an immutable file inside") << "immutable file" << EPERM;
    QTest::newRow("the backup folder immutable") << "immutable folder" << EPERM;
    QTest::newRow("the backup root immutable") << "immutable root" << EPERM;
    QTest::newRow("the folder already gone") << "gone" << 0;
}

void FaultsDeleteBackupTest::backupThatCannotBeRemovedKeepsItsEntry() {
    QFETCH(QString, fault);
    QFETCH(int, error);
    const fs::path doomed = m_entries.at(1)->backupFolder;
    const fs::path inside = doomed / "com~apple~CloudDocs" / "doc.txt";
    fixture::writeFile(doomed / "other.txt", "removable");
    if (fault == "gone") {
        fs::remove_all(doomed);
    } else {
        const fs::path target = fault == "immutable file"     ? inside
                                : fault == "immutable folder" ? doomed
                                                              : root();
        if (!chattr("+i", target))
            QSKIP("chattr +i does not work here");
    }
    const QByteArray settingsBefore = readBytes(m_t->settingsFile());
    start();
    const QPoint centre =
        main()->backupsTable()->visualRect(main()->backupsTable()->model()->index(1, 0)).center();
    click(Qt::LeftButton, centre);
    QCOMPARE(main()->selectedRow(), 1);
    QTest::mouseClick(main()->deleteBackupBtn(), Qt::LeftButton); // Yes, then OK
    waitForRemovals();

    if (error == 0) {
        QCOMPARE(m_t->alerts.shown.size(), 1); // the confirmation only
        QCOMPARE(main()->backups().size(), 2);
        QCOMPARE(main()->backupsTable()->model()->rowCount(), 2);
        m_t->reopenPrefs();
        QCOMPARE(m_t->prefs->backups()->size(), 2);
        return;
    }
    QCOMPARE(m_t->alerts.shown.size(), 2);
    const AlertSpec& told = m_t->alerts.shown.at(1);
    QCOMPARE(told.messageText, L("alertBackupNotRemovedMessage"));
    QVERIFY2(told.informativeText.contains(QString::fromStdString(doomed.string())),
             qPrintable(told.informativeText));
    QVERIFY2(told.informativeText.contains(QString::fromLocal8Bit(::strerrordesc_np(error))),
             qPrintable(told.informativeText));
    // The entry, its row and the settings file are as they were; the folder and what held it stay.
    QCOMPARE(main()->backups().size(), 3);
    QCOMPARE(main()->backups().at(1)->backupFolder, doomed.string());
    QCOMPARE(main()->backupsTable()->model()->rowCount(), 3);
    QCOMPARE(main()->selectedRow(), 1);
    QCOMPARE(readBytes(m_t->settingsFile()), settingsBefore);
    // A backup that cannot be renamed is left whole; one whose removal stopped part-way no longer
    // has its dated name, so that nothing takes what is left of it for a whole backup.
    const fs::path staging = root() / ("." + doomed.filename().string() + ".incomplete");
    if (fault == "immutable file") {
        QVERIFY(!fixture::entryExists(doomed));
        QCOMPARE(fixture::readFile(staging / "com~apple~CloudDocs" / "doc.txt"), std::string("backup 1"));
    } else {
        QVERIFY(fs::is_directory(doomed));
        QVERIFY(!fixture::entryExists(staging));
        QCOMPARE(fixture::readFile(doomed / "other.txt"), std::string("removable"));
        QCOMPARE(fixture::readFile(inside), std::string("backup 1"));
    }
    for (int i : {0, 2})
        QVERIFY(fs::exists(fs::path(m_entries.at(i)->backupFolder) / "com~apple~CloudDocs" / "doc.txt"));

    // Once the fault is gone, the same Delete removes it.
    QVERIFY(chattr("-i", root(), true));
    m_t->alerts.shown.clear();
    QTest::mouseClick(main()->deleteBackupBtn(), Qt::LeftButton);
    waitForRemovals();
    QCOMPARE(m_t->alerts.shown.size(), 1);
    QVERIFY(!fixture::entryExists(doomed));
    QCOMPARE(main()->backups().size(), 2);
    m_t->reopenPrefs();
    QCOMPARE(m_t->prefs->backups()->size(), 2);
    // What a stopped removal left goes at the next start.
    m_delegate.reset();
    start();
    QVERIFY(!fixture::entryExists(staging));
    QCOMPARE(main()->backups().size(), 2);
}

void FaultsDeleteBackupTest::removalRunsBesideTheWindow_data() {
    QTest::addColumn<bool>("quit"); // the application quits while the removal is held
    QTest::newRow("the removal ends") << false;
    QTest::newRow("a quit during the removal") << true;
}

// The removal is held where it begins, on its own thread, until the test lets it go or a quit
// tells it to stop: only the quit's stop ends the hold in the second row.
void FaultsDeleteBackupTest::removalRunsBesideTheWindow() {
    QFETCH(bool, quit);
    const fs::path doomed = m_entries.at(1)->backupFolder;
    const fs::path staging = root() / ("." + doomed.filename().string() + ".incomplete");
    for (int folder = 0; folder < 20; ++folder) {
        fixture::makeDir(doomed / std::to_string(folder));
        for (int file = 0; file < 50; ++file)
            fixture::writeFile(doomed / std::to_string(folder) / std::to_string(file), "small");
    }
    StageGate gate("remove");
    m_t->env.stageHold = gate.hold();
    gate.arm();
    m_t->prefs->setDontAskAgainRemoveBackup(true);
    start();
    main()->backupsTable()->selectRow(1);
    QTest::mouseClick(main()->deleteBackupBtn(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(gate.reached(), 10000);

    // Held there, the event loop goes on, and the row says that it is being deleted.
    QVERIFY(eventLoopTurns());
    QVERIFY(main()->isRemovingBackups());
    QCOMPARE(main()->backupsTable()->model()->index(1, 2).data().toString(), L("tableCellDeleting"));
    QCOMPARE(main()->backups().size(), 3);

    if (!quit) {
        gate.release();
        waitForRemovals();
        QVERIFY(!fixture::entryExists(doomed) && !fixture::entryExists(staging));
        QCOMPARE(m_t->alerts.shown.size(), 0);
    } else {
        // The quit asks nothing and waits for the removal a moment only; what is left keeps its
        // staging name, and the backup is no longer listed.
        bool terminated = false;
        QCOMPARE(m_delegate->confirmQuit([&terminated] { terminated = true; }), 0);
        QTRY_VERIFY_WITH_TIMEOUT(terminated, 20000);
        QVERIFY(!main()->isRemovingBackups());
        QVERIFY(!fixture::entryExists(doomed));
        QCOMPARE(fixture::readFile(staging / "com~apple~CloudDocs" / "doc.txt"), std::string("backup 1"));
        QCOMPARE(m_t->alerts.shown.size(), 0);
    }
    QCOMPARE(main()->backups().size(), 2);
    m_t->reopenPrefs();
    QCOMPARE(m_t->prefs->backups()->size(), 2);
    for (int i : {0, 2})
        QVERIFY(fs::exists(fs::path(m_entries.at(i)->backupFolder) / "com~apple~CloudDocs" / "doc.txt"));

    // The next start removes what is left.
    m_delegate.reset();
    m_t->env.stageHold = nullptr;
    start();
    QTRY_VERIFY_WITH_TIMEOUT(!fixture::entryExists(staging), 10000);
    QCOMPARE(main()->backups().size(), 2);
}

QTEST_MAIN(FaultsDeleteBackupTest)
#include "FaultsDeleteBackup_test.moc"
