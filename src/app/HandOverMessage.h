#pragma once
// What a command run from a terminal sends to the running window over the single-instance socket,
// and what the window answers; both sides build and read these lines here, so they cannot drift.
//
// The single instance takes one line a connection ("command " and a message), at most
// SingleInstance::kMaxLineBytes with its line end. A message starts with its version ("v1"), so that
// a window and a command of different versions refuse each other with a word of why instead of
// misreading the rest. A folder travels percent-encoded: any byte a Linux path may hold (spaces,
// line ends, bytes that are not UTF-8) keeps the line one line of plain ASCII.

#include <QByteArray>
#include <optional>
#include <string>
#include <vector>

namespace stashwell {

struct HandOverMessage {
    // The version this build writes and the only one it reads.
    static constexpr int kVersion = 1;
    // The longest message that fits in the single instance's line.
    static const qsizetype kMaxBytes;

    enum class Command { BackUp, Restore, Delete, Pin, Unpin };
    Command command = Command::BackUp;
    int waitSeconds = 0; // BackUp: how long it may wait for applications that use iCloud
    bool noLink = false; // BackUp: no file shared with an earlier backup
    // Restore, Delete, Pin, Unpin: the backup's folder, as the catalogue names it; BackUp: the folder to back
    // up to in place of the settings' (--backup-folder), empty for the settings'.
    std::string folder;
    // Restore: only these items, paths below the iCloud folder (--only); none: the whole folder.
    std::vector<std::string> items;

    // "v1 back-up wait=SECONDS [no-link] [to=FOLDER]", "v1 restore FOLDER [item=PATH]...",
    // "v1 delete FOLDER".
    QByteArray serialize() const;
    // The message line holds; nothing for a line that is not one exactly as serialize() writes it.
    // *version gets the version the line says it is, when it says one (so that a line of another
    // version can be told from a garbled one), else 0.
    static std::optional<HandOverMessage> parse(const QByteArray& line, int* version = nullptr);

    // The command's word on the line ("back-up", ...).
    static QByteArray commandName(Command command);

    bool operator==(const HandOverMessage&) const = default;
};

// One line the window sends back on the connection: "running" every few seconds while the command
// is carried out, then "exit CODE"; "busy" from a command that holds the lock; "version N" before
// the exit code when the message was of a version this build does not read.
struct HandOverReply {
    enum class Kind { StillRunning, Exit, Busy, OtherVersion };
    Kind kind = Kind::Exit;
    int value = 0; // Exit: the exit code; OtherVersion: the version the window reads

    QByteArray serialize() const; // with its line end
    static std::optional<HandOverReply> parse(const QByteArray& line);

    bool operator==(const HandOverReply&) const = default;
};

} // namespace stashwell
