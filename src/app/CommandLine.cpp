#include "app/CommandLine.h"

#include "app/CommandRunner.h"
#include "app/ExitStatus.h"
#include "app/Localizer.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <syslog.h>

namespace {
void print(const QString& text, FILE* stream = stdout) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

QCommandLineOption option(const char* name, const char* key, const char* valueKey = nullptr) {
    QCommandLineOption made(QString::fromLatin1(name), L(key));
    if (valueKey)
        made.setValueName(L(valueKey));
    return made;
}
} // namespace

std::optional<int> answerCommandLine(int argc, char* argv[], const CommandSeams& seams) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // The descriptions are looked up once the language is chosen; until then the keys stand in.
    const auto build = [](QCommandLineParser& parser) {
        parser.setApplicationDescription(L("commandLineDescription"));
        parser.addOption(QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                            L("commandLineHelp")));
        parser.addOption(QCommandLineOption(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                            L("commandLineVersion")));
        parser.addOption(option("back-up", "commandLineBackUp"));
        parser.addOption(option("wait", "commandLineWait", "commandLineSeconds"));
        parser.addOption(option("scheduled", "commandLineScheduled"));
        parser.addOption(option("no-link", "commandLineNoLink"));
        parser.addOption(option("list", "commandLineList"));
        parser.addOption(option("json", "commandLineJson"));
        parser.addOption(option("restore", "commandLineRestore", "commandLineDateOrFolder"));
        parser.addOption(option("dry-run", "commandLineDryRun"));
        parser.addOption(option("yes", "commandLineYes"));
        parser.addOption(option("delete", "commandLineDelete", "commandLineDateOrFolder"));
    };
    QCommandLineParser parser;
    build(parser);
    // Unknown options are no error here: they may be QApplication's own.
    parser.parse(arguments);

    const QStringList commands{QStringLiteral("back-up"), QStringLiteral("list"), QStringLiteral("restore"),
                               QStringLiteral("delete")};
    int commandCount = 0;
    for (const QString& name : commands)
        commandCount += parser.isSet(name) ? 1 : 0;
    const bool help = parser.isSet(QStringLiteral("help"));
    bool modifiers = false; // options that only go with a command
    for (const char* name : {"wait", "scheduled", "no-link", "json", "dry-run", "yes"})
        modifiers = modifiers || parser.isSet(QString::fromLatin1(name));
    if (!help && !parser.isSet(QStringLiteral("version")) && commandCount == 0 && !modifiers)
        return std::nullopt;

    // An application without a display names the program in the usage line and gives Qt's own
    // words there ("Usage", "Options") in the user's language.
    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Stashwell"));
    QCoreApplication::setApplicationName(QStringLiteral(STASHWELL_BUNDLE_NAME));
    QCoreApplication::setApplicationVersion(QStringLiteral(STASHWELL_VERSION));
    Localizer::chooseUserLanguage();
    QCommandLineParser localized;
    build(localized);
    localized.parse(arguments);
    if (help) {
        print(localized.helpText() + QLatin1Char('\n') + exitStatusHelpText());
        return 0;
    }
    if (localized.isSet(QStringLiteral("version"))) {
        print(QStringLiteral(STASHWELL_BUNDLE_NAME " " STASHWELL_VERSION "\n"));
        return 0;
    }

    CommandRequest request;
    bool waitOk = true;
    if (localized.isSet(QStringLiteral("wait")))
        request.waitSeconds = localized.value(QStringLiteral("wait")).toInt(&waitOk);
    if (commandCount != 1 || !waitOk || request.waitSeconds < 0) {
        print(L("commandLineWrong") + QLatin1Char('\n'), stderr);
        return code(ExitStatus::Usage);
    }
    request.json = localized.isSet(QStringLiteral("json"));
    request.dryRun = localized.isSet(QStringLiteral("dry-run"));
    request.yes = localized.isSet(QStringLiteral("yes"));
    request.scheduled = localized.isSet(QStringLiteral("scheduled"));
    request.noLink = localized.isSet(QStringLiteral("no-link"));
    if (localized.isSet(QStringLiteral("back-up"))) {
        request.kind = CommandRequest::Kind::BackUp;
        if (request.scheduled)
            request.waitSeconds = std::max(request.waitSeconds, kScheduledWaitSeconds);
    } else if (localized.isSet(QStringLiteral("list"))) {
        request.kind = CommandRequest::Kind::List;
    } else if (localized.isSet(QStringLiteral("restore"))) {
        request.kind = CommandRequest::Kind::Restore;
        request.target = localized.value(QStringLiteral("restore"));
    } else {
        request.kind = CommandRequest::Kind::Delete;
        request.target = localized.value(QStringLiteral("delete"));
    }
    ::openlog("stashwell", LOG_PID, LOG_USER);
    const int status = runCommand(request, seams);
    ::closelog();
    return status;
}
