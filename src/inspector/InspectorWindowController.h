#pragma once
// The backup information window: one backup's date, size and contents, one row per application
// container of the backup folder with its measured size, iCloud Drive first and the others by name.
// Everything is computed afresh each time the window is asked to show its backup.

#include "common/BackgroundQueue.h"
#include "common/BackupEntry.h"
#include "common/Environment.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;
namespace Ui {
class InspectorWindowController;
}

namespace stashwell {

class BackupBrowserWindowController;

struct AppContainer {
    QString AppName;
    std::uint64_t ContainerSize = 0;
    std::filesystem::path ContainerPath;
    std::int32_t ContainerFilesCount = 0;
};

class InspectorWindowController : public QWidget {
    Q_OBJECT
public:
    // owner: the window it belongs to, which the window manager keeps it above.
    explicit InspectorWindowController(const Environment& environment, QWidget* owner = nullptr);
    ~InspectorWindowController() override;

    void showWindow();
    void setUpWindow();
    void showBackupInfo(const BackupEntryRef& entry);
    void showInFileManager();
    void showAppContainerInFinder();
    int rowCount() const;
    QString tableViewObjectValue(const QString& columnIdentifier, int row) const;

    const BackupEntryRef& backupInfo() const { return m_backupInfo; }
    const std::vector<AppContainer>& appContainers() const { return m_appContainers; }
    // The window's title in the application's Window menu.
    QString windowsMenuTitle() const { return m_windowsMenuTitle; }
    void setWindowsMenuTitle(const QString& title);

    QLabel* backupDateLabel() const;
    QLabel* backupSizeLabel() const;
    QPushButton* showInFinderBtn() const;
    // Opens the browser of the backup's tree (one per window; shown again when open).
    QPushButton* browseBtn() const;
    void browseBackup();
    QLabel* backupContentLabel() const;
    QTableWidget* backupContentTable() const;
    QLabel* backupContentDescriptionLabel() const;
    // What the backup adds on the disk, once measured; empty until then.
    QLabel* addedOnDiskLabel() const;
    // That backups share unchanged files and are not to be edited.
    QLabel* sharedFilesNoteLabel() const;

signals:
    void windowsMenuTitleChanged();
    // A browser of the backup was opened, for its owner to take its requests.
    void browserOpened(BackupBrowserWindowController* browser);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void reloadTable();
    // What the backup adds on the disk, measured on the queue and added to its size once known.
    void measureAddedOnDisk(const BackupEntryRef& entry);

    Environment m_env;
    QWidget* m_owner;
    std::unique_ptr<Ui::InspectorWindowController> m_ui;
    bool m_loaded = false;
    BackupEntryRef m_backupInfo;
    std::vector<AppContainer> m_appContainers;
    QString m_windowsMenuTitle;
    QPointer<BackupBrowserWindowController> m_browser;
    std::atomic<bool> m_closing{false};
    // Last, so that it waits for the window's tasks before anything they use goes.
    BackgroundQueue m_queue{this};
};

} // namespace stashwell
