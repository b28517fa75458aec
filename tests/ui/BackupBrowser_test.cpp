// The browser of a backup on real widgets, opened from the information window of the running
// application: its first level by the containers' names, a folder listed when it is expanded, the
// filter, a restore of two selected rows confirmed through the alert and checked on disk, a restore
// into a chosen folder, a file opened as a read-only copy, and the versions item that shows only
// while something listens.

#include "app/AppDelegate.h"
#include "common/Formatting.h"
#include "common/Localizer.h"
#include "inspector/BackupBrowserWindowController.h"
#include "inspector/BackupTreeModel.h"
#include "inspector/FileVersionsWindow.h"
#include "inspector/InspectorWindowController.h"
#include "mainwindow/MainWindowController.h"
#include "quitapps/QuitAppsRequestWindowController.h"
#include "support/Fakes.h"
#include "support/TempTree.h"
#include "support/WindowTest.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTest>
#include <QTreeView>
#include <sys/stat.h>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {
void put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    fixture::writeFile(path, bytes);
    fixture::setMtime(path, 1700000000, 0);
}

// The names the tree shows below parent, in order.
QStringList shownNames(const QTreeView* tree, const QModelIndex& parent = {}) {
    QStringList names;
    const QAbstractItemModel* model = tree->model();
    for (int row = 0; row < model->rowCount(parent); ++row)
        names << model->index(row, 0, parent).data().toString();
    return names;
}

QModelIndex shownRow(const QTreeView* tree, const QString& name, const QModelIndex& parent = {}) {
    const QAbstractItemModel* model = tree->model();
    for (int row = 0; row < model->rowCount(parent); ++row)
        if (model->index(row, 0, parent).data().toString() == name)
            return model->index(row, 0, parent);
    return {};
}

void click(QTreeView* tree, const QModelIndex& index, Qt::KeyboardModifiers modifiers = {}) {
    tree->scrollTo(index);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers, tree->visualRect(index).center());
}
} // namespace

class BackupBrowserTest : public WindowTest {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void browseFilterAndRestoreTwoRows();
    void restoreIntoAChosenFolder();
    void restoreWaitsForApplicationsToQuit();
    void openGivesAReadOnlyCopy();
    void versionsOfAFileOpenFromTheBrowser();

private:
    // The browser of the backup, opened with the information window's button, its first level shown.
    BackupBrowserWindowController* openBrowser();
    // The browser with iCloud Drive expanded and its report.txt selected.
    BackupBrowserWindowController* browserWithReportSelected();
    // Expands the row and waits for its listing.
    void expand(QTreeView* tree, const QModelIndex& index);
    fs::path backupFolder() const { return m_t->env.backupRoot / "2026.12.24-18.30.00"; }

    BackupEntryRef m_entry;
};

void BackupBrowserTest::init() {
    WindowTest::init();
    m_t->makeiCloudFolder();
    const fs::path backupDocs = backupFolder() / "com~apple~CloudDocs";
    put(backupDocs / "Docs" / "a.txt", "backup a");
    put(backupDocs / "Docs" / "b.txt", "backup b");
    put(backupDocs / "report.txt", "report v1");
    put(backupDocs / "zebra.txt", "zebra");
    put(backupFolder() / "iCloud~org~example~Writer" / "w.txt", "writer");
    m_entry = std::make_shared<const BackupEntry>(
        BackupEntry{QDateTime(QDate(2026, 12, 24), QTime(18, 30), Qt::UTC), backupFolder().string(), 123});
    QVERIFY(m_t->prefs->setBackups({m_entry}));
    // The iCloud folder, changed since.
    put(docs() / "Docs" / "a.txt", "changed a, longer");
    put(docs() / "Docs" / "new.txt", "made later");
    put(docs() / "zebra.txt", "zebra, edited");
    start();
}

void BackupBrowserTest::cleanup() {
    m_entry.reset();
    WindowTest::cleanup();
}

BackupBrowserWindowController* BackupBrowserTest::openBrowser() {
    InspectorWindowController* inspector = m_delegate->inspectorForBackup(main()->backups().at(0));
    inspector->showBackupInfo(main()->backups().at(0));
    QSignalSpy opened(inspector, &InspectorWindowController::browserOpened);
    QTest::mouseClick(inspector->browseBtn(), Qt::LeftButton);
    if (opened.size() != 1)
        return nullptr;
    auto* browser = opened.at(0).at(0).value<BackupBrowserWindowController*>();
    if (!QTest::qWaitForWindowExposed(browser) ||
        !QTest::qWaitFor([browser] { return browser->model()->isListed({}); }))
        return nullptr;
    return browser;
}

BackupBrowserWindowController* BackupBrowserTest::browserWithReportSelected() {
    BackupBrowserWindowController* browser = openBrowser();
    if (!browser)
        return nullptr;
    QTreeView* tree = browser->itemsTree();
    expand(tree, shownRow(tree, "iCloud Drive"));
    if (QTest::currentTestFailed())
        return nullptr;
    click(tree, shownRow(tree, "report.txt", shownRow(tree, "iCloud Drive")));
    return browser;
}

void BackupBrowserTest::expand(QTreeView* tree, const QModelIndex& index) {
    auto* filter = static_cast<QSortFilterProxyModel*>(tree->model());
    auto* model = static_cast<BackupTreeModel*>(filter->sourceModel());
    click(tree, index);
    QTest::keyClick(tree, Qt::Key_Right);
    QVERIFY(QTest::qWaitFor([&] { return model->isListed(filter->mapToSource(index)); }));
    QVERIFY(tree->isExpanded(index));
}

void BackupBrowserTest::browseFilterAndRestoreTwoRows() {
    BackupBrowserWindowController* browser = openBrowser();
    QVERIFY(browser);
    QTreeView* tree = browser->itemsTree();
    QCOMPARE(shownNames(tree), (QStringList{"iCloud Drive", "Writer"}));
    QVERIFY(!browser->restoreBtn()->isEnabled()); // nothing selected

    const QModelIndex drive = shownRow(tree, "iCloud Drive");
    expand(tree, drive);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(shownNames(tree, drive), (QStringList{"Docs", "report.txt", "zebra.txt"}));
    QCOMPARE(tree->model()->index(1, BackupTreeModel::SizeColumn, drive).data().toString(),
             fileStyleByteCount(9));

    // The filter keeps what matches among what is listed, with the folders on its way.
    QTest::keyClicks(browser->filterEdit(), "ZEB");
    QCOMPARE(shownNames(tree), QStringList{"iCloud Drive"});
    QCOMPARE(shownNames(tree, shownRow(tree, "iCloud Drive")), QStringList{"zebra.txt"});
    browser->filterEdit()->clear();
    const QModelIndex shownDrive = shownRow(tree, "iCloud Drive");
    QCOMPARE(shownNames(tree, shownDrive).size(), 3);

    // Two rows, the second with Ctrl, then Restore: the confirmation names what goes.
    click(tree, shownRow(tree, "Docs", shownDrive));
    click(tree, shownRow(tree, "zebra.txt", shownDrive), Qt::ControlModifier);
    QCOMPARE(browser->selectedItems(),
             (std::vector<fs::path>{"com~apple~CloudDocs/Docs", "com~apple~CloudDocs/zebra.txt"}));
    QVERIFY(browser->restoreBtn()->isEnabled());
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    m_t->alerts.enqueue(static_cast<long long>(AlertButton::First));
    QTest::mouseClick(browser->restoreBtn(), Qt::LeftButton);
    QVERIFY(finished.wait(30000));

    QVERIFY(!m_t->alerts.shown.isEmpty());
    const AlertSpec& confirmation = m_t->alerts.shown.first();
    QCOMPARE(confirmation.messageText,
             L("alertItemRestoreConfirmationMessage").arg(fullDateTimeText(m_entry->backupDate)));
    QVERIFY2(confirmation.detailedText.contains("iCloud Drive/Docs/new.txt"),
             qPrintable(confirmation.detailedText));
    QCOMPARE(fixture::readFile(docs() / "Docs" / "a.txt"), std::string("backup a"));
    QCOMPARE(fixture::readFile(docs() / "Docs" / "b.txt"), std::string("backup b"));
    QVERIFY(!fixture::entryExists(docs() / "Docs" / "new.txt"));
    QCOMPARE(fixture::readFile(docs() / "zebra.txt"), std::string("zebra"));
    QVERIFY(!fixture::entryExists(docs() / "report.txt")); // not chosen
}

void BackupBrowserTest::restoreIntoAChosenFolder() {
    BackupBrowserWindowController* browser = openBrowser();
    QVERIFY(browser);
    QTreeView* tree = browser->itemsTree();
    const fs::path target = m_t->home() / "Restored";
    put(target / "w.txt", "mine");
    m_t->chooser.answer = target;
    expand(tree, shownRow(tree, "Writer"));
    if (QTest::currentTestFailed())
        return;
    click(tree, shownRow(tree, "w.txt", shownRow(tree, "Writer")));
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    QTest::mouseClick(browser->restoreToBtn(), Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    QCOMPARE(m_t->chooser.timesAsked, 1);
    QCOMPARE(fixture::readFile(target / "w.txt"), std::string("mine"));
    const QString day = m_t->env.now().date().toString(Qt::ISODate);
    QCOMPARE(fixture::readFile(target / ("w (" + L("restoredNameMark").arg(day).toStdString() + ").txt")),
             std::string("writer"));
    QVERIFY(!fixture::entryExists(m_t->iCloudFolder() / "iCloud~org~example~Writer" / "w.txt"));
}

// With an application that uses iCloud running, nothing is asked or changed until it has quit; then
// the restore of the same items goes on by itself, with its confirmation.
void BackupBrowserTest::restoreWaitsForApplicationsToQuit() {
    fixture::makeDir(m_t->iCloudFolder() / "iCloud~org~example~Writer");
    m_t->runningApps.apps = {
        RunningApplication{QStringLiteral("org.example.Writer"), QStringLiteral("Writer"), 101, {}}};
    BackupBrowserWindowController* browser = browserWithReportSelected();
    QVERIFY(browser);
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    m_t->alerts.enqueue(static_cast<long long>(AlertButton::First));
    QTest::mouseClick(browser->restoreBtn(), Qt::LeftButton);
    QVERIFY(main()->quitAppsController() && main()->quitAppsController()->isWaiting());
    QVERIFY(m_t->alerts.shown.isEmpty());
    QVERIFY(!fixture::entryExists(docs() / "report.txt"));

    m_t->runningApps.apps.clear(); // it quits
    QVERIFY(finished.wait(30000));
    QCOMPARE(m_t->alerts.shown.size(), 1);
    QCOMPARE(m_t->alerts.shown.first().messageText,
             L("alertItemRestoreConfirmationMessage").arg(fullDateTimeText(m_entry->backupDate)));
    QCOMPARE(fixture::readFile(docs() / "report.txt"), std::string("report v1"));
    QCOMPARE(fixture::readFile(docs() / "Docs" / "a.txt"), std::string("changed a, longer")); // not chosen
}

// Return on a file hands the desktop a copy nobody may write, in a folder of the user's own.
void BackupBrowserTest::openGivesAReadOnlyCopy() {
    BackupBrowserWindowController* browser = browserWithReportSelected();
    QVERIFY(browser);
    QTreeView* tree = browser->itemsTree();
    QTest::keyClick(tree, Qt::Key_Return);
    QTRY_COMPARE(m_t->workspace.opened.size(), 1);
    const fs::path copy = m_t->workspace.opened.first().toLocalFile().toStdString();
    QCOMPARE(fixture::readFile(copy), std::string("report v1"));
    QCOMPARE(fixture::lstatOf(copy).st_mode & 0222, 0u);
    QCOMPARE(fixture::lstatOf(copy.parent_path()).st_mode & 0777, 0700u);
    QVERIFY(copy.string().find(backupFolder().string()) == std::string::npos);

    QTest::mouseClick(browser->showInFileManagerBtn(), Qt::LeftButton);
    QCOMPARE(m_t->workspace.revealed.back(), backupFolder() / "com~apple~CloudDocs" / "report.txt");
    // The copy goes with the window, its folder too.
    browser->close();
    QTRY_VERIFY(!fixture::entryExists(copy.parent_path()));
}

void BackupBrowserTest::versionsOfAFileOpenFromTheBrowser() {
    BackupBrowserWindowController* browser = browserWithReportSelected();
    QVERIFY(browser);
    const auto versionsItem = [browser]() -> QAction* {
        for (QAction* action : browser->contextMenu()->actions())
            if (action->text() == L("menuItemVersions"))
                return action;
        return nullptr;
    };
    // The application opens the versions of a file, so the item is there.
    std::vector<fs::path> asked;
    connect(browser, &BackupBrowserWindowController::versionsRequested, this,
            [&asked](const BackupEntryRef&, const fs::path& path) { asked.push_back(path); });
    QAction* versions = versionsItem();
    QVERIFY(versions && versions->isEnabled());
    versions->trigger();
    QCOMPARE(asked, std::vector<fs::path>{"com~apple~CloudDocs/report.txt"});
    // ... and the application's versions window of that file opens.
    const auto versionsWindow = []() -> FileVersionsWindow* {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<FileVersionsWindow*>(widget); window && window->isVisible())
                return window;
        return nullptr;
    };
    QTRY_VERIFY(versionsWindow());
    QCOMPARE(versionsWindow()->relativePath(), std::string("com~apple~CloudDocs/report.txt"));
    versionsWindow()->close();
}

QTEST_MAIN(BackupBrowserTest)
#include "BackupBrowser_test.moc"
