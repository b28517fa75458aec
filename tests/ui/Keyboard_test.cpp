// The windows from the keyboard and for assistive technology, with real key presses on real
// windows: Tab leaves the backup table and walks the main window's controls in order, Alt and a
// menu's mnemonic open that menu in English and in German, Escape in the progress window cancels a
// running backup as its button does, the row that looks current is the one the keys and the buttons
// act on (after start, after a backup, after a click), and the tables, the progress bar and the buttons carry
// localised accessible names and tooltips.

#include "app/AppDelegate.h"
#include "app/MainMenu.h"
#include "common/Formatting.h"
#include "common/Localizer.h"
#include "inspector/InspectorWindowController.h"
#include "mainwindow/MainWindowController.h"
#include "operations/OperationProgressWindow.h"
#include "quitapps/QuitAppsRequestWindowController.h"
#include "support/Catalogue.h"
#include "support/Fakes.h"
#include "support/TempTree.h"
#include "support/ToolTips.h"
#include "support/WindowTest.h"

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QToolTip>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {
QString tablePath(const QString& language) {
    return QStringLiteral(":/i18n/stashwell_%1.qm").arg(language);
}

QString accessibleName(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QStringLiteral("<no accessible interface>");
}

// Every mnemonic of the menu's items ("&x"), in menu order; separators and items without one are skipped.
QStringList mnemonicsOf(const QList<QAction*>& items, QStringList* missing) {
    QStringList keys;
    for (const QAction* item : items) {
        if (item->isSeparator())
            continue;
        const QKeySequence mnemonic = QKeySequence::mnemonic(item->text());
        if (mnemonic.isEmpty())
            missing->append(item->text());
        else
            keys << mnemonic.toString(QKeySequence::PortableText).toLower();
    }
    return keys;
}
} // namespace

class KeyboardTest : public WindowTest {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void tabWalksTheMainWindowAndLeavesTheTable();
    void everyMenuAndItemHasItsOwnMnemonic_data();
    void everyMenuAndItemHasItsOwnMnemonic();
    void altAndMnemonicOpensTheMenu_data();
    void altAndMnemonicOpensTheMenu();
    void escapeInTheProgressWindowCancelsTheBackup();
    void currentRowIsSelectedAfterStart();
    void newBackupIsTheSelectedRow();
    void clickedRowIsWhatTheKeysActOn();
    void namesAndTooltipsAreLocalised_data();
    void namesAndTooltipsAreLocalised();

private:
    // Launches the application and waits until its main window is active: the keys go to it.
    void start();
    // Ctrl+I in the main window: the information window it opened, of which backup, or null.
    const BackupEntry* ctrlIOpens();
};

void KeyboardTest::init() {
    WindowTest::init();
    m_t->fixedNow = QDateTime(QDate(2026, 12, 18), QTime(14, 7, 9));
}

void KeyboardTest::cleanup() {
    QToolTip::hideText();
    WindowTest::cleanup();
    Localizer::resetTableLocations();
}

void KeyboardTest::start() {
    m_delegate = launchApplication(m_t->env);
    QVERIFY(QTest::qWaitForWindowActive(main()));
}

void KeyboardTest::tabWalksTheMainWindowAndLeavesTheTable() {
    m_t->makeiCloudFolder();
    fixture::writeCatalogue(*m_t, 3);
    start();
    CustomTableView* table = main()->backupsTable();
    table->selectRow(0);
    table->setFocus(Qt::OtherFocusReason);
    QCOMPARE(QApplication::focusWidget(), table);

    // Left to right, as the controls stand, and round to the table again.
    const QList<QWidget*> order{main()->deleteBackupBtn(), main()->showInFinderBtn(),
                                main()->restoreFromBackupBtn(), main()->backUpNowBtn(), table};
    for (QWidget* next : order) {
        QTest::keyClick(main()->windowHandle(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    // Shift+Tab walks back: from the table to the last button, then from a button to the table.
    QTest::keyClick(main()->windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), main()->backUpNowBtn());
    main()->deleteBackupBtn()->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(main()->windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), table);
    // The arrow keys still move between the rows.
    QTest::keyClick(main()->windowHandle(), Qt::Key_Down);
    QCOMPARE(table->selectedRow(), 1);
}

void KeyboardTest::everyMenuAndItemHasItsOwnMnemonic_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "en";
    QTest::newRow("German") << "de";
}

void KeyboardTest::everyMenuAndItemHasItsOwnMnemonic() {
    QFETCH(QString, language);
    Localizer::setTableLocations(tablePath(language), tablePath("en"));
    start();
    MainMenu* menu = m_delegate->mainMenu();
    QStringList missing;
    const QStringList titles = mnemonicsOf(menu->menuBar()->actions(), &missing);
    QCOMPARE(QSet<QString>(titles.cbegin(), titles.cend()).size(), titles.size());
    for (QMenu* sub : {menu->applicationMenu(), menu->fileMenu(), menu->windowMenu(), menu->helpMenu()}) {
        // The Window menu's list of open windows carries the windows' own titles.
        QList<QAction*> items = sub->actions();
        for (QAction* listed : menu->windowItems())
            items.removeAll(listed);
        const QStringList keys = mnemonicsOf(items, &missing);
        QVERIFY2(QSet<QString>(keys.cbegin(), keys.cend()).size() == keys.size(),
                 qPrintable(sub->title() + QStringLiteral(": ") + keys.join(u' ')));
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
}

void KeyboardTest::altAndMnemonicOpensTheMenu_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("menuIndex"); // 0 application, 1 File, 2 Window, 3 Help
    QTest::newRow("English Alt+F: File") << "en" << int(Qt::Key_F) << 1;
    QTest::newRow("English Alt+W: Window") << "en" << int(Qt::Key_W) << 2;
    QTest::newRow("English Alt+H: Help") << "en" << int(Qt::Key_H) << 3;
    QTest::newRow("English Alt+S: Stashwell") << "en" << int(Qt::Key_S) << 0;
    QTest::newRow("German Alt+D: Datei") << "de" << int(Qt::Key_D) << 1;
    QTest::newRow("German Alt+F: Fenster") << "de" << int(Qt::Key_F) << 2;
    QTest::newRow("German Alt+H: Hilfe") << "de" << int(Qt::Key_H) << 3;
}

void KeyboardTest::altAndMnemonicOpensTheMenu() {
    QFETCH(QString, language);
    QFETCH(int, key);
    QFETCH(int, menuIndex);
    Localizer::setTableLocations(tablePath(language), tablePath("en"));
    start();
    main()->backupsTable()->setFocus(Qt::OtherFocusReason);
    QMenu* expected = main()->menuBar()->actions().at(menuIndex)->menu();
    QVERIFY(!expected->isVisible());
    QTest::keyClick(main()->windowHandle(), Qt::Key(key), Qt::AltModifier);
    QTRY_VERIFY(expected->isVisible());
    QCOMPARE(QApplication::activePopupWidget(), expected);
    // Escape closes it again and gives the keys back to the window.
    QTest::keyClick(expected->windowHandle(), Qt::Key_Escape);
    QTRY_VERIFY(!expected->isVisible());
}

void KeyboardTest::escapeInTheProgressWindowCancelsTheBackup() {
    m_t->makeiCloudFolder();
    const fs::path docs = m_t->iCloudFolder() / "com~apple~CloudDocs";
    for (int i = 0; i < 50; ++i)
        fixture::writeFile(docs / ("f" + std::to_string(i)), "data");
    // The free-space question comes after the scan, with the backup under way and its progress
    // window in front: the user presses Escape there.
    bool visibleWhenPressed = false;
    m_t->env.freeSpace = [this, &visibleWhenPressed](const fs::path&,
                                                     std::error_code* error) -> std::int64_t {
        error->clear();
        OperationProgressWindow* progress = main()->operationProgressWindow();
        visibleWhenPressed = progress->isVisible() && progress->cancelCopyingBtn()->isEnabled();
        QTest::keyClick(progress->windowHandle(), Qt::Key_Escape);
        return std::int64_t(1) << 40;
    };
    start();
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    QTest::mouseClick(main()->backUpNowBtn(), Qt::LeftButton);
    QVERIFY(finished.count() > 0 || finished.wait(30000));
    QVERIFY(visibleWhenPressed);
    // As with the Cancel button: the unfinished backup is gone and nothing is recorded.
    std::error_code ec;
    QVERIFY(fs::is_empty(m_t->env.backupRoot, ec) || !fs::exists(m_t->env.backupRoot));
    QVERIFY(main()->backups().isEmpty());
    QVERIFY(main()->progress().filesDone < 50);
    QVERIFY(!main()->operationProgressWindow()->isVisible());
    QVERIFY(main()->backUpNowBtn()->isEnabled());
}

const BackupEntry* KeyboardTest::ctrlIOpens() {
    const qsizetype before = m_delegate->inspectorControllers().size();
    QTest::keyClick(main()->windowHandle(), Qt::Key_I, Qt::ControlModifier);
    if (m_delegate->inspectorControllers().size() != before + 1)
        return nullptr;
    return m_delegate->inspectorControllers().last()->backupInfo().get();
}

void KeyboardTest::currentRowIsSelectedAfterStart() {
    m_t->makeiCloudFolder();
    fixture::writeCatalogue(*m_t, 3);
    start();
    CustomTableView* table = main()->backupsTable();
    // The table takes the focus as a user's Tab would give it; the row it marks is selected.
    table->setFocus(Qt::TabFocusReason);
    const int current = table->currentIndex().row();
    QVERIFY(current >= 0);
    QCOMPARE(table->selectedRow(), current);
    QCOMPARE(ctrlIOpens(), main()->backups().at(current).get());
}

void KeyboardTest::newBackupIsTheSelectedRow() {
    m_t->makeiCloudFolder();
    fixture::writeFile(docs() / "note.txt", "twelve bytes");
    fixture::writeCatalogue(*m_t, 2);
    start();
    CustomTableView* table = main()->backupsTable();
    table->selectRow(0);
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    QTest::keyClick(main()->windowHandle(), Qt::Key_B, Qt::ControlModifier);
    QVERIFY(finished.count() > 0 || finished.wait(30000));
    QCOMPARE(main()->backups().size(), 3);
    const int row = main()->rowOfBackupFolder(*main()->iCloudBackupDirectory());
    QVERIFY(row >= 0);
    QCOMPARE(table->currentIndex().row(), row);
    QCOMPARE(table->selectedRow(), row);

    // Ctrl+R asks to restore that very backup (answered No), not that nothing is selected.
    m_t->alerts.shown.clear();
    m_t->alerts.enqueue(1001);
    finished.clear();
    QTest::keyClick(main()->windowHandle(), Qt::Key_R, Qt::ControlModifier);
    QVERIFY(finished.count() > 0 || finished.wait(30000));
    QCOMPARE(m_t->alerts.shown.size(), 1);
    QCOMPARE(m_t->alerts.shown.first().messageText, L("alertRestoreWarningMessage"));
    QVERIFY2(m_t->alerts.shown.first().informativeText.contains(
                 fullDateTimeText(main()->backups().at(row)->backupDate)),
             qPrintable(m_t->alerts.shown.first().informativeText));
    QCOMPARE(ctrlIOpens(), main()->backups().at(row).get());
}

void KeyboardTest::clickedRowIsWhatTheKeysActOn() {
    m_t->makeiCloudFolder();
    fixture::writeCatalogue(*m_t, 3);
    start();
    CustomTableView* table = main()->backupsTable();
    const QRect second = table->visualRect(table->model()->index(1, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
    QCOMPARE(table->selectedRow(), 1);
    QCOMPARE(table->currentIndex().row(), 1);
    QCOMPARE(ctrlIOpens(), main()->backups().at(1).get());
}

void KeyboardTest::namesAndTooltipsAreLocalised_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("names"); // backups, backup contents, applications to quit, backup progress
    QTest::addColumn<QStringList>("tooltips"); // Delete, Show, Restore, Back Up; info window Show;
                                               // quit-apps Cancel and Back Up Now; progress Cancel
    QTest::newRow("English")
        << "en" << QStringList{"Backups", "Contents of the backup", "Applications to quit", "Backup progress"}
        << QStringList{"Delete the selected backup and its folder from the disk",
                       "Show the selected backup’s folder in the file manager",
                       "Bring the iCloud documents folder back to the state of the selected backup",
                       "Make a new backup of the iCloud documents folder",
                       "Show this backup’s folder in the file manager",
                       "Stop waiting: the backup or restore does not start",
                       "Back up now without waiting for the applications to quit",
                       "Stop the backup and remove its unfinished copy"};
    QTest::newRow("German")
        << "de"
        << QStringList{"Sicherungen", "Inhalt der Sicherung", "Zu beendende Programme",
                       "Fortschritt der Sicherung"}
        << QStringList{"Die ausgewählte Sicherung mit ihrem Ordner von der Festplatte löschen",
                       "Den Ordner der ausgewählten Sicherung im Dateimanager zeigen",
                       "Den iCloud-Dokumentenordner auf den Stand der ausgewählten Sicherung zurückbringen",
                       "Eine neue Sicherung des iCloud-Dokumentenordners anlegen",
                       "Den Ordner dieser Sicherung im Dateimanager zeigen",
                       "Nicht länger warten: Die Sicherung oder Wiederherstellung beginnt nicht",
                       "Jetzt sichern, ohne auf das Beenden der Programme zu warten",
                       "Die Sicherung abbrechen und ihre unfertige Kopie entfernen"};
}

void KeyboardTest::namesAndTooltipsAreLocalised() {
    QFETCH(QString, language);
    QFETCH(QStringList, names);
    QFETCH(QStringList, tooltips);
    Localizer::setTableLocations(tablePath(language), tablePath("en"));
    m_t->makeiCloudFolder();
    fixture::writeCatalogue(*m_t, 1);
    fixture::makeDir(m_t->iCloudFolder() / "iCloud~org~example~Writer");
    // While the backup runs, its progress window is asked what it shows.
    QString progressName;
    QString cancelToolTip;
    m_t->env.freeSpace = [this, &progressName, &cancelToolTip](const fs::path&, std::error_code* error) {
        error->clear();
        OperationProgressWindow* progress = main()->operationProgressWindow();
        progressName = accessibleName(progress->copyingTotalProgressIndicator());
        cancelToolTip = shownToolTip(progress->cancelCopyingBtn());
        return std::int64_t(1) << 40;
    };
    start();

    QCOMPARE(accessibleName(main()->backupsTable()), names.at(0));
    const QList<QPushButton*> buttons{main()->deleteBackupBtn(), main()->showInFinderBtn(),
                                      main()->restoreFromBackupBtn(), main()->backUpNowBtn()};
    main()->backupsTable()->selectRow(0);
    for (int i = 0; i < buttons.size(); ++i)
        QCOMPARE(shownToolTip(buttons.at(i)), tooltips.at(i));

    m_delegate->showBackupInfo();
    QCOMPARE(m_delegate->inspectorControllers().size(), 1);
    InspectorWindowController* info = m_delegate->inspectorControllers().first();
    QVERIFY(QTest::qWaitForWindowExposed(info));
    QCOMPARE(accessibleName(info->backupContentTable()), names.at(1));
    QCOMPARE(shownToolTip(info->showInFinderBtn()), tooltips.at(4));
    info->close();

    // A running application that uses iCloud makes the backup wait in the quit-apps window.
    RunningApplication writer{QStringLiteral("org.example.Writer"), QStringLiteral("Writer"), 4242, QIcon()};
    m_t->runningApps.apps = {writer};
    QTest::mouseClick(main()->backUpNowBtn(), Qt::LeftButton);
    QuitAppsRequestWindowController* quitApps = main()->quitAppsController();
    QVERIFY(quitApps && quitApps->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(quitApps));
    QCOMPARE(accessibleName(quitApps->appsToQuitTable()), names.at(2));
    QCOMPARE(shownToolTip(quitApps->cancelBtn()), tooltips.at(5));
    QCOMPARE(shownToolTip(quitApps->backUpNowOrRestoreBtn()), tooltips.at(6));

    // The application quits; the backup starts by itself and shows its progress window.
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    m_t->runningApps.apps.clear();
    QVERIFY(finished.wait(10000));
    QCOMPARE(progressName, names.at(3));
    QCOMPARE(cancelToolTip, tooltips.at(7));
}

QTEST_MAIN(KeyboardTest)
#include "Keyboard_test.moc"
