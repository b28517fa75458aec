// What `cmake --install --strip` puts on the system, installed into a folder of the test: the
// program without its symbols, the desktop file, the metainfo and the icon, all named after the
// application ID that the running program reports as its desktop file name; the metainfo passes
// the AppStream validator (installed by scripts/setup.sh; its absence is a failure).

#include "app/ApplicationSetup.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Runs the program and answers its status, with everything it printed in output.
int run(const QString& program, const QStringList& arguments, QString* output) {
    QProcess process;
    // Error output joins standard output, so a failed check can show the tool's own complaint
    // through qPrintable(output).
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that cannot start, crashes or runs longer than two minutes gives -1, which no
    // caller takes for success, as each compares with 0.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        *output = QStringLiteral("%1 did not run to its end: %2").arg(program, process.errorString());
        return -1;
    }
    *output = QString::fromLocal8Bit(process.readAll());
    return process.exitCode();
}
} // namespace

// initTestCase installs once; the other tests only read that installation, so they can run in any
// order.
class DesktopFilesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void installsStrippedProgramAndFilesNamedAfterTheId();
    void desktopFileNamesProgramIconAndKeywords();
    void metainfoIsValid();

private:
    // Deleted with everything installed in it when the test object goes.
    QTemporaryDir m_prefix;
    QString m_id;
};

void DesktopFilesTest::initTestCase() {
    // Has to come before the ID is read: every file name looked up later is built from m_id.
    configureApplication();
    m_id = QGuiApplication::desktopFileName();
    // Reverse-DNS, from the home page's domain.
    QCOMPARE(m_id, QStringLiteral("org.example.stashwell"));
    QVERIFY(m_prefix.isValid());
    QString output;
    // When this install fails, Qt Test runs none of the test functions, so none of them has to
    // allow for an empty prefix.
    const int status = run(
        QStringLiteral(STASHWELL_CMAKE_COMMAND),
        {"--install", QStringLiteral(STASHWELL_BUILD_DIR), "--prefix", m_prefix.path(), "--strip"}, &output);
    QVERIFY2(status == 0, qPrintable(output));
}

void DesktopFilesTest::installsStrippedProgramAndFilesNamedAfterTheId() {
    const QString prefix = m_prefix.path();
    const QString program = prefix + QStringLiteral("/bin/stashwell");
    QVERIFY(QFileInfo(program).isExecutable());
    // %1 stays in the path until arg puts the ID in its place, so a file installed under another
    // name fails here.
    for (const QString& file :
         {QStringLiteral("/share/applications/%1.desktop"), QStringLiteral("/share/metainfo/%1.metainfo.xml"),
          QStringLiteral("/share/icons/hicolor/scalable/apps/%1.svg")})
        QVERIFY2(QFileInfo(prefix + file.arg(m_id)).isFile(), qPrintable(file.arg(m_id)));

    // The built program has its symbol table; the installed one has none.
    QString built, installed;
    // With --wide each section stands on one line, its name between spaces, which the searches
    // below rely on.
    QCOMPARE(run(QStringLiteral("readelf"),
                 {"--section-headers", "--wide", QStringLiteral(STASHWELL_BINARY_PATH)}, &built),
             0);
    QCOMPARE(run(QStringLiteral("readelf"), {"--section-headers", "--wide", program}, &installed), 0);
    // The spaces in the pattern match the whole section name only; .symtab_shndx, for one, would
    // not count.
    QVERIFY2(built.contains(QLatin1String(" .symtab ")),
             "the built program has no symbols: the check says nothing");
    QVERIFY2(!installed.contains(QLatin1String(" .symtab ")), qPrintable(installed));
    QVERIFY(!installed.contains(QLatin1String(" .debug_info ")));
    QVERIFY(QFileInfo(program).size() < QFileInfo(QStringLiteral(STASHWELL_BINARY_PATH)).size());
}

void DesktopFilesTest::desktopFileNamesProgramIconAndKeywords() {
    QFile file(m_prefix.path() + QStringLiteral("/share/applications/%1.desktop").arg(m_id));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QMap<QString, QString> entry;
    // value(0) below gives an empty string if there is no such line, so the comparison fails
    // without reading out of range.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("[Desktop Entry]"));
    for (const QString& line : lines) {
        // The first equals sign divides key from value, so "A=b=c" gives "A" and "b=c". Lines
        // without one (-1), such as group headers and blank lines, are passed over, as is a line
        // that starts with one (0).
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            entry.insert(line.left(equals), line.mid(equals + 1));
    }
    QCOMPARE(entry.value("Type"), QStringLiteral("Application"));
    QCOMPARE(entry.value("Exec"), QStringLiteral("stashwell"));
    QCOMPARE(entry.value("Icon"), m_id);
    // The list may end in a semicolon: "backup;restore;" would give an empty third part, which
    // SkipEmptyParts drops. The words are then compared whole and with their case.
    const QStringList keywords = entry.value("Keywords").split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const char* word : {"backup", "restore", "iCloud"})
        QVERIFY2(keywords.contains(QLatin1String(word)), word);
}

void DesktopFilesTest::metainfoIsValid() {
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    QVERIFY2(!validator.isEmpty(),
             "appstreamcli is not installed; scripts/setup.sh installs it (package appstream)");
    QString output;
    const QString metainfo = m_prefix.path() + QStringLiteral("/share/metainfo/%1.metainfo.xml").arg(m_id);
    // --no-net keeps the validator off the network, so the result does not depend on a connection.
    QVERIFY2(run(validator, {"validate", "--no-net", "--pedantic", metainfo}, &output) == 0,
             qPrintable(output));
    QFile file(metainfo);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray xml = file.readAll();
    QVERIFY(xml.contains("<id>" + m_id.toUtf8() + "</id>"));
    QVERIFY(xml.contains("<launchable type=\"desktop-id\">" + m_id.toUtf8() + ".desktop</launchable>"));
    // The macro has to be a string literal, since the compiler joins the three pieces. The closing
    // quote ends the version, so 1.2 does not match 1.2.3, while further attributes may follow it.
    QVERIFY(xml.contains("<release version=\"" STASHWELL_VERSION "\""));
}

QTEST_MAIN(DesktopFilesTest)
#include "DesktopFiles_test.moc"
