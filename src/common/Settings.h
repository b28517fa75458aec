#pragma once
// The user's settings: the four keys the application keeps across launches, over one QSettings
// file ($XDG_CONFIG_HOME/Stashwell/Stashwell.conf). Registered defaults live in memory only and are
// never written. Used on the main thread only.

#include "common/BackupEntry.h"

#include <QByteArray>
#include <QList>
#include <QSettings>
#include <QString>
#include <QVariantMap>
#include <filesystem>
#include <memory>
#include <optional>

namespace stashwell {

class Settings {
public:
    // Opens the standard store of the application, or the file at fileName (tests).
    Settings();
    explicit Settings(const QString& fileName);

    bool isFirstLaunch() const;
    void setFirstLaunch(bool value);
    bool dontAskAgainRemoveBackup() const;
    void setDontAskAgainRemoveBackup(bool value);

    std::optional<QByteArray> homeDirBookmarkData() const;
    void setHomeDirBookmarkData(const QByteArray& data);

    // The stored catalogue, oldest first; elements that are not well-formed entries are skipped,
    // among them every folder that is not absolute or holds a NUL, or a ".", ".." or empty component
    // (a trailing "/" counts as one). Nothing when "Backups" was never written.
    std::optional<QList<BackupEntryRef>> backups() const;
    // The catalogue as the file holds it now, read again if another process wrote it since.
    std::optional<QList<BackupEntryRef>> storedBackups();
    // Writes the whole catalogue, flushes the file and answers whether it reached the disk.
    bool setBackups(const QList<BackupEntryRef>& backups);

    // The folder backups are made in, on a disk of the user's choice ("BackupLocation"), with the
    // volume it lies on ("BackupLocationVolume", "BackupLocationVolumeName"); nothing for the
    // default folder on this computer.
    struct BackupLocation {
        std::filesystem::path folder;
        QString volumeId;
        QString volumeName;
    };
    std::optional<BackupLocation> backupLocation() const;
    // Sets it, or with nothing goes back to the default; flushed at once.
    void setBackupLocation(const std::optional<BackupLocation>& location);

    // The saved frame of a window, under its autosave name (kept by the window, not by key).
    QByteArray windowFrame(const QString& autosaveName) const;
    void setWindowFrame(const QString& autosaveName, const QByteArray& frame);

    // The other settings, each read by its key where it is used (preferences/PreferenceKeys.h);
    // invalid when the key was never written.
    QVariant preference(const QString& key) const;
    void setPreference(const QString& key, const QVariant& value);
    // The last scheduled backup: when it ended and its exit code (ExitStatus); nothing before the first.
    std::optional<QDateTime> lastScheduledBackupDate() const;
    int lastScheduledBackupOutcome() const;
    void setLastScheduledBackup(const QDateTime& date, int outcome);

    QString fileName() const;
    // The file the standard store uses ($XDG_CONFIG_HOME/Stashwell/Stashwell.conf).
    static QString standardFileName();
    // Where a settings file found damaged at opening is kept (beside itself, or in its own place when
    // it could not be moved; it is then neither read nor written), or empty.
    QString corruptCopyPath() const { return m_corruptCopyPath; }

    static QString dateToStored(const QDateTime& date);
    static QDateTime dateFromStored(const QString& text);

private:
    void open(const QString& fileName);
    bool boolValue(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);

    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_registeredDefaults;
    QString m_corruptCopyPath;
    bool m_damagedInPlace = false;
};

} // namespace stashwell
