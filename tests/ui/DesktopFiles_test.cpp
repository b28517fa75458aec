// What `cmake --install --strip` puts on the system, installed into a folder of the test: the
// program without its symbols, the desktop file, the metainfo and the icons, all named after the
// application ID that the running program reports as its desktop file name, the manual page and
// the completions of bash, zsh and fish, which the shells find where they were installed and which
// offer the options that --help lists. The validators, man and the shells are installed by
// scripts/setup.sh; the absence of one is a failure.

#include "app/ApplicationSetup.h"
#include "support/Catalogue.h"
#include "support/Fakes.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace stashwell;

namespace {
// Runs the program and answers its status, with everything it printed in output.
int run(const QString& program, const QStringList& arguments, QString* output,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    // Standard error goes into output too, so a failed check can show the whole complaint, and a
    // caller that wants no output at all also notices warnings.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // A program that can't be started fails here as well, since waitForFinished then returns
    // false. A crash is caught apart, because exitCode means nothing after one.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        *output = QStringLiteral("%1 did not run to its end: %2").arg(program, process.errorString());
        return -1;
    }
    *output = QString::fromLocal8Bit(process.readAll());
    return process.exitCode();
}

// The long options that the built program's --help lists, sorted.
QStringList helpOptions() {
    // A failed --help gives an empty list rather than a failure, so callers check that the list
    // holds something before they rely on it.
    QString help;
    if (run(QStringLiteral(STASHWELL_BINARY_PATH), {"--help"}, &help) != 0)
        return {};
    QStringList options;
    // Exactly two spaces may come before an option, so "  -h, --help" yields "--help", while an
    // option named in a more deeply indented description is passed over. MultilineOption lets ^
    // match at the start of each line and not just of the whole text.
    static const QRegularExpression optionLine(QStringLiteral("^  (?:-\\w, )?(--[\\w-]+)"),
                                               QRegularExpression::MultilineOption);
    for (const QRegularExpressionMatch& match : optionLine.globalMatch(help))
        options << match.captured(1);
    // QCOMPARE compares lists element by element, and completions() sorts its words in the same
    // way.
    options.sort();
    return options;
}

// The words a shell offers after "stashwell " and typed, one a line as each script prints them.
// bash and fish load the completion as they do for a user; zsh completes only in its line editor,
// so a second zsh types the line on a terminal, and its listing is read off the screen.
const char* const kBashCompletes = R"(
source /usr/share/bash-completion/bash_completion
__load_completion stashwell || exit 3
COMP_LINE="stashwell $1" COMP_POINT=$((10 + ${#1}))
read -ra COMP_WORDS <<<"$COMP_LINE"
[[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
function=$(complete -p stashwell | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
"$function" stashwell "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";
// fish prints a candidate and its description with a tab between them; the replacement cuts from
// the tab on and leaves the word.
const char* const kFishCompletes = R"(complete -C "stashwell $argv[1]" | string replace -r '\t.*' '')";
// The terminal echoes what is typed, so the markers are typed as RE''ADY and DO''NE: only the
// printed result matches *READY* and *DONE*. The -n keeps zpty from adding a Return, which would
// run the line before Ctrl+D lists its choices. The listing is what stands between the LISTING
// heading and the redrawn "stashwell" line. Escape sequences are removed first, which needs
// extended_glob for the #, then each line loses its " -- " description and is split into words.
const char* const kZshCompletes = R"(
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PS1=''; bindkey -e; fpath=($2 \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z "zstyle ':completion:*' format LISTING; print RE''ADY"
zpty -r z line '*READY*'
# Ctrl+D at the end of the line lists the choices, and Ctrl+U clears the line again.
zpty -n -w z "stashwell $1"$'\C-d\C-u'"print DO''NE"$'\n'
zpty -r z screen '*DONE*'
zpty -d z
setopt extended_glob
screen=${screen//$'\e'\[[0-9;?]#[A-Za-z]/}
listing=${${screen#*LISTING}%%stashwell*}
for line in ${(f)${listing//$'\r'/$'\n'}}; print -rl -- ${=line%% -- *}
)";

// Answers the offered words sorted. When the shell fails, the list holds a single message with its
// status and output, so the caller's comparison fails and shows the reason.
QStringList completions(const QString& shell, const QString& typed, const QString& prefix) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The installed program comes first, so a lookup of stashwell by name finds it before one
    // already on the system.
    environment.insert("PATH", prefix + "/bin:" + environment.value("PATH"));
    // bash-completion and fish look for completion files below these data folders. zsh doesn't use
    // the variable, so its folder is passed as the script's second argument and put into fpath.
    environment.insert("XDG_DATA_DIRS", prefix + "/share:/usr/share");
    // The line editor of zsh needs a terminal type it knows, and a test runner may have none set.
    environment.insert("TERM", "xterm");
    // bash and zsh take the first argument after the script as $0, so a name stands before typed,
    // which becomes $1. fish has no such slot, but needs "--" so that a typed "--" isn't read as
    // an option of its own. For "--restore " the bash script sets COMP_POINT to 10 + 10 = 20 and
    // adds an empty last word, so COMP_CWORD is 2.
    QStringList arguments;
    if (shell == QLatin1String("bash"))
        arguments = {"-c", kBashCompletes, "bash", typed};
    else if (shell == QLatin1String("fish"))
        arguments = {"-c", kFishCompletes, "--", typed};
    else
        arguments = {"-f", "-c", kZshCompletes, "zsh", typed, prefix + "/share/zsh/site-functions"};
    QString output;
    const int status = run(shell, arguments, &output, environment);
    if (status != 0)
        return {QStringLiteral("%1 failed (%2): %3").arg(shell).arg(status).arg(output)};
    // With nothing to offer, the printf of the bash script still prints one empty line, which must
    // not count as a word.
    QStringList words = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    words.sort();
    return words;
}
} // namespace

// initTestCase installs once, and the tests then only read the installed tree, so none depends on
// another having run. Each _data function supplies the rows for the test of the same name.
class DesktopFilesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void installsStrippedProgramAndFilesNamedAfterTheId();
    void desktopFileNamesProgramIconAndKeywords();
    void metainfoIsValid();
    void iconsAreTheSvgAtEachSize_data();
    void iconsAreTheSvgAtEachSize();
    void manualPageListsEveryOption();
    void shellsCompleteOptionsAndBackups_data();
    void shellsCompleteOptionsAndBackups();

private:
    // Holds the installed tree for all tests; the folder is removed when the test object is
    // destroyed.
    QTemporaryDir m_prefix;
    QString m_id;
};

void DesktopFilesTest::initTestCase() {
    configureApplication();
    m_id = QGuiApplication::desktopFileName();
    // Reverse-DNS, from the home page's domain.
    QCOMPARE(m_id, QStringLiteral("org.example.stashwell"));
    QVERIFY(m_prefix.isValid());
    QString output;
    // --prefix overrides the prefix the build was configured with, so nothing is written outside
    // the temporary folder. If this step fails, Qt Test skips the remaining tests.
    const int status = run(
        QStringLiteral(STASHWELL_CMAKE_COMMAND),
        {"--install", QStringLiteral(STASHWELL_BUILD_DIR), "--prefix", m_prefix.path(), "--strip"}, &output);
    QVERIFY2(status == 0, qPrintable(output));
}

void DesktopFilesTest::installsStrippedProgramAndFilesNamedAfterTheId() {
    const QString prefix = m_prefix.path();
    const QString program = prefix + QStringLiteral("/bin/stashwell");
    QVERIFY(QFileInfo(program).isExecutable());
    for (const QString& file : {QStringLiteral("/share/applications/%1.desktop").arg(m_id),
                                QStringLiteral("/share/metainfo/%1.metainfo.xml").arg(m_id),
                                QStringLiteral("/share/icons/hicolor/scalable/apps/%1.svg").arg(m_id),
                                QStringLiteral("/share/man/man1/stashwell.1"),
                                QStringLiteral("/share/bash-completion/completions/stashwell"),
                                QStringLiteral("/share/zsh/site-functions/_stashwell"),
                                QStringLiteral("/share/fish/vendor_completions.d/stashwell.fish")})
        QVERIFY2(QFileInfo(prefix + file).isFile(), qPrintable(file));

    // The built program has its symbol table; the installed one has none.
    QString built, installed;
    // --wide keeps each section on one line. The spaces around the name in the checks below make
    // it match as a whole word, and the dynamic symbol table, which stripping leaves in place, has
    // another name and isn't mistaken for it.
    QCOMPARE(run(QStringLiteral("readelf"),
                 {"--section-headers", "--wide", QStringLiteral(STASHWELL_BINARY_PATH)}, &built),
             0);
    QCOMPARE(run(QStringLiteral("readelf"), {"--section-headers", "--wide", program}, &installed), 0);
    QVERIFY2(built.contains(QLatin1String(" .symtab ")),
             "the built program has no symbols: the check says nothing");
    QVERIFY2(!installed.contains(QLatin1String(" .symtab ")), qPrintable(installed));
    QVERIFY(!installed.contains(QLatin1String(" .debug_info ")));
    QVERIFY(QFileInfo(program).size() < QFileInfo(QStringLiteral(STASHWELL_BINARY_PATH)).size());
}

void DesktopFilesTest::desktopFileNamesProgramIconAndKeywords() {
    const QString path = m_prefix.path() + QStringLiteral("/share/applications/%1.desktop").arg(m_id);
    QString output;
    // The validator can warn and still exit with 0, so its output has to be empty too.
    QVERIFY2(run(QStringLiteral("desktop-file-validate"), {path}, &output) == 0 && output.isEmpty(),
             qPrintable(output));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    // Entries of all groups go into this one map, and a key that occurs twice keeps its last
    // value.
    QMap<QString, QString> entry;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("[Desktop Entry]"));
    for (const QString& line : lines) {
        // Splitting at the first equals sign keeps a value whole that contains another. Group
        // headings and empty lines have none, give -1 and are skipped.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            entry.insert(line.left(equals), line.mid(equals + 1));
    }
    QCOMPARE(entry.value("Type"), QStringLiteral("Application"));
    QCOMPARE(entry.value("Exec"), QStringLiteral("stashwell"));
    QCOMPARE(entry.value("Icon"), m_id);
    const QStringList keywords = entry.value("Keywords").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const char* word : {"backup", "restore", "iCloud"})
        QVERIFY2(keywords.contains(QLatin1String(word)), word);
    // A German desktop shows the entry in German.
    QCOMPARE(entry.value("Name[de]"), entry.value("Name"));
    QVERIFY(entry.value("Comment[de]").contains(QLatin1String("Sicherung")));
}

void DesktopFilesTest::metainfoIsValid() {
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    QVERIFY2(!validator.isEmpty(),
             "appstreamcli is not installed; scripts/setup.sh installs it (package appstream)");
    QString output;
    const QString metainfo = m_prefix.path() + QStringLiteral("/share/metainfo/%1.metainfo.xml").arg(m_id);
    // --no-net keeps the result independent of a network connection, as the addresses in the file
    // aren't fetched.
    QVERIFY2(run(validator, {"validate", "--no-net", "--pedantic", metainfo}, &output) == 0,
             qPrintable(output));
    QFile file(metainfo);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray xml = file.readAll();
    // These are plain byte searches, not XML parsing: different spacing, quotes or attribute order
    // in the metainfo would fail them.
    QVERIFY(xml.contains("<id>" + m_id.toUtf8() + "</id>"));
    QVERIFY(xml.contains("<launchable type=\"desktop-id\">" + m_id.toUtf8() + ".desktop</launchable>"));
    // The version macro is joined to the text at compile time, so it must be a string literal. The
    // match stops after the version, leaving room for further attributes; a new version needs its
    // own release entry to pass.
    QVERIFY(xml.contains("<release version=\"" STASHWELL_VERSION "\""));
    QVERIFY(xml.contains("<project_license>"));
    // The screenshot lies on the home page's own site.
    const QUrl home(QStringLiteral(STASHWELL_HOME_PAGE));
    QVERIFY(xml.contains(">https://" + home.host().toUtf8() + "/screenshots/main-window.png</image>"));
}

void DesktopFilesTest::iconsAreTheSvgAtEachSize_data() {
    QTest::addColumn<int>("size");
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        QTest::addRow("%d", size) << size;
}

void DesktopFilesTest::iconsAreTheSvgAtEachSize() {
    QFETCH(int, size);
    // arg(size) fills both places of %1, as in 48x48, and the ID then fills %2. A missing or
    // unreadable file gives a null image, whose size fails the next comparison.
    const QImage png(m_prefix.path() +
                     QStringLiteral("/share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(m_id));
    QCOMPARE(png.size(), QSize(size, size));
    QImageReader reader(m_prefix.path() +
                        QStringLiteral("/share/icons/hicolor/scalable/apps/%1.svg").arg(m_id));
    // Must be set before read(), so that the SVG is drawn at this size.
    reader.setScaledSize(QSize(size, size));
    const QImage svg = reader.read();
    QVERIFY2(!svg.isNull(), qPrintable(reader.errorString()));
    // Another renderer smooths the edges a little differently, but draws the same picture.
    const QImage a = png.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Both images need the same format for their channels to be comparable. Premultiplied, a fully
    // transparent pixel is zero in every channel, so a colour hidden beneath it adds no
    // difference.
    const QImage b = svg.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    qint64 difference = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            for (const int shift : {0, 8, 16, 24})
                difference +=
                    std::abs(int((a.pixel(x, y) >> shift) & 0xff) - int((b.pixel(x, y) >> shift) & 0xff));
    // The mean difference per channel on a scale of 0 to 255. At size 16 there are 16 * 16 * 4 =
    // 1024 channels, so the sum has to stay below 2048.
    const double perChannel = double(difference) / (size * size * 4);
    QVERIFY2(perChannel < 2, qPrintable(QString::number(perChannel)));
}

// Starts man directly instead of through run(), which would mix the warnings into the page: here
// standard error must be empty while standard output is searched.
void DesktopFilesTest::manualPageListsEveryOption() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("MANWIDTH", "200"); // no option broken over two lines
    environment.insert("LC_ALL", "C.UTF-8");
    QProcess man;
    man.setProcessEnvironment(environment);
    // -l reads the given file instead of searching the manual path, where an already installed
    // page could be found.
    man.start(QStringLiteral("man"), {"--warnings", "-l", m_prefix.path() + "/share/man/man1/stashwell.1"});
    QVERIFY2(man.waitForFinished(120000), qPrintable(man.errorString()));
    QCOMPARE(man.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(man.readAllStandardError()), QString());
    const QString page = QString::fromLocal8Bit(man.readAllStandardOutput());
    const QStringList options = helpOptions();
    // Guards the loop below, which would pass without checking anything if --help had failed. The
    // pattern there wants a space or line end after the option, so a longer option with the same
    // beginning doesn't stand in for it.
    QVERIFY(options.contains(QLatin1String("--back-up")));
    // Each as the tag of its own paragraph.
    for (const QString& option : options)
        QVERIFY2(page.contains(QRegularExpression(
                     QStringLiteral("\n {7}(-\\w, )?%1[ \n]").arg(QRegularExpression::escape(option)))),
                 qPrintable(option));
    // The line breaks on both sides demand a heading alone on its line, not the same words within
    // a sentence.
    for (const char* section : {"\nSYNOPSIS\n", "\nEXIT STATUS\n", "\nENVIRONMENT\n", "\nFILES\n"})
        QVERIFY2(page.contains(QLatin1String(section)), section);
    QVERIFY(page.contains(QLatin1String("  10     another backup or restore is running")));
}

void DesktopFilesTest::shellsCompleteOptionsAndBackups_data() {
    QTest::addColumn<QString>("shell");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("backups"); // or the options
    for (const char* shell : {"bash", "zsh", "fish"}) {
        // The three rows cover a started option, an empty word after "--restore " that should
        // offer every backup, and a started folder name that narrows the choice.
        QTest::addRow("%s options", shell) << shell << "--" << false;
        QTest::addRow("%s --restore", shell) << shell << "--restore " << true;
        QTest::addRow("%s --delete", shell) << shell << "--delete 2026.12.02" << true;
    }
}

void DesktopFilesTest::shellsCompleteOptionsAndBackups() {
    QFETCH(QString, shell);
    QFETCH(QString, typed);
    QFETCH(bool, backups);
    QStringList expected;
    if (backups) {
        // The shells run only after t has gone out of scope, so the test counts on the catalogue
        // outlasting it.
        TestEnvironment t;
        // Expected names keep the order of the catalogue while completions() sorts its own, so the
        // catalogue has to come in name order.
        for (const BackupEntryRef& entry : fixture::writeCatalogue(t, 3)) {
            // The part of typed after its first space is the prefix to match: "--restore " leaves
            // an empty one, which every folder name starts with, and "--delete 2026.12.02" leaves
            // "2026.12.02".
            const QString folder = QFileInfo(QString::fromStdString(entry->backupFolder)).fileName();
            if (folder.startsWith(typed.section(QLatin1Char(' '), 1)))
                expected << folder;
        }
    } else {
        expected = helpOptions();
    }
    // Without this, a shell that offers nothing would match an empty expectation.
    QVERIFY(!expected.isEmpty());
    // The whole lists must agree, so a word too many fails as much as a missing one.
    QCOMPARE(completions(shell, typed, m_prefix.path()), expected);
}

// Creates the application object before the tests run. The moc file is included below because the
// Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(DesktopFilesTest)
#include "DesktopFiles_test.moc"
