// Start-up inside and outside the (seamed) sandbox: the one-time folder request, the bookmark, the
// wrong and the cancelled choice; and the real alert answering Return and Escape.

#include "app/AppDelegate.h"
#include "common/Formatting.h"
#include "common/Localizer.h"
#include "mainwindow/MainWindowController.h"
#include "platform/AlertPresenter.h"
#include "platform/Sandbox.h"
#include "support/Fakes.h"
#include "support/TempTree.h"
#include "support/WindowTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>

using namespace stashwell;

namespace fs = std::filesystem;

// Launches the application against a fake folder chooser, fake alerts and a temporary home folder,
// and checks what it knows, stores, shows and watches afterwards. A test prepares the stored
// settings and the chooser's answer first, then calls launchApplication, since start-up acts on
// both. Results that come from the event loop, such as the measured size and the start of the
// watcher, are polled with the QTRY macros. Two tests need no launch: one calls Sandbox directly,
// the other the real message box. The last test switches the sandbox off again and holds the
// watcher's walk to observe the window meanwhile.
class StartupTest : public WindowTest {
    Q_OBJECT
private slots:
    void init();
    void sandboxedFirstLaunch_data();
    void sandboxedFirstLaunch();
    void sandboxedLaterLaunchUsesBookmark_data();
    void sandboxedLaterLaunchUsesBookmark();
    void backUpAsksForHomeFolderWhenUnknown();
    void grantedHomeFolderIsMeasured_data();
    void grantedHomeFolderIsMeasured();
    void bookmarkResolvesOnlyTheSameFolder();
    void realAlertAnswersReturnAndEscape_data();
    void realAlertAnswersReturnAndEscape();
    void windowShownAndMeasuredWhileWatchesAreAdded();
};

// Runs before each test and each of its rows. The sandbox flag is set here, ahead of the launch
// that depends on it.
void StartupTest::init() {
    WindowTest::init();
    m_t->sandboxed = true;
}

void StartupTest::sandboxedFirstLaunch_data() {
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("homeKnown");
    // "cancel" matches no branch in the test, so the chooser keeps its initial answer, which
    // stands for a cancelled request.
    QTest::newRow("cancelled") << "cancel" << false;
    QTest::newRow("another folder") << "other" << false;
    QTest::newRow("home through a link") << "link" << false;
    QTest::newRow("the home folder") << "home" << true;
}

void StartupTest::sandboxedFirstLaunch() {
    QFETCH(QString, choice);
    QFETCH(bool, homeKnown);
    const fs::path home = m_t->home();
    if (choice == "other") {
        fixture::makeDir(home / "Documents");
        m_t->chooser.answer = home / "Documents";
    } else if (choice == "link") {
        // The link leads to the home folder but has another path, and the row expects it to be
        // refused like a wrong folder.
        fixture::makeSymlink(home.string(), home.parent_path() / "home-link");
        m_t->chooser.answer = home.parent_path() / "home-link";
    } else if (choice == "home") {
        m_t->chooser.answer = home;
    }
    m_delegate = launchApplication(m_t->env);
    MainWindowController* main = m_delegate->mainWindowController();
    // A refused choice does not bring the request up a second time, and no alert follows it
    // either.
    QCOMPARE(m_t->chooser.timesAsked, 1);
    QCOMPARE(m_t->chooser.lastTitle, Localizer::localizedStringForKey("openPanelTitle"));
    QVERIFY(m_delegate->sandboxed());
    QCOMPARE(m_delegate->homeDirectory().has_value(), homeKnown);
    QCOMPARE(main->mobileDocumentsDirectory().has_value(), homeKnown);
    QVERIFY(m_t->alerts.shown.isEmpty());
    m_t->reopenPrefs();
    // The first launch counts as done even after a cancelled or wrong choice, so the next start
    // will not ask.
    QVERIFY(!m_t->prefs->isFirstLaunch());
    QCOMPARE(m_t->prefs->homeDirBookmarkData().has_value(), homeKnown);
    if (homeKnown) {
        QCOMPARE(*main->mobileDocumentsDirectory(), home / "Library" / "Mobile Documents");
        // The watcher starts once the first measurement has ended.
        QTRY_VERIFY(main->folderEvents()->isWatching());
    } else {
        QCOMPARE(main->labeliCloudSize()->text(), QStringLiteral("?"));
        QVERIFY(!main->folderEvents()->isWatching());
    }
    // The link lies beside the home folder, not inside it, so the test removes it itself.
    if (choice == "link")
        fs::remove(home.parent_path() / "home-link");
}

void StartupTest::sandboxedLaterLaunchUsesBookmark_data() {
    QTest::addColumn<QString>("bookmark");
    QTest::addColumn<bool>("homeKnown");
    QTest::newRow("valid") << "valid" << true;
    QTest::newRow("none stored") << "none" << false;
    QTest::newRow("garbage") << "garbage" << false;
}

void StartupTest::sandboxedLaterLaunchUsesBookmark() {
    QFETCH(QString, bookmark);
    QFETCH(bool, homeKnown);
    // Without this the launch would count as the first one and ask for the folder.
    m_t->prefs->setFirstLaunch(false);
    // Stays empty when no bookmark is stored. The last comparison turns a missing bookmark into an
    // empty array too, so one check serves the three rows.
    QByteArray stored;
    if (bookmark == "valid") {
        std::error_code ec;
        stored = Sandbox::makeBookmark(m_t->home(), &ec);
        QVERIFY(!ec);
        m_t->prefs->setHomeDirBookmarkData(stored);
    } else if (bookmark == "garbage") {
        stored = "not a bookmark";
        m_t->prefs->setHomeDirBookmarkData(stored);
    }
    m_t->reopenPrefs();
    m_delegate = launchApplication(m_t->env);
    // Even an unusable bookmark does not make a later launch ask. The request comes with the next
    // backup, as the test after this one shows.
    QCOMPARE(m_t->chooser.timesAsked, 0);
    QCOMPARE(m_delegate->homeDirectory().has_value(), homeKnown);
    QTRY_COMPARE(m_delegate->mainWindowController()->folderEvents()->isWatching(), homeKnown);
    // The stored bookmark is never renewed or removed.
    m_t->reopenPrefs();
    QCOMPARE(m_t->prefs->homeDirBookmarkData().value_or(QByteArray()), stored);
}

void StartupTest::backUpAsksForHomeFolderWhenUnknown() {
    m_t->prefs->setFirstLaunch(false);
    m_delegate = launchApplication(m_t->env);
    MainWindowController* main = m_delegate->mainWindowController();
    // Cancelled: the bad-home-folder alert, nothing else.
    main->backUpNow();
    QCOMPARE(m_t->alerts.shown.size(), 1);
    QCOMPARE(m_t->alerts.shown.last().messageText,
             Localizer::localizedStringForKey("alertBadDirectoryWarningMessage"));
    QVERIFY(!main->isiCloudBackingUp());
    // The home folder granted: the iCloud folder becomes known, and its absence is the next alert.
    m_t->chooser.answer = m_t->home();
    // Asks again: the cancelled request before it is not remembered as a refusal.
    main->backUpNow();
    // The list of alerts grows over the whole test, so 2 means one new alert from this second
    // call.
    QCOMPARE(m_t->alerts.shown.size(), 2);
    QCOMPARE(m_t->alerts.shown.last().messageText,
             Localizer::localizedStringForKey("alertNotAvailableiCloudInYosemiteWarningMessage"));
    QCOMPARE(*main->mobileDocumentsDirectory(), m_t->home() / "Library" / "Mobile Documents");
    QVERIFY(m_delegate->homeDirectory().has_value());
    // Watching starts although the iCloud folder does not exist yet; knowing the home folder is
    // enough.
    QTRY_VERIFY(main->folderEvents()->isWatching());
    m_t->reopenPrefs();
    // A folder granted through a backup is stored just like one granted at the first launch.
    QVERIFY(m_t->prefs->homeDirBookmarkData().has_value());
}

void StartupTest::grantedHomeFolderIsMeasured_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("first launch") << "first launch";
    QTest::newRow("bookmark") << "bookmark";
    QTest::newRow("asked for by a backup") << "backup";
}

// However the home folder is granted, the size display shows its iCloud folder, not "?".
void StartupTest::grantedHomeFolderIsMeasured() {
    QFETCH(QString, how);
    m_t->makeiCloudFolder();
    fixture::writeFile(docs() / "a.bin", std::string(1500, 'x'));
    if (how == "first launch") {
        m_t->chooser.answer = m_t->home();
    } else {
        // Both remaining ways are later launches, which do not ask at start-up. They differ in
        // whether a bookmark is stored.
        m_t->prefs->setFirstLaunch(false);
        if (how == "bookmark") {
            std::error_code ec;
            m_t->prefs->setHomeDirBookmarkData(Sandbox::makeBookmark(m_t->home(), &ec));
            QVERIFY(!ec);
        }
        m_t->reopenPrefs();
    }
    m_delegate = launchApplication(m_t->env);
    if (how == "backup") {
        // With neither a request nor a bookmark the folder is unknown until the backup asks for
        // it.
        QCOMPARE(main()->labeliCloudSize()->text(), QStringLiteral("?"));
        m_t->chooser.answer = m_t->home();
        // The spy exists before the backup starts. The count catches a signal sent during
        // backUpNow itself, and wait() one that comes later; wait() alone would miss the first
        // kind and time out.
        QSignalSpy finished(main(), &MainWindowController::operationFinished);
        main()->backUpNow();
        QVERIFY(finished.count() > 0 || finished.wait(30000));
        QCOMPARE(main()->backups().size(), 1);
    }
    QTRY_COMPARE(main()->labeliCloudSize()->text(), fileStyleByteCount(1500));
}

void StartupTest::bookmarkResolvesOnlyTheSameFolder() {
    const fs::path folder = m_t->home() / "granted";
    fixture::makeDir(folder);
    std::error_code ec;
    const QByteArray bookmark = Sandbox::makeBookmark(folder, &ec);
    QVERIFY(!ec);
    // A failed resolve becomes an empty path, so the comparison fails with both values printed
    // instead of reading an empty optional.
    QCOMPARE(Sandbox::resolveBookmark(bookmark, &ec).value_or(fs::path()), folder);
    fs::remove(folder);
    QVERIFY(!Sandbox::resolveBookmark(bookmark, &ec));
    QVERIFY(ec);
    // A new folder of the same name is another folder.
    fixture::makeDir(m_t->home() / "placeholder"); // takes the freed inode number away, if it was reused
    // Same path, new folder: a bookmark that went by the path alone would resolve here.
    fixture::makeDir(folder);
    const auto again = Sandbox::resolveBookmark(bookmark, &ec);
    // With the old inode number reused, the new folder can't be told from the old one, so the
    // check below would say nothing.
    if (again)
        QSKIP("the file system gave the new folder the old inode number");
    // Two error codes are equal only if their categories match as well, so ESTALE in the system
    // category would fail here.
    QCOMPARE(ec, std::error_code(ESTALE, std::generic_category()));
}

void StartupTest::realAlertAnswersReturnAndEscape_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("tick");
    QTest::addColumn<long long>("code");
    QTest::newRow("Return") << int(Qt::Key_Return) << false << 1000LL;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << false << 1001LL;
    // Ticking the box must not change the code that Escape gives, and the tick has to be reported
    // even so.
    QTest::newRow("Escape after ticking") << int(Qt::Key_Escape) << true << 1001LL;
}

void StartupTest::realAlertAnswersReturnAndEscape() {
    QFETCH(int, key);
    QFETCH(bool, tick);
    QFETCH(long long, code);
    MessageBoxAlertPresenter presenter;
    QString seenText;
    // Queued before runModal, which blocks in its own event loop; the timer fires inside that
    // loop, once the box is up. The captured locals outlive the call, as runModal returns to this
    // function.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        seenText = box->text();
        if (tick)
            box->checkBox()->setChecked(true);
        QTest::keyClick(box, static_cast<Qt::Key>(key));
    });
    AlertSpec spec;
    spec.messageText = "Remove?";
    spec.buttons = {"Yes", "No"};
    // The title gives the box its check box, which the timer ticks in the third row.
    spec.suppressionTitle = "Don't ask again";
    const AlertAnswer answer = presenter.runModal(spec);
    QCOMPARE(seenText, QStringLiteral("Remove?"));
    // QCOMPARE wants the same type on both sides, and the column holds long long.
    QCOMPARE(static_cast<long long>(answer.button), code);
    QCOMPARE(answer.suppressed, tick);
}

// Creates a QApplication, which widgets need. The test defined after this line still runs, as Qt
// Test finds it through the class declaration.
QTEST_MAIN(StartupTest)
void StartupTest::windowShownAndMeasuredWhileWatchesAreAdded() {
    // Undoes what init() set, so the home folder is known without a request or a bookmark.
    m_t->sandboxed = false;
    m_t->makeiCloudFolder();
    fixture::makeDir(docs() / "sub" / "deeper");
    fixture::writeFile(docs() / "a.bin", std::string(100000, 'a'));
    // If both sizes were displayed alike, the final wait would succeed without any change being
    // noticed.
    QVERIFY(fileStyleByteCount(100000) != fileStyleByteCount(150000));
    // Lets the files made above grow older than the watcher's change-time margin, so that b.bin is
    // the recent change.
    QThread::msleep(2 * FileSystemEventWatcher::kChangeTimeMarginMs);

    // The watcher's first walk is held at the iCloud folder itself, its watch added, nothing listed.
    struct Gate {
        // Atomic because the walk sets it from its own thread while the test polls it.
        std::atomic<bool> reached{false};
        // Starts with no permits, so the walk blocks until the test releases one.
        QSemaphore released;
    };
    // Shared with the hook, so the gate still exists for a walk under way if a failed check ends
    // this function early.
    const auto gate = std::make_shared<Gate>();
    const std::string held = m_t->iCloudFolder().lexically_normal().string();
    m_t->env.folderWalkHook = [gate, held](const std::string& folder, const std::atomic<bool>& stopping) {
        // Other folders pass at once; the walk is held at this one path, compared as text and
        // therefore normalised first.
        if (folder != held)
            return;
        gate->reached = true;
        // Waits 1 ms at a time, at most 20000 times, so about 20 seconds. Looking at stopping on
        // each pass lets the watcher shut down without sitting out the wait.
        for (int waited = 0; waited < 20000 && !stopping; ++waited)
            if (gate->released.tryAcquire(1, 1))
                return;
    };
    m_delegate = launchApplication(m_t->env);
    MainWindowController* main = m_delegate->mainWindowController();
    QVERIFY(QTest::qWaitForWindowExposed(main));
    // The walk starts once the first measurement has ended, from the event loop.
    QTRY_VERIFY2_WITH_TIMEOUT(gate->reached, "the walk did not start", 10000);
    // The first size appears while the walk is still held, so measuring does not depend on the
    // watches.
    QTRY_COMPARE_WITH_TIMEOUT(main->labeliCloudSize()->text(), fileStyleByteCount(100000), 10000);
    QVERIFY2(main->folderEvents()->isWalking(), "the window waited for the watches");

    // A file written in a folder the walk has not reached yet still changes the size shown.
    fixture::writeFile(docs() / "sub" / "deeper" / "b.bin", std::string(50000, 'b'));
    // Released only after b.bin is written, so the file is there before its folder gets a watch.
    // The size must go from 100000 to 100000 + 50000 = 150000 bytes.
    gate->released.release();
    QTRY_COMPARE_WITH_TIMEOUT(main->labeliCloudSize()->text(), fileStyleByteCount(150000), 15000);
    QVERIFY(!main->folderEvents()->isWalking());
}

#include "Startup_test.moc"
