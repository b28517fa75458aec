/*
 * Sends log lines to the systemd journal or to standard error. A call to logEngine passes the
 * level filter first, then goes to the shared writer from systemLog, which formats the text and
 * hands it to write. The target is settled once, when that writer is built, while the filter is a
 * separate atomic that can be replaced while other threads are logging.
 */
#include "engine/Log.h"

#include "engine/SystemCalls.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#ifdef STASHWELL_HAVE_LIBSYSTEMD
// The source location would always be this file's.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>
#endif

namespace stashwell {

namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

std::atomic<LogLevelFilter> engineFilter{nullptr};

#ifdef STASHWELL_HAVE_LIBSYSTEMD
// "KEY=VALUE", the form of one journal field.
std::string field(std::string_view key, std::string_view value) {
    std::string text;
    text.reserve(key.size() + 1 + value.size());
    text.append(key).append(1, '=').append(value);
    return text;
}
#endif

} // namespace

LogWriter::Target LogWriter::defaultTarget() {
    // Qt's own switch for its messages, so that one setting puts every line on the terminal.
    const char* forced = std::getenv("QT_FORCE_STDERR_LOGGING");
    // Base 0 takes decimal, octal and hex, so "1" and "0x1" force standard error, while "0", an
    // empty value or a word such as "yes" parse as 0 and do not.
    if (forced && std::strtol(forced, nullptr, 0) != 0)
        return Target::ErrorStream;
    struct stat st;
    if (journalSupported() && ::stat(kJournalSocket, &st) == 0 && S_ISSOCK(st.st_mode))
        return Target::Journal;
    return Target::ErrorStream;
}

bool LogWriter::journalSupported() {
#ifdef STASHWELL_HAVE_LIBSYSTEMD
    return true;
#else
    return false;
#endif
}

void LogWriter::write(LogLevel level, std::string_view category, std::string_view message,
                      std::string_view path) const {
#ifdef STASHWELL_HAVE_LIBSYSTEMD
    if (m_target == Target::Journal) {
        // The iovecs below only point into these strings, so the strings must outlive the send.
        // Four fixed fields and the optional path fill the five places.
        std::string fields[5];
        int count = 0;
        fields[count++] = field("MESSAGE", message);
        fields[count++] = field("PRIORITY", std::to_string(static_cast<int>(level)));
        fields[count++] = "SYSLOG_IDENTIFIER=stashwell";
        fields[count++] = field("STASHWELL_CATEGORY", category);
        if (!path.empty())
            fields[count++] = field("STASHWELL_PATH", path);
        iovec vector[std::size(fields)];
        for (int i = 0; i < count; ++i)
            vector[i] = {fields[i].data(), fields[i].size()};
        // A negative result falls through to standard error, where the level and path are not
        // printed.
        if (::sd_journal_sendv(vector, count) >= 0)
            return;
    }
#else
    (void)level;
    (void)path;
#endif
    writeToErrorStream(category, message);
}

void LogWriter::writeFormatted(LogLevel level, std::string_view category, std::string_view path,
                               const char* format, va_list arguments) const {
    // Formatting uses up a va_list, so the measuring pass runs on a copy and the original is kept
    // for the second pass.
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (length < 0)
        return;
    // vsnprintf also writes a closing NUL: for "abc" the length is 3, the buffer 4 bytes, and
    // pop_back leaves 3.
    std::string message(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(message.data(), message.size(), format, arguments);
    message.pop_back();
    write(level, category, message, path);
}

void LogWriter::writeToErrorStream(std::string_view category, std::string_view message) const {
    // One write per line, so that lines of several threads never interleave.
    std::string line;
    if (!category.empty() && category != "default")
        line.append(category).append(": ");
    line.append(message).append(1, '\n');
    writeAll(STDERR_FILENO, line.data(), line.size());
}

const LogWriter& systemLog() {
    // Built once even if several threads arrive together; a later change to the environment or the
    // socket does not move the target.
    static const LogWriter writer(LogWriter::defaultTarget());
    return writer;
}

void setEngineLogFilter(LogLevelFilter filter) {
    engineFilter.store(filter);
}

bool engineLogEnabled(LogLevel level) {
    if (const LogLevelFilter filter = engineFilter.load(std::memory_order_relaxed))
        return filter(level);
    return level != LogLevel::Debug;
}

void logEngine(LogLevel level, std::string_view path, const char* format, ...) {
    if (!engineLogEnabled(level))
        return;
    va_list arguments;
    va_start(arguments, format);
    systemLog().writeFormatted(level, kEngineLogCategory, path, format, arguments);
    va_end(arguments);
}

} // namespace stashwell
