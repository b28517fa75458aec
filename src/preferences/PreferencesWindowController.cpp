/*
 * Shows the stored preferences in a window and writes each change back as it is made. showWindow
 * loads the widgets, and readSettings fills them anew at each opening with m_reading set, which
 * keeps the handlers from taking that for a user's choice. The schedule differs from the rest:
 * systemd is told first, and the preference is stored only if that worked. Whether unchanged files
 * can be shared is found by probing the backup disk, and the result arrives through a callback.
 */
#include "preferences/PreferencesWindowController.h"

#include "catalogue/BackupLocation.h"
#include "catalogue/KeepingRule.h"
#include "common/Environment.h"
#include "common/Localizer.h"
#include "common/Settings.h"
#include "common/SharingSetting.h"
#include "common/TrashSetting.h"
#include "common/WindowLoading.h"
#include "common/WindowPlacement.h"
#include "engine/PathChecks.h"
#include "engine/VolumeProbe.h"
#include "platform/FolderChooser.h"
#include "platform/VolumeIdentity.h"
#include "preferences/OverdueBackup.h"

#include "ui_PreferencesWindowController.h"

#include <QDir>
#include <QFile>
#include <QShowEvent>
#include <algorithm>

namespace stashwell {

namespace {

// The choices of the two lists, in their order.
const BackupInterval kIntervals[] = {BackupInterval::Off, BackupInterval::Hourly, BackupInterval::Daily,
                                     BackupInterval::Weekly};
} // namespace

// The owner is not made the parent; showEvent uses it to place the window. The ui object is made
// here, but its widgets come from setupUi in setUpWindow, so the accessors below are of use only
// after that.
PreferencesWindowController::PreferencesWindowController(Settings* prefs, BackupSchedule schedule,
                                                         QWidget* owner)
    : QWidget(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint), m_prefs(prefs),
      m_schedule(std::move(schedule)), m_owner(owner),
      m_ui(std::make_unique<Ui::PreferencesWindowController>()) {}

// Defined here because deleting m_ui needs the complete Ui class, which the generated header above
// supplies.
PreferencesWindowController::~PreferencesWindowController() = default;

QComboBox* PreferencesWindowController::backUpAutomaticallyCombo() const {
    return m_ui->backUpAutomaticallyCombo;
}
QLabel* PreferencesWindowController::scheduleStatusLabel() const {
    return m_ui->scheduleStatusLabel;
}
QCheckBox* PreferencesWindowController::onlyOnACPowerCheck() const {
    return m_ui->onlyOnACPowerCheck;
}
QComboBox* PreferencesWindowController::keepCombo() const {
    return m_ui->keepCombo;
}
QCheckBox* PreferencesWindowController::deleteOldestCheck() const {
    return m_ui->deleteOldestCheck;
}
QSpinBox* PreferencesWindowController::minimumFreeSpin() const {
    return m_ui->minimumFreeSpin;
}
QCheckBox* PreferencesWindowController::shareUnchangedCheck() const {
    return m_ui->shareUnchangedCheck;
}
QComboBox* PreferencesWindowController::backUpToCombo() const {
    return m_ui->backUpToCombo;
}
QLabel* PreferencesWindowController::backupFolderLabel() const {
    return m_ui->backupFolderLabel;
}

QCheckBox* PreferencesWindowController::keepReplacedInTrashCheck() const {
    return m_ui->keepReplacedInTrashCheck;
}

void PreferencesWindowController::showWindow() {
    loadWindowOnce(this, m_loaded);
    // Needs the widgets loaded, and comes before the window is shown so that its size can suit the
    // texts. Clearing WA_Resized below lets Qt compute that size again on show.
    readSettings();
    // Each opening takes the size its texts need now (the schedule's state among them).
    if (!isVisible())
        setAttribute(Qt::WA_Resized, false);
    bringWindowToFront(this);
}

// Spontaneous events come from the window system, as when a minimised window is restored; those
// leave the position alone.
void PreferencesWindowController::showEvent(QShowEvent* event) {
    // Each time it opens, over the window the user works in; while it shows, where the user put it.
    if (!event->spontaneous())
        placeSecondaryWindow(this, m_owner, WindowPlacement::Centred);
    QWidget::showEvent(event);
}

void PreferencesWindowController::setUpWindow() {
    m_ui->setupUi(this);
    setWindowTitle(L("windowTitlePreferences"));
    m_ui->backUpAutomaticallyLabel->setText(L("preferencesBackUpAutomatically"));
    // The entries must stand in the order of kIntervals, since readSettings and intervalChosen
    // translate between the two by index: 2 is Daily in both. The other two lists also go by
    // index, 1 being thinning out and the other disk.
    for (const char* key : {"preferencesIntervalOff", "preferencesIntervalHourly", "preferencesIntervalDaily",
                            "preferencesIntervalWeekly"})
        m_ui->backUpAutomaticallyCombo->addItem(L(key));
    m_ui->onlyOnACPowerCheck->setText(L("preferencesOnlyOnACPower"));
    m_ui->onlyOnACPowerCheck->setToolTip(L("preferencesOnlyOnACPowerToolTip"));
    m_ui->keepLabel->setText(L("preferencesKeep"));
    m_ui->keepCombo->addItem(L("preferencesKeepAll"));
    m_ui->keepCombo->addItem(L("preferencesKeepThinOut"));
    m_ui->keepCombo->setItemData(1, L("preferencesKeepThinOutToolTip"), Qt::ToolTipRole);
    m_ui->keepCombo->setToolTip(L("preferencesKeepThinOutToolTip"));
    m_ui->deleteOldestCheck->setText(L("preferencesDeleteOldest"));
    m_ui->minimumFreeLabel->setText(L("preferencesMinimumFree"));
    m_ui->gigabytesFreeLabel->setText(L("preferencesGigabytesFree"));
    m_ui->shareUnchangedCheck->setText(L("preferencesShareUnchanged"));
    m_ui->shareUnchangedCheck->setToolTip(L("preferencesShareUnchangedToolTip"));
    m_ui->backUpToLabel->setText(L("preferencesBackUpTo"));
    m_ui->backUpToCombo->addItem(L("preferencesBackUpToThisComputer"));
    m_ui->backUpToCombo->addItem(L("preferencesBackUpToOtherDisk"));
    m_ui->keepReplacedInTrashCheck->setText(L("preferencesKeepReplacedInTrash"));
    m_ui->keepReplacedInTrashCheck->setToolTip(L("preferencesKeepReplacedInTrashToolTip"));
    m_ui->scheduleStatusLabel->hide();
    closeOnEscape(this);
    // Signals are connected after the lists are filled: adding the first entry to keepCombo moves
    // its index from -1 to 0, and keepingChanged would then store a rule nobody chose. activated
    // comes only from the user, not from setCurrentIndex, so its handlers need no m_reading test;
    // it also comes when the same entry is picked again, which lets another folder be chosen.
    connect(m_ui->backUpToCombo, &QComboBox::activated, this, &PreferencesWindowController::backUpToChosen);

    connect(m_ui->backUpAutomaticallyCombo, &QComboBox::activated, this,
            &PreferencesWindowController::intervalChosen);
    connect(m_ui->onlyOnACPowerCheck, &QCheckBox::toggled, this, &PreferencesWindowController::acPowerChosen);
    connect(m_ui->keepCombo, &QComboBox::currentIndexChanged, this,
            &PreferencesWindowController::keepingChanged);
    connect(m_ui->deleteOldestCheck, &QCheckBox::toggled, this, &PreferencesWindowController::keepingChanged);
    connect(m_ui->minimumFreeSpin, &QSpinBox::valueChanged, this,
            &PreferencesWindowController::keepingChanged);
    connect(m_ui->shareUnchangedCheck, &QCheckBox::toggled, this,
            &PreferencesWindowController::sharingChanged);
    connect(m_ui->keepReplacedInTrashCheck, &QCheckBox::toggled, this, [this](bool keeps) {
        if (!m_reading)
            m_prefs->setPreference(kKeepReplacedInTrashKey, keeps);
    });
}

// Called at each opening, and by applySchedule to undo a refused choice. Without m_reading,
// setting keepCombo would have keepingChanged store the old values of the other two widgets, and a
// change of the AC power box could run systemctl.
void PreferencesWindowController::readSettings() {
    m_reading = true;
    const BackupInterval interval =
        intervalFromStored(m_prefs->preference(kBackUpAutomaticallyKey).toString());
    // intervalFromStored gives one of the four listed values, so the search always succeeds:
    // Weekly is found at index 3.
    m_ui->backUpAutomaticallyCombo->setCurrentIndex(
        int(std::find(std::begin(kIntervals), std::end(kIntervals), interval) - std::begin(kIntervals)));
    const KeepingRule rule = KeepingRule::fromPrefs(*m_prefs);
    m_ui->keepCombo->setCurrentIndex(rule.thinOut ? 1 : 0);
    m_ui->deleteOldestCheck->setChecked(rule.deleteOldestWhenLow);
    m_ui->minimumFreeSpin->setValue(rule.minimumFreeGigabytes);
    m_ui->minimumFreeSpin->setEnabled(rule.deleteOldestWhenLow);
    m_ui->shareUnchangedCheck->setChecked(sharesUnchangedFiles(*m_prefs));
    m_ui->keepReplacedInTrashCheck->setChecked(keepsReplacedInTrash(*m_prefs));
    m_ui->onlyOnACPowerCheck->setChecked(m_prefs->preference(kBackUpOnlyOnACPowerKey).toBool());
    showBackupLocation();
    m_reading = false;

    // Without a user manager there is nothing to schedule with: said in our words, with systemctl's
    // own below them.
    const QString unavailable = m_schedule.unavailableReason();
    m_ui->backUpAutomaticallyCombo->setEnabled(unavailable.isEmpty());
    m_ui->onlyOnACPowerCheck->setEnabled(unavailable.isEmpty());
    m_ui->scheduleStatusLabel->setText(
        unavailable.isEmpty() ? QString()
                              : L("preferencesSchedulingUnavailable") + QLatin1Char('\n') +
                                    L("preferencesSchedulingUnavailableDetail").arg(unavailable));
    m_ui->scheduleStatusLabel->setVisible(!unavailable.isEmpty());
    probeBackupVolume();
}

// The work function uses only its own copy of root; widgets are touched in the callback alone,
// once the answer is there.
void PreferencesWindowController::probeBackupVolume() {
    // The disk the next backup goes to: a chosen folder's own folder of backups, else the default.
    const std::optional<Settings::BackupLocation> location = m_prefs->backupLocation();
    const std::filesystem::path root = location ? location->folder / kBackupsFolderName : m_backupRoot;
    if (root.empty())
        return;
    // A folder not made yet tells nothing; a disk that cannot be written to is probed by no trial.
    m_queue.runThenCallback(
        [root] { return !isFolder(root) || probeVolume(root, randomTemporaryKey()).hardLinks; },
        [this](bool hardLinks) { setSharingAvailable(hardLinks); });
}

// Not available, it shows off and cannot be changed; the setting stays as it is for another disk.
void PreferencesWindowController::setSharingAvailable(bool available) {
    // Unticking emits toggled; without the flag, sharingChanged would store false and lose the
    // user's choice for disks that can share.
    m_reading = true;
    m_ui->shareUnchangedCheck->setChecked(available && sharesUnchangedFiles(*m_prefs));
    m_reading = false;
    m_ui->shareUnchangedCheck->setEnabled(available);
    m_ui->shareUnchangedCheck->setToolTip(
        L(available ? "preferencesShareUnchangedToolTip" : "preferencesShareUnchangedNotAvailable"));
}

// Returns true as the caller's leave to store the new value. On false the widgets already show the
// stored values again and the reason is on screen, so the caller just returns.
bool PreferencesWindowController::applySchedule(BackupInterval interval, bool onlyOnACPower) {
    const QString failure = m_schedule.apply(interval, onlyOnACPower);
    if (failure.isEmpty()) {
        m_ui->scheduleStatusLabel->hide();
        return true;
    }
    // What is stored is what the system has been told: the choice goes back.
    readSettings();
    // Set after readSettings, which writes the same label itself and would wipe the message.
    m_ui->scheduleStatusLabel->setText(L("preferencesScheduleNotChanged").arg(failure));
    m_ui->scheduleStatusLabel->show();
    growToContents(this);
    return false;
}

void PreferencesWindowController::intervalChosen(int index) {
    if (index < 0 || index >= int(std::size(kIntervals)))
        return;
    const BackupInterval interval = kIntervals[index];
    // Read before the new value is stored: Off to Daily starts the count at now, while Daily to
    // Weekly keeps the earlier date.
    const BackupInterval before = intervalFromStored(m_prefs->preference(kBackUpAutomaticallyKey).toString());
    if (!applySchedule(interval, m_ui->onlyOnACPowerCheck->isChecked()))
        return;
    m_prefs->setPreference(kBackUpAutomaticallyKey, intervalToStored(interval));
    // Backups are overdue only counted from the moment they were first scheduled.
    if (before == BackupInterval::Off && interval != BackupInterval::Off)
        m_prefs->setPreference(kBackUpAutomaticallySinceKey,
                               Settings::dateToStored(QDateTime::currentDateTime()));
}

// With Off the value is only stored; intervalChosen passes the box's state on when a schedule is
// next set. If the change fails, applySchedule sets the box back under m_reading, so this handler
// does nothing when that emits toggled.
void PreferencesWindowController::acPowerChosen(bool onlyOnACPower) {
    if (m_reading)
        return;
    // A schedule that is set is written again with the condition; none is written for Off.
    const BackupInterval interval =
        intervalFromStored(m_prefs->preference(kBackUpAutomaticallyKey).toString());
    if (interval != BackupInterval::Off && !applySchedule(interval, onlyOnACPower))
        return;
    m_prefs->setPreference(kBackUpOnlyOnACPowerKey, onlyOnACPower);
}

// Three widgets share this handler, so it builds the whole rule from their current state. The
// gigabytes go into the rule even while the spin box is disabled.
void PreferencesWindowController::keepingChanged() {
    if (m_reading)
        return;
    KeepingRule rule;
    rule.thinOut = m_ui->keepCombo->currentIndex() == 1;
    rule.deleteOldestWhenLow = m_ui->deleteOldestCheck->isChecked();
    rule.minimumFreeGigabytes = m_ui->minimumFreeSpin->value();
    m_ui->minimumFreeSpin->setEnabled(rule.deleteOldestWhenLow);
    rule.writeTo(*m_prefs);
}

void PreferencesWindowController::sharingChanged(bool shares) {
    if (!m_reading)
        m_prefs->setPreference(kShareUnchangedFilesKey, shares);
}

// Also puts the list back after a cancelled or refused choice, since the combo box has moved by
// then; setCurrentIndex emits no activated, so no folder is asked for again.
void PreferencesWindowController::showBackupLocation() {
    const std::optional<Settings::BackupLocation> location = m_prefs->backupLocation();
    m_ui->backUpToCombo->setCurrentIndex(location ? 1 : 0);
    m_ui->backupFolderLabel->setVisible(location.has_value());
    if (!location)
        return;
    const QString folder = QFile::decodeName(QByteArray::fromStdString(location->folder.native()));
    m_ui->backupFolderLabel->setText(
        location->volumeName.isEmpty()
            ? folder
            : L("preferencesBackupFolderOnDisk").arg(folder, location->volumeName));
}

// The other disk asks for its folder at once; a folder refused, or none chosen, keeps what was set.
void PreferencesWindowController::backUpToChosen(int index) {
    // Clearing the location makes probeBackupVolume fall back on m_backupRoot.
    if (index == 0) {
        m_prefs->setBackupLocation(std::nullopt);
        showBackupLocation();
        return;
    }
    // A chooser set beforehand is used as it is; else one is made at first need, owned by
    // m_ownChooser, with m_folderChooser merely pointing to it.
    if (!m_folderChooser) {
        m_ownChooser = std::make_unique<FileDialogFolderChooser>();
        m_folderChooser = m_ownChooser.get();
    }
    const std::optional<std::filesystem::path> chosen =
        m_folderChooser->chooseFolder(L("openPanelTitleBackupFolder"));
    if (!chosen) {
        showBackupLocation();
        return;
    }
    const std::filesystem::path icloud =
        m_iCloudFolder.empty() ? mobileDocumentsDirectoryIn(QFile::encodeName(QDir::homePath()).toStdString())
                               : m_iCloudFolder;
    // Empty when the folder cannot be resolved or matched to its mount; the refusal below then
    // says unreadable instead of naming iCloud.
    const std::optional<VolumeIdentity> volume = VolumeIdentity::of(*chosen);
    // Backups in the iCloud folder would copy every earlier one into each new one.
    if (!volume || foldersOverlap(*chosen / kBackupsFolderName, icloud)) {
        // Goes first because it may hide the label or fill it with the old folder; the reason for
        // the refusal is then written over that and shown.
        showBackupLocation();
        m_ui->backupFolderLabel->setText(volume ? L("preferencesBackupFolderInICloud")
                                                : L("preferencesBackupFolderUnreadable"));
        m_ui->backupFolderLabel->show();
        return;
    }
    // Stored before showBackupLocation, which reads the location back from the settings. The
    // volume's id goes with the folder, as the path alone would not tell one disk from another
    // mounted there.
    m_prefs->setBackupLocation(Settings::BackupLocation{*chosen, volume->id, volume->name});
    showBackupLocation();
}

} // namespace stashwell
