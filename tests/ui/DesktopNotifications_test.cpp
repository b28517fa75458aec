// Desktop notifications against a notification service of the test's own on a private session bus:
// what reaches the service, nothing (and no wait) where no service runs, the window's notice when an
// operation ends with the main window closed (and its Show action, where the service offers
// actions), a scheduled backup's notice and its record in the settings, run through the real
// program, and backups overdue while a schedule is set, told once at the window's start and at a
// scheduled run's end.

#include "app/AppDelegate.h"
#include "common/Formatting.h"
#include "common/Localizer.h"
#include "common/Settings.h"
#include "mainwindow/MainWindowController.h"
#include "operations/ExitStatus.h"
#include "platform/DesktopNotifications.h"
#include "preferences/OverdueBackup.h"
#include "support/Catalogue.h"
#include "support/Fakes.h"
#include "support/TempTree.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {

struct Notice {
    QString appName;
    QString summary;
    QString body;
    QStringList actions;
    uint id = 0;
};

// The notification service: records each Notify call, and offers actions when told to. It lives on a thread
// of its own, so that a blocking call from the test's own thread is answered.
class RecordingService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Answers a copy made under the lock, so the test's thread can go through it while the
    // service's thread appends.
    QList<Notice> notices() const {
        QMutexLocker lock(&m_mutex);
        return m_notices;
    }

    void setCapabilities(const QStringList& capabilities) {
        QMutexLocker lock(&m_mutex);
        m_capabilities = capabilities;
    }

public slots:
    QStringList GetCapabilities() {
        QMutexLocker lock(&m_mutex);
        return m_capabilities;
    }
    uint Notify(const QString& appName, uint, const QString&, const QString& summary, const QString& body,
                const QStringList& actions, const QVariantMap&, int) {
        QMutexLocker lock(&m_mutex);
        const uint id = static_cast<uint>(m_notices.size()) + 1;
        m_notices.append({appName, summary, body, actions, id});
        return id;
    }

private:
    mutable QMutex m_mutex;
    QList<Notice> m_notices;
    QStringList m_capabilities{QStringLiteral("body")};
};

// A session bus of the test's own (dbus-daemon), optionally with the recording service on it.
class PrivateBus {
public:
    PrivateBus() {
        // --nofork keeps the daemon a child of this process, so that the destructor's kill reaches
        // it; --print-address writes the address to its standard output, where the next lines read
        // it.
        m_daemon.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        // If the daemon does not start or stays silent for ten seconds, the address remains empty;
        // the tests check for that before they use the bus.
        if (m_daemon.waitForStarted(10000) && m_daemon.waitForReadyRead(10000))
            m_address = QString::fromLatin1(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        // The service goes first, while its bus still runs, and because a QThread must not be
        // destroyed while it is running.
        stopService();
        m_daemon.kill();
        m_daemon.waitForFinished(10000);
    }
    const QString& address() const { return m_address; }

    bool startService() {
        m_thread.start();
        m_service = new RecordingService;
        m_service->moveToThread(&m_thread);
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("service"));
        return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), m_service,
                                  QDBusConnection::ExportAllSlots) &&
               bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    void stopService() {
        if (!m_service)
            return;
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        m_thread.quit();
        m_thread.wait();
        delete m_service;
        m_service = nullptr;
    }
    QList<Notice> notices() const { return m_service ? m_service->notices() : QList<Notice>{}; }
    void setCapabilities(const QStringList& capabilities) { m_service->setCapabilities(capabilities); }
    // As the service does when the user picks an action of notice id.
    bool invokeAction(uint id, const QString& key) {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << key;
        return QDBusConnection(QStringLiteral("service")).send(signal);
    }

private:
    QProcess m_daemon;
    QString m_address;
    QThread m_thread;
    RecordingService* m_service = nullptr;
};
} // namespace

class DesktopNotificationsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void noticeReachesTheService();
    void nothingWithoutAService();
    void windowClosedWhenABackupEnds_data();
    void windowClosedWhenABackupEnds();
    void scheduledBackupTellsAndRecords_data();
    void scheduledBackupTellsAndRecords();
    void scheduledBackupTellsADiskThatStaysAwayOnce();
    void overdueBackupsAreToldOnceAtStart_data();
    void overdueBackupsAreToldOnceAtStart();

private:
    // A pointer, so that the daemon starts in initTestCase and not with the test object.
    std::unique_ptr<PrivateBus> m_bus;
};

void DesktopNotificationsTest::initTestCase() {
    // The expected texts come from L() in this process, in the data rows too, so the language is
    // settled before any of them is built.
    Localizer::chooseUserLanguage();
    m_bus = std::make_unique<PrivateBus>();
    QVERIFY2(!m_bus->address().isEmpty(), "dbus-daemon gave no address");
    // Before the application's own connection to the session bus is first made.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toLatin1());
    QVERIFY(m_bus->startService());
}

// Runs after each test and each data row, failed ones included, so the next one starts without
// their files.
void DesktopNotificationsTest::cleanup() {
    TestEnvironment::removeTestData();
}

void DesktopNotificationsTest::noticeReachesTheService() {
    const qsizetype before = m_bus->notices().size();
    QVERIFY(DesktopNotifications::notify(QStringLiteral("Summary"), QStringLiteral("Body text")));
    const QList<Notice> notices = m_bus->notices();
    QCOMPARE(notices.size(), before + 1);
    QCOMPARE(notices.last().summary, QStringLiteral("Summary"));
    QCOMPARE(notices.last().body, QStringLiteral("Body text"));
    QCOMPARE(notices.last().appName, QCoreApplication::applicationName());
}

// A bus without a notification service: nothing shown, and the call does not wait for its timeout.
void DesktopNotificationsTest::nothingWithoutAService() {
    // startService is not called on this one: the bus answers, but nobody owns the notification
    // name.
    PrivateBus empty;
    QVERIFY(!empty.address().isEmpty());
    const QDBusConnection bus = QDBusConnection::connectToBus(empty.address(), QStringLiteral("empty"));
    QVERIFY(bus.isConnected());
    QVERIFY(!DesktopNotifications::notify(bus, QStringLiteral("Summary"), QStringLiteral("Body")));
    QDBusConnection::disconnectFromBus(QStringLiteral("empty"));
    // And no bus at all.
    QVERIFY(!DesktopNotifications::notify(QDBusConnection(QStringLiteral("none")), QStringLiteral("S"),
                                          QStringLiteral("B")));
}

void DesktopNotificationsTest::windowClosedWhenABackupEnds_data() {
    QTest::addColumn<bool>("withActions"); // the service offers actions
    QTest::newRow("service without actions") << false;
    QTest::newRow("service with actions") << true;
}

// The main window closed while a backup runs: its end is told by the desktop, with its size; where
// the service offers actions, the notice offers Show, which opens the main window.
void DesktopNotificationsTest::windowClosedWhenABackupEnds() {
    QFETCH(bool, withActions);
    if (withActions)
        m_bus->setCapabilities({QStringLiteral("body"), QStringLiteral("actions")});
    TestEnvironment t;
    t.makeiCloudFolder();
    fixture::writeFile(t.iCloudFolder() / "com~apple~CloudDocs" / "note.txt", "twelve bytes");
    const std::unique_ptr<AppDelegate> delegate = launchApplication(t.env);
    MainWindowController* main = delegate->mainWindowController();
    QVERIFY(QTest::qWaitForWindowExposed(main));
    const qsizetype before = m_bus->notices().size();
    QSignalSpy finished(main, &MainWindowController::operationFinished);
    main->backUpNow();
    main->close();
    QVERIFY(finished.wait(30000));
    m_bus->setCapabilities({QStringLiteral("body")});
    QVERIFY(!main->isVisible());
    const QList<Notice> notices = m_bus->notices();
    QCOMPARE(notices.size(), before + 1);
    QCOMPARE(notices.last().summary, L("noticeBackupDone"));
    QCOMPARE(notices.last().body,
             L("noticeBackupDoneBody")
                 .arg(fileStyleByteCount(12), displayPath(main->backups().last()->backupFolder)));
    if (!withActions) {
        QVERIFY(notices.last().actions.isEmpty());
        return;
    }
    // A backup that went well has no details to show.
    QCOMPARE(notices.last().actions, (QStringList{QStringLiteral("show"), L("noticeActionShow")}));
    QVERIFY(m_bus->invokeAction(notices.last().id, QStringLiteral("show")));
    QTRY_VERIFY_WITH_TIMEOUT(main->isVisible(), 30000);
    QVERIFY(QTest::qWaitForWindowExposed(main));
}

void DesktopNotificationsTest::scheduledBackupTellsAndRecords_data() {
    QTest::addColumn<bool>("withFolder");
    QTest::addColumn<bool>("oldBackup"); // a backup of weeks ago, with a daily schedule set
    QTest::addColumn<int>("expected");
    QTest::addColumn<QStringList>("summaries");
    QTest::newRow("done") << true << false << code(ExitStatus::Done) << QStringList{L("noticeBackupDone")};
    QTest::newRow("no iCloud folder")
        << false << false << code(ExitStatus::ICloudFolderMissing) << QStringList{L("noticeBackupFailed")};
    // The new backup is the newest: nothing is overdue.
    QTest::newRow("done, weeks after the last")
        << true << true << code(ExitStatus::Done) << QStringList{L("noticeBackupDone")};
    QTest::newRow("no iCloud folder, weeks after the last")
        << false << true << code(ExitStatus::ICloudFolderMissing)
        << QStringList{L("noticeBackupFailed"), L("noticeBackupOverdue")};
}

void DesktopNotificationsTest::scheduledBackupTellsAndRecords() {
    QFETCH(bool, withFolder);
    QFETCH(bool, oldBackup);
    QFETCH(int, expected);
    QFETCH(QStringList, summaries);
    TestEnvironment t;
    if (withFolder) {
        t.makeiCloudFolder();
        fixture::writeFile(t.iCloudFolder() / "com~apple~CloudDocs" / "note.txt", "twelve bytes");
    }
    if (oldBackup) {
        fixture::writeCatalogue(t, 1); // of December 2026
        t.prefs->setPreference(kBackUpAutomaticallyKey, QStringLiteral("daily"));
        t.reopenPrefs();
    }
    const qsizetype before = m_bus->notices().size();
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE", "LC_ALL"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    run.setProcessEnvironment(environment);
    const QDateTime started = QDateTime::currentDateTime().addSecs(-1);
    run.start(qEnvironmentVariable("STASHWELL_BINARY"),
              {QStringLiteral("--back-up"), QStringLiteral("--scheduled")});
    QVERIFY(run.waitForFinished(120000));
    const QString err = QString::fromLocal8Bit(run.readAllStandardError());
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == expected, qPrintable(err));

    const QList<Notice> notices = m_bus->notices().mid(before);
    QStringList told;
    for (const Notice& notice : notices)
        told << notice.summary;
    QCOMPARE(told, summaries);
    if (!withFolder)
        QVERIFY2(notices.first().body.contains(L("alertNotAvailableiCloudInYosemiteWarningMessage")),
                 qPrintable(notices.first().body));
    t.reopenPrefs();
    QCOMPARE(t.prefs->lastScheduledBackupOutcome(), expected);
    QVERIFY(t.prefs->lastScheduledBackupDate().has_value());
    QVERIFY(*t.prefs->lastScheduledBackupDate() >= started);
    QCOMPARE(t.prefs->backups().value_or(QList<BackupEntryRef>{}).size(),
             (withFolder ? 1 : 0) + (oldBackup ? 1 : 0));
}

// A scheduled run whose backup disk is not connected records 11 each time, but tells it once: the
// runs that follow while the disk stays away add no notice.
void DesktopNotificationsTest::scheduledBackupTellsADiskThatStaysAwayOnce() {
    TestEnvironment t;
    t.makeiCloudFolder();
    fixture::TempRoot temp;
    t.prefs->setBackupLocation(Settings::BackupLocation{
        temp.path() / "unplugged", QStringLiteral("uuid:0000"), QStringLiteral("Far Disk")});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANGUAGE", "LC_ALL"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    const qsizetype before = m_bus->notices().size();
    for (int run = 0; run < 2; ++run) {
        QProcess scheduled;
        scheduled.setProcessEnvironment(environment);
        scheduled.start(qEnvironmentVariable("STASHWELL_BINARY"),
                        {QStringLiteral("--back-up"), QStringLiteral("--scheduled")});
        QVERIFY(scheduled.waitForFinished(120000));
        QCOMPARE(scheduled.exitCode(), code(ExitStatus::BackupDiskNotConnected));
        t.reopenPrefs();
        QCOMPARE(t.prefs->lastScheduledBackupOutcome(), code(ExitStatus::BackupDiskNotConnected));
    }
    const QList<Notice> notices = m_bus->notices().mid(before);
    QCOMPARE(notices.size(), 1);
    QCOMPARE(notices.first().summary, L("noticeBackupFailed"));
    QVERIFY2(notices.first().body.contains(QStringLiteral("The backup disk Far Disk is not connected")),
             qPrintable(notices.first().body));
    QVERIFY(!fixture::entryExists(temp.path() / "unplugged"));
}

void DesktopNotificationsTest::overdueBackupsAreToldOnceAtStart_data() {
    QTest::addColumn<QString>("schedule");
    QTest::addColumn<int>("backupAge");    // days, at the start; -1: no backup
    QTest::addColumn<int>("scheduledAge"); // days since backups were switched on; -1: not known
    QTest::addColumn<int>("toldDays");     // the days the notice names; 0: none
    QTest::newRow("daily, a week") << "daily" << 7 << -1 << 7;
    QTest::newRow("daily, six days") << "daily" << 6 << -1 << 0;
    QTest::newRow("hourly, ten days") << "hourly" << 10 << -1 << 10;
    QTest::newRow("weekly, eight days") << "weekly" << 8 << -1 << 0;
    QTest::newRow("weekly, two weeks") << "weekly" << 14 << -1 << 14;
    QTest::newRow("no schedule, a month") << "off" << 30 << -1 << 0;
    QTest::newRow("no backup, scheduled eight days ago") << "daily" << -1 << 8 << 8;
    QTest::newRow("no backup, scheduled two days ago") << "daily" << -1 << 2 << 0;
    QTest::newRow("no backup, since unknown") << "daily" << -1 << -1 << 0;
    QTest::newRow("a month, scheduled again two days ago") << "daily" << 30 << 2 << 0;
    QTest::newRow("a month, scheduled again nine days ago") << "daily" << 30 << 9 << 9;
}

// Told at the window's start; not at the next start, until a newer backup is overdue in its turn.
void DesktopNotificationsTest::overdueBackupsAreToldOnceAtStart() {
    QFETCH(QString, schedule);
    QFETCH(int, backupAge);
    QFETCH(int, scheduledAge);
    QFETCH(int, toldDays);
    TestEnvironment t;
    t.makeiCloudFolder();
    // The catalogue's backup is of 2026-12-01 10:00 UTC; an hour more than the whole days.
    const QDateTime first(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC);
    const QDateTime now = first.addDays(std::max(backupAge, 0)).addSecs(3600);
    if (backupAge >= 0)
        fixture::writeCatalogue(t, 1);
    t.prefs->setPreference(kBackUpAutomaticallyKey, schedule);
    if (scheduledAge >= 0)
        t.prefs->setPreference(kBackUpAutomaticallySinceKey,
                               Settings::dateToStored(now.addDays(-scheduledAge).addSecs(-3600)));
    t.reopenPrefs();
    t.fixedNow = now;
    auto launch = [&] {
        const qsizetype before = m_bus->notices().size();
        { const std::unique_ptr<AppDelegate> delegate = launchApplication(t.env); }
        t.reopenPrefs();
        return m_bus->notices().mid(before);
    };

    const QList<Notice> notices = launch();
    QCOMPARE(notices.size(), toldDays > 0 ? 1 : 0);
    if (toldDays == 0)
        return;
    QCOMPARE(notices.first().summary, L("noticeBackupOverdue"));
    QCOMPARE(notices.first().body,
             Localizer::localizedStringForCount(QStringLiteral("noticeBackupOverdueBody"), toldDays));
    QCOMPARE(launch().size(), 0);
    t.fixedNow = now.addDays(3);
    QCOMPARE(launch().size(), 0);

    // A newer backup, and in its turn a week without one.
    const fs::path folder = t.env.backupRoot / "2027.02.01-10.00.00";
    fixture::makeDir(folder / "com~apple~CloudDocs");
    QList<BackupEntryRef> backups = t.prefs->backups().value_or(QList<BackupEntryRef>{});
    const QDateTime newer = now.addDays(4);
    backups.append(std::make_shared<const BackupEntry>(BackupEntry{newer, folder.string(), 10}));
    QVERIFY(t.prefs->setBackups(backups));
    t.reopenPrefs();
    t.fixedNow = newer.addDays(1);
    QCOMPARE(launch().size(), 0);
    t.fixedNow = newer.addDays(schedule == QLatin1String("weekly") ? 14 : 7);
    QCOMPARE(launch().size(), 1);
    QCOMPARE(launch().size(), 0);
}

QTEST_MAIN(DesktopNotificationsTest)
#include "DesktopNotifications_test.moc"
