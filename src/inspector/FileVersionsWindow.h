#pragma once
// Every version of one file of the iCloud folder: the backups that hold it, oldest first, with its
// size and modification time there and whether it is a new version or the same as before. A
// version can be opened (a read-only copy in a temporary folder, handed to the desktop) and, where
// the owner offers it, restored (restoreVersionRequested; the button shows only while something
// listens to that signal).

#include "common/BackgroundQueue.h"
#include "common/BackupEntry.h"
#include "common/Environment.h"
#include "engine/FileVersions.h"

#include <QList>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;
namespace Ui {
class FileVersionsWindow;
}

namespace stashwell {

class FileVersionsWindow : public QWidget {
    Q_OBJECT
public:
    // backups: the catalogue's entries by date, oldest first; owner: the window it belongs to.
    FileVersionsWindow(const Environment& environment, QList<BackupEntryRef> backups,
                       QWidget* owner = nullptr);
    ~FileVersionsWindow() override;

    void setUpWindow();
    // Shows the window for relativePath (plain names below the iCloud folder) and looks its versions up.
    void showVersionsOf(const std::string& relativePath);
    const std::string& relativePath() const { return m_relativePath; }
    const std::vector<FileVersion>& versions() const { return m_versions; }
    // The backup of the selected row, or null.
    BackupEntryRef selectedBackup() const;
    // Opens the selected version read-only with the desktop's application for it.
    void openSelectedVersion();

    QLabel* pathLabel() const;
    QTableWidget* versionsTable() const;
    QLabel* summaryLabel() const;
    QPushButton* openBtn() const;
    QPushButton* restoreBtn() const;

signals:
    // The versions are shown.
    void versionsShown();
    // The selected version is to be restored (by whoever offers that).
    void restoreVersionRequested(const BackupEntryRef& entry, const std::string& relativePath);

protected:
    void showEvent(QShowEvent* event) override;
    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

private:
    void showVersions(std::vector<FileVersion> versions);
    void updateButtons();

    Environment m_env;
    QList<BackupEntryRef> m_backups;
    QWidget* m_owner;
    std::unique_ptr<Ui::FileVersionsWindow> m_ui;
    bool m_loaded = false;
    std::string m_relativePath;
    std::vector<FileVersion> m_versions;
    std::vector<std::filesystem::path> m_openedCopies; // temporary folders, removed with the window
    // Last, so that it waits for the window's tasks before anything they use goes.
    BackgroundQueue m_queue{this};
};

} // namespace stashwell
