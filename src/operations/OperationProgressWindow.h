#pragma once
// The small window that shows the progress of a backup or a restore: a line that says what it does, a
// bar, the files and bytes copied of their totals, the time left once it can be told, and a cancel
// button. The main window controller configures, shows and hides it; closing it or pressing Escape
// asks to cancel, as the button does. It is as wide as its texts and its title need.

#include <QElapsedTimer>
#include <QWidget>
#include <cstdint>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
namespace Ui {
class OperationProgressWindow;
}

namespace stashwell {

class OperationProgressWindow : public QWidget {
    Q_OBJECT
public:
    explicit OperationProgressWindow(QWidget* parent = nullptr);
    ~OperationProgressWindow() override;

    QLabel* operationInfoLabel() const;
    QProgressBar* copyingTotalProgressIndicator() const;
    QPushButton* cancelCopyingBtn() const;
    QLabel* progressCountsLabel() const;
    QLabel* timeLeftLabel() const;

    // The bar holds only int, so byte counts are mapped onto a fixed scale.
    void setIndeterminate();
    void setDeterminate(std::uint64_t maximum, std::uint64_t value);
    static constexpr int kScale = 1'000'000;

    // The copy begins: the counts are shown from zero, and the time left is measured from now.
    void beginCopying(std::int64_t totalFiles, std::uint64_t totalBytes);
    // The counters as they stand: the bar by the bytes (by the files when there are no bytes to
    // copy), the counts, and the time left once the copy has run kEstimateAfterMs.
    void showCounts(std::int64_t files, std::int64_t totalFiles, std::uint64_t bytes,
                    std::uint64_t totalBytes);
    // The same, elapsedMs after the copy began.
    void showCountsAt(std::int64_t files, std::int64_t totalFiles, std::uint64_t bytes,
                      std::uint64_t totalBytes, qint64 elapsedMs);
    // No counts (preparing), or no time left (canceling).
    void clearCounts();
    void clearTimeLeft();
    static constexpr qint64 kEstimateAfterMs = 3000;
    // The cancel button's tooltip and the bar's accessible name, which name the operation.
    void describeOperation(bool forBackup);

signals:
    void cancelRequested();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Fixes the size to what the texts and the title need; it only grows while shown, so that the
    // window does not jump with each count.
    void fitToTexts();

    std::unique_ptr<Ui::OperationProgressWindow> m_ui;
    QElapsedTimer m_copyClock;
};

} // namespace stashwell
