// A restore of chosen items through the real operation and the real engine, on real trees: into
// their place (each made as the backup holds it, hidden items left as a restore leaves them, links
// never written through, nothing outside the selection touched) and into another folder (nothing
// removed or overwritten there); and the paths a user may type.

#include "common/Localizer.h"
#include "engine/ItemRestore.h"
#include "operations/ItemRestoreOperation.h"
#include "operations/OperationPrompts.h"
#include "operations/OperationState.h"
#include "support/TempTree.h"

#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {

// The prompts, answered yes, with what they were told.
class Answers : public OperationPrompts {
public:
    bool applicationsAllowStart(OperationKind) override { return true; }
    void confirmRestore(const RestorePreview&, std::function<void(bool)> answer) override { answer(false); }
    void confirmItemRestore(const RestorePreview& preview, std::function<void(bool)> answer) override {
        previews.push_back(preview);
        answer(confirm);
    }
    void iCloudNotAvailable() override { told << "iCloud not available"; }
    void iCloudDriveRequired() override { told << "iCloud Drive required"; }
    void backupNotFound() override { told << "backup not found"; }
    void itemNotInBackup(const fs::path& item) override {
        told << "not in backup: " + QString::fromStdString(item);
    }
    void restoreTargetRefused(const fs::path&) override { told << "target refused"; }
    void backupsOverlapiCloud(const fs::path&, const fs::path&) override { told << "overlap"; }
    void notEnoughDiskSpace(OperationKind) override { told << "not enough space"; }
    void backupFolderNotCreated(const fs::path&, int) override { told << "folder not created"; }
    void catalogueNotSaved() override { told << "catalogue not saved"; }
    void backupDiskNotConnected(const QString&) override { told << "disk not connected"; }

    bool confirm = true;
    std::vector<RestorePreview> previews;
    QStringList told;
};

void put(const fs::path& path, const std::string& bytes, std::int64_t mtime = 1700000000) {
    fs::create_directories(path.parent_path());
    fixture::writeFile(path, bytes);
    fixture::setMtime(path, mtime, 0);
}

// The listing without the lines of the selection and of the folders that hold it, whose times
// change when an entry of theirs does.
std::vector<QByteArray> outside(const fs::path& root, const std::vector<std::string>& chosen,
                                const std::vector<std::string>& holders) {
    std::vector<QByteArray> lines = fixture::findListing(root, chosen);
    std::erase_if(lines, [&holders](const QByteArray& line) {
        for (const std::string& holder : holders)
            if (line.startsWith(QByteArray::fromStdString(holder) + ' '))
                return true;
        return false;
    });
    return lines;
}

// The listing of a tree without the line of its root, whose time changes as its entries do.
std::vector<QByteArray> below(const fs::path& root, const std::vector<std::string>& excluded = {}) {
    std::vector<QByteArray> lines = fixture::findListing(root, excluded);
    std::erase_if(lines, [](const QByteArray& line) { return line.startsWith(' '); });
    return lines;
}

// A name the restore gives beside one that is taken, for the test's start date.
std::string restored(const std::string& stem, const std::string& extension = {}) {
    return stem + " (" + L("restoredNameMark").arg("2026-12-18").toStdString() + ")" + extension;
}

} // namespace

class ItemRestoreTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void chosenItemsTakeTheBackupsForm();
    void aMissingFileIsCopiedBack();
    void nothingIsWrittenThroughALinkOnTheWay();
    void itemsGoElsewhereWithoutOverwriting();
    void anItemTheBackupLacksIsRefused();
    void typedPaths_data();
    void typedPaths();

private:
    fs::path icloud() const { return m_root->path() / "Mobile Documents"; }
    fs::path docs() const { return icloud() / "com~apple~CloudDocs"; }
    fs::path backup() const { return m_root->path() / "backup"; }
    fs::path backupDocs() const { return backup() / "com~apple~CloudDocs"; }
    OperationContext context() const;
    // Runs the operation to its end; false when it refused to start.
    bool run(const std::vector<fs::path>& items, const fs::path& elsewhere = {});

    std::unique_ptr<fixture::TempRoot> m_root;
    OperationState m_state;
    Answers m_answers;
    OperationResult m_result;
};

void ItemRestoreTest::init() {
    m_root = std::make_unique<fixture::TempRoot>();
    m_answers = Answers();
    m_result = OperationResult();
    // The backup.
    put(backupDocs() / "Docs" / "a.txt", "backup a");
    put(backupDocs() / "Docs" / "b.txt", "backup b");
    put(backupDocs() / "Docs" / ".hidden", "backup hidden");
    put(backupDocs() / "Docs" / "Sub" / "c.txt", "backup c");
    fixture::makeSymlink("a.txt", backupDocs() / "Docs" / "link");
    put(backupDocs() / "report.txt", "report v1");
    put(backupDocs() / "Notes" / "n.txt", "a note");
    put(backupDocs() / ".dot" / "inner.txt", "backup inner");
    put(backupDocs() / ".dot" / "new.txt", "backup new");
    put(backupDocs() / "keep.txt", "backup keep");
    put(backup() / "iCloud~org~example~Writer" / "Deep" / "Deeper" / "d.txt", "deep");
    fixture::setMtime(backup() / "iCloud~org~example~Writer" / "Deep" / "Deeper", 1600000000, 0);
    fixture::setMtime(backup() / "iCloud~org~example~Writer" / "Deep", 1600000000, 0);
    // The iCloud folder, changed since.
    put(docs() / "Docs" / "a.txt", "changed a, longer");
    put(docs() / "Docs" / "new.txt", "made later");
    put(docs() / "Docs" / ".hidden", "icloud hidden!");
    put(docs() / "report.txt" / "x.txt", "a folder now");
    put(docs() / "Notes", "a file now");
    put(docs() / ".dot" / "inner.txt", "icloud inner!");
    put(docs() / "keep.txt", "icloud keep, not chosen");
    put(docs() / "other.txt", "only here");
    put(icloud() / "iCloud~org~example~Writer" / "w.txt", "writer");
}

void ItemRestoreTest::cleanup() {
    m_root.reset();
}

OperationContext ItemRestoreTest::context() const {
    OperationContext context;
    context.startDate = QDateTime(QDate(2026, 12, 18), QTime(14, 7, 9));
    context.source = backup();
    context.destination = icloud();
    context.freeSpace = [](const fs::path&, std::error_code* error) -> std::int64_t {
        error->clear();
        return std::int64_t(1) << 40;
    };
    return context;
}

bool ItemRestoreTest::run(const std::vector<fs::path>& items, const fs::path& elsewhere) {
    ItemRestoreOperation operation(context(), items, elsewhere, m_state, m_answers);
    QSignalSpy finished(&operation, &Operation::finished);
    if (!operation.start())
        return false;
    if (!finished.wait(30000))
        qWarning("the restore did not end");
    m_result = operation.result();
    return true;
}

// A chosen folder becomes the backup's with all it holds (what it lacks removed, a link copied as a
// link), a folder where the backup holds a file becomes that file and the reverse, chosen hidden
// items are only copied back where missing, folders missing on the way are made with the backup's
// times; and nothing else in the iCloud folder changes.
void ItemRestoreTest::chosenItemsTakeTheBackupsForm() {
    const std::vector<std::string> chosen{"com~apple~CloudDocs/Docs", "com~apple~CloudDocs/report.txt",
                                          "com~apple~CloudDocs/Notes", "com~apple~CloudDocs/.dot",
                                          "iCloud~org~example~Writer/Deep"};
    const std::vector<std::string> holders{"com~apple~CloudDocs", "iCloud~org~example~Writer"};
    const std::vector<QByteArray> before = outside(icloud(), chosen, holders);

    QVERIFY(run({"com~apple~CloudDocs/Docs", "com~apple~CloudDocs/report.txt", "com~apple~CloudDocs/Notes",
                 "com~apple~CloudDocs/.dot/inner.txt", "com~apple~CloudDocs/.dot/new.txt",
                 "iCloud~org~example~Writer/Deep/Deeper/d.txt"}));
    QCOMPARE(m_result.kind, OutcomeKind::Done);

    // The confirmation was told what goes: the file that the backup lacks, and the folder that
    // stands where the backup holds a file.
    QCOMPARE(m_answers.previews.size(), std::size_t(1));
    const RestorePreview& preview = m_answers.previews.front();
    QCOMPARE(preview.removed.count, std::int64_t(3)); // Docs/new.txt, report.txt/, Notes
    QVERIFY(std::find(preview.removed.paths.begin(), preview.removed.paths.end(),
                      fs::path("com~apple~CloudDocs/Docs/new.txt")) != preview.removed.paths.end());

    // Docs is the backup's, but for its hidden file, which a restore never replaces.
    QCOMPARE(below(docs() / "Docs", {".hidden"}), below(backupDocs() / "Docs", {".hidden"}));
    QCOMPARE(fixture::readFile(docs() / "Docs" / "a.txt"), std::string("backup a"));
    QCOMPARE(fs::read_symlink(docs() / "Docs" / "link"), fs::path("a.txt"));
    QCOMPARE(fixture::readFile(docs() / "Docs" / ".hidden"), std::string("icloud hidden!"));
    QVERIFY(!fixture::entryExists(docs() / "Docs" / "new.txt"));
    // The folder replaced by a file, and the file by a folder.
    QVERIFY(fs::is_regular_file(fs::symlink_status(docs() / "report.txt")));
    QCOMPARE(fixture::readFile(docs() / "report.txt"), std::string("report v1"));
    QVERIFY(fs::is_directory(fs::symlink_status(docs() / "Notes")));
    QCOMPARE(fixture::readFile(docs() / "Notes" / "n.txt"), std::string("a note"));
    // Inside a hidden folder: the missing file is copied back, the one that differs stays.
    QCOMPARE(fixture::readFile(docs() / ".dot" / "inner.txt"), std::string("icloud inner!"));
    QCOMPARE(fixture::readFile(docs() / ".dot" / "new.txt"), std::string("backup new"));
    // The folders made on the way are the backup's.
    QCOMPARE(fixture::findListing(icloud() / "iCloud~org~example~Writer" / "Deep"),
             fixture::findListing(backup() / "iCloud~org~example~Writer" / "Deep"));
    // Nothing else changed: keep.txt differs from the backup and stays, other.txt the backup lacks.
    QCOMPARE(outside(icloud(), chosen, holders), before);
    QCOMPARE(fixture::readFile(docs() / "keep.txt"), std::string("icloud keep, not chosen"));
}

// A file the iCloud folder lacks, chosen beside one it holds in another form, is counted and copied
// back; what the backup holds besides them there is neither.
void ItemRestoreTest::aMissingFileIsCopiedBack() {
    QVERIFY(run({"com~apple~CloudDocs/Docs/b.txt", "com~apple~CloudDocs/Docs/a.txt"}));
    QCOMPARE(m_result.kind, OutcomeKind::Done);
    QCOMPARE(m_answers.previews.size(), std::size_t(1));
    QCOMPARE(m_answers.previews.front().copied.count, 2);
    QCOMPARE(m_answers.previews.front().copied.size, std::uint64_t(16));
    QCOMPARE(m_answers.previews.front().removed.count, std::int64_t(0));
    QCOMPARE(fixture::readFile(docs() / "Docs" / "b.txt"), std::string("backup b"));
    QCOMPARE(fixture::readFile(docs() / "Docs" / "a.txt"), std::string("backup a"));
    QVERIFY(!fixture::entryExists(docs() / "Docs" / "link"));
    QVERIFY(!fixture::entryExists(docs() / "Docs" / "Sub"));
    QCOMPARE(fixture::readFile(docs() / "Docs" / "new.txt"), std::string("made later"));
}

// A link where the chosen item's folder should be is left as it is, and nothing is written where it
// points; the end says so.
void ItemRestoreTest::nothingIsWrittenThroughALinkOnTheWay() {
    const fs::path elsewhere = m_root->path() / "elsewhere";
    fixture::makeDir(elsewhere);
    put(backupDocs() / "Linked" / "l.txt", "linked");
    fixture::makeSymlink(elsewhere.string(), docs() / "Linked");

    QVERIFY(run({"com~apple~CloudDocs/Linked/l.txt"}));
    QCOMPARE(m_result.kind, OutcomeKind::DoneWithSkippedItems);
    QCOMPARE(m_result.report.itemsLeftInPlace, std::int64_t(1));
    QVERIFY(fs::is_empty(elsewhere));
    QVERIFY(fs::is_symlink(docs() / "Linked"));
}

// Into another folder the items are copied; a name the folder holds already is kept, and the item
// gets a name of its own beside it; nothing there is removed.
void ItemRestoreTest::itemsGoElsewhereWithoutOverwriting() {
    const fs::path target = m_root->path() / "Restored";
    put(target / "a.txt", "mine");
    put(target / "Docs" / "mine.txt", "mine too");
    const std::vector<QByteArray> before = below(target);

    QVERIFY(
        run({"com~apple~CloudDocs/Docs/a.txt", "com~apple~CloudDocs/Docs", "com~apple~CloudDocs/report.txt"},
            target));
    QCOMPARE(m_result.kind, OutcomeKind::Done);
    QVERIFY(m_answers.previews.empty()); // nothing is replaced: nothing to confirm

    QCOMPARE(fixture::readFile(target / "a.txt"), std::string("mine"));
    QCOMPARE(fixture::readFile(target / restored("a", ".txt")), std::string("backup a"));
    QCOMPARE(fixture::findListing(target / restored("Docs")), fixture::findListing(backupDocs() / "Docs"));
    QCOMPARE(fixture::readFile(target / "report.txt"), std::string("report v1"));
    // What was there before is all still there, as it was.
    QCOMPARE(below(target, {restored("a", ".txt"), restored("Docs"), "report.txt"}), before);
    // The iCloud folder is not touched.
    QCOMPARE(fixture::readFile(docs() / "Docs" / "a.txt"), std::string("changed a, longer"));
}

void ItemRestoreTest::anItemTheBackupLacksIsRefused() {
    const std::vector<QByteArray> before = fixture::findListing(icloud());
    QVERIFY(!run({"com~apple~CloudDocs/Docs", "com~apple~CloudDocs/other.txt"}));
    QCOMPARE(m_answers.told, QStringList{"not in backup: com~apple~CloudDocs/other.txt"});
    QVERIFY(!m_state.beingRestored);
    QCOMPARE(fixture::findListing(icloud()), before);
}

void ItemRestoreTest::typedPaths_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("problem");
    QTest::addColumn<QString>("relative");
    const QString icloud = QStringLiteral("/home/u/Library/Mobile Documents");
    QTest::newRow("relative") << "com~apple~CloudDocs/a.txt" << int(ItemPathProblem::None)
                              << "com~apple~CloudDocs/a.txt";
    QTest::newRow("dots and slashes") << "./com~apple~CloudDocs//Docs/./a.txt/" << int(ItemPathProblem::None)
                                      << "com~apple~CloudDocs/Docs/a.txt";
    QTest::newRow("absolute inside") << icloud + "/com~apple~CloudDocs/a.txt" << int(ItemPathProblem::None)
                                     << "com~apple~CloudDocs/a.txt";
    QTest::newRow("a parent step") << "com~apple~CloudDocs/../../.ssh/id" << int(ItemPathProblem::ParentStep)
                                   << "";
    QTest::newRow("a parent step that stays inside")
        << "com~apple~CloudDocs/Docs/../a.txt" << int(ItemPathProblem::ParentStep) << "";
    QTest::newRow("absolute outside") << "/etc/passwd" << int(ItemPathProblem::Outside) << "";
    QTest::newRow("a folder named alike")
        << "/home/u/Library/Mobile Documents2/x" << int(ItemPathProblem::Outside) << "";
    QTest::newRow("the folder itself") << icloud + "/" << int(ItemPathProblem::Empty) << "";
    QTest::newRow("nothing") << "" << int(ItemPathProblem::Empty) << "";
}

void ItemRestoreTest::typedPaths() {
    QFETCH(QString, typed);
    QFETCH(int, problem);
    QFETCH(QString, relative);
    fs::path item;
    QCOMPARE(int(itemPathBelow(typed.toStdString(), "/home/u/Library/Mobile Documents", item)), problem);
    if (problem == int(ItemPathProblem::None))
        QCOMPARE(QString::fromStdString(item.string()), relative);
}

QTEST_GUILESS_MAIN(ItemRestoreTest)
#include "ItemRestore_test.moc"
