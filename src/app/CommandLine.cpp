#include "app/CommandLine.h"

#include "app/CommandRunner.h"
#include "common/Localizer.h"
#include "operations/ExitStatus.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string_view>
#include <vector>

namespace stashwell {

namespace {
// Text goes out in the terminal's encoding and is flushed at once, so stdout and stderr keep their
// order.
void print(const QString& text, FILE* stream = stdout) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

using Kind = CommandRequest::Kind;
constexpr unsigned bit(Kind kind) {
    return 1u << static_cast<unsigned>(kind);
}

enum class Role { Help, Version, Command, Modifier };

// One option the command line knows; --help lists them in this order.
struct Known {
    const char* name; // given with two dashes
    char shortName;   // given with one dash, or 0
    Role role;
    unsigned with; // a command: its own bit; a modifier: the commands it goes with
    const char* helpKey;
    const char* valueKey; // nullptr: takes no value
};

const Known kOptions[] = {
    {"help", 'h', Role::Help, 0, "commandLineHelp", nullptr},
    {"version", 'v', Role::Version, 0, "commandLineVersion", nullptr},
    {"back-up", 0, Role::Command, bit(Kind::BackUp), "commandLineBackUp", nullptr},
    {"wait", 0, Role::Modifier, bit(Kind::BackUp), "commandLineWait", "commandLineSeconds"},
    {"scheduled", 0, Role::Modifier, bit(Kind::BackUp), "commandLineScheduled", nullptr},
    {"no-link", 0, Role::Modifier, bit(Kind::BackUp), "commandLineNoLink", nullptr},
    {"list", 0, Role::Command, bit(Kind::List), "commandLineList", nullptr},
    {"json", 0, Role::Modifier, bit(Kind::List), "commandLineJson", nullptr},
    {"restore", 0, Role::Command, bit(Kind::Restore), "commandLineRestore", "commandLineDateOrFolder"},
    {"dry-run", 0, Role::Modifier, bit(Kind::Restore), "commandLineDryRun", nullptr},
    {"yes", 0, Role::Modifier, bit(Kind::Restore) | bit(Kind::Delete), "commandLineYes", nullptr},
    {"only", 0, Role::Modifier, bit(Kind::Restore), "commandLineOnly", "commandLinePaths"},
    {"to", 0, Role::Modifier, bit(Kind::Restore), "commandLineTo", "commandLineFolder"},
    {"delete", 0, Role::Command, bit(Kind::Delete), "commandLineDelete", "commandLineDateOrFolder"},
    {"backup-folder", 0, Role::Modifier,
     bit(Kind::BackUp) | bit(Kind::List) | bit(Kind::Restore) | bit(Kind::Delete), "commandLineBackupFolder",
     "commandLineFolder"},
    {"pin", 0, Role::Command, bit(Kind::Pin), "commandLinePin", "commandLineDateOrFolder"},
    {"unpin", 0, Role::Command, bit(Kind::Unpin), "commandLineUnpin", "commandLineDateOrFolder"},
};

// Qt's own options, which QApplication takes from the same list when the window starts (with one
// dash or two, as Qt reads them): let through, and only to Qt.
enum class QtValue { None, Next, NextOrEquals };
const struct {
    const char* name;
    QtValue value;
} kQtOptions[] = {
    {"platform", QtValue::Next},
    {"platformpluginpath", QtValue::Next},
    {"platformtheme", QtValue::Next},
    {"plugin", QtValue::Next},
    {"qwindowgeometry", QtValue::Next},
    {"qwindowicon", QtValue::Next},
    {"qwindowtitle", QtValue::Next},
    {"reverse", QtValue::None},
    {"session", QtValue::Next},
    {"style", QtValue::NextOrEquals},
    {"stylesheet", QtValue::NextOrEquals},
    {"widgetcount", QtValue::None},
    {"display", QtValue::Next},
    {"geometry", QtValue::Next},
    {"title", QtValue::Next},
    {"icon", QtValue::Next},
    {"name", QtValue::Next},
    {"visual", QtValue::Next},
    {"nograb", QtValue::None},
    {"dograb", QtValue::None},
};

// The command line read: the request, or the message that says what is wrong with it (told once the
// user's language is chosen).
struct Reading {
    bool help = false;
    bool version = false;
    std::optional<CommandRequest> request;
    std::function<QString()> mistake;
};

// The words are put in at once, so that a "%1" typed in one of them stays as it is.
std::function<QString()> mistake(const char* key, const QString& word, const QString& other = {}) {
    return [key, word, other] { return other.isNull() ? L(key).arg(word) : L(key).arg(word, other); };
}

// The commands a modifier goes with, as they are typed.
QString commandsFor(unsigned with) {
    QStringList names;
    for (const Known& known : kOptions)
        if (known.role == Role::Command && (known.with & with) != 0)
            names << QStringLiteral("--") + QLatin1String(known.name);
    return names.join(QStringLiteral(", "));
}

bool looksLikeOption(const QString& word) {
    return word.size() > 1 && word.at(0) == QLatin1Char('-') && !word.at(1).isDigit();
}

// Every word is read before anything else happens, so that a typo never starts the window or
// reaches a display: an unknown option, a stray word, a value missing or not wanted, two commands,
// an option of another command.
Reading read(const QStringList& arguments) {
    struct Given {
        const Known* known;
        QString word; // the option as typed, without its value
        QString value;
    };
    std::vector<Given> given;
    Reading reading;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& word = arguments.at(i);
        if (!word.startsWith(QLatin1Char('-')) || word == QLatin1String("-") || word == QLatin1String("--")) {
            reading.mistake = mistake("cliUnexpectedArgument", word);
            return reading;
        }
        const bool twoDashes = word.startsWith(QLatin1String("--"));
        const QString body = word.mid(twoDashes ? 2 : 1);
        const qsizetype equals = body.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? body : body.left(equals);
        const QString typed = word.left(word.size() - body.size() + name.size());
        const bool valueFollows = i + 1 < arguments.size();

        const auto qt =
            std::find_if(std::begin(kQtOptions), std::end(kQtOptions),
                         [&name](const auto& option) { return name == QLatin1String(option.name); });
        if (qt != std::end(kQtOptions)) {
            if (equals >= 0 && qt->value != QtValue::NextOrEquals) {
                reading.mistake = mistake("cliUnknownOption", word); // Qt would not read it
                return reading;
            }
            if (equals < 0 && qt->value != QtValue::None && !valueFollows) {
                reading.mistake = mistake("cliOptionNeedsValue", typed);
                return reading;
            }
            if (equals < 0 && qt->value != QtValue::None)
                ++i;
            continue;
        }

        const Known* known = nullptr;
        for (const Known& candidate : kOptions)
            if (twoDashes ? name == QLatin1String(candidate.name)
                          : name.size() == 1 && name.at(0) == QLatin1Char(candidate.shortName))
                known = &candidate;
        if (!known) {
            reading.mistake = mistake("cliUnknownOption", typed);
            return reading;
        }
        Given option{known, typed, QString()};
        if (!known->valueKey) {
            if (equals >= 0) {
                reading.mistake = mistake("cliOptionTakesNoValue", typed, word);
                return reading;
            }
        } else if (equals >= 0) {
            option.value = body.mid(equals + 1);
        } else if (valueFollows && !looksLikeOption(arguments.at(i + 1))) {
            // "--restore --yes" lacks its value; "--wait -1" has a wrong one.
            option.value = arguments.at(++i);
        }
        if (known->valueKey && option.value.isEmpty()) {
            reading.mistake = mistake("cliOptionNeedsValue", typed);
            return reading;
        }
        given.push_back(std::move(option));
        // --only takes every path that follows it, up to the next option.
        if (known->name == std::string_view("only"))
            while (i + 1 < arguments.size() && !arguments.at(i + 1).startsWith(QLatin1Char('-')))
                given.push_back(Given{known, typed, arguments.at(++i)});
    }

    const Given* command = nullptr;
    for (const Given& option : given) {
        reading.help = reading.help || option.known->role == Role::Help;
        reading.version = reading.version || option.known->role == Role::Version;
        if (option.known->role != Role::Command)
            continue;
        if (command) {
            reading.mistake = mistake("cliTwoCommands", command->word, option.word);
            return reading;
        }
        command = &option;
    }
    if (reading.help || reading.version)
        return reading;
    for (const Given& option : given) {
        if (option.known->role == Role::Modifier &&
            (!command || (option.known->with & command->known->with) == 0)) {
            reading.mistake = mistake("cliOptionGoesWith", option.word, commandsFor(option.known->with));
            return reading;
        }
    }
    if (!command)
        return reading; // the window

    CommandRequest request;
    for (const Given& option : given) {
        const QLatin1String name(option.known->name);
        if (name == QLatin1String("wait")) {
            bool ok = false;
            request.waitSeconds = option.value.toInt(&ok);
            if (!ok || request.waitSeconds < 0) {
                reading.mistake = mistake("cliWaitNotSeconds", option.value);
                return reading;
            }
        }
        request.scheduled = request.scheduled || name == QLatin1String("scheduled");
        request.noLink = request.noLink || name == QLatin1String("no-link");
        request.json = request.json || name == QLatin1String("json");
        request.dryRun = request.dryRun || name == QLatin1String("dry-run");
        request.yes = request.yes || name == QLatin1String("yes");
        if (name == QLatin1String("only"))
            request.only << option.value;
        if (name == QLatin1String("to"))
            request.to = option.value;
        if (name == QLatin1String("backup-folder")) {
            // Taken as the folder it names from where the command was given, as a shell user expects;
            // a folder that is not there is refused when the command runs, never made.
            request.backupFolder = QDir::cleanPath(QDir::current().absoluteFilePath(option.value));
        }
    }
    if (!request.to.isEmpty() && request.only.isEmpty()) {
        reading.mistake =
            mistake("cliOptionGoesWith", QStringLiteral("--to"), QStringLiteral("--restore --only"));
        return reading;
    }
    for (const Kind kind : {Kind::BackUp, Kind::List, Kind::Restore, Kind::Delete, Kind::Pin, Kind::Unpin})
        if (command->known->with == bit(kind))
            request.kind = kind;
    request.target = command->value;
    if (request.scheduled)
        request.waitSeconds = std::max(request.waitSeconds, kScheduledWaitSeconds);
    reading.request = request;
    return reading;
}

// The help, in the user's language: our options (not Qt's), then the exit codes.
QString helpText() {
    QCommandLineParser parser;
    parser.setApplicationDescription(L("commandLineDescription"));
    for (const Known& known : kOptions) {
        QStringList names{QString::fromLatin1(known.name)};
        if (known.shortName)
            names.prepend(QString(QLatin1Char(known.shortName)));
        QCommandLineOption option(names, L(known.helpKey));
        if (known.valueKey)
            option.setValueName(L(known.valueKey));
        parser.addOption(option);
    }
    return parser.helpText() + QLatin1Char('\n') + exitStatusHelpText();
}
} // namespace

std::optional<int> answerCommandLine(int argc, char* argv[], const CommandSeams& seams) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const Reading reading = read(arguments);
    if (!reading.mistake && !reading.help && !reading.version && !reading.request)
        return std::nullopt;

    // An application without a display names the program in the usage line and gives Qt's own
    // words there ("Usage", "Options") in the user's language.
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Stashwell"));
    QCoreApplication::setApplicationName(QStringLiteral(STASHWELL_BUNDLE_NAME));
    QCoreApplication::setApplicationVersion(QStringLiteral(STASHWELL_VERSION));
    Localizer::chooseUserLanguage();
    if (reading.mistake) {
        print(reading.mistake() + QLatin1Char('\n'), stderr);
        return code(ExitStatus::Usage);
    }
    if (reading.help) {
        print(helpText());
        return 0;
    }
    if (reading.version) {
        print(QStringLiteral(STASHWELL_BUNDLE_NAME " " STASHWELL_VERSION "\n"));
        return 0;
    }
    return runCommand(*reading.request, seams);
}

} // namespace stashwell
