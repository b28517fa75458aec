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

// Which button closed an alert, by its place in AlertSpec::buttons. The values are the ones the
// first alerts of the application answered, which tests and callers may still hand over as numbers.
enum class AlertButton : long long { First = 1000, Second = 1001, Third = 1002 };

struct AlertAnswer {
    AlertButton button = AlertButton::First;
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
