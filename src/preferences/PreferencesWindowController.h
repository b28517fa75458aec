#pragma once
// The Preferences window: whether and how often backups are made on their own (BackupSchedule),
// whether only on AC power, and which old backups are kept (KeepingRule). Each change is applied and
// stored at once; a schedule that could not be changed is put back, and the window says why. It
// opens over the window the user works in, and Escape closes it.

#include "common/BackgroundQueue.h"
#include "preferences/BackupSchedule.h"

#include <QWidget>
#include <filesystem>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QShowEvent;
class QSpinBox;
namespace Ui {
class PreferencesWindowController;
}

namespace stashwell {

class FolderChooser;
class Settings;

class PreferencesWindowController : public QWidget {
    Q_OBJECT
public:
    // owner: the window it belongs to, which the window manager keeps it above.
    PreferencesWindowController(Settings* prefs, BackupSchedule schedule, QWidget* owner = nullptr);
    ~PreferencesWindowController() override;

    // Shows the window, loading it the first time and reading the settings and whether scheduling
    // is available each time.
    void showWindow();
    void setUpWindow();
    // The folder the backups go to. Each opening probes its volume (on a queue of the window's own):
    // where it holds no hard links, the sharing of unchanged files is shown as not available there.
    void setBackupRoot(std::filesystem::path root) { m_backupRoot = std::move(root); }

    QComboBox* backUpAutomaticallyCombo() const;
    QLabel* scheduleStatusLabel() const;
    QCheckBox* onlyOnACPowerCheck() const;
    QComboBox* keepCombo() const;
    QCheckBox* deleteOldestCheck() const;
    QSpinBox* minimumFreeSpin() const;
    QCheckBox* shareUnchangedCheck() const;
    // "Back up to": this computer, or a folder on another disk; and the folder chosen, with its disk.
    QComboBox* backUpToCombo() const;
    QLabel* backupFolderLabel() const;
    // The folder chooser for the backup folder (a test's seam; the file dialog by default) and the
    // iCloud folder, which a chosen folder must lie apart from.
    void setFolderChooser(FolderChooser* chooser) { m_folderChooser = chooser; }
    void setICloudFolder(std::filesystem::path folder) { m_iCloudFolder = std::move(folder); }
    QCheckBox* keepReplacedInTrashCheck() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void readSettings();
    void intervalChosen(int index);
    void acPowerChosen(bool onlyOnACPower);
    // Tells the schedule interval, or why it could not be; false when it could not.
    bool applySchedule(BackupInterval interval, bool onlyOnACPower);
    void keepingChanged();
    void sharingChanged(bool shares);
    void backUpToChosen(int index);
    void showBackupLocation();
    void probeBackupVolume();
    void setSharingAvailable(bool available);

    Settings* m_prefs;
    BackupSchedule m_schedule;
    QWidget* m_owner;
    std::unique_ptr<Ui::PreferencesWindowController> m_ui;
    bool m_loaded = false;
    bool m_reading = false; // the controls are being set from the settings, not by the user
    FolderChooser* m_folderChooser = nullptr;
    std::unique_ptr<FolderChooser> m_ownChooser;
    std::filesystem::path m_iCloudFolder;
    std::filesystem::path m_backupRoot;
    // Last, so that it waits for the probe before anything it reports to goes.
    BackgroundQueue m_queue{this};
};

} // namespace stashwell
