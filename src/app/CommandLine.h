#pragma once
// The program's command line, read before the application and its display connection exist, so
// that `--help`, `--version` and the commands (CommandRunner.h) answer on a terminal without a
// desktop. Options it does not know are left to QApplication, which reads its own (-platform,
// -display, ...) from the same list.

#include "app/CommandRunner.h"

#include <optional>

// Prints the help or the version, or runs a command, and answers the exit status; nothing when the
// program is to start its window. A test tool passes its seams for the command.
std::optional<int> answerCommandLine(int argc, char* argv[], const CommandSeams& seams = {});
