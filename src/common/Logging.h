#pragma once
// The logging categories, one per part of the program that logs, and the handler that writes Qt's
// messages to the system log (engine/Log.h: the journal where one runs, else standard error).
// Warnings, errors and information are written by default; debug lines only for a category switched
// on, e.g. QT_LOGGING_RULES="stashwell.engine.debug=true" (the engine writes its own lines and asks
// the rules of stashwell.engine here).

#include <QLoggingCategory>
#include <string_view>

namespace stashwell {

Q_DECLARE_LOGGING_CATEGORY(lcApp)         // stashwell.app: start-up, the texts, the command line
Q_DECLARE_LOGGING_CATEGORY(lcCatalogue)   // stashwell.catalogue: the list of backups, the keeping rule
Q_DECLARE_LOGGING_CATEGORY(lcEngine)      // stashwell.engine: the rules of the engine's own lines
Q_DECLARE_LOGGING_CATEGORY(lcMainWindow)  // stashwell.mainwindow: the main window
Q_DECLARE_LOGGING_CATEGORY(lcOperations)  // stashwell.operations: backups and restores
Q_DECLARE_LOGGING_CATEGORY(lcPreferences) // stashwell.preferences: the schedule's unit files
Q_DECLARE_LOGGING_CATEGORY(lcStartup)     // stashwell.startup: the moments of a start, off by default
Q_DECLARE_LOGGING_CATEGORY(lcWatch)       // stashwell.watch: the watcher of folder changes

// From now on Qt's messages, of these categories and of Qt's own, go to the system log, and the
// engine's lines follow the rules of lcEngine. Once, first thing in main.
void installLogHandler();

// Logs a message about the file at path: in the journal the path is a field of its own
// (STASHWELL_PATH), so that `journalctl STASHWELL_PATH=...` finds every line about it.
void logFile(const QLoggingCategory& category, QtMsgType type, std::string_view path, const char* format, ...)
    Q_ATTRIBUTE_FORMAT_PRINTF(4, 5);

} // namespace stashwell
