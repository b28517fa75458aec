// The backup and the restore as objects of their own, run without a window: a real tree, a real
// settings file, prompts answered by the test. Their stages come in order, the last count of copied
// files is shown before the end, the outcome says what happened, and a refusal is told through the
// prompts only.

#include "app/iCloudPrefs.h"
#include "catalogue/BackupCatalogue.h"
#include "engine/TreeScan.h"
#include "operations/BackupOperation.h"
#include "operations/OperationPrompts.h"
#include "operations/OperationState.h"
#include "operations/RestoreOperation.h"
#include "support/TempTree.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The prompts as a command line would answer them, each call counted.
class Answers : public OperationPrompts {
public:
    bool applicationsAllowStart(OperationKind) override {
        ++asked;
        return allowStart;
    }
    bool confirmRestore(const RestorePreview& preview) override {
        ++confirmations;
        previews.push_back(preview);
        return confirm;
    }
    void iCloudNotAvailable() override { told.push_back("iCloud not available"); }
    void iCloudDriveRequired() override { told.push_back("iCloud Drive required"); }
    void backupNotFound() override { told.push_back("backup not found"); }
    void notEnoughDiskSpace(OperationKind) override { told.push_back("not enough space"); }
    void backupFolderNotCreated(const fs::path&, int) override { told.push_back("folder not created"); }
    void catalogueNotSaved() override { told.push_back("catalogue not saved"); }

    bool allowStart = true;
    bool confirm = true;
    int asked = 0;
    int confirmations = 0;
    std::vector<RestorePreview> previews;
    std::vector<std::string> told;
};

// The stages of a run that copies, in their order.
const std::vector<OperationStage> kEveryStage{OperationStage::Preparing, OperationStage::Copying,
                                              OperationStage::Ending};

// What an observer saw of one run: the stages, the counters at each showing, the end.
struct Seen {
    std::vector<OperationStage> stages;
    std::vector<std::pair<std::int32_t, std::uint64_t>> shown;
    std::unique_ptr<QSignalSpy> finished;
};

} // namespace

class OperationsTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void backupWithoutAWindow();
    void restoreWithoutAWindow();
    void refusalsAreToldThroughThePrompts_data();
    void refusalsAreToldThroughThePrompts();
    void restoreDeclinedAfterItsPreview();

private:
    OperationContext context(const fs::path& source, const fs::path& destination) const;
    void observe(Operation& operation, Seen& seen);
    fs::path icloud() const { return m_root->path() / "Mobile Documents"; }
    fs::path backupRoot() const { return m_root->path() / "data" / "Stashwell"; }

    std::unique_ptr<fixture::TempRoot> m_root;
    std::unique_ptr<iCloudPrefs> m_prefs;
    std::unique_ptr<BackupCatalogue> m_catalogue;
    OperationState m_state;
    Answers m_answers;
};

void OperationsTest::init() {
    m_root = std::make_unique<fixture::TempRoot>();
    fixture::buildStandardTree(icloud());
    m_prefs =
        std::make_unique<iCloudPrefs>(QString::fromStdString((m_root->path() / "Stashwell.conf").string()));
    m_catalogue = std::make_unique<BackupCatalogue>(m_prefs.get(), backupRoot());
    m_answers = Answers();
    m_state.backingUp = false;
    m_state.beingRestored = false;
}

void OperationsTest::cleanup() {
    m_catalogue.reset();
    m_prefs.reset();
    m_root.reset();
}

OperationContext OperationsTest::context(const fs::path& source, const fs::path& destination) const {
    OperationContext context;
    context.startDate = QDateTime(QDate(2026, 12, 18), QTime(14, 7, 9));
    context.source = source;
    context.destination = destination;
    context.freeSpace = [](const fs::path&, std::error_code* error) -> std::int64_t {
        error->clear();
        return std::int64_t(1) << 40;
    };
    return context;
}

void OperationsTest::observe(Operation& operation, Seen& seen) {
    connect(&operation, &Operation::stageChanged, this,
            [&seen](OperationStage stage) { seen.stages.push_back(stage); });
    connect(&operation, &Operation::progressed, this, [this, &seen] {
        seen.shown.emplace_back(m_state.currentCountOfCopiedItems, m_state.currentSizeOfCopiedItems);
    });
    seen.finished = std::make_unique<QSignalSpy>(&operation, &Operation::finished);
}

void OperationsTest::backupWithoutAWindow() {
    const fs::path dated =
        BackupOperation::folderPathFor(backupRoot(), QDateTime(QDate(2026, 12, 18), QTime(14, 7, 9)));
    QCOMPARE(dated.filename().string(), std::string("2026.12.18-14.07.09"));
    BackupOperation backup(context(icloud(), dated), m_state, m_answers, m_catalogue.get());
    Seen seen;
    observe(backup, seen);

    QVERIFY(backup.start());
    QVERIFY(m_state.backingUp);
    QVERIFY(m_state.running);
    QVERIFY(seen.finished->wait(20000));

    QVERIFY(seen.stages == kEveryStage);
    // The last showing comes before the end, with every file copied.
    QVERIFY(!seen.shown.empty());
    QCOMPARE(seen.shown.back().first, fixture::kStandardTreeCopiedFiles);
    QCOMPARE(seen.shown.back().second, fixture::kStandardTreeCopiedBytes);
    const OperationOutcome outcome = backup.outcome();
    QVERIFY(outcome.started && outcome.completed && outcome.folderCreated && outcome.flushed &&
            outcome.recorded);
    QVERIFY(!outcome.canceled);
    QCOMPARE(outcome.report.filesNotCopied, std::int64_t(0));
    QCOMPARE(outcome.backupFolder, dated);
    QVERIFY(!m_state.backingUp);
    QVERIFY(!m_state.running);
    QVERIFY(m_answers.told.empty());
    QCOMPARE(m_answers.asked, 1);

    // The backup under its dated name, nothing else in the root (no staging folder left).
    std::vector<std::string> inRoot;
    for (const auto& entry : fs::directory_iterator(backupRoot()))
        inRoot.push_back(entry.path().filename().string());
    QCOMPARE(inRoot, std::vector<std::string>{"2026.12.18-14.07.09"});
    QCOMPARE(fixture::readFile(dated / "com~apple~CloudDocs" / "Projects" / "plan.md"),
             fixture::readFile(icloud() / "com~apple~CloudDocs" / "Projects" / "plan.md"));

    // The entry, in the catalogue and in the settings file as a new launch reads it.
    QCOMPARE(m_catalogue->size(), qsizetype(1));
    QCOMPARE(fs::path(m_catalogue->at(0)->backupFolder), dated);
    QCOMPARE(m_catalogue->at(0)->backupSize, fixture::kStandardTreeBytes);
    iCloudPrefs reread(m_prefs->fileName());
    QVERIFY(reread.backups().has_value());
    QCOMPARE(reread.backups()->size(), qsizetype(1));
}

void OperationsTest::restoreWithoutAWindow() {
    const fs::path dated =
        BackupOperation::folderPathFor(backupRoot(), QDateTime(QDate(2026, 12, 18), QTime(14, 7, 9)));
    {
        BackupOperation backup(context(icloud(), dated), m_state, m_answers, nullptr);
        Seen seen;
        observe(backup, seen);
        QVERIFY(backup.start());
        QVERIFY(seen.finished->wait(20000));
        QVERIFY(backup.outcome().flushed);
        // No catalogue: made, not recorded.
        QVERIFY(!backup.outcome().recorded);
    }
    const fs::path plan = icloud() / "com~apple~CloudDocs" / "Projects" / "plan.md";
    const std::string planBytes = fixture::readFile(plan);
    fs::remove(plan);
    fixture::writeFile(icloud() / "com~apple~CloudDocs" / "stray.txt", "not in the backup");

    RestoreOperation restore(context(dated, icloud()), m_state, m_answers);
    Seen seen;
    observe(restore, seen);
    QVERIFY(restore.start());
    QVERIFY(m_state.beingRestored);
    QVERIFY(seen.finished->wait(20000));

    QVERIFY(seen.stages == kEveryStage);
    QVERIFY(!seen.shown.empty());
    QCOMPARE(seen.shown.back().first, 1);
    QCOMPARE(seen.shown.back().second, std::uint64_t(planBytes.size()));
    QVERIFY(restore.outcome().completed);
    QCOMPARE(restore.outcome().backupFolder, dated);
    QCOMPARE(fixture::readFile(plan), planBytes);
    QVERIFY(!fixture::entryExists(icloud() / "com~apple~CloudDocs" / "stray.txt"));
    QCOMPARE(m_answers.confirmations, 1);
    QVERIFY(m_answers.told.empty());
    QVERIFY(!m_state.beingRestored);
    QVERIFY(!m_state.running);
}

void OperationsTest::refusalsAreToldThroughThePrompts_data() {
    QTest::addColumn<bool>("restore");
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<QString>("told");
    // Whether the operation's flag stays on: only a request that waits for applications again keeps
    // it; any other refusal clears it, or the menus would stay disabled.
    QTest::addColumn<bool>("flagStays");
    QTest::newRow("backup, no iCloud folder") << false << "no iCloud folder"
                                              << "iCloud not available" << false;
    QTest::newRow("backup, no iCloud Drive") << false << "no iCloud Drive"
                                             << "iCloud Drive required" << false;
    QTest::newRow("backup, applications to quit") << false << "applications"
                                                  << "" << true;
    QTest::newRow("restore, no backup folder") << true << "no backup"
                                               << "backup not found" << false;
    QTest::newRow("restore, backup inside the iCloud folder") << true << "inside"
                                                              << "backup not found" << false;
    QTest::newRow("restore, no iCloud Drive") << true << "no iCloud Drive"
                                              << "iCloud Drive required" << false;
    QTest::newRow("restore, applications to quit") << true << "applications"
                                                   << "" << true;
}

void OperationsTest::refusalsAreToldThroughThePrompts() {
    QFETCH(bool, restore);
    QFETCH(QString, setUp);
    QFETCH(QString, told);
    QFETCH(bool, flagStays);
    fs::path backupFolder = m_root->path() / "a backup";
    fixture::makeDir(backupFolder);
    if (setUp == "no iCloud folder")
        fs::remove_all(icloud());
    if (setUp == "no iCloud Drive")
        fs::remove_all(icloud() / "com~apple~CloudDocs");
    if (setUp == "applications")
        m_answers.allowStart = false;
    if (setUp == "no backup")
        backupFolder = m_root->path() / "gone";
    if (setUp == "inside")
        backupFolder = icloud() / "com~apple~CloudDocs";

    std::unique_ptr<Operation> operation;
    if (restore)
        operation = std::make_unique<RestoreOperation>(context(backupFolder, icloud()), m_state, m_answers);
    else
        operation = std::make_unique<BackupOperation>(
            context(icloud(), BackupOperation::folderPathFor(backupRoot(), QDateTime::currentDateTime())),
            m_state, m_answers, m_catalogue.get());
    Seen seen;
    observe(*operation, seen);
    // As a request that comes back from the quit-apps window: its flag is on already.
    m_state.flag(operation->kind()) = true;
    QVERIFY(!operation->start());

    std::vector<std::string> expected;
    if (!told.isEmpty())
        expected.push_back(told.toStdString());
    QCOMPARE(m_answers.told, expected);
    QCOMPARE(m_state.flag(operation->kind()).load(), flagStays);
    QVERIFY(!m_state.running);
    QVERIFY(seen.stages.empty());
    // Nothing was started that could end later.
    QCoreApplication::processEvents();
    QCOMPARE(seen.finished->count(), 0);
    QVERIFY(!fs::exists(backupRoot()));
    QCOMPARE(m_catalogue->size(), qsizetype(0));
}

// The confirmation comes after the preview, which ran as the preparing stage: declined, the restore
// ends there, its flag off, the preview's numbers told and nothing changed.
void OperationsTest::restoreDeclinedAfterItsPreview() {
    const fs::path backupFolder = m_root->path() / "a backup";
    fixture::makeDir(backupFolder / "com~apple~CloudDocs");
    fixture::writeFile(backupFolder / "com~apple~CloudDocs" / "back.txt", "twelve bytes");
    m_answers.confirm = false;
    RestoreOperation restore(context(backupFolder, icloud()), m_state, m_answers);
    Seen seen;
    observe(restore, seen);
    QVERIFY(restore.start());
    QVERIFY(seen.finished->wait(20000));
    QVERIFY((seen.stages == std::vector<OperationStage>{OperationStage::Preparing, OperationStage::Ending}));
    QCOMPARE(m_answers.confirmations, 1);
    QVERIFY(restore.outcome().declined);
    QVERIFY(!restore.outcome().completed);
    QVERIFY(!m_state.beingRestored);
    QVERIFY(!m_state.running);
    QVERIFY(m_answers.told.empty());
    // Everything of the iCloud folder's Drive folder but the backup's one file would go; that file
    // would come back.
    const RestorePreview& preview = m_answers.previews.front();
    QCOMPARE(preview.copied.count, 1);
    QCOMPARE(preview.copied.size, std::uint64_t(12));
    QVERIFY(preview.removed.count > 0);
    QVERIFY(fixture::entryExists(icloud() / "com~apple~CloudDocs" / "Projects" / "plan.md"));
    QVERIFY(!fixture::entryExists(icloud() / "com~apple~CloudDocs" / "back.txt"));
}

QTEST_GUILESS_MAIN(OperationsTest)
#include "Operations_test.moc"
