// Where the secondary windows open, on real windows offscreen: the progress window of a restore
// started from the Restore button and confirmed on the real message box is centred over the main
// window, and with the main window pushed against or past a screen edge the progress, quit-apps
// and information windows still open wholly on the screen, over the main window and owned by it.

#include "app/AppDelegate.h"
#include "inspector/InspectorWindowController.h"
#include "mainwindow/MainWindowController.h"
#include "operations/OperationProgressWindow.h"
#include "platform/AlertPresenter.h"
#include "quitapps/QuitAppsRequestWindowController.h"
#include "support/Catalogue.h"
#include "support/Fakes.h"
#include "support/MessageBoxes.h"
#include "support/TempTree.h"

#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <memory>

using namespace stashwell;

namespace {
// Launches the application on real windows and compares the frames of its secondary windows with
// the main window's frame and the usable screen area. A test first completes the environment that
// init() made, with a catalogue, alerts or running applications, and then calls start(), which
// launches from it; later additions could miss start-up. Windows are then opened by clicks and
// keys as a user would do it. Rectangles are turned into text here for the failure messages.
QString describe(const QRect& r) {
    return QStringLiteral("(%1, %2) %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}
} // namespace

class WindowPlacementTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void restoreProgressIsCentredOverTheMainWindow();
    void secondaryWindowsStayOnTheScreen_data();
    void secondaryWindowsStayOnTheScreen();

private:
    void start();
    // Usable from start() until cleanup(), as there is no delegate outside that span; screenArea()
    // depends on it too.
    MainWindowController* main() const { return m_delegate->mainWindowController(); }
    QRect screenArea() const { return main()->screen()->availableGeometry(); }
    std::unique_ptr<TestEnvironment> m_t;
    std::unique_ptr<AppDelegate> m_delegate;
    // A member rather than a local, because the environment keeps a pointer to it until cleanup()
    // has ended the application.
    MessageBoxAlertPresenter m_realAlerts;
};

void WindowPlacementTest::init() {
    m_t = std::make_unique<TestEnvironment>();
    m_t->makeiCloudFolder();
    fixture::writeFile(m_t->iCloudFolder() / "com~apple~CloudDocs" / "doc.txt", "text");
}

void WindowPlacementTest::cleanup() {
    // The application goes first: it was launched on the environment that the next line destroys.
    m_delegate.reset();
    m_t.reset();
    TestEnvironment::removeTestData();
}

void WindowPlacementTest::start() {
    m_delegate = launchApplication(m_t->env);
    // Until the window is exposed, its frame and native handle cannot be relied on.
    QVERIFY(QTest::qWaitForWindowExposed(main()));
}

void WindowPlacementTest::restoreProgressIsCentredOverTheMainWindow() {
    fixture::writeCatalogue(*m_t, 1);
    m_t->env.alerts = &m_realAlerts;
    start();
    main()->move(120, 50);
    QVERIFY(screenArea().contains(main()->frameGeometry()));
    main()->backupsTable()->selectRow(0);

    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    ReturnOnMessageBox answerer;
    // The end says how many items went to the Trash, on a real message box too, which may come while
    // the first answer is still awaited: its answerer starts once the confirmation is answered.
    std::unique_ptr<ReturnOnMessageBox> endAnswerer;
    QTimer afterConfirmation;
    connect(&afterConfirmation, &QTimer::timeout, this, [&] {
        if (!endAnswerer && !answerer.seenText.isEmpty())
            endAnswerer = std::make_unique<ReturnOnMessageBox>();
    });
    afterConfirmation.start(5);
    QTest::mouseClick(main()->restoreFromBackupBtn(), Qt::LeftButton);
    // The confirmation follows the restore's preview, which runs on the operation's queue.
    QTRY_VERIFY2_WITH_TIMEOUT(!answerer.seenText.isEmpty(),
                              "the restore was not confirmed on a real message box", 30000);
    QVERIFY(finished.count() > 0 || finished.wait(30000));
    OperationProgressWindow* progress = main()->operationProgressWindow();
    const QRect frame = progress->frameGeometry();
    QVERIFY2(screenArea().contains(frame), qPrintable(describe(frame)));
    const QPoint offset = frame.center() - main()->frameGeometry().center();
    QVERIFY2(offset.manhattanLength() <= 2, qPrintable(describe(frame)));
    QCOMPARE(progress->windowHandle()->transientParent(), main()->windowHandle());
}

void WindowPlacementTest::secondaryWindowsStayOnTheScreen_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("pastTopLeft"); // else partly past the bottom-right corner
    for (const char* window : {"progress", "quit-apps", "information"}) {
        QTest::addRow("%s, bottom right", window) << QString::fromLatin1(window) << false;
        QTest::addRow("%s, top left", window) << QString::fromLatin1(window) << true;
    }
}

void WindowPlacementTest::secondaryWindowsStayOnTheScreen() {
    QFETCH(QString, window);
    QFETCH(bool, pastTopLeft);
    fixture::writeCatalogue(*m_t, 1);
    // The folder and the running application belong together: iCloud~org~example~Writer against
    // org.example.Writer. In the other rows nothing has to quit, so the same button leads straight
    // to the progress window.
    if (window == "quit-apps") {
        fixture::makeDir(m_t->iCloudFolder() / "iCloud~org~example~Writer");
        m_t->runningApps.apps = {RunningApplication{"org.example.Writer", "Writer", 101, QIcon()}};
    }
    start();
    const QRect area = screenArea();
    const QSize size = main()->frameGeometry().size();
    // Leaves a corner of about 150 by 120 pixels visible. With the area starting at (0, 0), an
    // 800x600 window goes to (-650, -480), and its right edge ends up near 150.
    main()->move(pastTopLeft ? area.topLeft() - QPoint(size.width() - 150, size.height() - 120)
                             : area.bottomRight() - QPoint(150, 120));
    const QRect mainFrame = main()->frameGeometry();
    QVERIFY(!area.contains(mainFrame));
    main()->backupsTable()->selectRow(0);

    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    QWidget* shown = nullptr;
    if (window == "progress") {
        QTest::mouseClick(main()->backUpNowBtn(), Qt::LeftButton);
        shown = main()->operationProgressWindow();
    } else if (window == "quit-apps") {
        QTest::mouseClick(main()->backUpNowBtn(), Qt::LeftButton);
        shown = main()->quitAppsController();
    } else {
        QTest::keyClick(main(), Qt::Key_I, Qt::ControlModifier);
        // Gives null when no information window was opened, which the next check catches.
        shown = m_delegate->inspectorControllers().value(0);
    }
    QVERIFY(shown);
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    const QRect frame = shown->frameGeometry();
    QVERIFY2(area.contains(frame), qPrintable(describe(frame) + " on " + describe(area)));
    // Being pushed back onto the screen must not separate the window from the visible corner of
    // the main window.
    QVERIFY2(frame.intersects(mainFrame), qPrintable(describe(frame) + " beside " + describe(mainFrame)));
    QCOMPARE(shown->windowHandle()->transientParent(), main()->windowHandle());
    QVERIFY(shown->windowHandle()->modality() == Qt::NonModal);

    // Ends what the row began before cleanup() destroys the application: a running backup is
    // waited for, a pending request is cancelled, and the information window needs neither.
    if (window == "progress")
        QVERIFY(finished.count() > 0 || finished.wait(30000));
    else if (window == "quit-apps")
        QTest::mouseClick(main()->quitAppsController()->cancelBtn(), Qt::LeftButton);
}

QTEST_MAIN(WindowPlacementTest)
#include "WindowPlacement_test.moc"
