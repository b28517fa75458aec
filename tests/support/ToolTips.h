#pragma once
// The tooltip a user sees: the help event that resting the pointer sends, and what it shows.

#include <QPoint>
#include <QString>

class QWidget;

namespace stashwell {

// The tooltip shown for the help event at pos (widget coordinates), or empty when none shows.
QString shownToolTip(QWidget* widget, const QPoint& pos);
// The same at the widget's centre.
QString shownToolTip(QWidget* widget);

} // namespace stashwell
