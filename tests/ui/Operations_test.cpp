// The backup and the restore as objects of their own, run without a window: a real tree, a real
// settings file, prompts answered by the test. Their stages come in order, the last count of copied
// files is shown before the end, the outcome says what happened, and a refusal is told through the
// prompts only.

#include "catalogue/BackupCatalogue.h"
#include "common/Settings.h"
#include "common/SharingSetting.h"
#include "engine/SharedFiles.h"
#include "engine/TemporaryNames.h"
#include "engine/TreeScan.h"
#include "operations/BackupOperation.h"
#include "operations/OperationPrompts.h"
#include "operations/OperationState.h"
#include "operations/RestoreOperation.h"
#include "support/TempTree.h"

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <thread>
#include <utility>
#include <vector>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {

// The prompts as a command line would answer them, each call counted.
class Answers : public OperationPrompts {
public:
    bool applicationsAllowStart(OperationKind) override {
        ++asked;
        return allowStart;
    }
    bool showsRestorePreview() const override { return showsPreview; }
    void confirmRestore(const RestorePreview& preview, std::function<void(bool)> answer) override {
        ++confirmations;
        previews.push_back(preview);
        if (answerLater)
            pendingAnswer = std::move(answer);
        else
            answer(confirm);
    }
    void iCloudNotAvailable() override { told.push_back("iCloud not available"); }
    void iCloudDriveRequired() override { told.push_back("iCloud Drive required"); }
    void backupNotFound() override { told.push_back("backup not found"); }
    void confirmItemRestore(const RestorePreview& preview, std::function<void(bool)> answer) override {
        confirmRestore(preview, std::move(answer));
    }
    void itemNotInBackup(const fs::path& item) override { told.push_back("not in backup: " + item.string()); }
    void restoreTargetRefused(const fs::path&) override { told.push_back("target refused"); }
    void backupsOverlapiCloud(const fs::path&, const fs::path&) override {
        told.push_back("backups overlap iCloud");
    }
    void notEnoughDiskSpace(OperationKind) override { told.push_back("not enough space"); }
    void backupFolderNotCreated(const fs::path&, int) override { told.push_back("folder not created"); }
    void catalogueNotSaved() override { told.push_back("catalogue not saved"); }
    void backupDiskNotConnected(const QString& name) override {
        told.push_back("disk " + name.toStdString());
    }

    bool allowStart = true;
    bool confirm = true;
    bool showsPreview = true;
    bool answerLater = false; // the confirmation's answer is kept in pendingAnswer, not given
    std::function<void(bool)> pendingAnswer;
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
    void aBackupTakesTheTotalsItIsGiven_data();
    void aBackupTakesTheTotalsItIsGiven();
    void restoreWithoutAWindow();
    void aRestoreCopiesWhateverIsMissing_data();
    void aRestoreCopiesWhateverIsMissing();
    void refusalsAreToldThroughThePrompts_data();
    void refusalsAreToldThroughThePrompts();
    void restoreDeclinedAfterItsPreview_data();
    void restoreDeclinedAfterItsPreview();
    void restoreWaitsForItsAnswer_data();
    void restoreWaitsForItsAnswer();
    void anAnswerAfterTheRestoreIsGoneIsDropped();
    void aFileOfAnotherSizeIsCopiedBack();
    void aRestoreRemovesOnlyWhatARestoreLeft();
    void backupsShareUnchangedFiles();
    void deletingTheMiddleBackupKeepsTheOthersWhole();
    void theReferenceIsTheNewestUsableBackup();
    void theReferenceIsHeldWhileTheBackupRuns();
    void anEditThatKeepsSizeAndTimeIsCopied();
    void aBackupThatSharesNeedsOnlyTheSpaceOfWhatChanged();

private:
    // A backup of the iCloud folder made at startDate through the real operation, recorded in the
    // catalogue; sharing as the command line's --no-link would leave it.
    fs::path backUp(const QDateTime& startDate, bool sharing = true, std::int64_t freeBytes = -1);
    // A tree of files in the iCloud folder, and what it holds now, kept aside (cp -a).
    void buildSharingTree();
    fs::path keepAside(const std::string& name);
    OperationContext context(const fs::path& source, const fs::path& destination) const;
    void observe(Operation& operation, Seen& seen);
    fs::path icloud() const { return m_root->path() / "Mobile Documents"; }
    fs::path backupRoot() const { return m_root->path() / "data" / "Stashwell"; }
    // A backup that holds one file of twelve bytes, back.txt, which the iCloud folder lacks.
    fs::path aBackupOfOneFile() const {
        const fs::path folder = m_root->path() / "a backup";
        fixture::makeDir(folder / "com~apple~CloudDocs");
        fixture::writeFile(folder / "com~apple~CloudDocs" / "back.txt", "twelve bytes");
        return folder;
    }

    std::unique_ptr<fixture::TempRoot> m_root;
    std::unique_ptr<Settings> m_prefs;
    std::unique_ptr<BackupCatalogue> m_catalogue;
    OperationState m_state;
    Answers m_answers;
};

void OperationsTest::init() {
    m_root = std::make_unique<fixture::TempRoot>();
    fixture::buildStandardTree(icloud());
    m_prefs =
        std::make_unique<Settings>(QString::fromStdString((m_root->path() / "Stashwell.conf").string()));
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
    connect(&operation, &Operation::progressed, this, [&seen](const OperationProgress& progress) {
        seen.shown.emplace_back(progress.filesDone, progress.bytesDone);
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
    const OperationResult outcome = backup.result();
    QVERIFY(outcome.started && outcome.completed && outcome.folderCreated && outcome.flushed &&
            outcome.recorded);
    QCOMPARE(outcome.kind, OutcomeKind::Done);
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
    Settings reread(m_prefs->fileName());
    QVERIFY(reread.backups().has_value());
    QCOMPARE(reread.backups()->size(), qsizetype(1));
}

void OperationsTest::aBackupTakesTheTotalsItIsGiven_data() {
    QTest::addColumn<bool>("known");
    QTest::newRow("known: no scan") << true;
    QTest::newRow("not known: the scan counts") << false;
}

void OperationsTest::aBackupTakesTheTotalsItIsGiven() {
    QFETCH(bool, known);
    const fs::path dated =
        BackupOperation::folderPathFor(backupRoot(), QDateTime(QDate(2026, 12, 18), QTime(14, 7, 9)));
    OperationContext given = context(icloud(), dated);
    // Totals no scan of the tree gives, so that what the backup took shows.
    const ScanTotals told{3, 12345, 1 << 20};
    std::vector<std::uint64_t> asked;
    given.knownTotals = [&](std::uint64_t blockSize) -> std::optional<ScanTotals> {
        asked.push_back(blockSize);
        return known ? std::optional<ScanTotals>(told) : std::nullopt;
    };
    BackupOperation backup(std::move(given), m_state, m_answers, m_catalogue.get());
    Seen seen;
    observe(backup, seen);
    QVERIFY(backup.start());
    QVERIFY(seen.finished->wait(20000));
    QCOMPARE(asked.size(), std::size_t(1));
    const std::atomic<bool> canceled{false};
    const ScanTotals expected = known ? told : scanTreeForBackup(icloud(), canceled, asked.front());
    QCOMPARE(m_state.totalCountOfItemsToCopy.load(), expected.count);
    QCOMPARE(m_state.totalSizeOfItemsToCopy.load(), expected.size);
    QCOMPARE(m_state.bytesToAllocate.load(), expected.allocated);
    // The copy takes the tree as it is either way.
    QCOMPARE(backup.result().kind, OutcomeKind::Done);
    QCOMPARE(seen.shown.back().first, fixture::kStandardTreeCopiedFiles);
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
        QVERIFY(backup.result().flushed);
        // No catalogue: made, not recorded.
        QVERIFY(!backup.result().recorded);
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
    QVERIFY(restore.result().completed);
    QCOMPARE(restore.result().backupFolder, dated);
    QCOMPARE(fixture::readFile(plan), planBytes);
    QVERIFY(!fixture::entryExists(icloud() / "com~apple~CloudDocs" / "stray.txt"));
    QCOMPARE(m_answers.confirmations, 1);
    QVERIFY(m_answers.told.empty());
    QVERIFY(!m_state.beingRestored);
    QVERIFY(!m_state.running);
}

void OperationsTest::aRestoreCopiesWhateverIsMissing_data() {
    // What the iCloud folder lacks of the backup before the restore, as a change to it.
    QTest::addColumn<QString>("lacks");
    QTest::newRow("nothing") << "";
    QTest::newRow("an empty folder") << "Empty";
    QTest::newRow("a hidden file") << ".hidden-note";
    QTest::newRow("an empty file") << "empty.txt";
}

void OperationsTest::aRestoreCopiesWhateverIsMissing() {
    // The copy is left out only when the pruning found nothing at all to bring back; a folder that
    // holds nothing or a file of no bytes still is something.
    QFETCH(QString, lacks);
    const fs::path docs = icloud() / "com~apple~CloudDocs";
    fixture::makeDir(docs / "Empty");
    fixture::writeFile(docs / ".hidden-note", "hidden");
    fixture::writeFile(docs / "empty.txt", "");
    const fs::path dated = backUp(QDateTime(QDate(2026, 12, 18), QTime(14, 7, 9)));
    if (!lacks.isEmpty())
        fs::remove(docs / lacks.toStdString());
    RestoreOperation restore(context(dated, icloud()), m_state, m_answers);
    Seen seen;
    observe(restore, seen);
    QVERIFY(restore.start());
    QVERIFY(seen.finished->wait(20000));
    QVERIFY(restore.result().completed);
    QCOMPARE(restore.result().kind, OutcomeKind::Done);
    QVERIFY(fs::is_directory(fs::symlink_status(docs / "Empty")));
    QCOMPARE(fixture::readFile(docs / ".hidden-note"), std::string("hidden"));
    QVERIFY(fs::is_regular_file(fs::symlink_status(docs / "empty.txt")));
    QCOMPARE(m_state.totalCountOfItemsToCopy.load(), lacks.isEmpty() || lacks == "Empty" ? 0 : 1);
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
                                                              << "backups overlap iCloud" << false;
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

void OperationsTest::restoreDeclinedAfterItsPreview_data() {
    QTest::addColumn<bool>("shown");
    QTest::newRow("a window, which shows the preview") << true;
    QTest::newRow("a terminal, which does not") << false;
}

// The confirmation comes after the preview, which ran as the preparing stage: declined, the restore
// ends there, its flag off, the preview's numbers told and nothing changed. Prompts that do not
// show the preview get none, and no walk works one out.
void OperationsTest::restoreDeclinedAfterItsPreview() {
    QFETCH(bool, shown);
    m_answers.showsPreview = shown;
    const fs::path backupFolder = aBackupOfOneFile();
    m_answers.confirm = false;
    RestoreOperation restore(context(backupFolder, icloud()), m_state, m_answers);
    Seen seen;
    observe(restore, seen);
    QVERIFY(restore.start());
    QVERIFY(seen.finished->wait(20000));
    QVERIFY((seen.stages == std::vector<OperationStage>{OperationStage::Preparing, OperationStage::Ending}));
    QCOMPARE(m_answers.confirmations, 1);
    QCOMPARE(restore.result().kind, OutcomeKind::Declined);
    QVERIFY(!restore.result().completed);
    QVERIFY(!m_state.beingRestored);
    QVERIFY(!m_state.running);
    QVERIFY(m_answers.told.empty());
    // Everything of the iCloud folder's Drive folder but the backup's one file would go; that file
    // would come back.
    const RestorePreview& preview = m_answers.previews.front();
    QCOMPARE(preview.copied.count, shown ? 1 : 0);
    QCOMPARE(preview.copied.size, std::uint64_t(shown ? 12 : 0));
    QCOMPARE(preview.removed.count > 0, shown);
    QVERIFY(fixture::entryExists(icloud() / "com~apple~CloudDocs" / "Projects" / "plan.md"));
    QVERIFY(!fixture::entryExists(icloud() / "com~apple~CloudDocs" / "back.txt"));
}

void OperationsTest::restoreWaitsForItsAnswer_data() {
    QTest::addColumn<bool>("confirmed");
    QTest::newRow("confirmed later") << true;
    QTest::newRow("declined later") << false;
}

// The confirmation is answered later, as a window's alert or a terminal does: until the answer
// comes the restore stands at its preview, changing nothing; then it goes on as answered.
void OperationsTest::restoreWaitsForItsAnswer() {
    QFETCH(bool, confirmed);
    const fs::path backupFolder = aBackupOfOneFile();
    m_answers.answerLater = true;
    RestoreOperation restore(context(backupFolder, icloud()), m_state, m_answers);
    QSignalSpy finished(&restore, &Operation::finished);
    QVERIFY(restore.start());
    QTRY_COMPARE_WITH_TIMEOUT(m_answers.confirmations, 1, 20000);
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 0);
    QVERIFY(m_state.running);
    QVERIFY(fixture::entryExists(icloud() / "com~apple~CloudDocs" / "Projects" / "plan.md"));
    QVERIFY(!fixture::entryExists(icloud() / "com~apple~CloudDocs" / "back.txt"));

    m_answers.pendingAnswer(confirmed);
    QVERIFY(finished.count() == 1 || finished.wait(20000));
    QCOMPARE(restore.result().kind, confirmed ? OutcomeKind::Done : OutcomeKind::Declined);
    QCOMPARE(fixture::entryExists(icloud() / "com~apple~CloudDocs" / "back.txt"), confirmed);
    QCOMPARE(fixture::entryExists(icloud() / "com~apple~CloudDocs" / "Projects" / "plan.md"), !confirmed);
    QVERIFY(!m_state.running);
}

// The window that asked may answer after the restore went (its owner closed): the answer changes
// nothing.
void OperationsTest::anAnswerAfterTheRestoreIsGoneIsDropped() {
    m_answers.answerLater = true;
    {
        RestoreOperation restore(context(aBackupOfOneFile(), icloud()), m_state, m_answers);
        QVERIFY(restore.start());
        QTRY_COMPARE_WITH_TIMEOUT(m_answers.confirmations, 1, 20000);
    }
    m_answers.pendingAnswer(true);
    QCoreApplication::processEvents();
    QVERIFY(fixture::entryExists(icloud() / "com~apple~CloudDocs" / "Projects" / "plan.md"));
    QVERIFY(!fixture::entryExists(icloud() / "com~apple~CloudDocs" / "back.txt"));
}

// A file of the backup copy's modification time but another size is not the backup's copy: the
// preview counts it among the files copied back, and the restore puts the backup's bytes there.
void OperationsTest::aFileOfAnotherSizeIsCopiedBack() {
    const fs::path backupFolder = m_root->path() / "a backup";
    const fs::path backed = backupFolder / "com~apple~CloudDocs" / "notes.txt";
    const fs::path here = icloud() / "com~apple~CloudDocs" / "notes.txt";
    fixture::makeDir(backed.parent_path());
    fixture::writeFile(backed, "fifteen bytes..");
    fixture::writeFile(here, "thirty-seven bytes, written after it.");
    QCOMPARE(fs::file_size(backed), std::uintmax_t(15));
    QCOMPARE(fs::file_size(here), std::uintmax_t(37));
    fixture::setMtime(backed, 1700000000, 5);
    fixture::setMtime(here, 1700000000, 5);

    RestoreOperation restore(context(backupFolder, icloud()), m_state, m_answers);
    QSignalSpy finished(&restore, &Operation::finished);
    QVERIFY(restore.start());
    QVERIFY(finished.wait(20000));
    QCOMPARE(m_answers.previews.size(), std::size_t(1));
    const RestorePreview& preview = m_answers.previews.front();
    QCOMPARE(preview.copied.count, 1);
    QCOMPARE(preview.copied.size, std::uint64_t(15));
    QCOMPARE(preview.copiedPaths, std::vector<fs::path>{"com~apple~CloudDocs/notes.txt"});
    QVERIFY(restore.result().completed);
    QCOMPARE(fixture::readFile(here), std::string("fifteen bytes.."));
    QCOMPARE(fixture::mtimeNs(here), fixture::mtimeNs(backed));
}

// A restore marks its temporary files with the user's key, kept in the state folder: a file with
// that mark, as a restore killed part-way leaves it, is removed by the next restore; a hidden file
// of the user's of the same shape stays, and the end names it among the hidden items that differ.
void OperationsTest::aRestoreRemovesOnlyWhatARestoreLeft() {
    const fs::path backupFolder = m_root->path() / "a backup";
    const fs::path docs = icloud() / "com~apple~CloudDocs";
    fixture::makeDir(backupFolder / "com~apple~CloudDocs");
    const auto restore = [&] {
        RestoreOperation operation(context(backupFolder, icloud()), m_state, m_answers);
        QSignalSpy finished(&operation, &Operation::finished);
        if (!operation.start() || !finished.wait(20000))
            return OperationResult();
        return operation.result();
    };
    const OperationResult first = restore();
    QVERIFY(first.completed);
    const fs::path keyFile = fs::path(qgetenv("XDG_STATE_HOME").toStdString()) / "Stashwell" / "restore-key";
    const std::optional<TemporaryKey> key = temporaryKeyAt(keyFile, false);
    QVERIFY2(key, keyFile.c_str());
    QCOMPARE(fixture::lstatOf(keyFile).st_mode & 07777, mode_t(0600));

    std::minstd_rand random(5);
    const std::string leftover = temporaryName("report.txt", *key, random);
    fixture::writeFile(docs / leftover, "half a copy");
    fixture::writeFile(docs / ".draft.stashwell-x7k2p9", "the user's draft");
    const OperationResult outcome = restore();
    QVERIFY(outcome.completed);
    QVERIFY(!fixture::entryExists(docs / leftover));
    QCOMPARE(fixture::readFile(docs / ".draft.stashwell-x7k2p9"), std::string("the user's draft"));
    // The standard tree's own hidden items, which the empty backup lacks, and the draft.
    QCOMPARE(outcome.hiddenLeft.count, first.hiddenLeft.count + 1);
    const std::vector<fs::path>& named = outcome.hiddenLeft.paths;
    QVERIFY(std::find(named.begin(), named.end(), docs / ".draft.stashwell-x7k2p9") != named.end());
}

fs::path OperationsTest::backUp(const QDateTime& startDate, bool sharing, std::int64_t freeBytes) {
    OperationContext backupContext =
        context(icloud(), BackupOperation::folderPathFor(backupRoot(), startDate));
    backupContext.startDate = startDate;
    if (freeBytes >= 0)
        backupContext.freeSpace = [freeBytes](const fs::path&, std::error_code* error) {
            error->clear();
            return freeBytes;
        };
    BackupOperation backup(backupContext, m_state, m_answers, m_catalogue.get());
    backup.setSharingAllowed(sharing);
    QSignalSpy finished(&backup, &Operation::finished);
    if (!backup.start() || !finished.wait(20000) || !backup.result().recorded)
        return {};
    return backup.result().backupFolder;
}

void OperationsTest::buildSharingTree() {
    fs::remove_all(icloud()); // the standard tree holds what a backup leaves out
    const fs::path docs = icloud() / "com~apple~CloudDocs";
    fixture::makeDir(docs / "Notes" / "Old");
    fixture::writeFile(docs / "same.txt", "unchanged");
    fixture::writeFile(docs / "content.txt", "old bytes");
    fixture::writeFile(docs / "mode.txt", "stays");
    fixture::writeFile(docs / "attribute.txt", "stays");
    fixture::writeFile(docs / "Notes" / "Old" / "deep.txt", "deep down");
    fixture::writeRandomFile(docs / "Notes" / "large.bin", 300000, 7);
    fixture::makeSymlink("same.txt", docs / "link");
}

fs::path OperationsTest::keepAside(const std::string& name) {
    const fs::path aside = m_root->path() / "aside" / name;
    fs::create_directories(aside.parent_path());
    const fixture::ProcessResult copied =
        fixture::run("cp", {"-a", fixture::arg(icloud()), fixture::arg(aside)});
    return copied.exitCode == 0 ? aside : fs::path();
}

namespace {
ino_t inode(const fs::path& path) {
    return fixture::lstatOf(path).st_ino;
}

// A start for backups that comes after every change the test makes, so that sharing is decided by
// the files' sizes, times, bits and attributes alone.
QDateTime startAfterEveryChange() {
    const QDateTime tomorrow = QDateTime::currentDateTime().addDays(1);
    return QDateTime(tomorrow.date(), QTime(14, 7, 9));
}

// The backup holds what its source held: names, kinds, bits, modification times and bytes (this
// tree has neither ".DS_Store" files nor alias files, which a backup leaves out).
bool holdsItsSource(const fs::path& backup, const fs::path& source) {
    const fixture::ProcessResult diff =
        fixture::run("diff", {"-r", "--no-dereference", fixture::arg(source), fixture::arg(backup)});
    if (diff.exitCode != 0)
        qWarning("%s", diff.out.constData());
    std::vector<QByteArray> backupListing = fixture::findListing(backup);
    std::vector<QByteArray> sourceListing = fixture::findListing(source);
    // The root folders' own lines differ: each backup's root is a new folder of its own.
    backupListing.erase(backupListing.begin());
    sourceListing.erase(sourceListing.begin());
    return diff.exitCode == 0 && backupListing == sourceListing;
}
} // namespace

// Back up, change a file's content and time, another's bits, another's attributes, back up again:
// the unchanged files are one file in both backups, the changed ones are not, and both hold their
// sources. A backup without sharing (the setting off, or --no-link) holds the very same tree and
// shares nothing.
void OperationsTest::backupsShareUnchangedFiles() {
    buildSharingTree();
    const fs::path docs = icloud() / "com~apple~CloudDocs";
    const QDateTime start = startAfterEveryChange();
    const fs::path first = backUp(start);
    QVERIFY(!first.empty());
    const fs::path firstSource = keepAside("first");

    fixture::writeFile(docs / "content.txt", "new bytes");
    fixture::setMtime(docs / "content.txt", 1800000000, 0);
    QVERIFY(::chmod((docs / "mode.txt").c_str(), 0600) == 0);
    QVERIFY(::setxattr((docs / "attribute.txt").c_str(), "user.colour", "red", 3, 0) == 0);
    const fs::path second = backUp(start.addSecs(60));
    QVERIFY(!second.empty());
    const fs::path secondSource = keepAside("second");
    // Its progress counted every file with its size, the linked ones too.
    QCOMPARE(m_state.currentCountOfCopiedItems.load(), m_state.totalCountOfItemsToCopy.load());
    QCOMPARE(m_state.currentSizeOfCopiedItems.load(), m_state.totalSizeOfItemsToCopy.load());
    QVERIFY(m_state.totalSizeOfItemsToCopy.load() > 300000);

    const fs::path firstDocs = first / "com~apple~CloudDocs";
    const fs::path secondDocs = second / "com~apple~CloudDocs";
    for (const char* name : {"same.txt", "Notes/Old/deep.txt", "Notes/large.bin"})
        QCOMPARE(inode(secondDocs / name), inode(firstDocs / name));
    for (const char* name : {"content.txt", "mode.txt", "attribute.txt", "link"})
        QVERIFY2(inode(secondDocs / name) != inode(firstDocs / name), name);
    QVERIFY(holdsItsSource(first, firstSource));
    QVERIFY(holdsItsSource(second, secondSource));
    // The size recorded is the backup's content, shared or not.
    QCOMPARE(m_catalogue->at(1)->backupSize, m_catalogue->at(0)->backupSize);

    // Without sharing: by the setting, and by the operation's own switch.
    m_prefs->setPreference(kShareUnchangedFilesKey, false);
    const fs::path unsharedBySetting = backUp(start.addSecs(120));
    m_prefs->setPreference(kShareUnchangedFilesKey, true);
    const fs::path unsharedBySwitch = backUp(start.addSecs(180), false);
    for (const fs::path& unshared : {unsharedBySetting, unsharedBySwitch}) {
        QVERIFY(!unshared.empty());
        QVERIFY(holdsItsSource(unshared, secondSource));
        for (const char* name : {"same.txt", "Notes/large.bin", "attribute.txt"})
            QCOMPARE(fixture::lstatOf(unshared / "com~apple~CloudDocs" / name).st_nlink, nlink_t(1));
    }
    // A restore copies the shared files back: none of them gets a name in the iCloud folder.
    for (const char* name : {"same.txt", "Notes/large.bin", "Notes/Old/deep.txt"})
        fs::remove(docs / name);
    RestoreOperation restore(context(second, icloud()), m_state, m_answers);
    QSignalSpy restored(&restore, &Operation::finished);
    QVERIFY(restore.start());
    QVERIFY(restored.wait(20000));
    QVERIFY(restore.result().completed);
    for (const char* name : {"same.txt", "Notes/large.bin", "Notes/Old/deep.txt"}) {
        QCOMPARE(fixture::lstatOf(docs / name).st_nlink, nlink_t(1));
        QVERIFY(inode(docs / name) != inode(secondDocs / name));
        QCOMPARE(fixture::readFile(docs / name),
                 fixture::readFile(secondSource / "com~apple~CloudDocs" / name));
    }

    const std::vector<QByteArray> shared = fixture::findListing(second);
    const std::vector<QByteArray> copied = fixture::findListing(unsharedBySwitch);
    QCOMPARE(std::vector<QByteArray>(shared.begin() + 1, shared.end()),
             std::vector<QByteArray>(copied.begin() + 1, copied.end()));
}

// Three backups sharing files; the middle one deleted through the catalogue's own removal: the
// others still hold their sources byte for byte.
void OperationsTest::deletingTheMiddleBackupKeepsTheOthersWhole() {
    buildSharingTree();
    const fs::path docs = icloud() / "com~apple~CloudDocs";
    const QDateTime start = startAfterEveryChange();
    const fs::path first = backUp(start);
    const fs::path firstSource = keepAside("first");
    fixture::writeFile(docs / "content.txt", "new bytes");
    const fs::path second = backUp(start.addSecs(60));
    fixture::writeFile(docs / "Notes" / "Old" / "deep.txt", "changed deep down");
    const fs::path third = backUp(start.addSecs(120));
    const fs::path thirdSource = keepAside("third");
    QVERIFY(!first.empty() && !second.empty() && !third.empty());
    QCOMPARE(inode(third / "com~apple~CloudDocs" / "same.txt"),
             inode(first / "com~apple~CloudDocs" / "same.txt"));

    QCOMPARE(m_catalogue->removeBackup(1), 0);
    QVERIFY(!fixture::entryExists(second));
    QVERIFY(holdsItsSource(first, firstSource));
    QVERIFY(holdsItsSource(third, thirdSource));
    QCOMPARE(fixture::lstatOf(first / "com~apple~CloudDocs" / "same.txt").st_nlink, nlink_t(2));
}

// The newest entry whose folder is there, in the backup root, on its volume; a missing newest one,
// one outside the root, one on another volume and a link in a folder's place are passed over.
void OperationsTest::theReferenceIsTheNewestUsableBackup() {
    const QDateTime start(QDate(2026, 12, 18), QTime(14, 7, 9));
    const auto entry = [&](int minutes, const fs::path& folder) {
        m_catalogue->append(std::make_shared<const BackupEntry>(
            BackupEntry{start.addSecs(minutes * 60), folder.string(), 1}));
    };
    const auto referenceFolder = [&] {
        const BackupEntryRef reference = BackupOperation::referenceFor(*m_catalogue, backupRoot());
        return reference ? fs::path(reference->backupFolder) : fs::path();
    };
    const fs::path older = backupRoot() / "2026.12.18-14.07.09";
    const fs::path usable = backupRoot() / "2026.12.18-14.08.09";
    const fs::path outside = m_root->path() / "elsewhere" / "2026.12.18-14.09.09";
    const fs::path otherVolume = backupRoot() / "2026.12.18-14.10.09";
    const fs::path missing = backupRoot() / "2026.12.18-14.11.09";
    for (const fs::path& folder : {older, usable, outside, otherVolume})
        fixture::makeDir(folder);
    entry(0, older);
    entry(1, usable);
    entry(2, outside);
    QCOMPARE(referenceFolder(), usable);
    entry(4, missing);
    QCOMPARE(referenceFolder(), usable);
    fixture::SmallVolume volume(otherVolume, "size=1m");
    if (!volume.mounted())
        QSKIP(qPrintable("cannot mount a small volume: " + QString::fromStdString(volume.error())));
    entry(3, otherVolume);
    QCOMPARE(referenceFolder(), usable);
    // A link in the place of the newest is not followed.
    fs::remove(usable);
    fs::create_directory_symlink(older, usable);
    QCOMPARE(referenceFolder(), older);
    m_catalogue->setEntries({});
}

// While a backup copies, its reference cannot be removed (the window's Delete, a handed-over
// --delete and the keeping rule all remove through the catalogue); once it has ended it can.
// A volume with room for what changed but not for a whole copy takes a backup that shares the rest;
// without sharing the same volume refuses it.
void OperationsTest::aBackupThatSharesNeedsOnlyTheSpaceOfWhatChanged() {
    buildSharingTree();
    const QDateTime start = startAfterEveryChange();
    const fs::path first = backUp(start);
    QVERIFY(!first.empty());
    const std::int64_t room = 200000; // less than large.bin alone, more than the folders and small files
    m_answers.told.clear();
    QVERIFY(backUp(start.addSecs(60), false, room).empty());
    QCOMPARE(m_answers.told, std::vector<std::string>{"not enough space"});
    QCOMPARE(m_catalogue->size(), qsizetype(1));

    m_answers.told.clear();
    const fs::path second = backUp(start.addSecs(120), true, room);
    QVERIFY2(!second.empty(), m_answers.told.empty() ? "" : m_answers.told.front().c_str());
    QVERIFY(m_answers.told.empty());
    QCOMPARE(inode(second / "com~apple~CloudDocs" / "Notes" / "large.bin"),
             inode(first / "com~apple~CloudDocs" / "Notes" / "large.bin"));

    // What changed still has to fit.
    fixture::writeRandomFile(icloud() / "com~apple~CloudDocs" / "Notes" / "large.bin", 300000, 8);
    m_answers.told.clear();
    QVERIFY(backUp(start.addSecs(180), true, room).empty());
    QCOMPARE(m_answers.told, std::vector<std::string>{"not enough space"});
}

void OperationsTest::theReferenceIsHeldWhileTheBackupRuns() {
    buildSharingTree();
    const QDateTime start = startAfterEveryChange();
    const fs::path first = backUp(start);
    QVERIFY(!first.empty());
    OperationContext backupContext =
        context(icloud(), BackupOperation::folderPathFor(backupRoot(), start.addSecs(60)));
    backupContext.startDate = start.addSecs(60);
    BackupOperation backup(backupContext, m_state, m_answers, m_catalogue.get());
    int refused = -1;
    connect(&backup, &Operation::stageChanged, this, [&](OperationStage stage) {
        if (stage == OperationStage::Copying)
            refused = m_catalogue->removeBackup(0);
    });
    QSignalSpy finished(&backup, &Operation::finished);
    QVERIFY(backup.start());
    QVERIFY(finished.wait(20000));
    QCOMPARE(refused, EBUSY);
    QVERIFY(backup.result().recorded);
    const fs::path same = backup.result().backupFolder / "com~apple~CloudDocs" / "same.txt";
    QCOMPARE(inode(same), inode(first / "com~apple~CloudDocs" / "same.txt"));
    QCOMPARE(m_catalogue->removeBackup(0), 0);
    QVERIFY(!fixture::entryExists(first));
    QCOMPARE(fixture::readFile(same), std::string("unchanged"));
}

// A file rewritten with the same length whose old modification time is put back (as sync
// programs, tar and cp -p do) has changed since the previous backup all the same: the next backup
// holds its new content, not a second name of the old one, while a file left alone is shared.
void OperationsTest::anEditThatKeepsSizeAndTimeIsCopied() {
    buildSharingTree();
    const fs::path docs = icloud() / "com~apple~CloudDocs";
    // The tree was made further back than a backup allows for a clock that steps.
    std::this_thread::sleep_for(kChangeTimeMargin + std::chrono::milliseconds(100));
    const fs::path first = backUp(QDateTime::currentDateTime());
    QVERIFY(!first.empty());

    const struct stat before = fixture::lstatOf(docs / "content.txt");
    fixture::writeFile(docs / "content.txt", "new bytes");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    QCOMPARE(::utimensat(AT_FDCWD, (docs / "content.txt").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    const struct stat after = fixture::lstatOf(docs / "content.txt");
    QCOMPARE(after.st_size, before.st_size);
    QCOMPARE(fixture::mtimeNs(docs / "content.txt"),
             std::int64_t(before.st_mtim.tv_sec) * 1000000000 + before.st_mtim.tv_nsec);

    const fs::path second = backUp(QDateTime::currentDateTime());
    QVERIFY(!second.empty());
    const fs::path firstDocs = first / "com~apple~CloudDocs";
    const fs::path secondDocs = second / "com~apple~CloudDocs";
    QCOMPARE(fixture::readFile(secondDocs / "content.txt"), std::string("new bytes"));
    QVERIFY(inode(secondDocs / "content.txt") != inode(firstDocs / "content.txt"));
    QCOMPARE(fixture::readFile(firstDocs / "content.txt"), std::string("old bytes"));
    QCOMPARE(inode(secondDocs / "same.txt"), inode(firstDocs / "same.txt"));
}

QTEST_GUILESS_MAIN(OperationsTest)
#include "Operations_test.moc"
