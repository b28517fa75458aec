#include "app/CommandLine.h"

#include "app/Localizer.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

namespace {
void print(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}
} // namespace

std::optional<int> answerCommandLine(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    QCommandLineParser parser;
    parser.setApplicationDescription(L("commandLineDescription"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")}, L("commandLineHelp"));
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")},
                                     L("commandLineVersion"));
    parser.addOption(help);
    parser.addOption(version);
    // Unknown options are no error here: they may be QApplication's own.
    parser.parse(arguments);

    if (!parser.isSet(help) && !parser.isSet(version))
        return std::nullopt;
    // An application without a display names the program in the usage line and gives Qt's own
    // words there ("Usage", "Options") in the user's language.
    QCoreApplication application(argc, argv);
    Localizer::chooseUserLanguage();
    print(parser.isSet(help) ? parser.helpText() : QStringLiteral(STASHWELL_BUNDLE_NAME " " STASHWELL_VERSION "\n"));
    return 0;
}
