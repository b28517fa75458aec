#pragma once
// What changed between two backups, or between a backup and the iCloud folder as it is now: per
// application container, the items added, removed and changed, with their sizes. The comparison
// walks both trees off the main thread when the window is first shown; the window says so meanwhile.

#include "common/BackgroundQueue.h"
#include "common/BackupEntry.h"

#include <QWidget>
#include <atomic>
#include <filesystem>
#include <memory>

class QLabel;
class QTreeWidget;
namespace Ui {
class BackupComparisonWindow;
}

namespace stashwell {

struct TreeComparison;

class BackupComparisonWindow : public QWidget {
    Q_OBJECT
public:
    // older compared with newer, or with the iCloud folder at icloud when newer is null; owner: the
    // window it belongs to.
    BackupComparisonWindow(BackupEntryRef older, BackupEntryRef newer, std::filesystem::path icloud,
                           QWidget* owner = nullptr);
    ~BackupComparisonWindow() override;

    void showWindow();
    void setUpWindow();

    const BackupEntryRef& older() const { return m_older; }
    const BackupEntryRef& newer() const { return m_newer; }
    bool isComparing() const { return m_comparing; }
    QLabel* headingLabel() const;
    QTreeWidget* changesTree() const;
    QLabel* summaryLabel() const;

signals:
    // The comparison is shown.
    void compared();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void startComparing();
    void showComparison(const TreeComparison& comparison);

    BackupEntryRef m_older;
    BackupEntryRef m_newer;
    std::filesystem::path m_icloud;
    QWidget* m_owner;
    std::unique_ptr<Ui::BackupComparisonWindow> m_ui;
    bool m_loaded = false;
    bool m_comparing = false;
    std::atomic<bool> m_closing{false};
    // Last, so that it waits for the comparison before anything it uses goes.
    BackgroundQueue m_queue{this};
};

} // namespace stashwell
