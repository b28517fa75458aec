// The quit-apps window: opened when an application that uses iCloud runs, waiting a second at a time,
// handing over to the operation once the applications are gone, and the cancel and close paths.
// One test uses a real process found through /proc.

#include "app/AppDelegate.h"
#include "common/Localizer.h"
#include "mainwindow/MainWindowController.h"
#include "operations/OperationProgressWindow.h"
#include "platform/ProcRunningApplications.h"
#include "quitapps/QuitAppsRequestWindowController.h"
#include "support/Fakes.h"
#include "support/TempTree.h"
#include "support/WindowTest.h"

#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>
#include <csignal>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {
// Builds an entry for the fake process list, with an empty icon. Tests give each application its
// own pid because activation is recorded by pid.
RunningApplication app(const char* id, const char* name, std::int32_t pid) {
    return RunningApplication{QString::fromLatin1(id), QString::fromLatin1(name), pid, QIcon()};
}
} // namespace

// Each test sets the fake process list, presses a button or calls the main window, then edits the
// list to play an application quitting or starting. The window under test waits on a real timer,
// so the tests let the event loop run: timeouts of several seconds where something must happen,
// and 1300 ms where nothing may. The main window's two flags, backing up and being restored, show
// which operation is claimed while the quit-apps window is waiting.
class QuitAppsTest : public WindowTest {
    Q_OBJECT
private slots:
    void init();
    void backupWaitsThenStartsByItself();
    void restoreWaitsAndAsksAfterwards();
    void proceedWhileAppRunsKeepsWaiting();
    void cancelAndCloseClearOnlyTheirFlag_data();
    void cancelAndCloseClearOnlyTheirFlag();
    void secondOpeningSwitchesOperationAndKeepsTimer();
    void startedOperationHidesTheWindow();
    void earlyCheckFailureOnCallbackClearsFlag();
    void doubleClickActivatesTwice();
    void realProcessIsListedAndAwaited();

private:
    QuitAppsRequestWindowController* quitApps() const { return main()->quitAppsController(); }
};

// Runs before every test and every data row. The base init comes first because the lines after it
// use m_t. The container folder is what makes Writer count as an application that uses iCloud, and
// the document gives a backup something to copy.
void QuitAppsTest::init() {
    WindowTest::init();
    m_t->makeiCloudFolder();
    fixture::makeDir(m_t->iCloudFolder() / "iCloud~org~example~Writer");
    fixture::writeFile(m_t->iCloudFolder() / "com~apple~CloudDocs" / "doc.txt", "text");
}

void QuitAppsTest::backupWaitsThenStartsByItself() {
    // Against the folder iCloud~org~example~Writer, two of the three are expected to count:
    // org.example.Writer by its whole name and example.Writer by the tail of it. org.example.Other
    // has no folder, so it must be left out.
    m_t->runningApps.apps = {app("org.example.Writer", "Writer", 101), app("org.example.Other", "Other", 102),
                             app("example.Writer", "Writer helper", 103)};
    start();
    QCOMPARE(main()->calculateCountOfRunningAppsThatUseiCloud(), 2);
    QTest::mouseClick(main()->backUpNowBtn(), Qt::LeftButton);
    QVERIFY(quitApps());
    QVERIFY(quitApps()->isVisible());
    // The flag goes up when the wait begins, not when copying does, so the backup is already
    // claimed while the progress window is still hidden.
    QVERIFY(main()->isiCloudBackingUp());
    QVERIFY(!main()->operationProgressWindow()->isVisible());
    QCOMPARE(quitApps()->windowTitle(), L("windowTitleCloseAppsBeforeBackUp"));
    QCOMPARE(quitApps()->backUpNowOrRestoreBtn()->text(), L("btnTitleBackUpNow"));
    QCOMPARE(quitApps()->infoLabel()->text(), L("formatStringCloseApps").arg(L("btnTitleBackUpNow")));
    QCOMPARE(quitApps()->appsToQuitTable()->rowCount(), 2);
    QCOMPARE(quitApps()->appsToQuitTable()->item(0, 0)->text(), QStringLiteral("Writer"));
    QCOMPARE(quitApps()->appsToQuitTable()->item(1, 0)->text(), QStringLiteral("Writer helper"));

    // One quits: the next check drops it and keeps waiting.
    m_t->runningApps.apps.erase(m_t->runningApps.apps.begin());
    // With one check a second, 2500 ms leaves room for two of them, so a slow machine does not
    // fail the test.
    QTRY_COMPARE_WITH_TIMEOUT(quitApps()->appsToQuitTable()->rowCount(), 1, 2500);
    QVERIFY(quitApps()->isWaiting());
    QVERIFY(main()->backups().isEmpty());
    // The last one quits: the window hands over and the backup runs to its entry.
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    // Other keeps running, which shows that the wait ends when no application using iCloud is
    // left, not when the process list is empty.
    m_t->runningApps.apps = {app("org.example.Other", "Other", 102)};
    QVERIFY(finished.wait(5000));
    QVERIFY(!quitApps()->isVisible());
    QVERIFY(!quitApps()->isWaiting());
    QCOMPARE(main()->backups().size(), 1);
    QVERIFY(!main()->isiCloudBackingUp());
}

void QuitAppsTest::restoreWaitsAndAsksAfterwards() {
    start();
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    // No application is listed yet, so this backup runs without a wait. It provides the row that
    // the restore selects.
    main()->backUpNow();
    QVERIFY(finished.wait(5000));
    m_t->runningApps.apps = {app("org.example.Writer", "Writer", 101)};
    main()->backupsTable()->selectRow(0);
    main()->restoreFromBackup();
    QVERIFY(quitApps()->isVisible());
    QVERIFY(main()->isiCloudBeingRestored());
    QCOMPARE(quitApps()->windowTitle(), L("windowTitleCloseAppsBeforeRestore"));
    QCOMPARE(quitApps()->backUpNowOrRestoreBtn()->text(), L("btnTitleRestore"));
    QVERIFY(m_t->alerts.shown.isEmpty()); // the confirmation comes only after the wait
    // The answer is queued before Writer quits, because the alert comes up inside finished.wait
    // below, where the test has no chance to answer it.
    m_t->alerts.enqueue(1000);
    m_t->runningApps.apps.clear();
    // The spy already holds the backup's signal, but wait returns true only for a new one, so this
    // is the end of the restore.
    QVERIFY(finished.wait(5000));
    QCOMPARE(m_t->alerts.shown.size(), 1);
    QCOMPARE(m_t->alerts.shown.first().messageText, L("alertRestoreWarningMessage"));
    QVERIFY(!main()->isiCloudBeingRestored());
}

void QuitAppsTest::proceedWhileAppRunsKeepsWaiting() {
    m_t->runningApps.apps = {app("org.example.Writer", "Writer", 101)};
    start();
    main()->backUpNow();
    // A new application that uses iCloud starts while the window waits: only a proceed notices it.
    fixture::makeDir(m_t->iCloudFolder() / "iCloud~com~example~late");
    m_t->runningApps.apps.push_back(app("com.example.late", "Late", 104));
    QTest::mouseClick(quitApps()->backUpNowOrRestoreBtn(), Qt::LeftButton);
    QVERIFY(quitApps()->isVisible());
    QVERIFY(quitApps()->isWaiting());
    // The click recounts at once: the table goes from one row to two with no timer check in
    // between, and nothing has been started.
    QCOMPARE(quitApps()->appsToQuitTable()->rowCount(), 2);
    QVERIFY(main()->backups().isEmpty());
    QVERIFY(main()->isiCloudBackingUp());
}

// Two columns give four rows: backup chooses the operation that waits, close chooses between
// closing the window and pressing its Cancel button.
void QuitAppsTest::cancelAndCloseClearOnlyTheirFlag_data() {
    QTest::addColumn<bool>("backup");
    QTest::addColumn<bool>("close");
    QTest::newRow("cancel a backup") << true << false;
    QTest::newRow("cancel a restore") << false << false;
    QTest::newRow("close a backup") << true << true;
    QTest::newRow("close a restore") << false << true;
}

void QuitAppsTest::cancelAndCloseClearOnlyTheirFlag() {
    QFETCH(bool, backup);
    QFETCH(bool, close);
    start();
    // A restore needs an existing backup to select. It is made before Writer is listed, so that it
    // does not wait itself.
    if (!backup) {
        QSignalSpy finished(main(), &MainWindowController::operationFinished);
        main()->backUpNow();
        QVERIFY(finished.wait(5000));
        main()->backupsTable()->selectRow(0);
    }
    m_t->runningApps.apps = {app("org.example.Writer", "Writer", 101)};
    if (backup)
        main()->backUpNow();
    else
        main()->restoreFromBackup();
    QVERIFY(quitApps()->isWaiting());
    // The other flag stands for an operation this window does not own.
    if (backup)
        main()->setICloudBeingRestored(true);
    else
        main()->setICloudBackingUp(true);
    if (close)
        quitApps()->close();
    else
        QTest::mouseClick(quitApps()->cancelBtn(), Qt::LeftButton);
    QVERIFY(!quitApps()->isVisible());
    QVERIFY(!quitApps()->isWaiting());
    // In a backup row the request's own flag must drop and the one raised by hand must stay:
    // backing up is false, being restored is true. In a restore row it is the other way round.
    QCOMPARE(main()->isiCloudBackingUp(), !backup);
    QCOMPARE(main()->isiCloudBeingRestored(), backup);
    // The flag raised by hand has no operation behind it that would lower it, so the test does
    // this before asking for another backup.
    main()->setICloudBackingUp(false);
    main()->setICloudBeingRestored(false);
    // Nothing starts later on its own.
    m_t->runningApps.apps.clear();
    // This outlasts the one-second interval. A timer left running would find no applications in
    // that time and start the operation.
    QTest::qWait(1300);
    // The restore rows already hold the one backup made during set-up; the backup rows must still
    // have none.
    QCOMPARE(main()->backups().size(), backup ? 0 : 1);
    // Reopening after the cancel waits again with a new timer.
    m_t->runningApps.apps = {app("org.example.Writer", "Writer", 101)};
    main()->backUpNow();
    QVERIFY(quitApps()->isWaiting());
    QVERIFY(quitApps()->isVisible());
}

void QuitAppsTest::secondOpeningSwitchesOperationAndKeepsTimer() {
    start();
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    main()->backUpNow();
    QVERIFY(finished.wait(5000));
    m_t->runningApps.apps = {app("org.example.Writer", "Writer", 101)};
    main()->backUpNow();
    QVERIFY(quitApps()->isWaiting());
    // The restore is requested while the backup is still waiting, so the one window has to change
    // its title, operation and flag without ending the wait.
    main()->backupsTable()->selectRow(0);
    main()->restoreFromBackup();
    QVERIFY(quitApps()->isWaiting());
    QVERIFY(quitApps()->isForRestore());
    QCOMPARE(quitApps()->windowTitle(), L("windowTitleCloseAppsBeforeRestore"));
    QVERIFY(main()->isiCloudBeingRestored());
    // The backup request it replaced does not keep its flag.
    QVERIFY(!main()->isiCloudBackingUp());
    QTest::mouseClick(quitApps()->cancelBtn(), Qt::LeftButton);
    QVERIFY(!main()->isiCloudBeingRestored());
}

void QuitAppsTest::startedOperationHidesTheWindow() {
    m_t->runningApps.apps = {app("org.example.Writer", "Writer", 101)};
    start();
    main()->backUpNow();
    QVERIFY(quitApps()->isWaiting());
    // The application quits and the user presses Back Up in the main window before the next check.
    m_t->runningApps.apps.clear();
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    // This press goes round the waiting window: nothing is running any more, so the backup starts
    // directly and the window must give up its own request.
    QTest::mouseClick(main()->backUpNowBtn(), Qt::LeftButton);
    QVERIFY(!quitApps()->isVisible());
    QVERIFY(!quitApps()->isWaiting());
    QVERIFY(finished.wait(5000));
    // Long enough for a leftover timer to fire once and add a second backup, which the count below
    // would show.
    QTest::qWait(1300);
    QCOMPARE(main()->backups().size(), 1); // one backup, not two
}

void QuitAppsTest::earlyCheckFailureOnCallbackClearsFlag() {
    m_t->runningApps.apps = {app("org.example.Writer", "Writer", 101)};
    start();
    main()->backUpNow();
    QVERIFY(main()->isiCloudBackingUp());
    // The folder disappears after the request was accepted, so the failure can only turn up when
    // the timer hands over. The wait, the alert and the flag must all be settled there.
    fs::remove_all(m_t->iCloudFolder() / "com~apple~CloudDocs");
    m_t->runningApps.apps.clear();
    QTRY_VERIFY_WITH_TIMEOUT(!quitApps()->isWaiting(), 2500);
    QCOMPARE(m_t->alerts.shown.size(), 1);
    QCOMPARE(m_t->alerts.shown.first().messageText, L("alertiCloudDriveRequiredMessage"));
    QVERIFY(!main()->isiCloudBackingUp());
}

void QuitAppsTest::doubleClickActivatesTwice() {
    m_t->runningApps.apps = {app("org.example.Writer", "Writer", 101)};
    start();
    main()->backUpNow();
    // Calls the row's handler directly instead of sending a double click. Row 0 is pid 101, and
    // one call is expected to record it twice.
    quitApps()->activateApp(0);
    QCOMPARE(m_t->runningApps.activated, (std::vector<std::int32_t>{101, 101}));
    // The table has one row, so row 5 does not exist and the call must leave the record at two
    // entries.
    quitApps()->activateApp(5);
    QCOMPARE(m_t->runningApps.activated.size(), size_t(2));
    QTest::mouseClick(quitApps()->cancelBtn(), Qt::LeftButton);
}

void QuitAppsTest::realProcessIsListedAndAwaited() {
    // A desktop file for the application, on the XDG data path of this test.
    const fs::path dataHome =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
    fixture::makeDir(dataHome / "applications");
    const fs::path desktopFile = dataHome / "applications" / "org.example.Writer.desktop";
    fs::copy_file(fs::path(qEnvironmentVariable("STASHWELL_TEST_DATA").toStdString()) / "applications" /
                      "org.example.Writer.desktop",
                  desktopFile, fs::copy_options::overwrite_existing);
    QProcess writer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("GIO_LAUNCHED_DESKTOP_FILE", QString::fromStdString(desktopFile.string()));
    writer.setProcessEnvironment(environment);
    // The shell writes its own pid into the variable, then exec puts sleep in its place under the
    // same pid. Without exec the variable would not show in /proc, which gives the environment a
    // program was started with, and the signal sent later would reach the shell instead of sleep.
    writer.start("sh", {"-c", "export GIO_LAUNCHED_DESKTOP_FILE_PID=$$; exec sleep 60"});
    QVERIFY(writer.waitForStarted());
    // Only this test's own children count: others on the machine (other tests' fakes among them) do not.
    ProcRunningApplications provider("/proc", ProcRunningApplications::defaultXdgDataDirs(), "en",
                                     ::getpid());
    // Puts the real provider in place of the fake list before start(), so the windows work from
    // actual processes.
    m_t->env.runningApps = &provider;
    // waitForStarted can return while the shell is still running, before exec has made the pid
    // variable visible, so the test polls until the provider lists the process.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const auto& a : provider.runningApplications())
                if (a.processIdentifier == writer.processId())
                    return true;
            return false;
        }(),
        3000);
    start();
    QTest::mouseClick(main()->backUpNowBtn(), Qt::LeftButton);
    QVERIFY(quitApps() && quitApps()->isVisible());
    QCOMPARE(quitApps()->appsToQuitTable()->rowCount(), 1);
    // The process itself is only sleep, so this name cannot come from its command.
    QCOMPARE(quitApps()->appsToQuitTable()->item(0, 0)->text(), QStringLiteral("Example Writer"));
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    ::kill(static_cast<pid_t>(writer.processId()), SIGTERM);
    // Waiting also reaps the child. Until then a process that has ended keeps its entry in /proc.
    QVERIFY(writer.waitForFinished(3000));
    QVERIFY(finished.wait(4000));
    QVERIFY(!quitApps()->isVisible());
    QCOMPARE(main()->backups().size(), 1);
}

// The tests click real widgets, so they need the full application object this macro creates.
QTEST_MAIN(QuitAppsTest)
#include "QuitApps_test.moc"
