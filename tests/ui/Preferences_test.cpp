// The Preferences window and the schedule it writes: the unit files as systemd itself checks them
// (the program's path as systemd reads it, whatever signs it holds, the paths systemd cannot start
// refused in the window, the run at low priority and, when chosen, only on AC power), the enabling
// and disabling through a stand-in systemctl on the PATH that records its arguments, the window
// where no user manager runs, the keeping rule stored as chosen, the window opened from the menu's
// key over the main window, its mnemonics and Escape, and the last scheduled run shown in the main
// window.

#include "app/AppDelegate.h"
#include "app/CommandRunner.h"
#include "catalogue/KeepingRule.h"
#include "common/Formatting.h"
#include "common/Localizer.h"
#include "common/SharingSetting.h"
#include "common/TrashSetting.h"
#include "inspector/InspectorWindowController.h"
#include "mainwindow/MainWindowController.h"
#include "operations/BackupOperation.h"
#include "preferences/BackupSchedule.h"
#include "preferences/PreferencesWindowController.h"
#include "support/Fakes.h"
#include "support/TempTree.h"

#include "mainwindow/CustomTableView.h"
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QSpinBox>
#include <QWindow>
#include <QtTest>
#include <limits>

using namespace stashwell;

namespace fs = std::filesystem;

class PreferencesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void unitFilesPassSystemdsCheck_data();
    void unitFilesPassSystemdsCheck();
    void unquotablePathsAreRefused_data();
    void unquotablePathsAreRefused();
    void choosingAnIntervalWritesAndEnablesTheTimer();
    void withoutAUserManagerSchedulingIsNotAvailable();
    void onlyOnACPowerIsWrittenIntoTheService();
    void keepingRuleIsStoredAsChosen();
    void backupFolderIsChosenWithItsDisk_data();
    void backupFolderIsChosenWithItsDisk();
    void sharingIsNotAvailableOnADiskWithoutHardLinks();
    void checkBoxSettingIsOnUntilTurnedOff_data();
    void checkBoxSettingIsOnUntilTurnedOff();
    void preferencesOpenFromTheMenuKey();
    void opensOverTheMainWindowWithMnemonicsAndClosesOnEscape_data();
    void opensOverTheMainWindowWithMnemonicsAndClosesOnEscape();
    void backupThroughTheWindowKeepsWhatAnInformationWindowShows();
    void lastScheduledBackupShowsUnderTheLastBackup_data();
    void lastScheduledBackupShowsUnderTheLastBackup();

private:
    QStringList systemctlCalls() const;
    // No test creates this folder, so applying a schedule has to work when it does not exist yet.
    QString unitFolder() const { return QString::fromStdString((m_root->path() / "units").string()); }
    // The program the service runs: a real executable under a name with a space and a percent sign.
    QString program() const {
        return QString::fromStdString((m_root->path() / "my 100% stashwell").string());
    }

    // Lives as long as the test object, because PATH points into it during the whole run.
    std::unique_ptr<fixture::TempRoot> m_standIn;
    // Replaced for each test; holds the program link, the unit folder and the log of systemctl
    // calls.
    std::unique_ptr<fixture::TempRoot> m_root;
    std::unique_ptr<TestEnvironment> m_t;
};

void PreferencesTest::initTestCase() {
    // The stand-in: records each call, one line per call, and fails with a message when told to.
    m_standIn = std::make_unique<fixture::TempRoot>();
    // "$*" joins the arguments with spaces, so a call with --user and daemon-reload becomes the
    // line "--user daemon-reload". The line is written before the failure is decided, so refused
    // calls are logged too.
    fixture::writeFile(
        m_standIn->path() / "systemctl",
        "#!/bin/sh\n"
        "printf '%s\\n' \"$*\" >> \"$STANDIN_SYSTEMCTL_LOG\"\n"
        "if [ -n \"$STANDIN_SYSTEMCTL_FAILS\" ]; then echo \"$STANDIN_SYSTEMCTL_FAILS\" >&2; exit 1; fi\n",
        0755);
    qputenv("PATH", QByteArray(m_standIn->path().c_str()) + ':' + qgetenv("PATH"));
}

void PreferencesTest::init() {
    m_root = std::make_unique<fixture::TempRoot>();
    // A link gives the binary the awkward name without copying it. STASHWELL_BINARY has to be set
    // before the tests start.
    fs::create_symlink(qEnvironmentVariable("STASHWELL_BINARY").toStdString(), program().toStdString());
    qputenv("STANDIN_SYSTEMCTL_LOG", QByteArray((m_root->path() / "systemctl.log").c_str()));
    qunsetenv("STANDIN_SYSTEMCTL_FAILS");
    m_t = std::make_unique<TestEnvironment>();
}

void PreferencesTest::cleanup() {
    Localizer::resetTableLocations();
    m_t.reset();
    m_root.reset();
    TestEnvironment::removeTestData();
}

QStringList PreferencesTest::systemctlCalls() const {
    QFile log(QString::fromStdString((m_root->path() / "systemctl.log").string()));
    // The log appears with the first call, so a log that cannot be opened is read as no calls and
    // not as an error.
    if (!log.open(QIODevice::ReadOnly))
        return {};
    // Each line ends in a newline, so two calls would split into three parts; the empty last one
    // is dropped.
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

namespace {
struct Verified {
    int exitCode = -1;
    QString said; // what systemd-analyze printed
};

// systemd's own reading of unit files, as the user's manager would read them; it needs no running
// manager, only a runtime folder (the test's own).
Verified verifyUnits(const QStringList& files) {
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start(QStringLiteral("systemd-analyze"),
                 QStringList{QStringLiteral("verify"), QStringLiteral("--user"), QStringLiteral("--man=no")} +
                     files);
    if (!verify.waitForStarted() || !verify.waitForFinished(120000))
        return {};
    return {verify.exitStatus() == QProcess::NormalExit ? verify.exitCode() : -1,
            QString::fromLocal8Bit(verify.readAll()).trimmed()};
}

QString textOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
} // namespace

void PreferencesTest::unitFilesPassSystemdsCheck_data() {
    QTest::addColumn<int>("interval");
    QTest::addColumn<QString>("name"); // the program's name, in a folder of the test
    QTest::addColumn<bool>("onlyOnACPower");
    QTest::newRow("every hour, on AC power only")
        << int(BackupInterval::Hourly) << "my 100% stashwell" << true;
    QTest::newRow("every hour") << int(BackupInterval::Hourly) << "my 100% stashwell" << false;
    QTest::newRow("every day") << int(BackupInterval::Daily) << "my 100% stashwell" << false;
    QTest::newRow("every week") << int(BackupInterval::Weekly) << "my 100% stashwell" << false;
    QTest::newRow("dollar signs") << int(BackupInterval::Daily) << "cost $5, $HOME, ${USER} and $$" << false;
    QTest::newRow("specifiers") << int(BackupInterval::Daily) << "%h %n %% %" << false;
    QTest::newRow("spaces around") << int(BackupInterval::Daily) << " two  spaces " << false;
    QTest::newRow("unicode") << int(BackupInterval::Daily) << "Sicherung ünï € 😀" << false;
    QTest::newRow("leading dash") << int(BackupInterval::Daily) << "-stashwell" << false;
    QTest::newRow("leading at") << int(BackupInterval::Daily) << "@stashwell" << false;
    QTest::newRow("leading plus") << int(BackupInterval::Daily) << "+stashwell" << false;
    QTest::newRow("leading bang and colon") << int(BackupInterval::Daily) << "!:stashwell" << false;
    QTest::newRow("semicolon and hash") << int(BackupInterval::Daily) << "a ; b # c" << false;
}

// What systemd reads as the program is the program's path to the letter: it is there, systemd finds
// no fault; it is gone, systemd names that very path as missing.
void PreferencesTest::unitFilesPassSystemdsCheck() {
    QFETCH(int, interval);
    QFETCH(QString, name);
    QFETCH(bool, onlyOnACPower);
    const QString program = QString::fromStdString((m_root->path() / "bin").string()) + '/' + name;
    fs::create_directories(m_root->path() / "bin");
    fs::create_symlink(qEnvironmentVariable("STASHWELL_BINARY").toStdString(), program.toStdString());
    const BackupSchedule schedule(program, unitFolder());
    QCOMPARE(schedule.apply(BackupInterval(interval), onlyOnACPower), QString());
    QCOMPARE(schedule.timerPath(), unitFolder() + QStringLiteral("/org.example.stashwell-backup.timer"));
    QCOMPARE(schedule.servicePath(), unitFolder() + QStringLiteral("/org.example.stashwell-backup.service"));

    const Verified present = verifyUnits({schedule.timerPath(), schedule.servicePath()});
    QVERIFY2(present.exitCode == 0 && present.said.isEmpty(), qPrintable(present.said));
    fs::remove(program.toStdString());
    const Verified missing = verifyUnits({schedule.servicePath()});
    QVERIFY2(missing.exitCode != 0, qPrintable(missing.said));
    QVERIFY2(
        missing.said.contains(QStringLiteral("Command ") + program + QStringLiteral(" is not executable")),
        qPrintable(missing.said));

    const QString timerText = textOf(schedule.timerPath());
    QVERIFY(timerText.contains(QStringLiteral("\nOnCalendar=") + intervalToStored(BackupInterval(interval)) +
                               '\n'));
    QVERIFY(timerText.contains(QStringLiteral("\nPersistent=true\n")));
    // At the lowest processor priority and in the idle disk class; on battery, not at all when so chosen.
    const QString serviceText = textOf(schedule.servicePath());
    QVERIFY2(serviceText.contains(QStringLiteral("\nNice=19\n")), qPrintable(serviceText));
    QVERIFY2(serviceText.contains(QStringLiteral("\nIOSchedulingClass=idle\n")), qPrintable(serviceText));
    const QString unitSection = serviceText.section(QStringLiteral("[Service]"), 0, 0);
    QCOMPARE(unitSection.contains(QStringLiteral("\nConditionACPower=true\n")), onlyOnACPower);
    QCOMPARE(serviceText.count(QStringLiteral("ConditionACPower")), onlyOnACPower ? 1 : 0);
    // A run has a bound, as systemd reads it: beyond the wait for applications and hours of copying,
    // never forever.
    const QRegularExpression timeoutLine(QStringLiteral("\nTimeoutStartSec=([^\n]+)\n"));
    const QRegularExpressionMatch timeout = timeoutLine.match(serviceText);
    QVERIFY2(timeout.hasMatch(), qPrintable(serviceText));
    QProcess span;
    span.start(QStringLiteral("systemd-analyze"), {QStringLiteral("timespan"), timeout.captured(1)});
    QVERIFY(span.waitForFinished(60000) && span.exitCode() == 0);
    const QRegularExpressionMatch micro = QRegularExpression(QStringLiteral("μs: (\\d+)"))
                                              .match(QString::fromUtf8(span.readAllStandardOutput()));
    QVERIFY(micro.hasMatch());
    const quint64 microseconds = micro.captured(1).toULongLong();
    QVERIFY2(microseconds > quint64(kScheduledWaitSeconds + 4 * 3600) * 1000000,
             qPrintable(timeout.captured(1)));
    QVERIFY2(microseconds < std::numeric_limits<quint64>::max(), qPrintable(timeout.captured(1)));
}

void PreferencesTest::unquotablePathsAreRefused_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("line break") << "two\nlines";
    QTest::newRow("tab") << "a\tb";
    QTest::newRow("double quote") << "say \"cheese\"";
    QTest::newRow("single quote") << "it's mine";
    QTest::newRow("backslash") << "back\\slash";
    QTest::newRow("escape character") << "a\x1b[0m";
    QTest::newRow("delete character") << "a\x7f";
}

// A path systemd cannot start is told in the window, the choice goes back, and nothing is written
// or enabled. systemd itself refuses such a path, however it is written.
void PreferencesTest::unquotablePathsAreRefused() {
    QFETCH(QString, name);
    const QString program = QString::fromStdString(m_root->path().string()) + '/' + name;
    const BackupSchedule schedule(program, unitFolder());
    PreferencesWindowController window(m_t->prefs.get(), schedule);
    window.showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.backUpAutomaticallyCombo()->setFocus();
    QTest::keyClick(window.backUpAutomaticallyCombo(), Qt::Key_Down);
    QCOMPARE(window.backUpAutomaticallyCombo()->currentText(), QStringLiteral("Off"));
    QVERIFY(window.scheduleStatusLabel()->isVisible());
    QCOMPARE(window.scheduleStatusLabel()->text(),
             L("preferencesScheduleNotChanged").arg(L("preferencesProgramPathNotScheduled").arg(program)));
    QVERIFY(!QFile::exists(schedule.servicePath()) && !QFile::exists(schedule.timerPath()));
    QStringList calls = systemctlCalls(); // the window asks again whether a manager answers; no more
    calls.removeAll(QStringLiteral("--user show-environment"));
    QCOMPARE(calls, QStringList());
    QVERIFY(!m_t->prefs->preference(kBackUpAutomaticallyKey).isValid());

    const QString written = unitFolder() + QStringLiteral("/written.service");
    QVERIFY(QDir().mkpath(unitFolder()));
    QFile service(written);
    QVERIFY(service.open(QIODevice::WriteOnly));
    service.write(BackupSchedule::serviceText(program).toUtf8());
    service.close();
    const Verified verified = verifyUnits({written});
    QVERIFY2(verified.exitCode != 0, qPrintable(verified.said));
}

// Through the window, with real key presses on its list.
void PreferencesTest::choosingAnIntervalWritesAndEnablesTheTimer() {
    const BackupSchedule schedule(program(), unitFolder());
    PreferencesWindowController window(m_t->prefs.get(), schedule);
    window.showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.backUpAutomaticallyCombo()->isEnabled());
    QVERIFY(window.scheduleStatusLabel()->isHidden());
    QCOMPARE(window.backUpAutomaticallyCombo()->currentText(), QStringLiteral("Off"));
    // Showing the window asks once whether a user manager answers. The exact list also proves that
    // displaying Off does not enable, disable or reload anything.
    QCOMPARE(systemctlCalls(), QStringList{"--user show-environment"});

    // Off, Every hour, Every day.
    window.backUpAutomaticallyCombo()->setFocus();
    QTest::keyClick(window.backUpAutomaticallyCombo(), Qt::Key_Down);
    QTest::keyClick(window.backUpAutomaticallyCombo(), Qt::Key_Down);
    QCOMPARE(window.backUpAutomaticallyCombo()->currentText(), QStringLiteral("Every day"));
    const QString timer = BackupSchedule::timerName();
    // Each key press is a choice of its own, so passing over Every hour already applies it: three
    // calls for hourly, then three for daily. The reload comes first so that the manager knows the
    // new file, and the restart makes a timer that is already running take the new interval.
    QCOMPARE(systemctlCalls(),
             (QStringList{"--user show-environment", "--user daemon-reload", "--user enable " + timer,
                          "--user restart " + timer, "--user daemon-reload", "--user enable " + timer,
                          "--user restart " + timer}));
    QVERIFY(QFile::exists(schedule.timerPath()) && QFile::exists(schedule.servicePath()));
    QFile timerFile(schedule.timerPath());
    QVERIFY(timerFile.open(QIODevice::ReadOnly));
    QVERIFY(QString::fromUtf8(timerFile.readAll()).contains(QStringLiteral("\nOnCalendar=daily\n")));
    m_t->reopenPrefs();
    // The setting holds the timer's word, "daily", and not the label "Every day".
    QCOMPARE(m_t->prefs->preference(kBackUpAutomaticallyKey).toString(), QStringLiteral("daily"));

    // Back to Off: disabled while its file is there, then both files go.
    PreferencesWindowController again(m_t->prefs.get(), schedule);
    again.showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(again.backUpAutomaticallyCombo()->currentText(), QStringLiteral("Every day"));
    QFile::remove(QString::fromStdString((m_root->path() / "systemctl.log").string()));
    again.backUpAutomaticallyCombo()->setFocus();
    // Home reaches Off in one change; going up step by step would apply Every hour on the way.
    QTest::keyClick(again.backUpAutomaticallyCombo(), Qt::Key_Home);
    QCOMPARE(again.backUpAutomaticallyCombo()->currentText(), QStringLiteral("Off"));
    // --now also stops the timer that is running; disabling alone would leave it active until the
    // session ends.
    QCOMPARE(systemctlCalls(), (QStringList{"--user disable --now " + timer, "--user daemon-reload"}));
    QVERIFY(!QFile::exists(schedule.timerPath()) && !QFile::exists(schedule.servicePath()));
    m_t->reopenPrefs();
    QCOMPARE(m_t->prefs->preference(kBackUpAutomaticallyKey).toString(), QStringLiteral("off"));
}

void PreferencesTest::withoutAUserManagerSchedulingIsNotAvailable() {
    qputenv("STANDIN_SYSTEMCTL_FAILS", "Failed to connect to bus: No medium found");
    const BackupSchedule schedule(program(), unitFolder());
    PreferencesWindowController window(m_t->prefs.get(), schedule);
    window.showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!window.backUpAutomaticallyCombo()->isEnabled());
    QVERIFY(window.scheduleStatusLabel()->isVisible());
    // In the application's words, and systemctl's own below them.
    QCOMPARE(
        window.scheduleStatusLabel()->text(),
        QStringLiteral("Scheduled backups need a running systemd user session, and none is running here.\n"
                       "systemctl --user said: Failed to connect to bus: No medium found"));
    QVERIFY(!window.onlyOnACPowerCheck()->isEnabled());
    // The key press on the disabled list changes nothing, and nothing is written.
    QTest::keyClick(window.backUpAutomaticallyCombo(), Qt::Key_Down);
    QCOMPARE(window.backUpAutomaticallyCombo()->currentText(), QStringLiteral("Off"));
    QVERIFY(!QFile::exists(schedule.timerPath()));

    // A manager that answers the question but refuses the enabling: the choice goes back, and why is told.
    qunsetenv("STANDIN_SYSTEMCTL_FAILS");
    window.showWindow();
    QVERIFY(window.backUpAutomaticallyCombo()->isEnabled());
    QVERIFY(window.scheduleStatusLabel()->isHidden());
    qputenv("STANDIN_SYSTEMCTL_FAILS", "Access denied");
    window.backUpAutomaticallyCombo()->setFocus();
    QTest::keyClick(window.backUpAutomaticallyCombo(), Qt::Key_Down);
    QCOMPARE(window.backUpAutomaticallyCombo()->currentText(), QStringLiteral("Off"));
    QCOMPARE(window.scheduleStatusLabel()->text(),
             QStringLiteral("The schedule could not be changed: Access denied"));
    QVERIFY(window.scheduleStatusLabel()->isVisible());
    QVERIFY(!m_t->prefs->preference(kBackUpAutomaticallyKey).isValid());
}

namespace {
// A click on a check box's square, as the user makes it.
void clickCheckBox(QCheckBox* check) {
    QTest::mouseClick(check, Qt::LeftButton, {}, check->rect().center() - QPoint(check->width() / 2 - 8, 0));
}
} // namespace

// Without a schedule the choice is only stored; with one, the service is written again with the
// condition and the timer reloaded, and a refusal puts the choice back.
void PreferencesTest::onlyOnACPowerIsWrittenIntoTheService() {
    const BackupSchedule schedule(program(), unitFolder());
    PreferencesWindowController window(m_t->prefs.get(), schedule);
    window.showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCheckBox* check = window.onlyOnACPowerCheck();
    QCOMPARE(check->text(), QStringLiteral("Only on AC &power"));
    QVERIFY(check->isEnabled() && !check->isChecked());
    clickCheckBox(check);
    QVERIFY(check->isChecked());
    QCOMPARE(systemctlCalls(), QStringList{"--user show-environment"});
    QVERIFY(!QFile::exists(schedule.servicePath()));
    QCOMPARE(m_t->prefs->preference(kBackUpOnlyOnACPowerKey).toBool(), true);
    clickCheckBox(check);
    QVERIFY(!check->isChecked());

    // Every day, then on AC power only, then again on any power.
    window.backUpAutomaticallyCombo()->setFocus();
    QTest::keyClick(window.backUpAutomaticallyCombo(), Qt::Key_Down);
    QTest::keyClick(window.backUpAutomaticallyCombo(), Qt::Key_Down);
    QCOMPARE(window.backUpAutomaticallyCombo()->currentText(), QStringLiteral("Every day"));
    QVERIFY(!textOf(schedule.servicePath()).contains(QStringLiteral("ConditionACPower")));
    QFile::remove(QString::fromStdString((m_root->path() / "systemctl.log").string()));
    clickCheckBox(check);
    QVERIFY(check->isChecked());
    const QString timer = BackupSchedule::timerName();
    QCOMPARE(systemctlCalls(),
             (QStringList{"--user daemon-reload", "--user enable " + timer, "--user restart " + timer}));
    QVERIFY(textOf(schedule.servicePath()).contains(QStringLiteral("\nConditionACPower=true\n")));
    const Verified verified = verifyUnits({schedule.timerPath(), schedule.servicePath()});
    QVERIFY2(verified.exitCode == 0 && verified.said.isEmpty(), qPrintable(verified.said));
    QCOMPARE(m_t->prefs->preference(kBackUpOnlyOnACPowerKey).toBool(), true);
    clickCheckBox(check);
    QVERIFY(!textOf(schedule.servicePath()).contains(QStringLiteral("ConditionACPower")));

    qputenv("STANDIN_SYSTEMCTL_FAILS", "Access denied");
    clickCheckBox(check);
    QVERIFY(!check->isChecked());
    QCOMPARE(window.scheduleStatusLabel()->text(),
             QStringLiteral("The schedule could not be changed: Access denied"));
    QVERIFY(window.scheduleStatusLabel()->isVisible());
    window.close();
    m_t->reopenPrefs();
    QCOMPARE(m_t->prefs->preference(kBackUpOnlyOnACPowerKey).toBool(), false);
    QCOMPARE(m_t->prefs->preference(kBackUpAutomaticallyKey).toString(), QStringLiteral("daily"));
}

void PreferencesTest::backupFolderIsChosenWithItsDisk_data() {
    QTest::addColumn<QString>("answer"); // "disk", "icloud" (a folder in the iCloud folder), "none"
    QTest::addColumn<bool>("taken");
    QTest::newRow("a folder on another disk") << "disk" << true;
    QTest::newRow("a folder in the iCloud folder") << "icloud" << false;
    QTest::newRow("the chooser cancelled") << "none" << false;
}

// "Back up to": the folder chooser's folder is stored with its disk and shown with its name; one in
// the iCloud folder is refused and says why; This computer goes back to the default.
void PreferencesTest::backupFolderIsChosenWithItsDisk() {
    QFETCH(QString, answer);
    QFETCH(bool, taken);
    fixture::OtherVolume disk(m_root->path() / "disk", "ext4", {"-q", "-L", "Archive"});
    if (!disk.mounted())
        QSKIP(disk.error().c_str());
    m_t->makeiCloudFolder();
    const fs::path inICloud = m_t->iCloudFolder() / "com~apple~CloudDocs";
    FakeFolderChooser chooser;
    if (answer != QLatin1String("none"))
        chooser.answer = answer == QLatin1String("disk") ? disk.path() : inICloud;
    PreferencesWindowController window(m_t->prefs.get(), BackupSchedule(program(), unitFolder()));
    window.setFolderChooser(&chooser);
    window.setICloudFolder(m_t->iCloudFolder());
    window.showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.backUpToCombo()->currentText(), QStringLiteral("This computer"));
    QVERIFY(!window.backupFolderLabel()->isVisible());

    window.backUpToCombo()->setFocus();
    QTest::keyClick(window.backUpToCombo(), Qt::Key_Down);
    QCOMPARE(chooser.timesAsked, 1);
    // The settings file as a new launch reads it (the window keeps the store it was given).
    const std::optional<Settings::BackupLocation> stored = Settings(m_t->settingsFile()).backupLocation();
    QCOMPARE(stored.has_value(), taken);
    QCOMPARE(window.backUpToCombo()->currentIndex(), taken ? 1 : 0);
    if (answer == QLatin1String("icloud"))
        QVERIFY2(window.backupFolderLabel()->text().contains(QStringLiteral("iCloud documents folder")),
                 qPrintable(window.backupFolderLabel()->text()));
    if (!taken)
        return;
    QCOMPARE(stored->folder, disk.path());
    QVERIFY(stored->volumeId.startsWith(QLatin1String("uuid:")));
    QCOMPARE(stored->volumeName, QStringLiteral("Archive"));
    QCOMPARE(window.backupFolderLabel()->text(),
             QStringLiteral("%1 (on Archive)").arg(QString::fromStdString(disk.path().string())));

    QTest::keyClick(window.backUpToCombo(), Qt::Key_Up);
    QVERIFY(!Settings(m_t->settingsFile()).backupLocation());
    QVERIFY(!window.backupFolderLabel()->isVisible());
}

void PreferencesTest::keepingRuleIsStoredAsChosen() {
    PreferencesWindowController window(m_t->prefs.get(), BackupSchedule(program(), unitFolder()));
    window.showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.keepCombo()->currentText(), QStringLiteral("All backups"));
    QVERIFY(!window.deleteOldestCheck()->isChecked());
    QVERIFY(!window.minimumFreeSpin()->isEnabled());
    // The default amount is displayed even while the field is disabled.
    QCOMPARE(window.minimumFreeSpin()->value(), KeepingRule::kDefaultMinimumFreeGigabytes);

    window.keepCombo()->setFocus();
    QTest::keyClick(window.keepCombo(), Qt::Key_Down);
    QCOMPARE(window.keepCombo()->currentText(), QStringLiteral("Thin out"));
    // Aims at the box near the left edge, since a click on empty space right of the text would not
    // count. At a width of 300 the centre is 149, and taking off 150 - 8 = 142 gives x = 7.
    QTest::mouseClick(window.deleteOldestCheck(), Qt::LeftButton, {},
                      window.deleteOldestCheck()->rect().center() -
                          QPoint(window.deleteOldestCheck()->width() / 2 - 8, 0));
    QVERIFY(window.deleteOldestCheck()->isChecked());
    QVERIFY(window.minimumFreeSpin()->isEnabled());
    window.minimumFreeSpin()->setFocus();
    // Selects the default so that the digits replace it instead of being added to it.
    window.minimumFreeSpin()->selectAll();
    // No Enter is pressed and the focus stays in the field, so typing alone has to be enough to
    // store 25.
    QTest::keyClicks(window.minimumFreeSpin(), QStringLiteral("25"));

    m_t->reopenPrefs();
    const KeepingRule stored = KeepingRule::fromPrefs(*m_t->prefs);
    QVERIFY(stored.thinOut);
    QVERIFY(stored.deleteOldestWhenLow);
    QCOMPARE(stored.minimumFreeGigabytes, 25);
}

using CheckOf = QCheckBox* (PreferencesWindowController::*)() const;
using SettingOf = bool (*)(const Settings&);
Q_DECLARE_METATYPE(CheckOf)
Q_DECLARE_METATYPE(SettingOf)

void PreferencesTest::checkBoxSettingIsOnUntilTurnedOff_data() {
    QTest::addColumn<CheckOf>("checkOf");
    QTest::addColumn<SettingOf>("settingOf");
    QTest::addColumn<QString>("text");
    QTest::newRow("share unchanged files")
        << CheckOf(&PreferencesWindowController::shareUnchangedCheck) << SettingOf(&sharesUnchangedFiles)
        << QStringLiteral("&Share unchanged files between backups");
    QTest::newRow("keep what a restore replaces in the Trash")
        << CheckOf(&PreferencesWindowController::keepReplacedInTrashCheck) << SettingOf(&keepsReplacedInTrash)
        << QStringLiteral("Keep what a restore replaces in the &Trash");
}

// On by default; a click on the check box turns it off in the settings, and the window reads it back.
void PreferencesTest::checkBoxSettingIsOnUntilTurnedOff() {
    QFETCH(CheckOf, checkOf);
    QFETCH(SettingOf, settingOf);
    QFETCH(QString, text);
    QVERIFY(settingOf(*m_t->prefs));
    {
        PreferencesWindowController window(m_t->prefs.get(), BackupSchedule(program(), unitFolder()));
        window.showWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCheckBox* check = (window.*checkOf)();
        QCOMPARE(check->text(), text);
        QVERIFY(check->isChecked());
        QTest::mouseClick(check, Qt::LeftButton, {},
                          check->rect().center() - QPoint(check->width() / 2 - 8, 0));
        QVERIFY(!check->isChecked());
    }
    m_t->reopenPrefs();
    QVERIFY(!settingOf(*m_t->prefs));
    PreferencesWindowController window(m_t->prefs.get(), BackupSchedule(program(), unitFolder()));
    window.showWindow();
    QVERIFY(!(window.*checkOf)()->isChecked());
}

// The backup folder on an exFAT drive, which holds no hard links: the window shows sharing as off
// and not to be changed, and says why, while the setting stays on for another disk. With the
// backups on a disk that holds them again, it is as before.
void PreferencesTest::sharingIsNotAvailableOnADiskWithoutHardLinks() {
    fixture::TempRoot base;
    fixture::OtherVolume exfat(base.path() / "exfat", "exfat-fuse", {}, 16);
    if (!exfat.mounted())
        QSKIP(qPrintable("cannot mount exFAT here: " + QString::fromStdString(exfat.error())));
    m_t->env.backupRoot = exfat.path() / "Stashwell";
    fixture::makeDir(m_t->env.backupRoot);
    {
        AppDelegate delegate(m_t->env);
        delegate.finishLaunching();
        QVERIFY(QTest::qWaitForWindowActive(delegate.mainWindowController()));
        QTest::keyClick(delegate.mainWindowController(), Qt::Key_Comma, Qt::ControlModifier);
        QCheckBox* check = delegate.preferencesController()->shareUnchangedCheck();
        QTRY_VERIFY_WITH_TIMEOUT(!check->isEnabled(), 20000);
        QVERIFY(!check->isChecked());
        QCOMPARE(check->toolTip(), L("preferencesShareUnchangedNotAvailable"));
        QCOMPARE(fixture::listingOrder(m_t->env.backupRoot), std::vector<std::string>{}); // the probe is gone
        delegate.preferencesController()->close();
    }
    m_t->reopenPrefs();
    QVERIFY(sharesUnchangedFiles(*m_t->prefs));

    PreferencesWindowController window(m_t->prefs.get(), BackupSchedule(program(), unitFolder()));
    window.setBackupRoot(exfat.path() / "Stashwell");
    window.showWindow();
    QTRY_VERIFY_WITH_TIMEOUT(!window.shareUnchangedCheck()->isEnabled(), 20000);
    window.setBackupRoot(base.path());
    window.showWindow();
    QTRY_VERIFY_WITH_TIMEOUT(window.shareUnchangedCheck()->isEnabled(), 20000);
    QVERIFY(window.shareUnchangedCheck()->isChecked());
    QCOMPARE(window.shareUnchangedCheck()->toolTip(), L("preferencesShareUnchangedToolTip"));
}

void PreferencesTest::preferencesOpenFromTheMenuKey() {
    AppDelegate delegate(m_t->env);
    delegate.finishLaunching();
    QVERIFY(QTest::qWaitForWindowActive(delegate.mainWindowController()));
    QVERIFY(!delegate.preferencesController());
    QTest::keyClick(delegate.mainWindowController(), Qt::Key_Comma, Qt::ControlModifier);
    QVERIFY(delegate.preferencesController());
    QVERIFY(QTest::qWaitForWindowExposed(delegate.preferencesController()));
    QCOMPARE(delegate.preferencesController()->windowTitle(), QStringLiteral("Preferences"));
    // The schedule it would write goes to the user's own unit folder.
    QVERIFY(systemctlCalls().contains(QStringLiteral("--user show-environment")));
}

void PreferencesTest::opensOverTheMainWindowWithMnemonicsAndClosesOnEscape_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "en";
    QTest::newRow("German") << "de";
}

// Centred over the main window wherever that is, as the other secondary windows open, and owned by
// it; each label's letter takes the keyboard to its control, and Escape closes the window.
void PreferencesTest::opensOverTheMainWindowWithMnemonicsAndClosesOnEscape() {
    QFETCH(QString, language);
    Localizer::setTableLocations(QStringLiteral(":/i18n/stashwell_%1.qm").arg(language),
                                 QStringLiteral(":/i18n/stashwell_en.qm"));
    AppDelegate delegate(m_t->env);
    delegate.finishLaunching();
    MainWindowController* main = delegate.mainWindowController();
    QVERIFY(QTest::qWaitForWindowActive(main));
    main->move(150, 90);
    QTest::keyClick(main, Qt::Key_Comma, Qt::ControlModifier);
    PreferencesWindowController* preferences = delegate.preferencesController();
    QVERIFY(preferences);
    // The application's active window, which a window's keys go to, follows the window system's.
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(preferences));
    const QPoint offset = preferences->frameGeometry().center() - main->frameGeometry().center();
    QVERIFY2(offset.manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1, %2").arg(offset.x()).arg(offset.y())));
    QVERIFY(preferences->screen()->availableGeometry().contains(preferences->frameGeometry()));
    QCOMPARE(preferences->windowHandle()->transientParent(), main->windowHandle());

    QStringList keys;
    for (QLabel* label : preferences->findChildren<QLabel*>()) {
        if (!label->buddy())
            continue;
        const QKeySequence mnemonic = QKeySequence::mnemonic(label->text());
        QVERIFY2(!mnemonic.isEmpty(), qPrintable(label->text()));
        keys << mnemonic.toString();
        if (!label->buddy()->isEnabled())
            continue;
        preferences->shareUnchangedCheck()->setFocus();
        QTest::keyClick(preferences, mnemonic[0].key(), Qt::AltModifier);
        QVERIFY2(label->buddy()->hasFocus(), qPrintable(label->text()));
    }
    for (QCheckBox* check : preferences->findChildren<QCheckBox*>()) {
        QVERIFY2(!QKeySequence::mnemonic(check->text()).isEmpty(), qPrintable(check->text()));
        keys << QKeySequence::mnemonic(check->text()).toString();
    }
    QCOMPARE(keys.size(), 8);
    QCOMPARE(QSet<QString>(keys.cbegin(), keys.cend()).size(), keys.size());

    // Escape, with the keyboard in a list.
    preferences->keepCombo()->setFocus();
    QTest::keyClick(preferences->keepCombo(), Qt::Key_Escape);
    QVERIFY(!preferences->isVisible());
}

// Three backups of one day, three days old: thinning keeps the newest of them, and the oldest too
// while an information window shows it.
void PreferencesTest::backupThroughTheWindowKeepsWhatAnInformationWindowShows() {
    // A fixed time makes both the thinning and the new folder's name, 2026.12.18-14.07.09,
    // predictable.
    const QDateTime now(QDate(2026, 12, 18), QTime(14, 7, 9));
    m_t->fixedNow = now;
    fixture::buildStandardTree(m_t->iCloudFolder());
    QList<BackupEntryRef> entries;
    QStringList names;
    // Oldest first: 15 December at 14:05:09, 14:06:09 and 14:07:09, so all three fall on one day.
    for (const QDateTime& date :
         {now.addDays(-3).addSecs(-120), now.addDays(-3).addSecs(-60), now.addDays(-3)}) {
        const fs::path folder = BackupOperation::folderPathFor(m_t->env.backupRoot, date);
        fs::create_directories(folder / "com~apple~CloudDocs");
        fixture::writeFile(folder / "com~apple~CloudDocs" / "old.txt", "old");
        entries.append(std::make_shared<const BackupEntry>(BackupEntry{date, folder.string(), 3}));
        names << QString::fromStdString(folder.filename().string());
    }
    // The entries and the rule are stored before the launch so that the application starts with
    // them.
    QVERIFY(m_t->prefs->setBackups(entries));
    KeepingRule rule;
    rule.thinOut = true;
    rule.writeTo(*m_t->prefs);

    std::unique_ptr<AppDelegate> delegate = launchApplication(m_t->env);
    MainWindowController* main = delegate->mainWindowController();
    QVERIFY(QTest::qWaitForWindowExposed(main));
    QCOMPARE(main->backups().size(), qsizetype(3));
    // Row 0 is the oldest backup, and the shortcut opens the information window for the selected
    // row.
    main->backupsTable()->selectRow(0);
    QTest::keyClick(main->backupsTable(), Qt::Key_I, Qt::ControlModifier);
    QCOMPARE(delegate->inspectorControllers().size(), qsizetype(1));
    // If the window showed another backup, the survivors checked below would prove nothing about
    // the oldest.
    QCOMPARE(delegate->inspectorControllers().at(0)->backupInfo()->backupFolder, entries.at(0)->backupFolder);

    // The spy has to exist before the click. The signal may arrive during the click itself, so the
    // count is looked at first; waiting alone would then wait for a second signal.
    QSignalSpy finished(main, &MainWindowController::operationFinished);
    QTest::mouseClick(main->backUpNowBtn(), Qt::LeftButton);
    QVERIFY(finished.count() > 0 || finished.wait(30000));

    QStringList onDisk;
    for (const auto& entry : fs::directory_iterator(m_t->env.backupRoot))
        onDisk << QString::fromStdString(entry.path().filename().string());
    // A directory is read in no fixed order. The names start with the date, so sorting them puts
    // the backups in order of time.
    onDisk.sort();
    // The middle one is gone: the last is the newest of its day, the first is held by the open
    // window, and today's backup is new. That is 3 + 1 - 1 = 3.
    QCOMPARE(onDisk, (QStringList{names.at(0), names.at(2), QStringLiteral("2026.12.18-14.07.09")}));
    QCOMPARE(main->backups().size(), qsizetype(3));
    QCOMPARE(main->backupsTable()->model()->rowCount(), 3);
    QStringList listed;
    for (const BackupEntryRef& entry : main->backups())
        listed << QString::fromStdString(fs::path(entry->backupFolder).filename().string());
    // The list is compared unsorted, so the window itself must keep the oldest first and agree
    // with the disk.
    QCOMPARE(listed, (QStringList{names.at(0), names.at(2), QStringLiteral("2026.12.18-14.07.09")}));
}

void PreferencesTest::lastScheduledBackupShowsUnderTheLastBackup_data() {
    // An empty date stands for a scheduled backup that has never run.
    QTest::addColumn<QString>("date");
    QTest::addColumn<int>("outcome"); // the scheduled command's exit code
    // The key of the expected text, not the text itself; the test looks it up with L.
    QTest::addColumn<QString>("told");
    QTest::addColumn<bool>("shown");
    QTest::newRow("never ran") << QString() << 0 << QString() << false;
    QTest::newRow("ran") << QStringLiteral("2026-12-18T03:00:05.000Z") << 0
                         << QStringLiteral("noticeBackupDone") << true;
    QTest::newRow("ran, some files not copied")
        << QStringLiteral("2026-12-18T03:00:05.000Z") << 6 << QStringLiteral("noticeBackupProblems") << true;
    QTest::newRow("ran, not enough space")
        << QStringLiteral("2026-12-18T03:00:05.000Z") << 4 << QStringLiteral("noticeBackupFailed") << true;
}

void PreferencesTest::lastScheduledBackupShowsUnderTheLastBackup() {
    QFETCH(QString, date);
    QFETCH(int, outcome);
    QFETCH(QString, told);
    QFETCH(bool, shown);
    if (!date.isEmpty())
        m_t->prefs->setLastScheduledBackup(Settings::dateFromStored(date), outcome);
    AppDelegate delegate(m_t->env);
    delegate.finishLaunching();
    MainWindowController* main = delegate.mainWindowController();
    QVERIFY(QTest::qWaitForWindowActive(main));
    QCOMPARE(main->lastScheduledBackupLabel()->isVisible(), shown);
    if (!shown)
        return;
    QCOMPARE(main->lastScheduledBackupLabel()->text(),
             QStringLiteral("Last scheduled backup: ") + shortDateTimeText(Settings::dateFromStored(date)) +
                 QStringLiteral(", ") + L(told.toLatin1().constData()));
    // Below the last-backup line.
    QVERIFY(main->lastScheduledBackupLabel()->y() > main->lastBackupInfoLabel()->y());
}

QTEST_MAIN(PreferencesTest)
#include "Preferences_test.moc"
