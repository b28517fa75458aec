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

// A decimal number of digits alone, as QByteArray::number writes it: no sign, space or leading zero.
std::optional<int> number(const QByteArray& text) {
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
    return {};
}

QByteArray HandOverMessage::serialize() const {
    QByteArray line = versionWord(kVersion) + ' ' + commandName(command) + ' ';
    if (command == Command::BackUp)
        return line + kWait + QByteArray::number(waitSeconds) + (noLink ? ' ' + kNoLink : QByteArray());
    return line + QByteArray::fromStdString(folder).toPercentEncoding();
}

std::optional<HandOverMessage> HandOverMessage::parse(const QByteArray& line, int* version) {
    if (version)
        *version = 0;
    const QList<QByteArray> words = line.split(' ');
    const std::optional<int> said =
        words.first().startsWith('v') ? number(words.first().mid(1)) : std::nullopt;
    if (!said)
        return std::nullopt;
    if (version)
        *version = *said;
    if (*said != kVersion || line.size() > kMaxBytes || words.size() < 3)
        return std::nullopt;
    HandOverMessage message;
    if (words.at(1) == kBackUp) {
        const std::optional<int> wait =
            words.at(2).startsWith(kWait) ? number(words.at(2).mid(kWait.size())) : std::nullopt;
        if (!wait || words.size() > 4 || (words.size() == 4 && words.at(3) != kNoLink))
            return std::nullopt;
        message.waitSeconds = *wait;
        message.noLink = words.size() == 4;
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
    const QByteArray folder = QByteArray::fromPercentEncoding(words.at(2));
    if (words.size() != 3 || folder.isEmpty() || folder.toPercentEncoding() != words.at(2))
        return std::nullopt;
    message.folder = folder.toStdString();
    return message;
}

namespace {
const QByteArray kStillRunning = QByteArrayLiteral("running");
const QByteArray kExit = QByteArrayLiteral("exit ");
const QByteArray kBusy = QByteArrayLiteral("busy");
const QByteArray kOtherVersion = QByteArrayLiteral("version ");
} // namespace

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
    const Kind kind = line.startsWith(kExit) ? Kind::Exit : Kind::OtherVersion;
    const QByteArray word = kind == Kind::Exit ? kExit : kOtherVersion;
    if (!line.startsWith(word))
        return std::nullopt;
    const std::optional<int> value = number(line.mid(word.size()));
    if (!value)
        return std::nullopt;
    return HandOverReply{kind, *value};
}

} // namespace stashwell
