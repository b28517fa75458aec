/*
 * Sends a widget a tooltip event, without a mouse, and reads back the text Qt shows.
 */
#include "support/ToolTips.h"

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

namespace stashwell {

QString shownToolTip(QWidget* widget, const QPoint& pos) {
    QToolTip::hideText();
    QHelpEvent help(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
    // Delivered synchronously, so the tip can be read right after.
    QApplication::sendEvent(widget, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

QString shownToolTip(QWidget* widget) {
    // In the widget's own coordinates, as pos must be.
    return shownToolTip(widget, widget->rect().center());
}

} // namespace stashwell
