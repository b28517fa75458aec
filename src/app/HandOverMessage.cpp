/*
 * Turns hand-over messages and replies into single lines and back. The readers are strict: they
 * accept words only in the order and encoding the writers use, and give nothing as soon as
 * something does not fit. Folders and items go through one decoding helper, versions, waits and
 * reply values through one number helper. A change to what serialize() writes therefore needs the
 * same change in the matching parse().
 */
#include "app/HandOverMessage.h"

#include "app/SingleInstance.h"

#include <QList>
#include <limits>

namespace stashwell {

namespace {
const QByteArray kBackUp = QByteArrayLiteral("back-up");
const QByteArray kRestore = QByteArrayLiteral("restore");
const QByteArray kDelete = QByteArrayLiteral("delete");
const QByteArray kPin = QByteArrayLiteral("pin");
const QByteArray kUnpin = QByteArrayLiteral("unpin");
const QByteArray kWait = QByteArrayLiteral("wait=");
const QByteArray kNoLink = QByteArrayLiteral("no-link");
const QByteArray kItem = QByteArrayLiteral("item=");

// Text that was percent-encoded exactly as toPercentEncoding() writes it, decoded; nothing for any
// other encoding, so that one message has one line.
std::optional<std::string> decoded(const QByteArray& word) {
    const QByteArray text = QByteArray::fromPercentEncoding(word);
    // Encoding the text again catches other spellings: "%2f" decodes to "/", which is written back
    // as "%2F", so the word is refused. Empty text is refused too, so "to=" and "item=" need
    // something after them.
    if (text.isEmpty() || text.toPercentEncoding() != word)
        return std::nullopt;
    return text.toStdString();
}
const QByteArray kTo = QByteArrayLiteral("to=");

// A decimal number of digits alone, as QByteArray::number writes it: no sign, space or leading zero.
std::optional<int> number(const QByteArray& text) {
    // Ten digits are enough for the largest int, 2147483647, and cannot overflow the qlonglong
    // below. 2147483648 passes this test and is refused by the range check.
    if (text.isEmpty() || text.size() > 10 || (text.size() > 1 && text.startsWith('0')))
        return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    const qlonglong value = text.toLongLong();
    return value <= std::numeric_limits<int>::max() ? std::optional<int>(static_cast<int>(value))
                                                    : std::nullopt;
}

QByteArray versionWord(int version) {
    return 'v' + QByteArray::number(version);
}
} // namespace

// "command " before it and the line end after it.
const qsizetype HandOverMessage::kMaxBytes = SingleInstance::kMaxLineBytes - 9;

QByteArray HandOverMessage::commandName(Command command) {
    switch (command) {
    case Command::BackUp:
        return kBackUp;
    case Command::Restore:
        return kRestore;
    case Command::Delete:
        return kDelete;
    case Command::Pin:
        return kPin;
    case Command::Unpin:
        return kUnpin;
    }
    // Reached only for a value outside the enumeration.
    return {};
}

QByteArray HandOverMessage::serialize() const {
    QByteArray line = versionWord(kVersion) + ' ' + commandName(command) + ' ';
    // The wait is written even when it is 0, since parse() insists on it; an empty folder is left
    // out altogether.
    if (command == Command::BackUp)
        return line + kWait + QByteArray::number(waitSeconds) + (noLink ? ' ' + kNoLink : QByteArray()) +
               (folder.empty() ? QByteArray()
                               : ' ' + kTo + QByteArray::fromStdString(folder).toPercentEncoding());
    // Here the folder has no prefix and is required: an empty one would leave an empty word, which
    // parse() refuses.
    line += QByteArray::fromStdString(folder).toPercentEncoding();
    for (const std::string& item : items)
        line += ' ' + kItem + QByteArray::fromStdString(item).toPercentEncoding();
    return line;
}

std::optional<HandOverMessage> HandOverMessage::parse(const QByteArray& line, int* version) {
    if (version)
        *version = 0;
    // split() gives at least one word even for an empty line, so first() has something to read.
    const QList<QByteArray> words = line.split(' ');
    const std::optional<int> said =
        words.first().startsWith('v') ? number(words.first().mid(1)) : std::nullopt;
    if (!said)
        return std::nullopt;
    // Set before the remaining checks, so that a "v2" line reports 2 to the caller although no
    // message is returned.
    if (version)
        *version = *said;
    if (*said != kVersion || line.size() > kMaxBytes || words.size() < 3)
        return std::nullopt;
    HandOverMessage message;
    if (words.at(1) == kBackUp) {
        const std::optional<int> wait =
            words.at(2).startsWith(kWait) ? number(words.at(2).mid(kWait.size())) : std::nullopt;
        // next counts the words used so far. For "v1 back-up wait=5 no-link to=%2Fb" it goes from
        // 3 to 4 to 5, the number of words. With the two options swapped it stops at 4 and the
        // line is refused as having a word left over.
        qsizetype next = 3;
        message.noLink = words.size() > next && words.at(next) == kNoLink;
        if (message.noLink)
            ++next;
        if (words.size() > next && words.at(next).startsWith(kTo)) {
            const std::optional<std::string> folder = decoded(words.at(next).mid(kTo.size()));
            if (!folder)
                return std::nullopt;
            message.folder = *folder;
            ++next;
        }
        if (!wait || words.size() != next)
            return std::nullopt;
        message.waitSeconds = *wait;
        return message;
    }
    if (words.at(1) == kRestore)
        message.command = Command::Restore;
    else if (words.at(1) == kDelete)
        message.command = Command::Delete;
    else if (words.at(1) == kPin)
        message.command = Command::Pin;
    else if (words.at(1) == kUnpin)
        message.command = Command::Unpin;
    else
        return std::nullopt;
    // Only the one encoding serialize() writes: nothing left unencoded that it would encode.
    const std::optional<std::string> folder = decoded(words.at(2));
    // A removal takes a folder and nothing after it, so a fourth word voids the line.
    if (!folder || (message.command == Command::Delete && words.size() != 3))
        return std::nullopt;
    message.folder = *folder;
    for (qsizetype i = 3; i < words.size(); ++i) {
        const std::optional<std::string> item =
            words.at(i).startsWith(kItem) ? decoded(words.at(i).mid(kItem.size())) : std::nullopt;
        if (!item)
            return std::nullopt;
        message.items.push_back(*item);
    }
    return message;
}

namespace {
const QByteArray kStillRunning = QByteArrayLiteral("running");
const QByteArray kExit = QByteArrayLiteral("exit ");
const QByteArray kBusy = QByteArrayLiteral("busy");
const QByteArray kOtherVersion = QByteArrayLiteral("version ");
} // namespace

// The line end is added here, but parse() compares without it, so a reader has to strip it first.
QByteArray HandOverReply::serialize() const {
    switch (kind) {
    case Kind::StillRunning:
        return kStillRunning + '\n';
    case Kind::Exit:
        return kExit + QByteArray::number(value) + '\n';
    case Kind::Busy:
        return kBusy + '\n';
    case Kind::OtherVersion:
        return kOtherVersion + QByteArray::number(value) + '\n';
    }
    return {};
}

std::optional<HandOverReply> HandOverReply::parse(const QByteArray& line) {
    if (line == kStillRunning)
        return HandOverReply{Kind::StillRunning, 0};
    if (line == kBusy)
        return HandOverReply{Kind::Busy, 0};
    // A line that does not start as an exit line is tried as a version line; the prefix check
    // below refuses the rest.
    const Kind kind = line.startsWith(kExit) ? Kind::Exit : Kind::OtherVersion;
    const QByteArray word = kind == Kind::Exit ? kExit : kOtherVersion;
    if (!line.startsWith(word))
        return std::nullopt;
    // number() takes no sign, so the value has to be 0 or more to be read back.
    const std::optional<int> value = number(line.mid(word.size()));
    if (!value)
        return std::nullopt;
    return HandOverReply{kind, *value};
}

} // namespace stashwell
