#pragma once
// The small window that shows the progress of a backup or a restore: one line of text, a bar and a
// cancel button. The main window controller configures, shows and hides it; closing it or pressing
// Escape asks to cancel, as the button does.

#include <QWidget>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace Ui {
class OperationProgressWindow;
}

class OperationProgressWindow : public QWidget {
    Q_OBJECT
public:
    explicit OperationProgressWindow(QWidget* parent = nullptr);
    ~OperationProgressWindow() override;

    QLabel* operationInfoLabel() const;
    QProgressBar* copyingTotalProgressIndicator() const;
    QPushButton* cancelCopyingBtn() const;

    // The bar holds only int, so byte counts are mapped onto a fixed scale.
    void setIndeterminate();
    void setDeterminate(std::uint64_t maximum, std::uint64_t value);
    static constexpr int kScale = 1'000'000;
    // The cancel button's tooltip and the bar's accessible name, which name the operation.
    void describeOperation(bool forBackup);

signals:
    void cancelRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::unique_ptr<Ui::OperationProgressWindow> m_ui;
};
