// The real program's command line: --help and --version (and -h, -v) print and exit with status 0
// on a terminal without any display, in the user's language, before anything of the application
// starts (no instance lock, no settings); a command line it does not understand exits with 2 and a
// message that names the word, just as early, with or without a display.

#include "app/SingleInstance.h"
#include "common/Localizer.h"
#include "operations/ExitStatus.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace stashwell;

// Starts the built program as a child process for each table row and compares its exit status,
// stdout and stderr with what the row expects. The data functions fill the rows, runStashwell
// prepares the environment and gathers the result, and nothingOfTheApplicationRan then looks at
// the disk for traces. Expected refusals are built in this process through Localizer, so its
// language must be chosen before the rows are made. All rows share one home folder and nothing
// here clears it between them, so a lock file or settings folder left behind fails later rows too.
class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void printsAndExitsWithoutADisplay_data();
    void printsAndExitsWithoutADisplay();
    void refusesWhatItDoesNotUnderstand_data();
    void refusesWhatItDoesNotUnderstand();
};

namespace {
struct Ran {
    // False when the wait gave up, whether the program was still running or never started. The
    // other fields describe a finished run only when this is true, so test it first.
    bool ended = false;
    int status = -1; // -1: ended by a signal (Qt's abort without a display is SIGABRT)
    QString out;
    QString err;
};

// Runs the program by its name from its folder, as a user would, without a display unless platform
// names one; the iCloud documents folder is there, so that a command that ran would find it.
Ran runStashwell(const QStringList& arguments, const QString& language, const QString& platform = {}) {
    // Only the folder of this path is used below. The name started is fixed, so the binary must be
    // called stashwell; the "./stashwell" in the expected usage line is that same word.
    const QString program = qEnvironmentVariable("STASHWELL_BINARY");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child starts from a copy of the test's environment, so a developer's display would
    // otherwise leak in. LC_ALL and LC_MESSAGES go as well because they take precedence over the
    // LANG set below.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL", "LC_MESSAGES"})
        environment.remove(QString::fromLatin1(name));
    // Must come after the removal above, which drops any inherited QT_QPA_PLATFORM.
    if (!platform.isEmpty())
        environment.insert("QT_QPA_PLATFORM", platform);
    environment.insert("LANGUAGE", language);
    environment.insert("LANG", language == QLatin1String("de") ? "de_DE.UTF-8" : "C.UTF-8");
    QDir(QDir::homePath()).mkpath(QStringLiteral("Library/Mobile Documents/com~apple~CloudDocs"));
    QProcess run;
    run.setProcessEnvironment(environment);
    // On Unix the child changes to this folder before it executes the program, which is what lets
    // the relative "./stashwell" resolve.
    run.setWorkingDirectory(QFileInfo(program).absolutePath());
    run.start(QStringLiteral("./stashwell"), arguments);
    Ran ran;
    // A window that opened would sit here for the full 30 seconds and give false. The QProcess
    // destructor then kills the child on return, so it does not outlive its row.
    ran.ended = run.waitForFinished(30000);
    // An exit code has no meaning after a signal. The -1 cannot be mistaken for a real one, as
    // those lie between 0 and 255 on Unix.
    ran.status = run.exitStatus() == QProcess::NormalExit ? run.exitCode() : -1;
    ran.out = QString::fromLocal8Bit(run.readAllStandardOutput());
    ran.err = QString::fromLocal8Bit(run.readAllStandardError());
    return ran;
}

// Nothing of the application ran: no instance lock, no settings folder.
bool nothingOfTheApplicationRan() {
    // The settings path is worked out in this process, yet holds for the child, which inherits
    // HOME and the XDG variables. GenericConfigLocation has no application name in it, so the test
    // binary's own name does not shift the path.
    return !QFileInfo::exists(SingleInstance::lockFileName()) &&
           !QFileInfo::exists(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                              QStringLiteral("/Stashwell"));
}
} // namespace

void CommandLineTest::initTestCase() {
    // Qt Test calls initTestCase before any data function, so L() already has its language when
    // the refusal rows are built. The child there runs in "en", and the messages match only if
    // this process ends up with the same texts.
    Localizer::chooseUserLanguage();
}

void CommandLineTest::printsAndExitsWithoutADisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("expected"); // lines that must be printed
    // Each entry must equal a whole printed line, so the padding between option and description
    // counts. The --no-link entry stops mid-sentence because the help wraps there, which pins the
    // wrap point too.
    const QStringList englishHelp{"Usage: ./stashwell [options]",
                                  "Backs up the iCloud documents folder into dated copies and restores it "
                                  "from one of them.",
                                  "  -h, --help                   Shows this help and exits.",
                                  "  -v, --version                Shows the version and exits.",
                                  "  --no-link                    With --back-up: copies every file, "
                                  "sharing none"};
    // The literals join at compile time, so both macros must expand to string literals.
    const QStringList version{QStringLiteral(STASHWELL_BUNDLE_NAME " " STASHWELL_VERSION)};
    QTest::newRow("--help") << QStringList{"--help"} << "en" << englishHelp;
    QTest::newRow("-h") << QStringList{"-h"} << "en" << englishHelp;
    QTest::newRow("--help in German")
        << QStringList{"--help"} << "de"
        << QStringList{"Aufruf: ./stashwell [Optionen]",
                       "Sichert den iCloud-Dokumentenordner in datierte Kopien und stellt ihn aus einer "
                       "davon wieder her.",
                       "  -h, --help                     Zeigt diese Hilfe und beendet das Programm.",
                       "  --no-link                      Mit --back-up: kopiert jede Datei und "
                       "teilt"};
    QTest::newRow("--version") << QStringList{"--version"} << "en" << version;
    // Run in German but expecting the same line: the version text is not translated.
    QTest::newRow("-v") << QStringList{"-v"} << "de" << version;
    // QApplication's own options are not the command line's to refuse.
    QTest::newRow("--version among Qt's options")
        << QStringList{"-platform", "xcb", "--version"} << "en" << version;
}

void CommandLineTest::printsAndExitsWithoutADisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, language);
    QFETCH(QStringList, expected);
    // An unset variable gives an empty path, which fails here with a clear reason instead of as a
    // program that never started.
    QVERIFY2(QFileInfo(qEnvironmentVariable("STASHWELL_BINARY")).isExecutable(),
             "STASHWELL_BINARY names no program");
    const Ran run = runStashwell(arguments, language);
    QVERIFY2(run.ended && run.status == 0, qPrintable(run.out + run.err));
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    // Splitting first makes contains() compare complete lines; on the raw output it would accept a
    // fragment.
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    for (const QString& line : expected)
        QVERIFY2(lines.contains(line),
                 qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(line, run.out)));
    QVERIFY(nothingOfTheApplicationRan());
}

void CommandLineTest::refusesWhatItDoesNotUnderstand_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");  // what stderr says, naming the word
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM; empty: no display at all
    // These helpers fill the same localized texts the program is expected to print, so a row
    // checks which message is chosen and which word it names, not the wording.
    const auto unknown = [](const char* word) { return L("cliUnknownOption").arg(word); };
    const auto stray = [](const char* word) { return L("cliUnexpectedArgument").arg(word); };
    // The second argument lists the commands that do accept the option, joined by a comma and a
    // space exactly as the message shows them.
    const auto goesWith = [](const char* word, const char* commands) {
        return L("cliOptionGoesWith").arg(word, commands);
    };
    const auto needsValue = [](const char* word) { return L("cliOptionNeedsValue").arg(word); };
    QTest::newRow("typo of --back-up") << QStringList{"--backup"} << unknown("--backup") << "";
    // With the offscreen platform a window could really open, so this row catches a start that the
    // row without a display would show only as an abort.
    QTest::newRow("typo of --back-up, with a display")
        << QStringList{"--backup"} << unknown("--backup") << "offscreen";
    QTest::newRow("--bogus") << QStringList{"--bogus"} << unknown("--bogus") << "";
    // Only the part before the equals sign is named: "--bogus=1" is reported as "--bogus".
    QTest::newRow("--bogus with a value") << QStringList{"--bogus=1"} << unknown("--bogus") << "";
    QTest::newRow("-x") << QStringList{"-x"} << unknown("-x") << "";
    QTest::newRow("-V") << QStringList{"-V"} << unknown("-V") << "";
    // The word is reported whole, not taken apart into the short options -l, -i, -s and -t.
    QTest::newRow("one dash for a long option") << QStringList{"-list"} << unknown("-list") << "";
    QTest::newRow("stray word") << QStringList{"backup"} << stray("backup") << "";
    QTest::newRow("stray word, with a display") << QStringList{"backup"} << stray("backup") << "offscreen";
    QTest::newRow("stray word after a command") << QStringList{"--back-up", "now"} << stray("now") << "";
    QTest::newRow("--list extra") << QStringList{"--list", "extra"} << stray("extra") << "";
    // Unlike an unknown option with a value, this message needs both the option and the word as
    // typed.
    QTest::newRow("--list=x") << QStringList{"--list=x"}
                              << L("cliOptionTakesNoValue").arg("--list", "--list=x") << "";
    QTest::newRow("--restore without a value") << QStringList{"--restore"} << needsValue("--restore") << "";
    // The following option is not swallowed as the value, so the complaint is about --restore and
    // not about --yes.
    QTest::newRow("--restore whose value is an option")
        << QStringList{"--restore", "--yes"} << needsValue("--restore") << "";
    QTest::newRow("--delete without a value") << QStringList{"--delete"} << needsValue("--delete") << "";
    QTest::newRow("--pin without a value") << QStringList{"--pin"} << needsValue("--pin") << "";
    // A value is given so that --yes is the only thing wrong; without it the missing value could
    // be reported instead.
    QTest::newRow("--unpin --yes") << QStringList{"--unpin", "2026.01.02-03.04.05", "--yes"}
                                   << goesWith("--yes", "--restore, --delete") << "";
    QTest::newRow("--back-up --dry-run")
        << QStringList{"--back-up", "--dry-run"} << goesWith("--dry-run", "--restore") << "";
    QTest::newRow("--back-up --yes") << QStringList{"--back-up", "--yes"}
                                     << goesWith("--yes", "--restore, --delete") << "";
    QTest::newRow("--back-up --json")
        << QStringList{"--back-up", "--json"} << goesWith("--json", "--list") << "";
    QTest::newRow("--list --no-link")
        << QStringList{"--list", "--no-link"} << goesWith("--no-link", "--back-up") << "";
    QTest::newRow("--restore --no-link") << QStringList{"--restore", "2026.01.02-03.04.05", "--no-link"}
                                         << goesWith("--no-link", "--back-up") << "";
    QTest::newRow("--restore --json")
        << QStringList{"--restore", "2026.01.02-03.04.05", "--json"} << goesWith("--json", "--list") << "";
    QTest::newRow("--delete --dry-run") << QStringList{"--delete", "2026.01.02-03.04.05", "--dry-run"}
                                        << goesWith("--dry-run", "--restore") << "";
    QTest::newRow("--list --wait") << QStringList{"--list", "--wait", "5"} << goesWith("--wait", "--back-up")
                                   << "";
    QTest::newRow("--restore --scheduled") << QStringList{"--restore", "2026.01.02-03.04.05", "--scheduled"}
                                           << goesWith("--scheduled", "--back-up") << "";
    QTest::newRow("an option without its command")
        << QStringList{"--dry-run"} << goesWith("--dry-run", "--restore") << "";
    // The commands are named in the order they were typed.
    QTest::newRow("two commands") << QStringList{"--back-up", "--list"}
                                  << L("cliTwoCommands").arg("--back-up", "--list") << "";
    QTest::newRow("wait not a number")
        << QStringList{"--back-up", "--wait", "soon"} << L("cliWaitNotSeconds").arg("soon") << "";
    // Although it begins with a dash, "-1" is taken as the value of --wait and refused as a
    // number, not reported as a missing value or an unknown option.
    QTest::newRow("wait below zero") << QStringList{"--back-up", "--wait", "-1"}
                                     << L("cliWaitNotSeconds").arg("-1") << "";
    QTest::newRow("Qt's option without its value")
        << QStringList{"-platform"} << needsValue("-platform") << "";
    // A request for help does not excuse the rest of the line: the wrong word wins, and stdout
    // must stay empty.
    QTest::newRow("--help beside a typo") << QStringList{"--help", "--bogus"} << unknown("--bogus") << "";
}

// Each ends at once with 2 and says which word is wrong, before a window or a display is touched:
// Qt would abort without a display, and a window would never return.
void CommandLineTest::refusesWhatItDoesNotUnderstand() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QFETCH(QString, platform);
    const Ran run = runStashwell(arguments, QStringLiteral("en"), platform);
    QVERIFY2(run.ended, "still running: the window opened");
    QVERIFY2(run.status == code(ExitStatus::Usage),
             qPrintable(QStringLiteral("status %1\n%2%3").arg(run.status).arg(run.out, run.err)));
    // Compares all of stderr, so a second message or a stray Qt warning fails the row as well.
    QCOMPARE(run.err, message + QLatin1Char('\n'));
    QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
    QVERIFY(nothingOfTheApplicationRan());
}

// Creates only a QCoreApplication, so the test itself also runs where there is no display.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "CommandLine_test.moc"
