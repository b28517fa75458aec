#pragma once
// Modal alerts. AlertPresenter is the seam through which every alert of the application is shown;
// MessageBoxAlertPresenter shows a real QMessageBox, tests answer through a fake.

#include <QString>
#include <QStringList>

class QWidget;

namespace stashwell {

struct AlertSpec {
    QString messageText;
    QString informativeText;
    QString detailedText;     // behind "Show Details…" when not empty
    QStringList buttons;      // in order: the first takes Return, the second Escape
    QString suppressionTitle; // a "don't ask again" checkbox when not empty
};

struct AlertAnswer {
    long long code = 1000;   // 1000 for the first button, 1001 for the second, ...
    bool suppressed = false; // the checkbox was ticked when the alert closed
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    virtual AlertAnswer runModal(const AlertSpec& spec) = 0;
};

class MessageBoxAlertPresenter : public AlertPresenter {
public:
    AlertAnswer runModal(const AlertSpec& spec) override;
};

} // namespace stashwell
