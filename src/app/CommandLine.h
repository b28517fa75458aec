#pragma once
// The program's command line, read before the application and its display connection exist, so
// that `--help`, `--version` and the commands (CommandRunner.h) answer on a terminal without a
// desktop. Every word is read first: one it does not know, or one that does not go with the
// command, ends the program with a message before a window or a display is touched. Qt's own
// options (-platform, -display, ...) are let through to QApplication, which reads the same list.

#include "app/CommandRunner.h"

#include <optional>

namespace stashwell {

// Prints the help or the version, or runs a command, and answers the exit status; nothing when the
// program is to start its window. A test tool passes its seams for the command.
std::optional<int> answerCommandLine(int argc, char* argv[], const CommandSeams& seams = {});

} // namespace stashwell
