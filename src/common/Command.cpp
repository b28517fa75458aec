/*
 * Stores a command in a QAction's dynamic property as an int and reads it back.
 */
#include "common/Command.h"

#include <QAction>
#include <QVariant>

namespace stashwell {

namespace {
const char* const kCommandProperty = "stashwellCommand";
} // namespace

Command commandOf(const QAction* action) {
    if (!action)
        return Command::None;
    const QVariant v = action->property(kCommandProperty);
    // An action never given a command yields an invalid QVariant, hence None.
    return v.isValid() ? static_cast<Command>(v.toInt()) : Command::None;
}

void setCommand(QAction* action, Command command) {
    action->setProperty(kCommandProperty, static_cast<int>(command));
}

} // namespace stashwell
