#pragma once
// The system log of the whole program. Every line has a level, the category of the part that wrote
// it ("stashwell.engine", "stashwell.catalogue", ...) and may name the file it is about. Where the
// systemd journal runs (its socket /run/systemd/journal/socket exists) a line is one journal entry
// with the identifier "stashwell" (so `journalctl -t stashwell` lists them), PRIORITY, and the
// fields STASHWELL_CATEGORY and STASHWELL_PATH; elsewhere, or with QT_FORCE_STDERR_LOGGING=1, it is
// "category: message" on standard error, as Qt writes its own messages there. The engine writes
// through it directly from its worker threads; the Qt side's categories reach it through a message
// handler (app/Logging.h).

#include <cstdarg>
#include <string_view>

namespace stashwell {

// The levels of syslog(3), which the journal's PRIORITY field takes.
enum class LogLevel { Critical = 2, Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

class LogWriter {
public:
    enum class Target { Journal, ErrorStream };

    // The journal where its socket exists, this program was built with it and standard error is not
    // asked for; otherwise standard error.
    static Target defaultTarget();
    // Whether this program was built with the journal's client library.
    static bool journalSupported();

    explicit LogWriter(Target target) : m_target(target) {}
    Target target() const { return m_target; }

    // One line; path empty: the line is about no file in particular. A line the journal does not
    // take goes to standard error instead, so that it is not lost. Safe from any thread.
    void write(LogLevel level, std::string_view category, std::string_view message,
               std::string_view path = {}) const;
    // The same with the message made from a printf format.
    void writeFormatted(LogLevel level, std::string_view category, std::string_view path, const char* format,
                        va_list arguments) const;

private:
    void writeToErrorStream(std::string_view category, std::string_view message) const;

    const Target m_target;
};

// The program's writer, made on first use with the default target.
const LogWriter& systemLog();

// The engine's category; which of its levels are written is asked of a filter, set once at start
// (the Qt side asks the rules of its category "stashwell.engine"). Without one, all but debug lines.
inline constexpr std::string_view kEngineLogCategory = "stashwell.engine";
using LogLevelFilter = bool (*)(LogLevel level);
void setEngineLogFilter(LogLevelFilter filter);
bool engineLogEnabled(LogLevel level);

// A line of the engine's, about the file at path (empty: none), if its level is enabled.
void logEngine(LogLevel level, std::string_view path, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

} // namespace stashwell
