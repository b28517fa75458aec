#pragma once
// Scheduled backups as a systemd user timer and the service it starts, which runs this program with
// "--back-up --scheduled". The two unit files are written to $XDG_CONFIG_HOME/systemd/user under
// names made from the application ID, and the timer is enabled or disabled with systemctl --user.
// Where no user manager runs, systemctl fails and says why; scheduling is then not available. The
// service has a bound on its run, runs at low processor and disk priority, so that a backup never
// slows what the user is doing, and, when asked, only while the computer is on AC power; a program
// whose path systemd cannot start is refused.

#include <QString>
#include <QStringList>

namespace stashwell {

// The setting, as the Preferences window writes it: "off" (default), "hourly", "daily", "weekly".
inline const QString kBackUpAutomaticallyKey = QStringLiteral("BackUpAutomatically");
// Whether scheduled backups run only on AC power (true/false, false by default).
inline const QString kBackUpOnlyOnACPowerKey = QStringLiteral("BackUpOnlyOnACPower");
// What the last scheduled backup wrote (when it ended and its exit code) is read through Settings.

enum class BackupInterval { Off, Hourly, Daily, Weekly };
QString intervalToStored(BackupInterval interval);
BackupInterval intervalFromStored(const QString& text); // anything unknown is Off

class BackupSchedule {
public:
    // program: the absolute path of the program the service runs. unitFolder: where the unit files
    // go (by default $XDG_CONFIG_HOME/systemd/user).
    explicit BackupSchedule(QString program, QString unitFolder = defaultUnitFolder());

    static QString defaultUnitFolder();
    static QString timerName();   // "<application ID>-backup.timer"
    static QString serviceName(); // "<application ID>-backup.service"
    QString timerPath() const { return m_unitFolder + QLatin1Char('/') + timerName(); }
    QString servicePath() const { return m_unitFolder + QLatin1Char('/') + serviceName(); }

    // The unit files' text.
    static QString timerText(BackupInterval interval);
    static QString serviceText(const QString& program, bool onlyOnACPower = false);

    // Empty when a user manager answers; else why scheduling is not available (systemctl's words).
    QString unavailableReason() const;
    // Writes and enables the timer for interval, or disables it and removes both files for Off.
    // Empty when done; else what failed, or why systemd could not start the program.
    QString apply(BackupInterval interval, bool onlyOnACPower = false) const;

private:
    // Runs systemctl --user with arguments; empty when it succeeded, else its message.
    QString systemctl(const QStringList& arguments) const;
    QString writeUnit(const QString& path, const QString& text) const;

    QString m_program;
    QString m_unitFolder;
};

} // namespace stashwell
