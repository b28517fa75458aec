// The real program's command line: --help and --version (and -h, -v) print and exit with status 0
// on a terminal without any display, in the user's language, before anything of the application
// starts (no instance lock, no settings).

#include "app/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void printsAndExitsWithoutADisplay_data();
    void printsAndExitsWithoutADisplay();
};

void CommandLineTest::printsAndExitsWithoutADisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QStringList>("expected"); // lines that must be printed
    const QStringList englishHelp{"Usage: ./stashwell [options]",
                                  "Backs up the iCloud documents folder into dated copies and restores it "
                                  "from one of them.",
                                  "  -h, --help                  Shows this help and exits.",
                                  "  -v, --version               Shows the version and exits.",
                                  "  --no-link                   With --back-up: copies every file, "
                                  "sharing none"};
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
    QTest::newRow("-v") << QStringList{"-v"} << "de" << version;
    // QApplication's own options are not the command line's to refuse.
    QTest::newRow("--version among Qt's options")
        << QStringList{"-platform", "xcb", "--version"} << "en" << version;
}

void CommandLineTest::printsAndExitsWithoutADisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, language);
    QFETCH(QStringList, expected);
    const QString program = qEnvironmentVariable("STASHWELL_BINARY");
    QVERIFY2(QFileInfo(program).isExecutable(), "STASHWELL_BINARY names no program");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LC_ALL", "LC_MESSAGES"})
        environment.remove(QString::fromLatin1(name));
    environment.insert("LANGUAGE", language);
    environment.insert("LANG", language == QLatin1String("de") ? "de_DE.UTF-8" : "C.UTF-8");
    QProcess run;
    run.setProcessEnvironment(environment);
    // Started by its name from its folder, so that the usage line names it as a user would.
    run.setWorkingDirectory(QFileInfo(program).absolutePath());
    run.start(QStringLiteral("./stashwell"), arguments);
    QVERIFY(run.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(run.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(run.readAllStandardError());
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0, qPrintable(out + err));
    QVERIFY2(err.isEmpty(), qPrintable(err));
    const QStringList lines = out.split(QLatin1Char('\n'));
    for (const QString& line : expected)
        QVERIFY2(lines.contains(line), qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(line, out)));
    // Nothing of the application ran: no instance lock, no settings folder.
    QVERIFY(!QFileInfo::exists(SingleInstance::serverName() + QStringLiteral(".lock")));
    QVERIFY(!QFileInfo::exists(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                               QStringLiteral("/Stashwell")));
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "CommandLine_test.moc"
