// What a restore removes or replaces in the iCloud folder goes to the user's Trash: through the real
// operation, on the home volume and on a second, loop-mounted one, with the info files a file manager
// reads to put the items back; where the Trash cannot take an item, the confirmation is told before
// anything is removed; with the setting off, items are removed as before.

#include "engine/TrashCan.h"
#include "engine/TreeScan.h"
#include "operations/ItemRestoreOperation.h"
#include "operations/OperationPrompts.h"
#include "operations/OperationState.h"
#include "operations/RestoreOperation.h"
#include "support/TempTree.h"

#include <QSignalSpy>
#include <QtTest>

#include <QUrl>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {

// The prompts of a restore: every check passes, the confirmation is answered as told, and at the
// moment it is asked the iCloud folder is looked at.
class TrashAnswers : public OperationPrompts {
public:
    bool applicationsAllowStart(OperationKind) override { return true; }
    void confirmRestore(const RestorePreview& preview, std::function<void(bool)> answer) override {
        previews.push_back(preview);
        if (atConfirmation)
            atConfirmation();
        answer(confirm);
    }
    void iCloudNotAvailable() override { told.push_back("iCloud not available"); }
    void iCloudDriveRequired() override { told.push_back("iCloud Drive required"); }
    void backupNotFound() override { told.push_back("backup not found"); }
    void backupsOverlapiCloud(const fs::path&, const fs::path&) override { told.push_back("overlap"); }
    void notEnoughDiskSpace(OperationKind) override { told.push_back("not enough space"); }
    void backupFolderNotCreated(const fs::path&, int) override { told.push_back("folder not created"); }
    void catalogueNotSaved() override { told.push_back("catalogue not saved"); }
    void confirmItemRestore(const RestorePreview& preview, std::function<void(bool)> answer) override {
        confirmRestore(preview, std::move(answer));
    }
    void itemNotInBackup(const fs::path&) override { told.push_back("not in backup"); }
    void restoreTargetRefused(const fs::path&) override { told.push_back("target refused"); }
    void backupDiskNotConnected(const QString&) override { told.push_back("disk not connected"); }

    bool confirm = true;
    std::function<void()> atConfirmation;
    std::vector<RestorePreview> previews;
    std::vector<std::string> told;
};

// One item of a trash folder: its name in files/ and what its info file says.
struct TrashItem {
    std::string path; // Path, percent-decoded
    QDateTime deleted;
};

// The items of the trash folder trash by their names in files/, each with an info file of its own
// that names the group, a Path and a DeletionDate in local time; fails the test otherwise.
std::map<std::string, TrashItem> trashItems(const fs::path& trash) {
    std::map<std::string, TrashItem> items;
    if (!fs::exists(trash / "files"))
        return items;
    for (const fs::directory_entry& entry : fs::directory_iterator(trash / "files")) {
        const std::string name = entry.path().filename().string();
        const std::string info = fixture::readFile(trash / "info" / (name + ".trashinfo"));
        const QStringList lines = QString::fromUtf8(info).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (lines.size() != 3 || lines[0] != QLatin1String("[Trash Info]") ||
            !lines[1].startsWith(QLatin1String("Path=")) ||
            !lines[2].startsWith(QLatin1String("DeletionDate=")))
            qFatal("not an info file: %s", info.c_str());
        TrashItem item;
        item.path = QByteArray::fromPercentEncoding(lines[1].mid(5).toLatin1()).toStdString();
        item.deleted = QDateTime::fromString(lines[2].mid(13), Qt::ISODate);
        items[name] = item;
    }
    return items;
}

} // namespace

class RestoreTrashTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void whatARestoreReplacesGoesToTheHomeTrash();
    void onAnotherVolumeItGoesToThatVolumesTrash();
    void whereTheTrashCannotTakeItTheConfirmationSays_data();
    void whereTheTrashCannotTakeItTheConfirmationSays();
    void withoutTheTrashItemsAreRemovedAsBefore();

private:
    // In icloud, against a backup beside it: an unchanged file, a changed one, a file and a folder
    // the backup lacks, and a folder where the backup holds a file.
    void buildTrees(const fs::path& icloud);
    // Runs a whole restore of the backup into icloud, with trash (null: the setting is off), or a
    // restore of the chosen items only.
    OperationResult restore(const fs::path& icloud, const std::shared_ptr<TrashCan>& trash,
                            const std::vector<fs::path>& items = {});
    fs::path homeTrash() const { return m_root->path() / "data" / "Trash"; }
    fs::path backup() const { return m_root->path() / "backup"; }

    std::unique_ptr<fixture::TempRoot> m_root;
    OperationState m_state;
    TrashAnswers m_answers;
    QDateTime m_before;
};

void RestoreTrashTest::init() {
    m_root = std::make_unique<fixture::TempRoot>();
    m_answers = TrashAnswers();
    m_before = QDateTime::currentDateTime().addSecs(-1);
}

void RestoreTrashTest::cleanup() {
    m_root.reset();
}

void RestoreTrashTest::buildTrees(const fs::path& icloud) {
    const fs::path drive = icloud / "com~apple~CloudDocs";
    const fs::path kept = backup() / "com~apple~CloudDocs";
    fixture::makeDir(kept);
    fixture::writeFile(kept / "same.txt", "same");
    fixture::writeFile(kept / "changed.txt", "the backup's");
    fixture::writeFile(kept / "was a folder", "a file now");
    fixture::makeDir(drive / "Extra Folder" / "sub");
    fixture::writeFile(drive / "same.txt", "same");
    fixture::setMtime(drive / "same.txt", 1700000000, 0);
    fixture::setMtime(kept / "same.txt", 1700000000, 0);
    fixture::writeFile(drive / "changed.txt", "today's version");
    fixture::writeFile(drive / "extra file ü%.txt", "extra");
    fixture::writeFile(drive / "Extra Folder" / "a.txt", "a");
    fixture::writeFile(drive / "Extra Folder" / "sub" / "b.txt", "b");
    fixture::makeDir(drive / "was a folder");
    fixture::writeFile(drive / "was a folder" / "inside.txt", "inside");
}

OperationResult RestoreTrashTest::restore(const fs::path& icloud, const std::shared_ptr<TrashCan>& trash,
                                          const std::vector<fs::path>& items) {
    OperationContext context;
    context.startDate = QDateTime::currentDateTime();
    context.source = backup();
    context.destination = icloud;
    context.freeSpace = [](const fs::path&, std::error_code* error) -> std::int64_t {
        error->clear();
        return std::int64_t(1) << 40;
    };
    context.trash = trash;
    std::unique_ptr<Operation> operation;
    if (items.empty())
        operation = std::make_unique<RestoreOperation>(std::move(context), m_state, m_answers);
    else
        operation =
            std::make_unique<ItemRestoreOperation>(std::move(context), items, fs::path(), m_state, m_answers);
    QSignalSpy finished(operation.get(), &Operation::finished);
    if (!operation->start() || !finished.wait(60000))
        return {};
    return operation->result();
}

// The file removed, the folder removed whole, the file replaced and the folder replaced by a file
// are four items of the home trash, each with an info file naming its absolute path; renamed back,
// an item is what it was.
void RestoreTrashTest::whatARestoreReplacesGoesToTheHomeTrash() {
    const fs::path icloud = m_root->path() / "Mobile Documents";
    buildTrees(icloud);
    const OperationResult result = restore(icloud, std::make_shared<TrashCan>(homeTrash()));
    QCOMPARE(result.kind, OutcomeKind::Done);
    QCOMPARE(result.trashed, std::int64_t(4));
    QVERIFY(m_answers.previews.at(0).notTrashable.empty());

    const fs::path drive = fs::canonical(icloud) / "com~apple~CloudDocs";
    QCOMPARE(fixture::readFile(drive / "changed.txt"), std::string("the backup's"));
    QCOMPARE(fixture::readFile(drive / "was a folder"), std::string("a file now"));
    QVERIFY(!fixture::entryExists(drive / "extra file ü%.txt"));
    QVERIFY(!fixture::entryExists(drive / "Extra Folder"));

    const std::map<std::string, TrashItem> items = trashItems(homeTrash());
    QCOMPARE(items.size(), std::size_t(4));
    std::map<std::string, std::string> byPath;
    for (const auto& [name, item] : items) {
        QVERIFY2(item.deleted >= m_before && item.deleted <= QDateTime::currentDateTime(), name.c_str());
        byPath[item.path] = name;
    }
    for (const char* name : {"changed.txt", "extra file ü%.txt", "Extra Folder", "was a folder"})
        QVERIFY2(byPath.count((drive / name).string()), name);
    // The trash keeps what each was: a file's bytes, a folder with everything in it.
    QCOMPARE(fixture::readFile(homeTrash() / "files" / byPath[(drive / "changed.txt").string()]),
             std::string("today's version"));
    QCOMPARE(fixture::readFile(homeTrash() / "files" / byPath[(drive / "Extra Folder").string()] / "sub" /
                               "b.txt"),
             std::string("b"));
    QVERIFY((fixture::lstatOf(homeTrash()).st_mode & 0777) == 0700);
    // Put back as a file manager does: by renaming it to its Path.
    const std::string extra = (drive / "extra file ü%.txt").string();
    QCOMPARE(::rename((homeTrash() / "files" / byPath[extra]).c_str(), extra.c_str()), 0);
    QCOMPARE(fixture::readFile(extra), std::string("extra"));
}

// With the iCloud folder on a second volume, .Trash-UID is made at its top, mode 700, and its info
// files name the items relative to that top; the items went there by rename (their inodes stayed).
void RestoreTrashTest::onAnotherVolumeItGoesToThatVolumesTrash() {
    fixture::OtherVolume volume(m_root->path() / "volume", "ext4",
                                {"-q", "-F", "-m", "0", "-O", "^has_journal"});
    if (!volume.mounted())
        QSKIP(volume.error().c_str());
    const fs::path icloud = volume.path() / "home" / "Library" / "Mobile Documents";
    buildTrees(icloud);
    const ino_t changedInode = fixture::lstatOf(icloud / "com~apple~CloudDocs" / "changed.txt").st_ino;
    const OperationResult result = restore(icloud, std::make_shared<TrashCan>(homeTrash()));
    QCOMPARE(result.kind, OutcomeKind::Done);
    QCOMPARE(result.trashed, std::int64_t(4));
    QVERIFY(trashItems(homeTrash()).empty());

    const fs::path trash = volume.path() / (".Trash-" + std::to_string(::getuid()));
    const struct stat st = fixture::lstatOf(trash);
    QVERIFY(S_ISDIR(st.st_mode));
    QCOMPARE(st.st_mode & 0777, mode_t(0700));
    const std::map<std::string, TrashItem> items = trashItems(trash);
    QCOMPARE(items.size(), std::size_t(4));
    bool found = false;
    for (const auto& [name, item] : items) {
        QVERIFY2(fs::path(item.path).is_relative(), item.path.c_str());
        if (item.path == "home/Library/Mobile Documents/com~apple~CloudDocs/changed.txt") {
            found = true;
            QCOMPARE(fixture::lstatOf(trash / "files" / name).st_ino, changedInode);
        }
    }
    QVERIFY(found);
}

void RestoreTrashTest::whereTheTrashCannotTakeItTheConfirmationSays_data() {
    QTest::addColumn<QString>("why");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<bool>("items"); // a restore of the container as a chosen item, not of the whole folder
    QTest::newRow("a link owned by another user, canceled") << "link" << false << false;
    QTest::newRow("a link owned by another user, removed for good") << "link" << true << false;
    QTest::newRow("a full volume, canceled") << "full" << false << false;
    QTest::newRow("chosen items, a link of another user, canceled") << "link" << false << true;
    QTest::newRow("chosen items, a link of another user, removed for good") << "link" << true << true;
}

// Where the volume's trash folder is a link of another user, or the volume has no room for an info
// file, the confirmation says how many items and which volume before anything is removed; canceled,
// nothing changes; agreed to, they are removed for good and nothing is put in a trash.
void RestoreTrashTest::whereTheTrashCannotTakeItTheConfirmationSays() {
    QFETCH(QString, why);
    QFETCH(bool, confirmed);
    QFETCH(bool, items);
    const fs::path mount = m_root->path() / "volume";
    std::unique_ptr<fixture::OtherVolume> ext4;
    std::unique_ptr<fixture::SmallVolume> tmpfs;
    fs::path top;
    if (why == QLatin1String("link")) {
        ext4 = std::make_unique<fixture::OtherVolume>(
            mount, "ext4", QStringList{"-q", "-F", "-m", "0", "-O", "^has_journal"});
        if (!ext4->mounted())
            QSKIP(ext4->error().c_str());
        top = ext4->path();
        fixture::makeDir(top / "elsewhere");
        const fs::path link = top / (".Trash-" + std::to_string(::getuid()));
        fixture::makeSymlink("elsewhere", link);
        QCOMPARE(::lchown(link.c_str(), 12345, 12345), 0);
    } else {
        tmpfs = std::make_unique<fixture::SmallVolume>(mount, "size=4m");
        if (!tmpfs->mounted())
            QSKIP(tmpfs->error().c_str());
        top = tmpfs->path();
    }
    const fs::path icloud = top / "Mobile Documents";
    buildTrees(icloud);
    if (tmpfs)
        tmpfs->fill(0);
    const fs::path drive = icloud / "com~apple~CloudDocs";
    bool presentWhenAsked = false;
    m_answers.atConfirmation = [&] {
        presentWhenAsked = fixture::entryExists(drive / "Extra Folder" / "sub" / "b.txt") &&
                           fixture::readFile(drive / "changed.txt") == "today's version";
    };
    m_answers.confirm = confirmed;
    const OperationResult result =
        restore(icloud, std::make_shared<TrashCan>(homeTrash()),
                items ? std::vector<fs::path>{"com~apple~CloudDocs"} : std::vector<fs::path>{});
    if (tmpfs)
        tmpfs->unfill();
    QVERIFY(presentWhenAsked);
    const RestorePreview& preview = m_answers.previews.at(0);
    QCOMPARE(preview.notTrashable.size(), std::size_t(1));
    QCOMPARE(preview.notTrashable[0].first, fs::canonical(top));
    QCOMPARE(preview.notTrashable[0].second, std::int64_t(4));
    QCOMPARE(preview.notTrashableCount(), std::int64_t(4));
    QCOMPARE(result.kind, confirmed ? OutcomeKind::Done : OutcomeKind::Declined);
    QCOMPARE(fixture::entryExists(drive / "Extra Folder"), !confirmed);
    QCOMPARE(fixture::readFile(drive / "changed.txt"),
             std::string(confirmed ? "the backup's" : "today's version"));
    QCOMPARE(result.trashed, std::int64_t(0));
    QVERIFY(trashItems(homeTrash()).empty());
    QVERIFY(why != QLatin1String("link") || fs::is_empty(top / "elsewhere"));
}

// The setting off: what goes is removed for good, and no trash folder is made.
void RestoreTrashTest::withoutTheTrashItemsAreRemovedAsBefore() {
    const fs::path icloud = m_root->path() / "Mobile Documents";
    buildTrees(icloud);
    const OperationResult result = restore(icloud, nullptr);
    QCOMPARE(result.kind, OutcomeKind::Done);
    QCOMPARE(result.trashed, std::int64_t(0));
    QVERIFY(!fixture::entryExists(icloud / "com~apple~CloudDocs" / "Extra Folder"));
    QCOMPARE(fixture::readFile(icloud / "com~apple~CloudDocs" / "changed.txt"), std::string("the backup's"));
    QVERIFY(!fixture::entryExists(homeTrash()));
}

QTEST_GUILESS_MAIN(RestoreTrashTest)
#include "RestoreTrash_test.moc"
