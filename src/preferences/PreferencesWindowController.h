#pragma once
// The Preferences window: whether and how often backups are made on their own (BackupSchedule),
// whether only on AC power, and which old backups are kept (KeepingRule). Each change is applied and
// stored at once; a schedule that could not be changed is put back, and the window says why. It
// opens over the window the user works in, and Escape closes it.

#include "preferences/BackupSchedule.h"

#include <QWidget>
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

    QComboBox* backUpAutomaticallyCombo() const;
    QLabel* scheduleStatusLabel() const;
    QCheckBox* onlyOnACPowerCheck() const;
    QComboBox* keepCombo() const;
    QCheckBox* deleteOldestCheck() const;
    QSpinBox* minimumFreeSpin() const;
    QCheckBox* shareUnchangedCheck() const;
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

    Settings* m_prefs;
    BackupSchedule m_schedule;
    QWidget* m_owner;
    std::unique_ptr<Ui::PreferencesWindowController> m_ui;
    bool m_loaded = false;
    bool m_reading = false; // the controls are being set from the settings, not by the user
};

} // namespace stashwell
