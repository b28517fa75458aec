// The string tables as shipped: every key of the development language (English) has a German text
// with the same placeholders, and no table holds a key the other lacks.

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QXmlStreamReader>
#include <algorithm>

namespace {

// Parses the English and German translation files with a stream reader into nested hashes and
// compares them entry by entry. The reader does not assert: it gathers faults as text in the
// table, and initTestCase fails on them. Both tables are filled there once, and Qt Test runs no
// other slot if it fails, so the later slots can rely on complete tables. The per-key test takes
// its rows from the English table alone, which is why keys found only in German need a slot of
// their own.
struct Entry {
    QString text;      // the text, or for plural forms the forms joined by newlines
    QStringList forms; // the plural forms of a numerus message, else empty
    bool numerus = false;
    QString type; // "unfinished", "vanished", "obsolete" or empty for a finished translation
};

// context name -> key -> entry, plus what was wrong with the file itself.
struct Table {
    QHash<QString, QHash<QString, Entry>> contexts;
    QStringList problems;
};

// Start tags fill context, source and entry, which live across loop turns; the end tag of the
// message then stores them. A file that cannot be opened gives an empty table with one problem.
Table readTable(const QString& path) {
    Table table;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        table.problems << QStringLiteral("cannot open %1").arg(path);
        return table;
    }
    QXmlStreamReader xml(&file);
    QString context;
    QString source;
    Entry entry;
    bool haveSource = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const auto name = xml.name();
            if (name == QLatin1String("context")) {
                // Without this, messages of a context that has no name would be filed under the
                // previous context instead of being reported.
                context.clear();
            } else if (name == QLatin1String("name")) {
                context = xml.readElementText();
                table.contexts[context];
            } else if (name == QLatin1String("message")) {
                source.clear();
                // A message with no translation element keeps this empty entry, which isFinished
                // refuses.
                entry = Entry();
                // Read before the translation element comes, because it decides how that element
                // is parsed.
                entry.numerus = xml.attributes().value(QLatin1String("numerus")) == QLatin1String("yes");
                haveSource = false;
            } else if (name == QLatin1String("source")) {
                source = xml.readElementText();
                haveSource = true;
            } else if (name == QLatin1String("translation")) {
                entry.type = xml.attributes().value(QLatin1String("type")).toString();
                if (entry.numerus) {
                    while (xml.readNextStartElement()) {
                        if (xml.name() == QLatin1String("numerusform")) {
                            entry.forms << xml.readElementText();
                        } else {
                            // An unskipped child's end tag would make readNextStartElement return
                            // false and drop the forms after it.
                            xml.skipCurrentElement();
                        }
                    }
                    // The joined text lets the placeholder and format checks look at all forms at
                    // once.
                    entry.text = entry.forms.join(u'\n');
                } else {
                    // By default readElementText raises an error on a child element, so plural
                    // forms in a message not marked numerus end up as a problem.
                    entry.text = xml.readElementText();
                }
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("message")) {
            if (!haveSource || context.isEmpty()) {
                table.problems
                    << QStringLiteral("message without context or source near line %1").arg(xml.lineNumber());
            } else if (table.contexts[context].contains(source)) {
                // The first entry stays; the second is only reported.
                table.problems << QStringLiteral("%1/%2 appears twice").arg(context, source);
            } else {
                table.contexts[context].insert(source, entry);
            }
        }
    }
    // A parse error also ends the loop above, so it has to be told apart from a normal end here.
    if (xml.hasError()) {
        table.problems
            << QStringLiteral("%1 line %2: %3").arg(path).arg(xml.lineNumber()).arg(xml.errorString());
    }
    return table;
}

// The numbers of the %N placeholders that QString::arg fills.
QList<int> placeholders(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("%(\\d+)"));
    // A set, because a translation may reorder or repeat placeholders: "%2 of %1, %2" gives 1, 2.
    QSet<int> numbers;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        numbers.insert(it.next().captured(1).toInt());
    }
    QList<int> sorted(numbers.begin(), numbers.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// Formats of another kind (printf, Cocoa) would reach the user unfilled.
bool hasForeignFormat(const QString& text) {
    // The letter must follow the percent sign directly: "%d", "%ld" and "%@" match, while "%1",
    // "%n" and "50 % so" do not.
    static const QRegularExpression pattern(QStringLiteral("%(@|l?[dusifx])"));
    return pattern.match(text).hasMatch();
}

bool isFinished(const Entry& entry) {
    if (!entry.type.isEmpty()) {
        return false;
    }
    if (!entry.numerus) {
        return !entry.text.trimmed().isEmpty();
    }
    // none_of is true for an empty list, so a plural message without forms has to be refused
    // first.
    return !entry.forms.isEmpty() &&
           std::none_of(entry.forms.cbegin(), entry.forms.cend(),
                        [](const QString& form) { return form.trimmed().isEmpty(); });
}

// English and German both have one singular and one plural form.
constexpr int kPluralForms = 2;

} // namespace

// A slot whose name ends in _data runs before its namesake and builds the rows for it.
class StringTablesTest : public QObject {
    Q_OBJECT

private:
    Table m_english;
    Table m_german;

private slots:
    void initTestCase() {
        const QString data = qEnvironmentVariable("STASHWELL_TEST_DATA");
        QVERIFY2(!data.isEmpty(), "STASHWELL_TEST_DATA is not set");
        // For data in /w/tests/data this gives /w/resources/translations.
        const QDir dir(data + QStringLiteral("/../../resources/translations"));
        m_english = readTable(dir.filePath(QStringLiteral("stashwell_en.ts")));
        m_german = readTable(dir.filePath(QStringLiteral("stashwell_de.ts")));
        QVERIFY2(m_english.problems.isEmpty(), qPrintable(m_english.problems.join(u'\n')));
        QVERIFY2(m_german.problems.isEmpty(), qPrintable(m_german.problems.join(u'\n')));
    }

    void tablesHoldTheDefaultAndMenuTables() {
        for (const Table* table : {&m_english, &m_german}) {
            // value() gives an empty hash for an absent context, so a missing and an empty one
            // fail alike.
            QVERIFY(!table->contexts.value(QStringLiteral("Default")).isEmpty());
            QVERIFY(!table->contexts.value(QStringLiteral("MainMenu")).isEmpty());
        }
    }

    void englishKeyIsTranslated_data() {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("key");
        for (auto context = m_english.contexts.cbegin(); context != m_english.contexts.cend(); ++context) {
            for (auto key = context->cbegin(); key != context->cend(); ++key) {
                QTest::addRow("%s/%s", qPrintable(context.key()), qPrintable(key.key()))
                    << context.key() << key.key();
            }
        }
    }

    void englishKeyIsTranslated() {
        QFETCH(QString, context);
        QFETCH(QString, key);
        const Entry english = m_english.contexts.value(context).value(key);
        QVERIFY2(isFinished(english), "the English text is empty or unfinished");
        // Asked before value(), which would return a default entry and make a missing key look
        // like an unfinished one.
        QVERIFY2(m_german.contexts.value(context).contains(key), "missing in the German table");
        const Entry german = m_german.contexts.value(context).value(key);
        QVERIFY2(isFinished(german), "the German text is empty or unfinished");

        const QList<int> englishNumbers = placeholders(english.text);
        QCOMPARE(placeholders(german.text), englishNumbers);
        // QString::arg fills the lowest number first, so a gap would shift every argument.
        for (int i = 0; i < englishNumbers.size(); ++i) {
            // With %1 and %3 the second step compares 3 with 2 and fails.
            QCOMPARE(englishNumbers.at(i), i + 1);
        }
        QVERIFY2(!hasForeignFormat(english.text), qPrintable(english.text));
        QVERIFY2(!hasForeignFormat(german.text), qPrintable(german.text));

        // A count is filled only into plural forms; each of them shows it.
        QCOMPARE(german.numerus, english.numerus);
        if (english.numerus) {
            for (const Entry* entry : {&english, &german}) {
                QCOMPARE(entry->forms.size(), kPluralForms);
                for (const QString& form : entry->forms) {
                    QVERIFY2(form.contains(QLatin1String("%n")), qPrintable(form));
                    // The comparison above saw the forms joined, so a number missing from just one
                    // form shows only here.
                    QCOMPARE(placeholders(form), englishNumbers);
                }
            }
        } else {
            // hasForeignFormat lets %n through, so it is checked separately.
            QVERIFY2(!english.text.contains(QLatin1String("%n")), qPrintable(english.text));
            QVERIFY2(!german.text.contains(QLatin1String("%n")), qPrintable(german.text));
        }
    }

    void germanHoldsNoKeyThatEnglishLacks() {
        QStringList extra;
        for (auto context = m_german.contexts.cbegin(); context != m_german.contexts.cend(); ++context) {
            for (auto key = context->cbegin(); key != context->cend(); ++key) {
                // A context only German has yields an empty hash here, so each of its keys is
                // listed.
                if (!m_english.contexts.value(context.key()).contains(key.key())) {
                    extra << context.key() + u'/' + key.key();
                }
            }
        }
        QVERIFY2(extra.isEmpty(), qPrintable(extra.join(QStringLiteral(", "))));
    }
};

QTEST_GUILESS_MAIN(StringTablesTest)
#include "StringTables_test.moc"
