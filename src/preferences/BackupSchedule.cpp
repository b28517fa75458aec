#include "preferences/BackupSchedule.h"

#include "common/Localizer.h"
#include "common/Logging.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>

namespace stashwell {

namespace {
// A hung systemctl must not hang the window for long.
constexpr int kSystemctlTimeoutMs = 30000;

// The longest a scheduled run may take before systemd stops it (with SIGTERM, which cancels the
// backup and removes what it had written): the 10 minutes it waits for applications that use
// iCloud, then a first copy that shares nothing, of a terabyte even at a USB 2 disk's 30 MB/s. A
// run that hangs still ends within half a day, so that a daily timer's next run is not skipped.
constexpr const char* kScheduledRunTimeout = "12h";

// systemd takes no quote, backslash or control character in the path of the program it starts,
// escaped or not ("Executable name contains special characters"), and only an absolute path is the
// program that wrote the unit.
bool systemdTakesProgramPath(const QString& path) {
    if (!path.startsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('/')))
        return false;
    return std::none_of(path.begin(), path.end(), [](QChar c) {
        return c.unicode() < 0x20 || c.unicode() == 0x7f || c == QLatin1Char('"') || c == QLatin1Char('\\') ||
               c == QLatin1Char('\'');
    });
}

// The program's path as the first word of ExecStart=: quoted for its spaces, with "%" doubled, as
// specifiers are expanded before the line is split. Variables are not expanded in the program's
// path, so a "$" is written as it is.
QString quotedProgramPath(const QString& path) {
    return QLatin1Char('"') + QString(path).replace(QLatin1Char('%'), QStringLiteral("%%")) +
           QLatin1Char('"');
}
} // namespace

QString intervalToStored(BackupInterval interval) {
    switch (interval) {
    case BackupInterval::Hourly:
        return QStringLiteral("hourly");
    case BackupInterval::Daily:
        return QStringLiteral("daily");
    case BackupInterval::Weekly:
        return QStringLiteral("weekly");
    case BackupInterval::Off:
        break;
    }
    return QStringLiteral("off");
}

// The comparison is exact, so unknown, empty or differently cased text such as Daily means Off.
BackupInterval intervalFromStored(const QString& text) {
    for (const BackupInterval interval :
         {BackupInterval::Hourly, BackupInterval::Daily, BackupInterval::Weekly})
        if (text == intervalToStored(interval))
            return interval;
    return BackupInterval::Off;
}

BackupSchedule::BackupSchedule(QString program, QString unitFolder)
    : m_program(std::move(program)), m_unitFolder(std::move(unitFolder)) {}

// This is usually ~/.config/systemd/user, one of the folders the systemd user manager reads units
// from.
QString BackupSchedule::defaultUnitFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/systemd/user");
}

QString BackupSchedule::timerName() {
    return QStringLiteral(STASHWELL_APP_ID "-backup.timer");
}
QString BackupSchedule::serviceName() {
    return QStringLiteral(STASHWELL_APP_ID "-backup.service");
}

// Daily gives OnCalendar=daily. Off must not be passed, because off is no calendar expression;
// apply handles it without writing a timer.
QString BackupSchedule::timerText(BackupInterval interval) {
    // Persistent: a run missed while the machine was off is made up when it is next on.
    return QStringLiteral("[Unit]\n"
                          "Description=Back up the iCloud documents folder with " STASHWELL_BUNDLE_NAME
                          " (%1)\n"
                          "\n"
                          "[Timer]\n"
                          "OnCalendar=%1\n"
                          "Persistent=true\n"
                          "Unit=%2\n"
                          "\n"
                          "[Install]\n"
                          "WantedBy=timers.target\n")
        .arg(intervalToStored(interval), serviceName());
}

QString BackupSchedule::serviceText(const QString& program, bool onlyOnACPower) {
    // A condition of the service, not of the timer: the timer stays armed, and each run it starts
    // is skipped (not failed) while the computer is on battery.
    const QString condition = onlyOnACPower ? QStringLiteral("ConditionACPower=true\n") : QString();
    // The lowest processor priority and the idle disk class: the copy takes only what nothing else
    // asks for, so that the desktop stays responsive while a scheduled backup runs.
    return QStringLiteral(
               "[Unit]\n"
               "Description=Scheduled backup of the iCloud documents folder with " STASHWELL_BUNDLE_NAME "\n"
               "%3"
               "\n"
               "[Service]\n"
               "Type=oneshot\n"
               "TimeoutStartSec=%1\n"
               "Nice=19\n"
               "IOSchedulingClass=idle\n"
               "ExecStart=%2 --back-up --scheduled\n")
        .arg(QLatin1String(kScheduledRunTimeout), quotedProgramPath(program), condition);
}

// Blocks the caller, in the worst case for both timeouts in turn, about 60 seconds plus the wait
// after a kill. The result is empty on success, otherwise a message fit to show.
QString BackupSchedule::systemctl(const QStringList& arguments) const {
    QProcess process;
    process.start(QStringLiteral("systemctl"), QStringList{QStringLiteral("--user")} + arguments);
    if (!process.waitForStarted(kSystemctlTimeoutMs))
        return process.errorString();
    if (!process.waitForFinished(kSystemctlTimeoutMs)) {
        process.kill();
        // The killed process is waited for, so that the QProcess is not destroyed while it still
        // runs.
        process.waitForFinished();
        return QStringLiteral("systemctl --user %1: no answer").arg(arguments.join(QLatin1Char(' ')));
    }
    // The exit code means something only after a normal exit, so a crash counts as a failure
    // whatever the code says.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return {};
    const QString said = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    return said.isEmpty() ? QStringLiteral("systemctl --user %1 failed (exit code %2)")
                                .arg(arguments.join(QLatin1Char(' ')))
                                .arg(process.exitCode())
                          : said;
}

QString BackupSchedule::unavailableReason() const {
    // This command changes nothing but needs an answer from the user manager, so it serves as a
    // probe: an empty result means that timers can be managed.
    return systemctl({QStringLiteral("show-environment")});
}

QString BackupSchedule::writeUnit(const QString& path, const QString& text) const {
    // QSaveFile writes to a temporary file and replaces the target in commit, so a failed write
    // leaves the previous unit intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        return QStringLiteral("%1: %2").arg(path, file.errorString());
    return {};
}

QString BackupSchedule::apply(BackupInterval interval, bool onlyOnACPower) const {
    QString failure;
    if (interval == BackupInterval::Off) {
        // Disabled while its file is still there, then the files go.
        if (QFile::exists(timerPath()))
            failure = systemctl({QStringLiteral("disable"), QStringLiteral("--now"), timerName()});
        if (failure.isEmpty()) {
            for (const QString& path : {timerPath(), servicePath()})
                if (QFile::exists(path) && !QFile::remove(path))
                    failure = QStringLiteral("%1: could not be removed").arg(path);
        }
        if (failure.isEmpty())
            failure = systemctl({QStringLiteral("daemon-reload")});
    } else if (!systemdTakesProgramPath(m_program)) {
        failure = L("preferencesProgramPathNotScheduled").arg(m_program);
    } else {
        if (!QDir().mkpath(m_unitFolder))
            failure = QStringLiteral("%1: could not be created").arg(m_unitFolder);
        if (failure.isEmpty())
            failure = writeUnit(servicePath(), serviceText(m_program, onlyOnACPower));
        if (failure.isEmpty())
            failure = writeUnit(timerPath(), timerText(interval));
        // Reloaded, so that a changed interval takes effect; restarted, so that a running timer
        // counts from the new one.
        if (failure.isEmpty())
            failure = systemctl({QStringLiteral("daemon-reload")});
        if (failure.isEmpty())
            failure = systemctl({QStringLiteral("enable"), timerName()});
        if (failure.isEmpty())
            failure = systemctl({QStringLiteral("restart"), timerName()});
    }
    if (failure.isEmpty())
        qCInfo(lcPreferences, "scheduled backups: %s", intervalToStored(interval).toUtf8().constData());
    else
        qCWarning(lcPreferences, "scheduled backups could not be set to %s: %s",
                  intervalToStored(interval).toUtf8().constData(), failure.toUtf8().constData());
    return failure;
}

} // namespace stashwell
