#pragma once
// The Preferences window: whether and how often backups are made on their own (BackupSchedule),
// and which old backups are kept (KeepingRule). Each change is applied and stored at once; a
// schedule that could not be changed is put back, and the window says why.

#include "preferences/BackupSchedule.h"

#include <QWidget>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;
class iCloudPrefs;

namespace Ui {
class PreferencesWindowController;
}

class PreferencesWindowController : public QWidget {
    Q_OBJECT
public:
    PreferencesWindowController(iCloudPrefs* prefs, BackupSchedule schedule, QWidget* parent = nullptr);
    ~PreferencesWindowController() override;

    // Shows the window, loading it the first time and reading the settings and whether scheduling
    // is available each time.
    void showWindow();

    QComboBox* backUpAutomaticallyCombo() const;
    QLabel* scheduleStatusLabel() const;
    QComboBox* keepCombo() const;
    QCheckBox* deleteOldestCheck() const;
    QSpinBox* minimumFreeSpin() const;
    QCheckBox* shareUnchangedCheck() const;

private:
    void windowDidLoad();
    void readSettings();
    void intervalChosen(int index);
    void keepingChanged();
    void sharingChanged(bool shares);

    iCloudPrefs* m_prefs;
    BackupSchedule m_schedule;
    std::unique_ptr<Ui::PreferencesWindowController> m_ui;
    bool m_loaded = false;
    bool m_reading = false; // the controls are being set from the settings, not by the user
};
