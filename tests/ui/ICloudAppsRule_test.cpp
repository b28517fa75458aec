// The rule that picks the running applications that use iCloud: candidates from the iCloud
// documents folder's entry names, literal containment of the identifier, the Finder left out,
// no de-duplication; and the listing of the folder it reads.

#include "quitapps/ICloudAppsRule.h"
#include "support/TempTree.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;

using Apps = std::vector<RunningApplication>;
// Lets a list of applications travel inside a QVariant, which is how addColumn and QFETCH hand a
// column's value from the data function to the test.
Q_DECLARE_METATYPE(Apps)

namespace {

// A nullopt id makes an application with no identifier at all, which is kept apart from one whose
// identifier is empty. The icon stays unset, so a test that needs one assigns it afterwards.
RunningApplication app(std::optional<QString> id, const QString& name, std::int32_t pid) {
    RunningApplication a;
    a.bundleIdentifier = std::move(id);
    a.localizedName = name;
    a.processIdentifier = pid;
    return a;
}

// Copies the raw bytes with no decoding, so names that are not valid UTF-8 reach the rule
// unchanged.
std::vector<std::string> names(const QByteArrayList& list) {
    std::vector<std::string> out;
    for (const QByteArray& name : list)
        out.push_back(name.toStdString());
    return out;
}

// "Name/PID" per entry, in order.
QStringList described(const std::vector<AppToQuit>& entries) {
    QStringList out;
    for (const auto& entry : entries)
        out << entry.AppName + QLatin1Char('/') + QString::number(entry.PID);
    return out;
}

} // namespace

class ICloudAppsRuleTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs this with rule() by the _data suffix and runs rule() once for each row, so the
    // two names must change together.
    void rule_data();
    void rule();
    void entryCarriesNameProcessAndIcon();
    void listEntryNamesOfAFolder();
    void listEntryNamesFailsToEmpty();
    void ruleOverARealFolder();
};

void ICloudAppsRuleTest::rule_data() {
    QTest::addColumn<QByteArrayList>("entries");
    QTest::addColumn<Apps>("apps");
    QTest::addColumn<QStringList>("expected");

    const auto writer = app(QStringLiteral("org.example.Writer"), QStringLiteral("Writer"), 10);
    const auto notes = app(QStringLiteral("org.example.Notes"), QStringLiteral("Notes"), 20);

    // The second name becomes iCloud.org.example.Writer, which contains org.example.Writer.
    // Neither name contains org.example.Notes, so notes drops out although it comes first.
    QTest::newRow("container folder names")
        << QByteArrayList{"com~apple~CloudDocs", "iCloud~org~example~Writer"} << Apps{notes, writer}
        << QStringList{"Writer/10"};
    // Each of the three applications would match if only the leading dot were ignored: .DS_Store,
    // for one, contains DS_Store. The empty result therefore comes from skipping the whole name.
    QTest::newRow("hidden names give no candidate")
        << QByteArrayList{".DS_Store", ".iCloud~org~example~Writer", ".org.example.Notes"}
        << Apps{app(QStringLiteral("DS_Store"), QStringLiteral("Store"), 5), writer, notes} << QStringList();
    QTest::newRow("a dot later in the name is no hidden name")
        << QByteArrayList{"x.DS_Store"} << Apps{app(QStringLiteral("DS_Store"), QStringLiteral("Store"), 5)}
        << QStringList{"Store/5"};
    // orgXexampleXNotes would match org.example.Notes only if the identifier's dots were taken as
    // pattern wildcards.
    QTest::newRow("name without tilde used unchanged")
        << QByteArrayList{"org.example.Writer", "orgXexampleXNotes"} << Apps{writer, notes}
        << QStringList{"Writer/10"};
    // The name becomes org.example.Writer..x. Merging neighbouring tildes, or replacing just the
    // first one, would lose the match with Writer..x.
    QTest::newRow("every tilde becomes a dot")
        << QByteArrayList{"org~example~Writer~~x"}
        << Apps{app(QStringLiteral("Writer..x"), QStringLiteral("W"), 3)} << QStringList{"W/3"};
    // The candidate com.apple.finder.helper contains all three identifiers. Only the exact
    // com.apple.finder is dropped; the shorter com.apple and the longer helper stay, so the
    // exclusion must not become a prefix or containment test.
    QTest::newRow("Finder never counted, others containing it still do")
        << QByteArrayList{"com~apple~finder~helper"}
        << Apps{app(QStringLiteral("com.apple.finder"), QStringLiteral("Finder"), 1),
                app(QStringLiteral("com.apple"), QStringLiteral("Apple"), 2),
                app(QStringLiteral("com.apple.finder.helper"), QStringLiteral("Helper"), 3)}
        << QStringList{"Apple/2", "Helper/3"};
    QTest::newRow("letter case differs") << QByteArrayList{"iCloud~org~example~writer", "ORG~EXAMPLE~NOTES"}
                                         << Apps{writer, notes} << QStringList();
    // Any text contains the empty string, so containment alone would pair an empty identifier with
    // every candidate. It has to be turned away separately, as does a missing one.
    QTest::newRow("empty or absent identifier never matches")
        << QByteArrayList{"iCloud~org~example~Writer", ""}
        << Apps{app(QString(""), QStringLiteral("Empty"), 1), app(std::nullopt, QStringLiteral("None"), 2)}
        << QStringList();
    // The same process is listed once for each name that contains its identifier, so a PID in the
    // result need not be unique.
    QTest::newRow("matched by two container names")
        << QByteArrayList{"iCloud~org~example~Writer", "org~example~Writer~Templates"} << Apps{writer}
        << QStringList{"Writer/10", "Writer/10"};
    QTest::newRow("two instances match separately")
        << QByteArrayList{"iCloud~org~example~Writer"}
        << Apps{writer, app(QStringLiteral("org.example.Writer"), QStringLiteral("Writer"), 11)}
        << QStringList{"Writer/10", "Writer/11"};
    // Containment runs one way, the identifier inside the candidate A.b.c.d. The longer b.c.d.e
    // and A.b.c.d.e overlap it but do not fit, so PIDs 4 and 7 are missing.
    QTest::newRow("containment at start, middle and end")
        << QByteArrayList{"A~b~c~d"}
        << Apps{app(QStringLiteral("b.c.d"), QStringLiteral("bcd"), 1),
                app(QStringLiteral("A.b.c.d"), QStringLiteral("Abcd"), 2),
                app(QStringLiteral("c.d"), QStringLiteral("cd"), 3),
                app(QStringLiteral("b.c.d.e"), QStringLiteral("bcde"), 4),
                app(QStringLiteral("A.b"), QStringLiteral("Ab"), 5),
                app(QStringLiteral("b.c"), QStringLiteral("bc"), 6),
                app(QStringLiteral("A.b.c.d.e"), QStringLiteral("Abcde"), 7)}
        << QStringList{"bcd/1", "Abcd/2", "cd/3", "Ab/5", "bc/6"};
    // X.two gives Two, then X.one.two gives One and Two. With the loops swapped the result would
    // be One, Two, Two.
    QTest::newRow("ordered by candidate, then by application")
        << QByteArrayList{"X~two", "X~one~two"}
        << Apps{app(QStringLiteral("one"), QStringLiteral("One"), 1),
                app(QStringLiteral("two"), QStringLiteral("Two"), 2)}
        << QStringList{"Two/2", "One/1", "Two/2"};
    QTest::newRow("empty listing") << QByteArrayList() << Apps{writer, notes} << QStringList();
    QTest::newRow("no applications") << QByteArrayList{"iCloud~org~example~Writer"} << Apps{}
                                     << QStringList();
    QTest::newRow("name that is not UTF-8 still matches by its bytes")
        << QByteArrayList{"caf\xe9~org~example~Writer\xff"} << Apps{writer} << QStringList{"Writer/10"};
    // Decoding these bytes as UTF-8 would yield U+FFFD and match the first application; reading
    // them as Latin-1 would yield U+00FF and match the second. An empty result rules out both
    // conversions.
    QTest::newRow("invalid bytes do not match a replacement character")
        << QByteArrayList{"iCloud~\xff\xfe"}
        << Apps{app(QString(QChar(0xFFFD)), QStringLiteral("Replacement"), 1),
                app(QString::fromUtf8("\xc3\xbf"), QStringLiteral("Latin y"), 2)}
        << QStringList();
    QTest::newRow("non-ASCII identifier matches its UTF-8 bytes")
        << QByteArrayList{"iCloud~org~example~Caf\xc3\xa9"}
        << Apps{app(QString::fromUtf8("org.example.Caf\xc3\xa9"), QStringLiteral("Cafe"), 4)}
        << QStringList{"Cafe/4"};
}

// Comparing the described entries as one list checks the order, the duplicates and the PIDs
// together.
void ICloudAppsRuleTest::rule() {
    QFETCH(QByteArrayList, entries);
    QFETCH(Apps, apps);
    QFETCH(QStringList, expected);
    QCOMPARE(described(appsThatUseiCloud(names(entries), apps)), expected);
}

void ICloudAppsRuleTest::entryCarriesNameProcessAndIcon() {
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    // The display name differs from the last part of the identifier, so the check on AppName shows
    // that it comes from localizedName.
    auto writer = app(QStringLiteral("org.example.Writer"), QStringLiteral("Example Writer"), 4711);
    writer.icon = QIcon(QPixmap::fromImage(image));
    const auto other = app(QStringLiteral("org.example.Other"), QStringLiteral("Other"), 1);

    // The application that does not match comes first, so the entry cannot be right merely by
    // taking the first one.
    const auto entries = appsThatUseiCloud({"iCloud~org~example~Writer"}, {other, writer});
    QCOMPARE(entries.size(), std::size_t(1));
    QCOMPARE(entries[0].AppName, QStringLiteral("Example Writer"));
    QCOMPARE(entries[0].PID, 4711);
    // Copies of a QIcon share their cache key, so equal keys mean that the entry holds the
    // application's own icon and not one built anew.
    QCOMPARE(entries[0].Icon.cacheKey(), writer.icon.cacheKey());
    QCOMPARE(entries[0].Icon.pixmap(16, 16).toImage().pixelColor(3, 3), QColor(Qt::red));
}

void ICloudAppsRuleTest::listEntryNamesOfAFolder() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const fs::path root = dir.path().toStdString();
    // inner must not turn up in the result: the listing stays at the top level.
    fixture::makeDir(root / "com~apple~CloudDocs" / "inner");
    // Hidden names are expected back from the listing, because leaving them out is the rule's
    // work.
    fixture::makeDir(root / ".hidden-folder");
    fixture::writeFile(root / ".DS_Store", "x");
    fixture::writeFile(root / "iCloud~org~example~Writer", "a plain file");
    fixture::writeFile(root / fixture::nonUtf8Name(), "bytes");
    // The link's target is missing, yet its name must still be listed.
    fixture::makeSymlink("does-not-exist", root / "dangling");

    auto listed = listEntryNames(root);
    // A folder's listing order is unspecified, so both sides are sorted the same way before they
    // are compared.
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected{".DS_Store",
                                      ".hidden-folder",
                                      "com~apple~CloudDocs",
                                      "dangling",
                                      "iCloud~org~example~Writer",
                                      fixture::nonUtf8Name()};
    std::sort(expected.begin(), expected.end());
    QCOMPARE(listed, expected);
}

// A missing folder, a plain file and an empty path each give an empty list and no exception, so a
// caller cannot tell failure from an empty folder. The last check lists the parent folder
// successfully, which shows that the earlier results come from the paths given.
void ICloudAppsRuleTest::listEntryNamesFailsToEmpty() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const fs::path root = dir.path().toStdString();
    fixture::writeFile(root / "file", "x");
    QCOMPARE(listEntryNames(root / "missing"), std::vector<std::string>());
    QCOMPARE(listEntryNames(root / "file"), std::vector<std::string>());
    QCOMPARE(listEntryNames(fs::path()), std::vector<std::string>());
    QCOMPARE(listEntryNames(root), std::vector<std::string>{"file"});
}

void ICloudAppsRuleTest::ruleOverARealFolder() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const fs::path root = dir.path().toStdString();
    fixture::makeDir(root / "com~apple~CloudDocs");
    fixture::writeFile(root / "iCloud~org~example~Writer", "a plain file counts like a folder");
    // With its leading dot ignored this name would match org.example.Notes, so the absence of
    // Notes/20 below shows that hidden names stay out when listing and rule are joined.
    fixture::writeFile(root / ".org~example~Notes", "hidden");
    const Apps apps{app(QStringLiteral("org.example.Writer"), QStringLiteral("Writer"), 10),
                    app(QStringLiteral("org.example.Notes"), QStringLiteral("Notes"), 20),
                    app(QStringLiteral("com.apple.CloudDocs"), QStringLiteral("Docs"), 30)};
    auto found = described(appsThatUseiCloud(listEntryNames(root), apps));
    found.sort(); // the folder's listing order is the file system's
    QCOMPARE(found, (QStringList{"Docs/30", "Writer/10"}));
}

// The icon test creates a QPixmap, which needs a GUI application object, so the guiless variant of
// this macro would not do.
QTEST_MAIN(ICloudAppsRuleTest)
#include "ICloudAppsRule_test.moc"
