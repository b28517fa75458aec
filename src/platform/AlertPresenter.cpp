/*
 * Shows an AlertSpec as a blocking QMessageBox and translates the way it was closed into an
 * AlertAnswer. The buttons are collected in the order of the spec, because the position of the
 * clicked one is what becomes the AlertButton value.
 */
#include "platform/AlertPresenter.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

namespace stashwell {

AlertAnswer MessageBoxAlertPresenter::runModal(const AlertSpec& spec) {
    QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), spec.messageText,
                    QMessageBox::NoButton, QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setInformativeText(spec.informativeText);
    if (!spec.detailedText.isEmpty())
        box.setDetailedText(spec.detailedText);
    QList<QPushButton*> buttons;
    for (const QString& title : spec.buttons)
        buttons.append(
            box.addButton(title, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    if (!buttons.isEmpty())
        box.setDefaultButton(buttons.first());
    if (buttons.size() > 1)
        box.setEscapeButton(buttons.at(1));
    else if (!buttons.isEmpty())
        box.setEscapeButton(buttons.first());
    if (!spec.suppressionTitle.isEmpty())
        box.setCheckBox(new QCheckBox(spec.suppressionTitle, &box));
    box.exec();
    AlertAnswer answer;
    // The index is -1 when the closing button is not in the list, as with the OK button that Qt
    // adds to a box without any: that gives First, or Second when the spec has two buttons or
    // more. A click on the third gives 1000 + 2.
    const int index = static_cast<int>(buttons.indexOf(static_cast<QPushButton*>(box.clickedButton())));
    answer.button = static_cast<AlertButton>(static_cast<long long>(AlertButton::First) +
                                             (index < 0 ? (buttons.size() > 1 ? 1 : 0) : index));
    answer.suppressed = box.checkBox() && box.checkBox()->isChecked();
    return answer;
}

} // namespace stashwell
