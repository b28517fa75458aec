#include "common/Logging.h"

#include "engine/Log.h"

#include <cstdarg>

namespace stashwell {

// Info and above by default, so that what the system log has always shown stays on; debug lines
// only when switched on.
Q_LOGGING_CATEGORY(lcApp, "stashwell.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCatalogue, "stashwell.catalogue", QtInfoMsg)
Q_LOGGING_CATEGORY(lcEngine, "stashwell.engine", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMainWindow, "stashwell.mainwindow", QtInfoMsg)
Q_LOGGING_CATEGORY(lcOperations, "stashwell.operations", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPreferences, "stashwell.preferences", QtInfoMsg)
Q_LOGGING_CATEGORY(lcStartup, "stashwell.startup", QtWarningMsg)
Q_LOGGING_CATEGORY(lcWatch, "stashwell.watch", QtInfoMsg)

namespace {

// Qt's handler, which writes to standard error: kept for where no journal runs, so that Qt's
// messages read there exactly as they always have. Set once, before any other thread runs.
QtMessageHandler qtHandler = nullptr;

LogLevel levelOf(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return LogLevel::Debug;
    case QtInfoMsg:
        return LogLevel::Info;
    case QtWarningMsg:
        return LogLevel::Warning;
    case QtCriticalMsg:
        return LogLevel::Error;
    case QtFatalMsg:
        break;
    }
    return LogLevel::Critical;
}

QtMsgType typeOf(LogLevel level) {
    switch (level) {
    case LogLevel::Debug:
        return QtDebugMsg;
    case LogLevel::Info:
    case LogLevel::Notice:
        return QtInfoMsg;
    case LogLevel::Warning:
        return QtWarningMsg;
    case LogLevel::Error:
        return QtCriticalMsg;
    case LogLevel::Critical:
        break;
    }
    return QtFatalMsg;
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const LogWriter& log = systemLog();
    if (log.target() == LogWriter::Target::ErrorStream && qtHandler) {
        qtHandler(type, context, message);
        return;
    }
    log.write(levelOf(type), context.category ? context.category : "default", message.toStdString());
}

} // namespace

void installLogHandler() {
    setEngineLogFilter([](LogLevel level) { return lcEngine().isEnabled(typeOf(level)); });
    qtHandler = qInstallMessageHandler(handleMessage);
}

void logFile(const QLoggingCategory& category, QtMsgType type, std::string_view path, const char* format,
             ...) {
    if (!category.isEnabled(type))
        return;
    va_list arguments;
    va_start(arguments, format);
    systemLog().writeFormatted(levelOf(type), category.categoryName(), path, format, arguments);
    va_end(arguments);
}

} // namespace stashwell
