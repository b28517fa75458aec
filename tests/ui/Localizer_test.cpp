// The Localizer's lookup chain (user's language, development language, key), its cache of the
// development-language table, the menu translation and the tables built into the application.
// The fixture tables are written as .ts files and compiled with lrelease, as the build does.

#include "common/Formatting.h"
#include "common/Localizer.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamWriter>

#include <memory>

using namespace stashwell;

namespace {

// One entry of a fixture table. The context is the table name passed to Localizer, the key is
// looked up, and the text is the translation stored for it. Lookups without a table name find the
// entries of the context "Default".
struct Message {
    QString context;
    QString key;
    QString text;
};

// The macro must expand to a string literal. The value goes into the keys of kUserMessages, so
// this constant has to stay above that list: namespace-scope objects in one source file are
// initialized from top to bottom.
const QString kBundleName = QStringLiteral(STASHWELL_BUNDLE_NAME);

// Tries the binaries directory of the Qt installation in use first, then a fixed system path.
// Returns an empty string if neither holds an executable lrelease, and initTestCase() turns that
// into a skip.
QString lreleasePath() {
    const QStringList candidates = {
        QLibraryInfo::path(QLibraryInfo::BinariesPath) + QStringLiteral("/lrelease"),
        QStringLiteral("/usr/lib/qt6/bin/lrelease"),
    };
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isExecutable()) {
            return candidate;
        }
    }
    return QString();
}

// Writes the messages as a .ts file next to qmPath and compiles it there; the error text, or empty.
QString compileTable(const QString& lrelease, const QString& qmPath, const QString& language,
                     const QList<Message>& messages) {
    // The suffix is appended to the whole name, so user.qm gets user.qm.ts and the two fixture
    // tables can share one directory without overwriting each other's source.
    const QString tsPath = qmPath + QStringLiteral(".ts");
    QFile ts(tsPath);
    if (!ts.open(QIODevice::WriteOnly)) {
        return QStringLiteral("cannot write ") + tsPath;
    }
    QXmlStreamWriter xml(&ts);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    xml.writeDTD(QStringLiteral("<!DOCTYPE TS>"));
    xml.writeStartElement(QStringLiteral("TS"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("2.1"));
    xml.writeAttribute(QStringLiteral("language"), language);
    // Collects each context once, in order of first appearance, so that all messages of a context
    // end up in a single context element. For kUserMessages this gives Default, Other, MainMenu.
    QStringList contexts;
    for (const Message& message : messages) {
        if (!contexts.contains(message.context)) {
            contexts << message.context;
        }
    }
    for (const QString& context : contexts) {
        xml.writeStartElement(QStringLiteral("context"));
        xml.writeTextElement(QStringLiteral("name"), context);
        // Scans the whole list again for each context. That is quadratic, but the lists have only
        // a few entries, and the messages keep their order within a context.
        for (const Message& message : messages) {
            if (message.context == context) {
                xml.writeStartElement(QStringLiteral("message"));
                xml.writeTextElement(QStringLiteral("source"), message.key);
                // No type attribute is written, so the entry counts as a finished translation.
                xml.writeTextElement(QStringLiteral("translation"), message.text);
                xml.writeEndElement();
            }
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    // lrelease opens the file by its path in another process, so everything must be written out
    // before the process starts.
    ts.close();

    QProcess process;
    process.start(lrelease, {QStringLiteral("-silent"), tsPath, QStringLiteral("-qm"), qmPath});
    // waitForFinished() comes first because the exit code means nothing before the process has
    // ended; it also returns false if lrelease could not be started or takes longer than 60
    // seconds. The last check catches a run that reports success but leaves no table.
    if (!process.waitForFinished(60000) || process.exitCode() != 0 || !QFileInfo(qmPath).isFile()) {
        // The fixed prefix keeps the result non-empty even if lrelease wrote nothing to its error
        // output. Callers take an empty string for success.
        return QStringLiteral("lrelease failed: ") + QString::fromLocal8Bit(process.readAllStandardError());
    }
    return QString();
}

// Context of the menu entries in the fixture tables and also in the built-in ones. It must stay
// above the two message lists, which use it while they are being initialized.
const QString kMenuTable = QStringLiteral("MainMenu");

// The user's language in the fixture.
const QList<Message> kUserMessages = {
    {QStringLiteral("Default"), QStringLiteral("inBoth"), QStringLiteral("Beides (Benutzer)")},
    {QStringLiteral("Default"), QStringLiteral("onlyInUser"), QStringLiteral("Nur Benutzer")},
    {QStringLiteral("Default"), QStringLiteral("markedMissing"), QStringLiteral("__NOT_FOUND__")},
    {QStringLiteral("Other"), QStringLiteral("inBoth"), QStringLiteral("Andere Tabelle")},
    {kMenuTable, QStringLiteral("Menu_File"), QStringLiteral("Datei")},
    {kMenuTable, QStringLiteral("Menu_File_Close"), QStringLiteral("Schließen")},
    {kMenuTable, QStringLiteral("Menu_File_Keep"), QStringLiteral("Menu_File_Keep")},
    {kMenuTable, QStringLiteral("Menu_File_Recent"), QStringLiteral("Zuletzt")},
    {kMenuTable, QStringLiteral("Menu_File_Recent_Item"), QStringLiteral("Eintrag")},
    // Keys an item would get if untitled items were visited.
    {kMenuTable, QStringLiteral("Menu_File_"), QStringLiteral("LEER")},
    {kMenuTable, QStringLiteral("Menu_File__Hidden"), QStringLiteral("VERSTECKT")},
    {kMenuTable, QStringLiteral("Menu_") + kBundleName, QStringLiteral("Anwendung")},
    {kMenuTable, QStringLiteral("Menu_") + kBundleName + QStringLiteral("_About"), QStringLiteral("Über")},
    {kMenuTable, QStringLiteral("Menu_Apple"), QStringLiteral("FALSCH")},
    {kMenuTable, QStringLiteral("Menu_Help_Index"), QStringLiteral("Stichwörter")},
};

// The development language in the fixture.
const QList<Message> kDevelopmentMessages = {
    {QStringLiteral("Default"), QStringLiteral("inBoth"), QStringLiteral("Both (development)")},
    {QStringLiteral("Default"), QStringLiteral("onlyInDevelopment"), QStringLiteral("Development only")},
    {QStringLiteral("Default"), QStringLiteral("markedMissing"), QStringLiteral("From development")},
    {QStringLiteral("Default"), QStringLiteral("markedInDevelopment"), QStringLiteral("__NOT_FOUND__")},
    {kMenuTable, QStringLiteral("Menu_File_Open"), QStringLiteral("Open…")},
};

// A menu bar whose items cover the cases of Localizer::localizeMenu(). Titles serve as key parts
// and are replaced by the translation, so every item also gets an object name by which a test can
// find it afterwards. Each test row builds a new fixture, because a translated menu no longer has
// the titles its keys are made from.
struct MenuFixture {
    // Owns the whole tree: menus and actions are created as children of the bar or of a menu below
    // it and are deleted with it. The initializer runs before the constructor body, which already
    // uses the bar.
    std::unique_ptr<QMenuBar> bar = std::make_unique<QMenuBar>();

    MenuFixture() {
        // The title "Apple" is replaced by the bundle name in the key, so the entry Menu_ plus
        // kBundleName applies. The user table also holds Menu_Apple with the text "FALSCH", which
        // would show up if the title were used as it stands.
        QMenu* app = addMenu(bar.get(), QStringLiteral("Apple"), QStringLiteral("appMenu"));
        addAction(app, QStringLiteral("About"), QStringLiteral("about"));

        QMenu* file = addMenu(bar.get(), QStringLiteral("File"), QStringLiteral("fileMenu"));
        addAction(file, QStringLiteral("Close"), QStringLiteral("close"));
        // Menu_File_Open exists only in the development table, so this item tests the fallback
        // within a menu.
        addAction(file, QStringLiteral("Open"), QStringLiteral("open"));
        // The user table translates Menu_File_Keep to that same string. A result equal to the key
        // counts as no translation, so the item must keep the title "Keep".
        addAction(file, QStringLiteral("Keep"), QStringLiteral("keep"));
        // Neither table has Menu_File_Untranslated. The lookup then returns the key, which must
        // not end up as the title.
        addAction(file, QStringLiteral("Untranslated"), QStringLiteral("untranslated"));
        file->addSeparator()->setObjectName(QStringLiteral("separator"));
        // An empty title would give the key Menu_File_, and the item in the untitled submenu below
        // would give Menu_File__Hidden. Both are in the user table, so visiting either item would
        // change its text to "LEER" or "VERSTECKT".
        addAction(file, QString(), QStringLiteral("untitled"));
        QMenu* untitledMenu = addMenu(file, QString(), QStringLiteral("untitledMenu"));
        addAction(untitledMenu, QStringLiteral("Hidden"), QStringLiteral("hidden"));
        // The item below needs the key Menu_File_Recent_Item, made from the original title. Had
        // the translated title "Zuletzt" gone into the key, no entry would match.
        QMenu* recent = addMenu(file, QStringLiteral("Recent"), QStringLiteral("recentMenu"));
        addAction(recent, QStringLiteral("Item"), QStringLiteral("recentItem"));

        // A title without text keeps its title, but what lies below it is still translated.
        QMenu* help = addMenu(bar.get(), QStringLiteral("Help"), QStringLiteral("helpMenu"));
        addAction(help, QStringLiteral("Index"), QStringLiteral("index"));
    }

    // A template because QMenuBar and QMenu each have their own addMenu(title), with no common
    // base class that declares it.
    template <typename Parent>
    static QMenu* addMenu(Parent* parent, const QString& title, const QString& name) {
        QMenu* menu = parent->addMenu(title);
        menu->setObjectName(name);
        return menu;
    }

    static void addAction(QMenu* menu, const QString& title, const QString& name) {
        menu->addAction(title)->setObjectName(name);
    }
};

} // namespace

// Localizer keeps its state in static members, so all tests here share one set of table locations,
// one cache and one log observer. init() puts that state back before every test function and every
// data row; a test that needs other settings changes them after that. The timing tests compare
// load counts with a starting value instead of expecting absolute numbers.
class LocalizerTest : public QObject {
    Q_OBJECT

private:
    // The directory and the compiled tables are removed when the test object is destroyed, so the
    // table paths are only good during its lifetime.
    QTemporaryDir m_tables;
    QString m_userTable;
    QString m_developmentTable;
    // The lines Localizer has logged since the last init(). An empty list is how tests show that
    // no table was missing.
    QStringList m_log;

    // A path in the temporary directory at which no test creates a file, so loading from it fails.
    QString missingTable() const { return m_tables.filePath(QStringLiteral("absent.qm")); }

private slots:
    // Runs once before all tests and compiles both fixture tables. If a check fails here, Qt Test
    // does not run the test functions.
    void initTestCase() {
        QVERIFY(m_tables.isValid());
        const QString lrelease = lreleasePath();
        if (lrelease.isEmpty()) {
            // A skip in initTestCase() skips every test function of the class, including those
            // that use only the built-in tables.
            QSKIP("lrelease is not installed (package qt6-l10n-tools); the fixture tables cannot be built");
        }
        m_userTable = m_tables.filePath(QStringLiteral("user.qm"));
        m_developmentTable = m_tables.filePath(QStringLiteral("development.qm"));
        QString error = compileTable(lrelease, m_userTable, QStringLiteral("de"), kUserMessages);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = compileTable(lrelease, m_developmentTable, QStringLiteral("en"), kDevelopmentMessages);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Runs before each data row, not just once per function. It has to leave the development table
    // uncached: a row of lookupChain() ends with that table loaded, and the next row may expect
    // that its first lookup does not load it.
    void init() {
        m_log.clear();
        Localizer::setLogObserver([this](const QString& line) { m_log << line; });
        Localizer::setDevelopmentLanguage(QStringLiteral("en"));
        Localizer::setTableLocations(m_userTable, m_developmentTable);
        // Far longer than the 200 and 300 of the two timing tests, so that the table is not
        // dropped in the middle of a test that checks the cache.
        Localizer::setNativeBundleLifetime(60000);
    }

    // The observer captures this, so it is removed after each test and cannot be called once the
    // test object is gone.
    void cleanup() { Localizer::setLogObserver({}); }

    // The fixture tables vanish with the temporary directory; Localizer should not be left
    // pointing at them.
    void cleanupTestCase() { Localizer::resetTableLocations(); }

    // The column localized is the result of the full chain, development the result of a lookup
    // that leaves out the user's table. consultsDevelopment tells whether the first of these alone
    // has to load the development table.
    void lookupChain_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("localized");
        QTest::addColumn<QString>("development");
        QTest::addColumn<bool>("consultsDevelopment");

        // clang-format off
        //                                                   table        key                      localized                development              consultsDevelopment
        QTest::newRow("user language first")              << QString() << "inBoth"              << "Beides (Benutzer)"   << "Both (development)"  << false;
        // The second lookup ignores the user's table, and the development table lacks the key, so
        // it returns the key itself.
        QTest::newRow("only in user language")            << QString() << "onlyInUser"          << "Nur Benutzer"        << "onlyInUser"          << false;
        QTest::newRow("missing in user language")         << QString() << "onlyInDevelopment"   << "Development only"    << "Development only"    << true;
        // An entry with the text __NOT_FOUND__ is treated as if it were absent, so the search goes
        // on to the development table.
        QTest::newRow("marker in user language")          << QString() << "markedMissing"       << "From development"    << "From development"    << true;
        // The same marker in the last table of the chain leads to the key and is never returned as
        // a text.
        QTest::newRow("marker in development language")   << QString() << "markedInDevelopment" << "markedInDevelopment" << "markedInDevelopment" << true;
        QTest::newRow("missing everywhere")               << QString() << "nowhere"             << "nowhere"             << "nowhere"             << true;
        // A table name that is empty but not null must act like the null QString() of the rows
        // above.
        QTest::newRow("empty table is the default table") << QString("") << "inBoth"            << "Beides (Benutzer)"   << "Both (development)"  << false;
        // Only the user's table has a context "Other", so the development lookup returns the key
        // although "inBoth" exists there under "Default".
        QTest::newRow("named table")                      << "Other"   << "inBoth"              << "Andere Tabelle"      << "inBoth"              << false;
        // The development table has this key only under "Default". A lookup in a named table must
        // not fall back to the default one.
        QTest::newRow("named table keeps its keys apart") << "Other"   << "onlyInDevelopment"   << "onlyInDevelopment"   << "onlyInDevelopment"   << true;
        // clang-format on
    }

    void lookupChain() {
        QFETCH(QString, table);
        QFETCH(QString, key);
        QFETCH(QString, localized);
        QFETCH(QString, development);
        QFETCH(bool, consultsDevelopment);

        QCOMPARE(Localizer::localizedStringForKey(key, table), localized);
        // Has to stand between the two lookups: the next line loads the development table in any
        // case, after which the cache no longer tells what the first lookup did.
        QCOMPARE(Localizer::isNativeBundleCached(), consultsDevelopment);
        QCOMPARE(Localizer::nonlocalizedStringForKey(key, table), development);
        // Without a table argument the default table is used, so the short forms can be compared
        // only in rows that do not name one.
        if (table.isEmpty()) {
            QCOMPARE(Localizer::localizedStringForKey(key), localized);
            QCOMPARE(Localizer::nonLocalizedStringForKey(key), development);
        }
        // A key that is found nowhere is not logged; only a table that cannot be loaded is.
        QVERIFY2(m_log.isEmpty(), qPrintable(m_log.join(u'\n')));
    }

    void noUserTableFallsBackToDevelopment() {
        // An empty path stands for a user without a table of their own. Lookups then start at the
        // development table, and "onlyInUser" comes back as the key.
        Localizer::setTableLocations(QString(), m_developmentTable);
        QCOMPARE(Localizer::localizedStringForKey(QStringLiteral("inBoth")),
                 QStringLiteral("Both (development)"));
        QCOMPARE(Localizer::localizedStringForKey(QStringLiteral("onlyInUser")),
                 QStringLiteral("onlyInUser"));
    }

    void missingDevelopmentTableGivesKeyAndLogs() {
        Localizer::setTableLocations(m_userTable, missingTable());

        QCOMPARE(Localizer::localizedStringForKey(QStringLiteral("inBoth")),
                 QStringLiteral("Beides (Benutzer)"));
        // The key was found in the user's table, so the missing development table has not been
        // noticed yet.
        QVERIFY(m_log.isEmpty());

        QCOMPARE(Localizer::localizedStringForKey(QStringLiteral("onlyInDevelopment")),
                 QStringLiteral("onlyInDevelopment"));
        QCOMPARE(Localizer::nonLocalizedStringForKey(QStringLiteral("inBoth")), QStringLiteral("inBoth"));
        QCOMPARE(Localizer::developmentTranslator(), nullptr);
        // Every attempt to load tries again and says so again.
        const QString line = QStringLiteral("Can't locate native localization(en)");
        // One line each for the fallback of "onlyInDevelopment", the development lookup of
        // "inBoth" and the direct call of developmentTranslator(). The lookup answered by the
        // user's table adds none. The "en" is the development language set in init().
        QCOMPARE(m_log, QStringList({line, line, line}));
        // A failed load leaves nothing in the cache, which is why each of the three calls tried
        // again.
        QCOMPARE(Localizer::isNativeBundleCached(), false);
    }

    void logLineNamesTheDevelopmentLanguage() {
        // With the built-in tables, the development language names the table that is looked for.
        Localizer::resetTableLocations();
        // There is no built-in French table, so the load fails and the log line must name "fr".
        // init() sets the language back to "en" for the next test.
        Localizer::setDevelopmentLanguage(QStringLiteral("fr"));
        QCOMPARE(Localizer::nonLocalizedStringForKey(QStringLiteral("button_ok")),
                 QStringLiteral("button_ok"));
        QCOMPARE(m_log, QStringList{QStringLiteral("Can't locate native localization(fr)")});
    }

    void developmentTableIsCachedAndDropped() {
        // Must be set before the first load, because the drop is scheduled when the table is
        // loaded.
        Localizer::setNativeBundleLifetime(200);
        // The counter runs on across tests, so only the difference from this value is meaningful.
        const int loads = Localizer::nativeBundleLoadCount();

        QCOMPARE(Localizer::localizedStringForKey(QStringLiteral("onlyInDevelopment")),
                 QStringLiteral("Development only"));
        QCOMPARE(Localizer::localizedStringForKey(QStringLiteral("nowhere")), QStringLiteral("nowhere"));
        QCOMPARE(Localizer::nonLocalizedStringForKey(QStringLiteral("inBoth")),
                 QStringLiteral("Both (development)"));
        // All three lookups above needed the development table, including the one for a key that
        // does not exist, yet only the first loaded it.
        QCOMPARE(Localizer::nativeBundleLoadCount(), loads + 1);

        // The macro processes events while it waits, so a scheduled drop can take place. The 10000
        // ms are only an upper limit; the wait ends as soon as the table is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!Localizer::isNativeBundleCached(), 10000);

        // The next fallback loads it again and schedules a new drop.
        QCOMPARE(Localizer::localizedStringForKey(QStringLiteral("onlyInDevelopment")),
                 QStringLiteral("Development only"));
        QCOMPARE(Localizer::nativeBundleLoadCount(), loads + 2);
        QVERIFY(Localizer::isNativeBundleCached());
        QTRY_VERIFY_WITH_TIMEOUT(!Localizer::isNativeBundleCached(), 10000);
        QVERIFY(m_log.isEmpty());
    }

    void dropIsCountedFromTheLoadNotTheLastUse() {
        Localizer::setNativeBundleLifetime(300);
        const int loads = Localizer::nativeBundleLoadCount();
        // This is load number loads + 1, from which the 300 are counted.
        QVERIFY(Localizer::developmentTranslator() != nullptr);

        // Fallbacks that keep coming do not keep the table alive: it is dropped and loaded again.
        QElapsedTimer waited;
        waited.start();
        // The table is used about every 10 ms, far more often than its lifetime of 300. If each
        // use prolonged the lifetime, the count would stay at loads + 1 until the time limit ends
        // the loop, and the comparison after it would fail.
        while (Localizer::nativeBundleLoadCount() < loads + 2 && waited.elapsed() < 10000) {
            QCOMPARE(Localizer::nonLocalizedStringForKey(QStringLiteral("inBoth")),
                     QStringLiteral("Both (development)"));
            // Lets events be processed between the lookups; a plain sleep would block the event
            // loop.
            QTest::qWait(10);
        }
        QCOMPARE(Localizer::nativeBundleLoadCount(), loads + 2);
    }

    void cleanNativBundleEmptiesTheCache() {
        QVERIFY(Localizer::developmentTranslator() != nullptr);
        // Read after the first call, so it does not matter whether that call had to load the
        // table. The second call must leave the count unchanged, and the one after
        // cleanNativBundle() must raise it by exactly one.
        const int loads = Localizer::nativeBundleLoadCount();
        QVERIFY(Localizer::developmentTranslator() != nullptr);
        QCOMPARE(Localizer::nativeBundleLoadCount(), loads);
        Localizer::cleanNativBundle();
        QVERIFY(!Localizer::isNativeBundleCached());
        QVERIFY(Localizer::developmentTranslator() != nullptr);
        QCOMPARE(Localizer::nativeBundleLoadCount(), loads + 1);
    }

    // Each row names an item of MenuFixture and the title it must have after translation with the
    // prefix "Menu". Keys join the prefix and the titles on the way down with underscores: Close
    // in File becomes Menu_File_Close and gives "Schließen".
    void menuTitles_data() {
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("title");

        // clang-format off
        QTest::newRow("top-level submenu")             << "fileMenu"     << "Datei";
        QTest::newRow("nested key")                    << "close"        << "Schließen";
        QTest::newRow("development language")          << "open"         << "Open…";
        QTest::newRow("translation equal to its key")  << "keep"         << "Keep";
        QTest::newRow("no translation")                << "untranslated" << "Untranslated";
        QTest::newRow("separator")                     << "separator"    << QString();
        QTest::newRow("untitled item")                 << "untitled"     << QString();
        QTest::newRow("untitled submenu")              << "untitledMenu" << QString();
        // The item has a title of its own but is reached only through an untitled submenu. That
        // whole branch is left out, so it stays "Hidden".
        QTest::newRow("below an untitled submenu")     << "hidden"       << "Hidden";
        QTest::newRow("submenu of a submenu")          << "recentMenu"   << "Zuletzt";
        QTest::newRow("item of a nested submenu")      << "recentItem"   << "Eintrag";
        QTest::newRow("Apple is the bundle name")      << "appMenu"      << "Anwendung";
        QTest::newRow("below the application menu")    << "about"        << "Über";
        QTest::newRow("untranslated submenu")          << "helpMenu"     << "Help";
        // There is no entry Menu_Help, but Menu_Help_Index exists. A submenu without a translation
        // must not stop the descent.
        QTest::newRow("below an untranslated submenu") << "index"        << "Stichwörter";
        // clang-format on
    }

    void menuTitles() {
        QFETCH(QString, objectName);
        QFETCH(QString, title);

        MenuFixture fixture;
        Localizer::localizeMenu(fixture.bar.get(), QStringLiteral("Menu"), kMenuTable);

        // Submenus are looked up first because their object name is set on the QMenu and not on
        // the action that shows it in the parent menu. Separators and plain items are found as a
        // QAction instead.
        if (auto* menu = fixture.bar->findChild<QMenu*>(objectName)) {
            QCOMPARE(menu->title(), title);
            QCOMPARE(menu->menuAction()->text(), title);
        } else {
            QAction* action = fixture.bar->findChild<QAction*>(objectName);
            // Ends the row with the name in the message if nothing was found, before the pointer
            // is used.
            QVERIFY2(action, qPrintable(objectName));
            QCOMPARE(action->text(), title);
        }
    }

    void menuItemCountIsReadAfterEachItem() {
        // A submenu whose item list grows while it is translated still has every item translated.
        QMenu menu;
        QAction* first = menu.addAction(QStringLiteral("Close"));
        // Setting the translated text of the first item emits changed(), so the two items are
        // added in the middle of the translation run. The size check lets this happen only once,
        // although the signal may be emitted again.
        QObject::connect(first, &QAction::changed, &menu, [&menu] {
            if (menu.actions().size() == 1) {
                menu.addAction(QStringLiteral("Keep"));
                menu.addAction(QStringLiteral("Recent"));
            }
        });
        // The prefix "Menu_File" makes this menu use the entries of the File menu, so "Close" is
        // again looked up as Menu_File_Close.
        Localizer::localizeMenu(&menu, QStringLiteral("Menu_File"), kMenuTable);
        QCOMPARE(menu.actions().size(), 3);
        QCOMPARE(menu.actions().at(0)->text(), QStringLiteral("Schließen"));
        // The last item is the telling one: with the count of 1 read at the start it would still
        // be "Recent". "Keep" is not compared, since its title is the same with or without
        // translation.
        QCOMPARE(menu.actions().at(2)->text(), QStringLiteral("Zuletzt"));
    }

    void builtInTablesAreInTheResources() {
        const QStringList files = QDir(QStringLiteral(":/i18n")).entryList(QDir::Files);
        QVERIFY2(files.contains(QStringLiteral("stashwell_en.qm")), qPrintable(files.join(u' ')));
        QVERIFY2(files.contains(QStringLiteral("stashwell_de.qm")), qPrintable(files.join(u' ')));
    }

    // The languages are in order of preference, and the expected value is the path of the table
    // chosen for them.
    void userTableChoice_data() {
        QTest::addColumn<QStringList>("languages");
        QTest::addColumn<QString>("table");

        QTest::newRow("English") << QStringList{"en-US", "en"} << ":/i18n/stashwell_en.qm";
        // No table exists for the region, so the tag has to be shortened to "de" to find one.
        QTest::newRow("German with region") << QStringList{"de-AT"} << ":/i18n/stashwell_de.qm";
        QTest::newRow("German with script and region")
            << QStringList{"de-Latn-DE"} << ":/i18n/stashwell_de.qm";
        // Neither French tag has a table, so the search moves on to de-DE. English also has a
        // table but comes later in the list.
        QTest::newRow("first language that has a table")
            << QStringList{"fr-FR", "fr", "de-DE", "en"} << ":/i18n/stashwell_de.qm";
        // The result is an empty path, with no fallback to the English table; falling back is left
        // to the lookup chain.
        QTest::newRow("no language has a table") << QStringList{"fr-FR", "it"} << QString();
        QTest::newRow("no language") << QStringList{} << QString();
    }

    void userTableChoice() {
        QFETCH(QStringList, languages);
        QFETCH(QString, table);
        QCOMPARE(Localizer::tablePathForLanguages(languages, QStringLiteral(":/i18n")), table);
    }

    void builtInTablesFollowTheUserLanguage() {
        // main() gives this process the languages "fr:de", as a desktop session would through LANGUAGE.
        Localizer::resetTableLocations();
        // French comes first but has no built-in table, so the German one is chosen.
        QCOMPARE(Localizer::localizedStringForKey(QStringLiteral("labelLastBackup")),
                 QStringLiteral("Letzte Sicherung"));
        QCOMPARE(Localizer::nonLocalizedStringForKey(QStringLiteral("labelLastBackup")),
                 QStringLiteral("Last backup"));
        // Menu keys contain the original titles with their spaces. The ampersand belongs to the
        // translated text and marks the shortcut letter of the menu item.
        QCOMPARE(Localizer::localizedStringForKey(QStringLiteral("MainMenu_File_Show in Finder"), kMenuTable),
                 QStringLiteral("Im &Dateimanager zeigen"));
        QCOMPARE(
            Localizer::nonlocalizedStringForKey(QStringLiteral("MainMenu_File_Show in Finder"), kMenuTable),
            QStringLiteral("&Show in File Manager"));
        QVERIFY(m_log.isEmpty());
    }

    // The shipped tables in English and German with the matching number format: a count of one
    // takes the singular, every other count the plural, and the count is shown in the text.
    void countedTextsTakeTheirPluralForm_data() {
        // The count 21 ensures that the singular is chosen for exactly one and not for every
        // number ending in 1, as some languages do. For byte counts, 999 and 1000 lie on either
        // side of the change to kB, where the decimal separator also has to follow the language:
        // "1.0 kB" but "1,0 kB".
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key"); // empty: the byte count of fileStyleByteCount
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("expected");
        const QString files = QStringLiteral("alertFilesNotCopiedMessage");
        const QString folders = QStringLiteral("alertFoldersNotReadMessage");
        // clang-format off
        const QList<std::tuple<QString, QString, qint64, QString>> rows = {
            {"en", files, 0,  "0 files could not be copied."},
            {"en", files, 1,  "1 file could not be copied."},
            {"en", files, 2,  "2 files could not be copied."},
            {"en", files, 5,  "5 files could not be copied."},
            {"en", files, 21, "21 files could not be copied."},
            {"de", files, 0,  "0 Dateien konnten nicht kopiert werden."},
            {"de", files, 1,  "1 Datei konnte nicht kopiert werden."},
            {"de", files, 2,  "2 Dateien konnten nicht kopiert werden."},
            {"de", files, 5,  "5 Dateien konnten nicht kopiert werden."},
            {"de", files, 21, "21 Dateien konnten nicht kopiert werden."},
            {"en", folders, 0,  "0 folders could not be read; what they hold is missing from the copy."},
            {"en", folders, 1,  "1 folder could not be read; what it holds is missing from the copy."},
            {"en", folders, 2,  "2 folders could not be read; what they hold is missing from the copy."},
            {"en", folders, 5,  "5 folders could not be read; what they hold is missing from the copy."},
            {"en", folders, 21, "21 folders could not be read; what they hold is missing from the copy."},
            {"de", folders, 0,  "0 Ordner konnten nicht gelesen werden; ihr Inhalt fehlt in der Kopie."},
            {"de", folders, 1,  "1 Ordner konnte nicht gelesen werden; sein Inhalt fehlt in der Kopie."},
            {"de", folders, 2,  "2 Ordner konnten nicht gelesen werden; ihr Inhalt fehlt in der Kopie."},
            {"de", folders, 5,  "5 Ordner konnten nicht gelesen werden; ihr Inhalt fehlt in der Kopie."},
            {"de", folders, 21, "21 Ordner konnten nicht gelesen werden; ihr Inhalt fehlt in der Kopie."},
            {"en", QString(), 0,    "0 bytes"},
            {"en", QString(), 1,    "1 byte"},
            {"en", QString(), 2,    "2 bytes"},
            {"en", QString(), 999,  "999 bytes"},
            {"en", QString(), 1000, "1.0 kB"},
            {"de", QString(), 0,    "0 Bytes"},
            {"de", QString(), 1,    "1 Byte"},
            {"de", QString(), 2,    "2 Bytes"},
            {"de", QString(), 999,  "999 Bytes"},
            {"de", QString(), 1000, "1,0 kB"},
        };
        // clang-format on
        for (const auto& [language, key, count, expected] : rows) {
            // Gives each row a readable name such as "de bytes 1000", with "bytes" standing in for
            // the empty key.
            QTest::addRow("%s %s %lld", qPrintable(language), key.isEmpty() ? "bytes" : qPrintable(key),
                          static_cast<long long>(count))
                << language << key << count << expected;
        }
    }

    void countedTextsTakeTheirPluralForm() {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(qint64, count);
        QFETCH(QString, expected);
        Localizer::setTableLocations(QStringLiteral(":/i18n/stashwell_%1.qm").arg(language),
                                     QStringLiteral(":/i18n/stashwell_en.qm"));
        // A default-constructed QLocale holds the current default, which is kept here so that it
        // can be put back.
        const QLocale before;
        QLocale::setDefault(
            QLocale(language == QLatin1String("de") ? QLocale::German : QLocale::English,
                    language == QLatin1String("de") ? QLocale::Germany : QLocale::UnitedStates));
        // The result is stored instead of compared at once: a failing QCOMPARE returns from the
        // function and would leave the changed locale to the tests that follow.
        const QString text = key.isEmpty() ? fileStyleByteCount(static_cast<std::uint64_t>(count))
                                           : Localizer::localizedStringForCount(key, count);
        QLocale::setDefault(before);
        QCOMPARE(text, expected);
        QVERIFY(m_log.isEmpty());
    }

    void qtTextsFollowTheUserTable_data() {
        // The remaining columns are texts that come from Qt itself: the names of two key
        // combinations and the label of a standard button. They must be in the language of the
        // table chosen for the application's own texts.
        QTest::addColumn<QString>("userTable"); // "built-in": the tables of the application
        QTest::addColumn<QString>("backUpKey");
        QTest::addColumn<QString>("deleteKey");
        QTest::addColumn<QString>("cancel");
        // "fr:de": French has no table of ours, so Qt's texts are German as ours are, not French.
        QTest::newRow("built-in tables, languages fr:de") << "built-in"
                                                          << "Strg+B"
                                                          << "Entf"
                                                          << "Abbrechen";
        QTest::newRow("German table") << ":/i18n/stashwell_de.qm"
                                      << "Strg+B"
                                      << "Entf"
                                      << "Abbrechen";
        QTest::newRow("English table") << ":/i18n/stashwell_en.qm"
                                       << "Ctrl+B"
                                       << "Del"
                                       << "Cancel";
        // With an empty path there is no user's table. Our texts then come from the English
        // development table, and Qt's must be English too, whatever LANGUAGE says.
        QTest::newRow("no table for the user's languages") << ""
                                                           << "Ctrl+B"
                                                           << "Del"
                                                           << "Cancel";
    }

    void qtTextsFollowTheUserTable() {
        QFETCH(QString, userTable);
        QFETCH(QString, backUpKey);
        QFETCH(QString, deleteKey);
        QFETCH(QString, cancel);
        if (userTable == QLatin1String("built-in"))
            Localizer::resetTableLocations();
        else
            Localizer::setTableLocations(userTable, QStringLiteral(":/i18n/stashwell_en.qm"));
        // The first lookup chooses the user's table, and Qt's texts with it.
        QVERIFY(!Localizer::localizedStringForKey(QStringLiteral("labelLastBackup")).isEmpty());
        // NativeText gives the key names as shown to the user, which are translated. PortableText
        // would read "Ctrl+B" in every language and prove nothing.
        QCOMPARE(QKeySequence(Qt::CTRL | Qt::Key_B).toString(QKeySequence::NativeText), backUpKey);
        QCOMPARE(QKeySequence(Qt::Key_Delete).toString(QKeySequence::NativeText), deleteKey);
        // Created only after the lookup above, so that the button gets its label with the chosen
        // translation in place.
        QDialogButtonBox buttons(QDialogButtonBox::Cancel);
        QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), cancel);
        Localizer::resetTableLocations();
    }

    void buttonTitles() {
        // Returns to the built-in tables, which init() had replaced with the fixture tables. With
        // the languages "fr:de" the titles are expected in German.
        Localizer::resetTableLocations();
        QCOMPARE(Localizer::okButtonTitle(), QStringLiteral("OK"));
        QCOMPARE(Localizer::cancelButtonTitle(), QStringLiteral("Abbrechen"));
        QCOMPARE(Localizer::yesButtonTitle(), QStringLiteral("Ja"));
        QCOMPARE(Localizer::noButtonTitle(), QStringLiteral("Nein"));
        QCOMPARE(Localizer::openButtonTitle(), QStringLiteral("Öffnen"));
        QCOMPARE(Localizer::dontShowAgainButtonTitle(), QStringLiteral("Nicht mehr anzeigen"));
        QCOMPARE(Localizer::dontAskAgainButtonTitle(), QStringLiteral("Nicht mehr fragen"));
    }
};

// Written out instead of using QTEST_MAIN because the environment has to be set before the
// application object exists. It must be a QApplication, since the tests create menus and buttons.
// The exit code is that of qExec(), which is nonzero if a test failed.
int main(int argc, char** argv) {
    // The user's languages are read from the environment when the application starts.
    qputenv("LANGUAGE", "fr:de");
    QApplication app(argc, argv);
    LocalizerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "Localizer_test.moc"
