#pragma once
// The moments of a start that the user waits for, logged under the category "stashwell.startup" with
// the monotonic clock, so that a benchmark can time them from the start of the process. The category
// is off unless enabled, e.g. QT_LOGGING_RULES="stashwell.startup.info=true".

#include "common/Logging.h"

class QWidget;

namespace stashwell {

// Logs "<moment> at <seconds>" on the monotonic clock.
void logStartupMoment(const char* moment);
// Logs "window painted" once, when the first paint of window has been handed on to the screen.
void logFirstPaint(QWidget* window);

} // namespace stashwell
