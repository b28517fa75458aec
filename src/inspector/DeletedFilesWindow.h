#pragma once
// The files that some backup holds and the iCloud folder no longer has, newest version first: the
// path, the newest backup that holds it and its size there. Looked up off the main thread when the
// window is shown; Versions asks the owner for the versions of the selected file.

#include "common/BackgroundQueue.h"
#include "common/BackupEntry.h"
#include "engine/DeletedFiles.h"

#include <QList>
#include <QWidget>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;
namespace Ui {
class DeletedFilesWindow;
}

namespace stashwell {

class DeletedFilesWindow : public QWidget {
    Q_OBJECT
public:
    // backups: the catalogue's entries by date, oldest first; icloud: the folder they were made of.
    DeletedFilesWindow(QList<BackupEntryRef> backups, std::filesystem::path icloud, QWidget* owner = nullptr);
    ~DeletedFilesWindow() override;

    void setUpWindow();
    // Shows the window and looks the files up (again).
    void showWindow();
    const std::vector<DeletedFile>& files() const { return m_files; }

    QLabel* headingLabel() const;
    QTableWidget* deletedTable() const;
    QLabel* summaryLabel() const;
    QPushButton* versionsBtn() const;

signals:
    // The files are shown.
    void filesShown();
    // The versions of the selected file are asked for (a path below the iCloud folder).
    void versionsRequested(const std::string& relativePath);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showFiles(std::vector<DeletedFile> files);
    int selectedRow() const;

    QList<BackupEntryRef> m_backups;
    std::filesystem::path m_icloud;
    QWidget* m_owner;
    std::unique_ptr<Ui::DeletedFilesWindow> m_ui;
    bool m_loaded = false;
    std::vector<DeletedFile> m_files;
    std::atomic<bool> m_closing{false};
    // Last, so that it waits for the window's tasks before anything they use goes.
    BackgroundQueue m_queue{this};
};

} // namespace stashwell
