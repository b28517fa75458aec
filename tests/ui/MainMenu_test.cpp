// The main menu on real widgets: its items and their translation under nested keys, the enabling of
// the commands in every state of the application, key equivalents that the delegate refuses or
// allows, the commands themselves, the Window menu's list of windows, and the tray icon's menu.

#include "app/AppDelegate.h"
#include "app/MainMenu.h"
#include "app/SingleInstance.h"
#include "app/TrayIcon.h"
#include "common/Formatting.h"
#include "common/Localizer.h"
#include "inspector/InspectorWindowController.h"
#include "mainwindow/MainWindowController.h"
#include "operations/OperationProgressWindow.h"
#include "quitapps/QuitAppsRequestWindowController.h"
#include "support/Catalogue.h"
#include "support/Fakes.h"
#include "support/TempTree.h"
#include "support/WindowTest.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTest>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {
// The titles of a menu's items as the user sees them, a separator as "-".
QStringList titlesOf(const QMenu* menu) {
    // The text keeps its ampersand, so the expected titles must contain the mnemonic as well.
    // actions() also returns hidden items, so an item that was merely made invisible would still
    // turn up in the list.
    QStringList titles;
    for (const QAction* item : menu->actions())
        titles << (item->isSeparator() ? QStringLiteral("-") : item->text());
    return titles;
}

// This overload takes the Window menu's own window entries, which contain no separators, so it
// gives the plain text. Titles keep the list's order, and an empty list gives an empty result.
QStringList titlesOf(const QList<QAction*>& items) {
    QStringList titles;
    for (const QAction* item : items)
        titles << item->text();
    return titles;
}

// Opens the menu as a click on its title would, and closes it again.
void openAndClose(QMenu* menu) {
    // popup() returns at once, where exec() would block the test until the menu closed. It still
    // emits aboutToShow before the menu appears, and the tests below depend on opening a menu to
    // bring its items up to date.
    menu->popup(QPoint(20, 20));
    menu->close();
}
} // namespace

// Qt Test runs the private slots one after another, and a slot ending in _data feeds its rows to
// the slot of the same name without that ending. The application is launched anew by start() in
// every test and for each row, so no test may rely on what an earlier one selected or opened.
class MainMenuTest : public WindowTest {
    Q_OBJECT
private slots:
    void cleanup();
    void menuIsBuiltAndTranslatedUnderNestedKeys_data();
    void menuIsBuiltAndTranslatedUnderNestedKeys();
    void enablingFollowsTheApplicationState_data();
    void enablingFollowsTheApplicationState();
    void enablingIsAskedAgainEachTimeAMenuOpens();
    void refusedCommandDoesNothingFromItemOrKey();
    void keyActsOnceTheStateAllowsIt();
    void homePageCommandsOpenTheAddress();
    void backUpShowsClosedMainWindowFirst();
    void showInFinderLeavesClosedMainWindowClosed();
    void windowMenuListsAndRaisesWindows();
    void closeWindowAndMinimizeActOnActiveWindow();
    void keysWorkInEveryWindowWithTheMainWindowClosed_data();
    void keysWorkInEveryWindowWithTheMainWindowClosed();
    void trayIconShowsMainWindowAndOffersCommands();
    void minimizedMainWindowComesBack_data();
    void minimizedMainWindowComesBack();

private:
    // Launches the application and waits until its menu is built and its main window is active.
    void start();
    // Valid only after start(), because m_delegate has no application to point to before that.
    MainMenu* menu() const { return m_delegate->mainMenu(); }
    // Home Page stands in both the application menu and the Help menu, so a lookup by command
    // cannot tell its two items apart. The tests reach those by their position in the menu
    // instead.
    QAction* item(Command command) const { return menu()->itemForCommand(command); }
    // An iCloud folder with a container of the running application org.example.Writer.
    void makeRunningiCloudApp();
};

// Qt Test calls this after each test and each data row, failed ones included.
void MainMenuTest::cleanup() {
    // A test that fails before start() has set m_delegate arrives here without an application,
    // hence the check. Several tests end with one of the two flags still set, and a running backup
    // makes quitting ask for confirmation, so both are cleared before the base class cleans up.
    if (m_delegate && main()) {
        main()->setICloudBackingUp(false);
        main()->setICloudBeingRestored(false);
    }
    WindowTest::cleanup();
    // The table locations are set through static functions and outlive the test that chose them.
    // Without the reset, the tests that follow the German row would look up their texts in the
    // German table.
    Localizer::resetTableLocations();
}

// Whatever the application should find at launch has to be in place before this call: the
// translation tables, the catalogue, and the iCloud folder with its running application.
void MainMenuTest::start() {
    m_delegate = launchApplication(m_t->env);
    QVERIFY(menu());
    // Qt matches shortcuts against the active window, so a key sent before the main window is
    // active could be lost.
    QVERIFY(QTest::qWaitForWindowActive(main()));
}

// This sets up what makes a backup or restore stop and wait for an application to quit. The
// container's name has to match the bundle identifier with tildes in place of the dots:
// org.example.Writer belongs to iCloud~org~example~Writer.
void MainMenuTest::makeRunningiCloudApp() {
    m_t->makeiCloudFolder();
    fixture::makeDir(m_t->iCloudFolder() / "iCloud~org~example~Writer");
    RunningApplication writer;
    writer.bundleIdentifier = QStringLiteral("org.example.Writer");
    writer.localizedName = QStringLiteral("Writer");
    writer.processIdentifier = 4242;
    m_t->runningApps.apps = {writer};
}

void MainMenuTest::menuIsBuiltAndTranslatedUnderNestedKeys_data() {
    QTest::addColumn<QString>("userTable");
    QTest::addColumn<QStringList>("menuTitles");
    QTest::addColumn<QStringList>("applicationItems");
    QTest::addColumn<QStringList>("fileItems");
    QTest::addColumn<QString>("minimize");
    QTest::addColumn<QStringList>("helpItems");
    QTest::addColumn<QStringList>("keyTexts"); // Back Up Now's and Delete's keys as the menu shows them
    // "Show in Finder" is the item's key title; the table gives the text the user sees.
    QTest::newRow("English")
        << ":/i18n/stashwell_en.qm" << QStringList{"&Stashwell", "&File", "&Window", "&Help"}
        << QStringList{"&About Stashwell", "Stashwell &Home Page", "-", "&Preferences…", "-",
                       "&Quit Stashwell"}
        << QStringList{"&Back Up Now",    "&Restore", "Show &Info",   "&Show in File Manager",
                       "&Delete",         "-",        "Co&mpare",     "&Versions…",
                       "Dele&ted Files…", "-",        "&Close Window"}
        << "&Minimize" << QStringList{"Stashwell &Home Page"} << QStringList{"Ctrl+B", "Del"};
    QTest::newRow("German")
        << ":/i18n/stashwell_de.qm" << QStringList{"&Stashwell", "&Datei", "&Fenster", "&Hilfe"}
        << QStringList{"Übe&r Stashwell",   "Stashwell-&Website", "-", "&Einstellungen…", "-",
                       "Stashwell &beenden"}
        << QStringList{"Jetzt &sichern",
                       "&Wiederherstellen",
                       "&Informationen zeigen",
                       "Im &Dateimanager zeigen",
                       "&Löschen",
                       "-",
                       "&Vergleichen",
                       "V&ersionen …",
                       "&Gelöschte Dateien …",
                       "-",
                       "Fenster s&chließen"}
        << "&Minimieren" << QStringList{"Stashwell-&Website"} << QStringList{"Strg+B", "Entf"};
}

void MainMenuTest::menuIsBuiltAndTranslatedUnderNestedKeys() {
    QFETCH(QString, userTable);
    QFETCH(QStringList, menuTitles);
    QFETCH(QStringList, applicationItems);
    QFETCH(QStringList, fileItems);
    QFETCH(QString, minimize);
    QFETCH(QStringList, helpItems);
    QFETCH(QStringList, keyTexts);
    Localizer::setTableLocations(userTable, QStringLiteral(":/i18n/stashwell_en.qm"));
    start();

    QMenuBar* bar = main()->menuBar();
    QCOMPARE(menu()->menuBar(), bar);
    QStringList barTitles;
    for (const QAction* top : bar->actions()) {
        QVERIFY(top->menu());
        barTitles << top->text();
        QCOMPARE(top->menu()->title(), top->text());
    }
    QCOMPARE(barTitles, menuTitles);
    QCOMPARE(bar->actions().at(1)->menu(), menu()->fileMenu());
    QCOMPARE(titlesOf(menu()->applicationMenu()), applicationItems);
    QCOMPARE(titlesOf(menu()->fileMenu()), fileItems);
    QCOMPARE(menu()->windowMenu()->actions().at(0)->text(), minimize);
    QCOMPARE(titlesOf(menu()->helpMenu()), helpItems);

    // Every item sends its command and shows its key equivalent.
    const QList<QAction*> file = menu()->fileMenu()->actions();
    const QList<Command> fileCommands{Command::CreateBackup, Command::RestoreBackup, Command::ShowBackupInfo,
                                      Command::ShowInFinder, Command::DeleteBackup};
    const QList<QKeySequence> fileKeys{QKeySequence(Qt::CTRL | Qt::Key_B), QKeySequence(Qt::CTRL | Qt::Key_R),
                                       QKeySequence(Qt::CTRL | Qt::Key_I), QKeySequence(Qt::CTRL | Qt::Key_O),
                                       QKeySequence(Qt::Key_Delete)};
    for (int i = 0; i < fileCommands.size(); ++i) {
        QCOMPARE(commandOf(file.at(i)), fileCommands.at(i));
        QCOMPARE(file.at(i)->shortcut(), fileKeys.at(i));
    }
    // The table handles the Delete key; the item only shows it.
    QCOMPARE(file.at(4)->shortcutContext(), Qt::WidgetShortcut);
    // Qt's own names of the keys follow the language too.
    QCOMPARE((QStringList{file.at(0)->shortcut().toString(QKeySequence::NativeText),
                          file.at(4)->shortcut().toString(QKeySequence::NativeText)}),
             keyTexts);
    QCOMPARE(menu()->closeWindowItem()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));
    QCOMPARE(menu()->quitItem()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QCOMPARE(menu()->minimizeItem()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_M));
    QCOMPARE(commandOf(menu()->applicationMenu()->actions().at(0)), Command::ShowAbout);
    QCOMPARE(commandOf(menu()->applicationMenu()->actions().at(1)), Command::OpenHomePage);
    QCOMPARE(commandOf(menu()->helpMenu()->actions().at(0)), Command::OpenHomePage);
}

void MainMenuTest::enablingFollowsTheApplicationState_data() {
    QTest::addColumn<int>("entries");
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QString>("state");
    // Back Up, Restore, Show Info, Show in Finder, Delete, About, Home Page (both), Quit.
    QTest::addColumn<QList<bool>>("enabled");
    const bool y = true, n = false;
    // Without a selection, Back Up is the only one of the five backup commands that can be
    // enabled, since the other four act on a selected backup.
    QTest::newRow("empty catalogue") << 0 << n << "idle" << QList<bool>{y, n, n, n, n, y, y, y, y};
    QTest::newRow("empty catalogue, backup running")
        << 0 << n << "backingUp" << QList<bool>{n, n, n, n, n, y, y, y, y};
    QTest::newRow("catalogue without selection")
        << 2 << n << "idle" << QList<bool>{y, n, n, n, n, y, y, y, y};
    QTest::newRow("selection, no operation") << 2 << y << "idle" << QList<bool>{y, y, y, y, y, y, y, y, y};
    QTest::newRow("selection, backup running")
        << 2 << y << "backingUp" << QList<bool>{n, n, y, y, y, y, y, y, y};
    // Waiting for applications to quit counts as running, so this row expects the same flags as
    // the one before it.
    QTest::newRow("selection, backup waits for apps to quit")
        << 2 << y << "backupWaiting" << QList<bool>{n, n, y, y, y, y, y, y, y};
    // A restore differs from a backup in one flag. Both block Back Up and Restore, but only the
    // restore also blocks Delete: the first five flags are n, n, y, y, n here and n, n, y, y, y
    // during a backup.
    QTest::newRow("selection, restore running")
        << 2 << y << "restoring" << QList<bool>{n, n, y, y, n, y, y, y, y};
    QTest::newRow("selection, restore waits for apps to quit")
        << 2 << y << "restoreWaiting" << QList<bool>{n, n, y, y, n, y, y, y, y};
    QTest::newRow("no selection, restore running")
        << 2 << n << "restoring" << QList<bool>{n, n, n, n, n, y, y, y, y};
}

void MainMenuTest::enablingFollowsTheApplicationState() {
    QFETCH(int, entries);
    QFETCH(bool, selected);
    QFETCH(QString, state);
    QFETCH(QList<bool>, enabled);
    if (entries > 0)
        fixture::writeCatalogue(*m_t, entries);
    if (state.endsWith(QLatin1String("Waiting")))
        makeRunningiCloudApp();
    start();
    // A catalogue starts with a row selected; the user can still Ctrl+click it off.
    if (selected)
        main()->backupsTable()->selectRow(1);
    else
        main()->backupsTable()->clearSelection();

    if (state == QLatin1String("backingUp")) {
        main()->setICloudBackingUp(true);
    } else if (state == QLatin1String("restoring")) {
        main()->setICloudBeingRestored(true);
    } else if (state == QLatin1String("backupWaiting")) {
        main()->backUpNow();
        QVERIFY(main()->quitAppsController() && main()->quitAppsController()->isWaiting());
        QVERIFY(main()->isiCloudBackingUp());
    } else if (state == QLatin1String("restoreWaiting")) {
        main()->restoreFromBackup();
        QVERIFY(main()->quitAppsController() && main()->quitAppsController()->isWaiting());
        QVERIFY(main()->isiCloudBeingRestored());
    }
    QVERIFY(m_t->alerts.shown.isEmpty());

    openAndClose(menu()->applicationMenu());
    openAndClose(menu()->fileMenu());
    openAndClose(menu()->helpMenu());
    const QList<QAction*> items{item(Command::CreateBackup),
                                item(Command::RestoreBackup),
                                item(Command::ShowBackupInfo),
                                item(Command::ShowInFinder),
                                item(Command::DeleteBackup),
                                item(Command::ShowAbout),
                                menu()->applicationMenu()->actions().at(1),
                                menu()->helpMenu()->actions().at(0),
                                menu()->quitItem()};
    QList<bool> actual;
    for (const QAction* a : items)
        actual << a->isEnabled();
    QCOMPARE(actual, enabled);
}

void MainMenuTest::enablingIsAskedAgainEachTimeAMenuOpens() {
    fixture::writeCatalogue(*m_t, 1);
    start();
    QAction* restore = item(Command::RestoreBackup);
    QAction* remove = item(Command::DeleteBackup);
    main()->backupsTable()->clearSelection();
    openAndClose(menu()->fileMenu());
    QVERIFY(!restore->isEnabled());
    main()->backupsTable()->selectRow(0);
    openAndClose(menu()->fileMenu());
    QVERIFY(restore->isEnabled());
    QVERIFY(remove->isEnabled());
    main()->setICloudBeingRestored(true);
    openAndClose(menu()->fileMenu());
    QVERIFY(!restore->isEnabled());
    QVERIFY(!remove->isEnabled());
}

void MainMenuTest::refusedCommandDoesNothingFromItemOrKey() {
    fixture::writeCatalogue(*m_t, 2);
    start();
    QAction* restore = item(Command::RestoreBackup);
    main()->backupsTable()->selectRow(0);
    openAndClose(menu()->fileMenu());
    QVERIFY(restore->isEnabled());

    // The selection goes away after the menu was shown: the item still looks enabled, but the
    // delegate refuses it, so no restore starts and no "nothing selected" alert appears.
    main()->backupsTable()->clearSelection();
    QCOMPARE(main()->selectedRow(), -1);
    // trigger() does nothing on a disabled action. Since the item is still enabled here, the call
    // really gets as far as the delegate's refusal.
    restore->trigger();
    QVERIFY(m_t->alerts.shown.isEmpty());
    main()->backupsTable()->setFocus();
    // Had Ctrl+R been let through, it would have led to an alert, about the missing selection or
    // the missing iCloud folder. The empty list therefore proves that nothing began.
    QTest::keyClick(main()->backupsTable(), Qt::Key_R, Qt::ControlModifier);
    QVERIFY(m_t->alerts.shown.isEmpty());
    // Show Info raises no alert when it succeeds, so its refusal is read from the absence of an
    // information window.
    QTest::keyClick(main()->backupsTable(), Qt::Key_I, Qt::ControlModifier);
    QVERIFY(m_delegate->inspectorControllers().isEmpty());

    // With a selection the same key goes through to the restore, whose first check finds no iCloud folder.
    main()->backupsTable()->selectRow(0);
    QTest::keyClick(main()->backupsTable(), Qt::Key_R, Qt::ControlModifier);
    QCOMPARE(m_t->alerts.shown.size(), 1);
    QCOMPARE(m_t->alerts.shown.first().messageText, L("alertNotAvailableiCloudInYosemiteWarningMessage"));
}

void MainMenuTest::keyActsOnceTheStateAllowsIt() {
    start();
    QAction* backUp = item(Command::CreateBackup);
    main()->setICloudBackingUp(true);
    openAndClose(menu()->fileMenu());
    // The item is left disabled on purpose: nothing opens the menu again before the second key
    // press. If the key went by the item's stored state and not by the application's present one,
    // the last two checks would fail.
    QVERIFY(!backUp->isEnabled());
    QTest::keyClick(main(), Qt::Key_B, Qt::ControlModifier);
    QVERIFY(m_t->alerts.shown.isEmpty());

    // The backup has ended since the menu was last shown; the key equivalent works again.
    main()->setICloudBackingUp(false);
    // With no iCloud folder set up, the backup stops at its first check, and that one alert is the
    // sign that the command ran.
    QTest::keyClick(main(), Qt::Key_B, Qt::ControlModifier);
    QCOMPARE(m_t->alerts.shown.size(), 1);
    QCOMPARE(m_t->alerts.shown.first().messageText, L("alertNotAvailableiCloudInYosemiteWarningMessage"));
}

void MainMenuTest::homePageCommandsOpenTheAddress() {
    start();
    // The fake workspace records the address, so no browser starts. The Help item gives the first
    // entry and the application menu's item the second.
    menu()->helpMenu()->actions().at(0)->trigger();
    QCOMPARE(m_t->workspace.opened, QList<QUrl>{QUrl(QStringLiteral(STASHWELL_HOME_PAGE))});
    menu()->applicationMenu()->actions().at(1)->trigger();
    QCOMPARE(m_t->workspace.opened.size(), 2);
    QCOMPARE(m_t->workspace.opened.at(1), QUrl(QStringLiteral(STASHWELL_HOME_PAGE)));
    QVERIFY(m_t->workspace.revealed.empty());
}

void MainMenuTest::backUpShowsClosedMainWindowFirst() {
    start();
    main()->close();
    QVERIFY(!main()->isVisible());
    // The visibility is noted at the moment the alert appears. A check after trigger() would also
    // pass if the window came back too late, behind the alert. A list, in place of a single flag,
    // shows in addition that there was exactly one alert.
    QList<bool> visibleAtAlert;
    m_t->alerts.onShow = [this, &visibleAtAlert](const AlertSpec&) { visibleAtAlert << main()->isVisible(); };
    item(Command::CreateBackup)->trigger();
    // The backup's first check runs with the window already back on the screen.
    QCOMPARE(visibleAtAlert, QList<bool>{true});
    QCOMPARE(m_t->alerts.shown.first().messageText, L("alertNotAvailableiCloudInYosemiteWarningMessage"));
}

void MainMenuTest::showInFinderLeavesClosedMainWindowClosed() {
    const auto entries = fixture::writeCatalogue(*m_t, 2);
    start();
    // The selection has to survive the closing of the window, because the command takes its backup
    // from the table: row 1 must reveal the folder of entries.at(1).
    main()->backupsTable()->selectRow(1);
    main()->close();
    item(Command::ShowInFinder)->trigger();
    QCOMPARE(m_t->workspace.revealed, std::vector<fs::path>{fs::path(entries.at(1)->backupFolder)});
    QVERIFY(!main()->isVisible());
}

void MainMenuTest::windowMenuListsAndRaisesWindows() {
    const auto entries = fixture::writeCatalogue(*m_t, 2);
    start();
    openAndClose(menu()->windowMenu());
    QCOMPARE(titlesOf(menu()->windowItems()), QStringList{L("menuItemTitleMainWindow")});

    // Each call opens a window for the row selected at that moment, so inspectors.at(0) shows the
    // backup of row 0 and inspectors.at(1) that of row 1.
    for (int row : {0, 1}) {
        main()->backupsTable()->selectRow(row);
        m_delegate->showBackupInfo();
    }
    const QList<InspectorWindowController*> inspectors = m_delegate->inspectorControllers();
    QCOMPARE(inspectors.size(), 2);
    // The window itself, not its owner: a window counts as active too while the one it belongs to is.
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(inspectors.at(1)));
    openAndClose(menu()->windowMenu());
    const QStringList expected{L("menuItemTitleMainWindow"),
                               L("menuItemTitleBackup").arg(shortDateTimeText(entries.at(0)->backupDate)),
                               L("menuItemTitleBackup").arg(shortDateTimeText(entries.at(1)->backupDate))};
    QCOMPARE(titlesOf(menu()->windowItems()), expected);
    // If both backups had the same date text, their titles would be equal and the comparison above
    // could not tell their order.
    QVERIFY(expected.at(1) != expected.at(2));
    // The window list follows the separator after Minimize.
    QCOMPARE(menu()->windowMenu()->actions().at(2), menu()->windowItems().at(0));
    // The active window is the one marked.
    QVERIFY(menu()->windowItems().at(2)->isChecked());
    QVERIFY(!menu()->windowItems().at(1)->isChecked());

    // Choosing an item brings its window to the front.
    menu()->windowItems().at(1)->trigger();
    // The main window takes the first place in the list, so window item 1 belongs to
    // inspectors.at(0) and item 2 to inspectors.at(1). Activation is up to the window system and
    // arrives later, hence the retrying check.
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(inspectors.at(0)));
    menu()->windowItems().at(0)->trigger();
    QVERIFY(QTest::qWaitForWindowActive(main()));

    // A closed information window leaves the list, even without the menu being opened again.
    inspectors.at(0)->close();
    // Three entries become two: the main window and the second backup, which moves up from index 2
    // to index 1.
    QTRY_COMPARE(menu()->windowItems().size(), 2);
    QCOMPARE(menu()->windowItems().at(1)->text(), expected.at(2));
}

void MainMenuTest::closeWindowAndMinimizeActOnActiveWindow() {
    fixture::writeCatalogue(*m_t, 1);
    start();
    main()->backupsTable()->selectRow(0);
    m_delegate->showBackupInfo();
    // value(0) gives a null pointer for an empty list, where at(0) would stop the program, so a
    // missing window is reported by the next line as an ordinary failure.
    InspectorWindowController* inspector = m_delegate->inspectorControllers().value(0);
    QVERIFY(inspector);
    // The window itself, not its owner: a window counts as active too while the one it belongs to is.
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(inspector));
    // The key equivalents serve every window, not only the one that holds the menu bar.
    QTest::keyClick(inspector, Qt::Key_W, Qt::ControlModifier);
    QVERIFY(!inspector->isVisible());
    QVERIFY(m_delegate->inspectorControllers().isEmpty());
    QVERIFY(main()->isVisible());

    main()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(main()));
    // Minimize acts on the active window, which is why the main window is activated and waited for
    // first.
    menu()->minimizeItem()->trigger();
    QTRY_VERIFY(main()->isMinimized());
    openAndClose(menu()->windowMenu());
    // Choosing a minimized window in the list has to restore it as well as raise it.
    menu()->windowItems().at(0)->trigger();
    QTRY_VERIFY(!main()->isMinimized());
    QVERIFY(main()->isVisible());

    QVERIFY(QTest::qWaitForWindowActive(main()));
    QTest::keyClick(main(), Qt::Key_W, Qt::ControlModifier);
    QVERIFY(!main()->isVisible());
}

void MainMenuTest::keysWorkInEveryWindowWithTheMainWindowClosed_data() {
    QTest::addColumn<QString>("window"); // the active window: information, quit-apps or progress
    QTest::addColumn<bool>("backingUp"); // a backup runs (or waits for applications to quit)
    QTest::addColumn<int>("key");        // pressed with Ctrl
    QTest::addColumn<QString>("outcome");
    const QString info = QStringLiteral("information"), quitApps = QStringLiteral("quit-apps"),
                  progress = QStringLiteral("progress");
    // The outcome is a plain text that picks a branch in the test. A misspelt one ends up in the
    // last branch, where the comparison with "nothing" fails, so it cannot pass unnoticed.
    const struct {
        QString window;
        bool backingUp;
        int key;
        const char* outcome;
    } rows[] = {
        // The backup and the restore show the main window; their first check finds no iCloud folder.
        {info, false, Qt::Key_B, "main window and its alert"},
        {info, false, Qt::Key_R, "main window and its alert"},
        {info, false, Qt::Key_I, "information on the selected backup"},
        {info, false, Qt::Key_O, "selected backup revealed"},
        {info, false, Qt::Key_W, "window closed"},
        {info, false, Qt::Key_M, "window minimized"},
        {info, true, Qt::Key_Q, "quit confirmation"},
        // The enabling rules still decide: no second operation while one runs.
        {info, true, Qt::Key_B, "nothing"},
        {quitApps, true, Qt::Key_B, "nothing"},
        {quitApps, true, Qt::Key_R, "nothing"},
        {quitApps, true, Qt::Key_I, "information on the selected backup"},
        {quitApps, true, Qt::Key_O, "selected backup revealed"},
        {quitApps, true, Qt::Key_W, "window closed"},
        {quitApps, true, Qt::Key_M, "window minimized"},
        {quitApps, true, Qt::Key_Q, "quit confirmation"},
        {progress, true, Qt::Key_B, "nothing"},
        {progress, true, Qt::Key_I, "information on the selected backup"},
        {progress, true, Qt::Key_O, "selected backup revealed"},
        {progress, true, Qt::Key_M, "window minimized"},
        {progress, true, Qt::Key_Q, "quit confirmation"},
        // Closing the progress window would cancel the backup: that key stays with its own window.
        {progress, true, Qt::Key_W, "nothing"},
    };
    // The row's name is put together from its values, such as "information, idle: Ctrl+B" or
    // "progress, backing up: Ctrl+W".
    for (const auto& row : rows)
        QTest::addRow("%s, %s: Ctrl+%s", qPrintable(row.window), row.backingUp ? "backing up" : "idle",
                      qPrintable(QKeySequence(row.key).toString()))
            << row.window << row.backingUp << row.key << QString::fromLatin1(row.outcome);
}

void MainMenuTest::keysWorkInEveryWindowWithTheMainWindowClosed() {
    QFETCH(QString, window);
    QFETCH(bool, backingUp);
    QFETCH(int, key);
    QFETCH(QString, outcome);
    const auto entries = fixture::writeCatalogue(*m_t, 2);
    // Only the quit-apps rows get an iCloud folder. In the other rows it is missing, which is what
    // makes a permitted backup or restore end in an alert.
    if (window == QLatin1String("quit-apps"))
        makeRunningiCloudApp();
    start();
    // An information window on the first backup; the second is the selected one.
    main()->backupsTable()->selectRow(0);
    m_delegate->showBackupInfo();
    QCOMPARE(m_delegate->inspectorControllers().size(), 1);
    InspectorWindowController* firstInfo = m_delegate->inspectorControllers().first();
    // The active information window shows the first backup while the second is selected. This
    // tells a command that uses the table's selection from one that wrongly uses the window it was
    // pressed in.
    main()->backupsTable()->selectRow(1);

    QWidget* active = firstInfo;
    if (window == QLatin1String("quit-apps")) {
        main()->backUpNow();
        QVERIFY(main()->quitAppsController() && main()->quitAppsController()->isWaiting());
        active = main()->quitAppsController();
    } else if (window == QLatin1String("progress")) {
        // The window as a running backup shows it.
        active = main()->operationProgressWindow();
        active->show();
    }
    // In the quit-apps rows backUpNow() has already set the flag. The information and progress
    // rows get it here, without a real backup.
    if (backingUp && !main()->isiCloudBackingUp())
        main()->setICloudBackingUp(true);
    // The main window holds the menu bar, so closing it puts the keys to the test: they must work
    // although the bar is hidden. Closing can move the activation elsewhere, so the window under
    // test is activated afterwards.
    main()->close();
    QVERIFY(!main()->isVisible());
    active->activateWindow();
    // The window itself, not its owner: a window counts as active too while the one it belongs to is.
    QTRY_COMPARE(QApplication::activeWindow(), active);
    // Nothing in the setup may have raised an alert, so whatever is found later was caused by the
    // key.
    QVERIFY(m_t->alerts.shown.isEmpty());
    m_t->alerts.enqueue(1001); // "No", should the quit confirmation come
    QList<bool> mainVisibleAtAlert;
    m_t->alerts.onShow = [this, &mainVisibleAtAlert](const AlertSpec&) {
        mainVisibleAtAlert << main()->isVisible();
    };

    QTest::keyClick(active, static_cast<Qt::Key>(key), Qt::ControlModifier);

    QStringList alerts;
    for (const AlertSpec& alert : m_t->alerts.shown)
        alerts << alert.messageText;
    // One information window is open in every row from the setup, so a count of two means that the
    // key opened another.
    const bool newInformation = m_delegate->inspectorControllers().size() == 2;
    if (outcome == QLatin1String("main window and its alert")) {
        QCOMPARE(alerts, QStringList{L("alertNotAvailableiCloudInYosemiteWarningMessage")});
        QCOMPARE(mainVisibleAtAlert, QList<bool>{true});
    } else if (outcome == QLatin1String("information on the selected backup")) {
        QVERIFY(newInformation);
        InspectorWindowController* second = m_delegate->inspectorControllers().at(1);
        QCOMPARE(second->backupInfo()->backupFolder, entries.at(1)->backupFolder);
        QVERIFY(second->isVisible());
        QVERIFY(alerts.isEmpty());
    } else if (outcome == QLatin1String("selected backup revealed")) {
        QCOMPARE(m_t->workspace.revealed, std::vector<fs::path>{fs::path(entries.at(1)->backupFolder)});
        QVERIFY(alerts.isEmpty());
    } else if (outcome == QLatin1String("window closed")) {
        QVERIFY(!active->isVisible());
        QVERIFY(alerts.isEmpty());
    } else if (outcome == QLatin1String("window minimized")) {
        QTRY_VERIFY(active->isMinimized());
        QVERIFY(alerts.isEmpty());
    } else if (outcome == QLatin1String("quit confirmation")) {
        QCOMPARE(alerts, QStringList{L("alertiCloudIsBeingBackedUpMsg")});
        // The confirmation is answered with "No", so the backup must still count as running.
        QVERIFY(main()->isiCloudBackingUp());
    } else {
        QCOMPARE(outcome, QStringLiteral("nothing"));
        QVERIFY(alerts.isEmpty());
        QVERIFY(!newInformation);
        QVERIFY(m_t->workspace.revealed.empty());
        QVERIFY(active->isVisible());
    }
    // Only Back Up and Restore may bring the main window back; the other commands have to leave it
    // closed.
    if (outcome != QLatin1String("main window and its alert"))
        QVERIFY(!main()->isVisible());
    // Qt counts a minimized window as visible, so this holds for the minimize rows too.
    if (outcome != QLatin1String("window closed"))
        QVERIFY(active->isVisible());
}

void MainMenuTest::trayIconShowsMainWindowAndOffersCommands() {
    start();
    TrayIcon tray(m_delegate.get());
    QCOMPARE(titlesOf(tray.menu()),
             (QStringList{L("trayShowMainWindow"), L("btnTitleBackUpNow"), "-", L("trayQuit")}));
    QCOMPARE(tray.systemTrayIcon()->contextMenu(), tray.menu());

    main()->close();
    tray.showMainWindowItem()->trigger();
    QVERIFY(main()->isVisible());

    // Closed again, so that the following checks cannot pass merely because the item above has
    // shown the window.
    main()->close();
    // The signal is emitted by hand in place of a real click on the icon. Context stands for the
    // request for the menu, which must leave the window closed, and Trigger for a plain click,
    // which shows it.
    emit tray.systemTrayIcon()->activated(QSystemTrayIcon::Context);
    QVERIFY(!main()->isVisible());
    emit tray.systemTrayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(main()->isVisible());

    main()->setICloudBackingUp(true);
    // The tray's menu is brought up to date on opening, like those in the menu bar. Only its
    // backup command depends on the running operation.
    openAndClose(tray.menu());
    QVERIFY(!tray.backUpNowItem()->isEnabled());
    QVERIFY(tray.showMainWindowItem()->isEnabled());
    QVERIFY(tray.quitItem()->isEnabled());
    main()->setICloudBackingUp(false);
    openAndClose(tray.menu());
    QVERIFY(tray.backUpNowItem()->isEnabled());

    // The tray's backup shows the closed main window before its first check.
    main()->close();
    QList<bool> visibleAtAlert;
    m_t->alerts.onShow = [this, &visibleAtAlert](const AlertSpec&) { visibleAtAlert << main()->isVisible(); };
    tray.backUpNowItem()->trigger();
    QCOMPARE(visibleAtAlert, QList<bool>{true});
}

void MainMenuTest::minimizedMainWindowComesBack_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("second launch") << "second launch";
    QTest::newRow("tray: show the main window") << "tray show";
    QTest::newRow("tray: Back Up Now") << "tray back up";
    QTest::newRow("Restore") << "restore";
}

void MainMenuTest::minimizedMainWindowComesBack() {
    QFETCH(QString, how);
    fixture::writeCatalogue(*m_t, 1);
    start();
    // This process is the one instance, as main() makes it, so that a second launch reaches it.
    SingleInstance instance;
    QVERIFY(instance.becomePrimary());
    connect(&instance, &SingleInstance::reopenRequested, m_delegate.get(), [this] { m_delegate->reopen(); });
    TrayIcon tray(m_delegate.get());
    main()->backupsTable()->selectRow(0);
    main()->showMinimized();
    QTRY_VERIFY(main()->isMinimized());
    QVERIFY(main()->isVisible());

    // The backup's and the restore's first checks (no iCloud folder here) run with the window back.
    QList<bool> minimizedAtAlert;
    m_t->alerts.onShow = [this, &minimizedAtAlert](const AlertSpec&) {
        minimizedAtAlert << main()->isMinimized();
    };
    if (how == QLatin1String("second launch")) {
        const QString program = qEnvironmentVariable("STASHWELL_BINARY");
        QVERIFY2(QFileInfo(program).isExecutable(), "STASHWELL_BINARY names no program");
        QProcess second;
        second.start(program, QStringList{});
        QVERIFY2(second.waitForFinished(30000), "the second launch did not end");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
    } else if (how == QLatin1String("tray show")) {
        tray.showMainWindowItem()->trigger();
    } else if (how == QLatin1String("tray back up")) {
        tray.backUpNowItem()->trigger();
        QCOMPARE(minimizedAtAlert, QList<bool>{false});
    } else {
        item(Command::RestoreBackup)->trigger();
        QCOMPARE(minimizedAtAlert, QList<bool>{false});
    }
    QTRY_VERIFY(!main()->isMinimized());
    QVERIFY(main()->isVisible());
    QTRY_COMPARE(QApplication::activeWindow(), main());
}

// QTEST_MAIN supplies a main() that creates the QApplication and runs the slots. The moc file is
// included below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(MainMenuTest)
#include "MainMenu_test.moc"
