// What the user sees of an operation on its way: the progress window's counts of files and bytes
// during a real copy, the bar moved by the files when they hold no bytes, the time left once it can
// be told, a title that fits in German; and the restore's confirmation, which says what the restore
// would do (computed by a preview that changed nothing) or that nothing would change.

#include "app/AppDelegate.h"
#include "common/Formatting.h"
#include "common/Localizer.h"
#include "common/TrashSetting.h"
#include "common/WindowPlacement.h"
#include "mainwindow/MainWindowController.h"
#include "operations/OperationProgressWindow.h"
#include "platform/AlertPresenter.h"
#include "support/Fakes.h"
#include "support/TempTree.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {
QString count(const char* key, qint64 n) {
    return Localizer::localizedStringForCount(QString::fromLatin1(key), n);
}

// What the window showed, frame by frame, while an operation ran.
struct Shown {
    QStringList counts;
    QList<int> bar;
};
} // namespace

class ProgressAndPreviewTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void copyShowsFilesAndBytes();
    void emptyFilesMoveTheBar();
    void timeLeftOnceItCanBeTold_data();
    void timeLeftOnceItCanBeTold();
    void germanTitleFits();
    void confirmationSaysWhatTheRestoreWouldDo_data();
    void confirmationSaysWhatTheRestoreWouldDo();
    void detailsBehindShowDetails();
    void hiddenItemsThatDifferAreNamedBeforeAndAfter();
    void theTrashIsToldBeforeAndAfter_data();
    void theTrashIsToldBeforeAndAfter();

private:
    void useLanguage(const QString& language);
    void start();
    // Runs one click of button to the end, recording what the progress window shows meanwhile.
    bool runRecording(QPushButton* button, Shown& shown);
    MainWindowController* main() const { return m_delegate->mainWindowController(); }
    OperationProgressWindow* window() const { return main()->operationProgressWindow(); }
    fs::path docs() const { return m_t->iCloudFolder() / "com~apple~CloudDocs"; }
    std::unique_ptr<TestEnvironment> m_t;
    std::unique_ptr<AppDelegate> m_delegate;
};

void ProgressAndPreviewTest::init() {
    m_t = std::make_unique<TestEnvironment>();
    m_t->fixedNow = QDateTime(QDate(2026, 12, 18), QTime(14, 7, 9));
    useLanguage(QStringLiteral("en"));
}

void ProgressAndPreviewTest::cleanup() {
    m_delegate.reset();
    m_t.reset();
    QLocale::setDefault(QLocale::system());
    Localizer::resetTableLocations();
    TestEnvironment::removeTestData();
}

void ProgressAndPreviewTest::useLanguage(const QString& language) {
    Localizer::setTableLocations(QStringLiteral(":/i18n/stashwell_%1.qm").arg(language),
                                 QStringLiteral(":/i18n/stashwell_en.qm"));
    QLocale::setDefault(language == QLatin1String("de") ? QLocale(QLocale::German, QLocale::Germany)
                                                        : QLocale(QLocale::English, QLocale::UnitedStates));
}

void ProgressAndPreviewTest::start() {
    m_delegate = launchApplication(m_t->env);
    QVERIFY(QTest::qWaitForWindowExposed(main()));
}

bool ProgressAndPreviewTest::runRecording(QPushButton* button, Shown& shown) {
    QTimer look;
    look.setInterval(1);
    connect(&look, &QTimer::timeout, this, [this, &shown] {
        const QString text = window()->progressCountsLabel()->text();
        if (!text.isEmpty() && (shown.counts.isEmpty() || shown.counts.last() != text)) {
            shown.counts << text;
            shown.bar << window()->copyingTotalProgressIndicator()->value();
        }
    });
    look.start();
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    QTest::mouseClick(button, Qt::LeftButton);
    const bool ended = finished.count() > 0 || finished.wait(120000);
    look.stop();
    // The last count is shown before the end.
    const QString last = window()->progressCountsLabel()->text();
    if (shown.counts.isEmpty() || shown.counts.last() != last) {
        shown.counts << last;
        shown.bar << window()->copyingTotalProgressIndicator()->value();
    }
    return ended;
}

// A real tree big enough for the copy to span many frames: each frame's text says how many of the
// files and how many of the bytes are copied, and the last says all.
void ProgressAndPreviewTest::copyShowsFilesAndBytes() {
    m_t->makeiCloudFolder();
    constexpr int kFiles = 3000;
    constexpr std::size_t kFileSize = 40 * 1000;
    const std::string bytes(kFileSize, 'b');
    for (int i = 0; i < kFiles; ++i) {
        const fs::path folder = docs() / ("folder" + std::to_string(i / 100));
        if (i % 100 == 0)
            fixture::makeDir(folder);
        fixture::writeFile(folder / ("file" + std::to_string(i)), bytes);
    }
    // The copy waits after its first file until a frame has shown it, however fast the disk.
    StageGate firstFile("copy");
    m_t->env.stageHold = firstFile.hold();
    firstFile.arm();
    start();
    QTimer shownOnce;
    connect(&shownOnce, &QTimer::timeout, this, [&] {
        if (firstFile.reached() && !window()->progressCountsLabel()->text().isEmpty())
            firstFile.release();
    });
    shownOnce.start(1);
    Shown shown;
    QVERIFY(runRecording(main()->backUpNowBtn(), shown));
    QVERIFY(firstFile.reached());
    const std::uint64_t total = std::uint64_t(kFiles) * kFileSize;
    const QString totalText = fileStyleByteCount(total);
    QCOMPARE(shown.counts.last(), count("operationProgressFiles", kFiles).arg(QLocale().toString(kFiles)) +
                                      QStringLiteral(" — ") + QStringLiteral("%1 of %1").arg(totalText));
    QCOMPARE(shown.counts.last(), QStringLiteral("3,000 of 3,000 files — 120.0 MB of 120.0 MB"));
    QCOMPARE(shown.bar.last(), OperationProgressWindow::kScale);
    // Frames on the way: part of the files, part of the bytes, the bar part-way.
    const QRegularExpression partWay(QStringLiteral("^([0-9,]+) of 3,000 files — (.+) of 120.0 MB$"));
    int between = 0;
    for (qsizetype i = 0; i < shown.counts.size(); ++i) {
        const QRegularExpressionMatch match = partWay.match(shown.counts.at(i));
        QVERIFY2(match.hasMatch(), qPrintable(shown.counts.at(i)));
        const int files = QLocale(QLocale::English).toInt(match.captured(1));
        if (files > 0 && files < kFiles) {
            ++between;
            QVERIFY(shown.bar.at(i) > 0 && shown.bar.at(i) < OperationProgressWindow::kScale);
            // 2,999 files' bytes round to the total's text.
            if (files < kFiles - 1)
                QVERIFY2(match.captured(2) != QStringLiteral("120.0 MB"), qPrintable(shown.counts.at(i)));
        }
    }
    QVERIFY2(between > 0, qPrintable(shown.counts.join(QLatin1Char('\n'))));
}

// Empty files only: nothing to go by but their number, which moves the bar to its end.
void ProgressAndPreviewTest::emptyFilesMoveTheBar() {
    m_t->makeiCloudFolder();
    for (int i = 0; i < 2000; ++i)
        fixture::writeFile(docs() / ("empty" + std::to_string(i)), "");
    start();
    Shown shown;
    QVERIFY(runRecording(main()->backUpNowBtn(), shown));
    QCOMPARE(shown.counts.last(), QStringLiteral("2,000 of 2,000 files — 0 bytes of 0 bytes"));
    QCOMPARE(shown.bar.last(), OperationProgressWindow::kScale);
    QCOMPARE(window()->copyingTotalProgressIndicator()->maximum(), OperationProgressWindow::kScale);
}

// The time left comes from the rate so far once the copy has run a few seconds, and goes when it
// is done. Times are given to the window here: the estimate is a matter of the counts and the time
// they took, which no real copy in a test can be held to.
void ProgressAndPreviewTest::timeLeftOnceItCanBeTold_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<qint64>("files");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("totalBytes");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("timeLeft");
    QTest::newRow("too early to tell") << "en" << 50LL << 500LL << 1000LL << 2999LL << "";
    QTest::newRow("half in 3 s") << "en" << 50LL << 500LL << 1000LL << 3000LL << "About 5 seconds left";
    QTest::newRow("a quarter in 1 min")
        << "en" << 25LL << 250LL << 1000LL << 60000LL << "About 3 minutes left";
    QTest::newRow("a tenth in 1 h") << "en" << 10LL << 100LL << 1000LL << 3600000LL << "About 9 hours left";
    QTest::newRow("almost done in 59 s")
        << "en" << 99LL << 999LL << 1000LL << 59000LL << "About 5 seconds left";
    QTest::newRow("one minute") << "en" << 50LL << 500LL << 1000LL << 60000LL << "About 1 minute left";
    QTest::newRow("done") << "en" << 100LL << 1000LL << 1000LL << 60000LL << "";
    QTest::newRow("empty files, by their number")
        << "en" << 20LL << 0LL << 0LL << 10000LL << "About 40 seconds left";
    QTest::newRow("German") << "de" << 25LL << 250LL << 1000LL << 60000LL << "Noch etwa 3 Minuten";
    QTest::newRow("German, one hour") << "de" << 50LL << 500LL << 1000LL << 3600000LL << "Noch etwa 1 Stunde";
}

void ProgressAndPreviewTest::timeLeftOnceItCanBeTold() {
    QFETCH(QString, language);
    QFETCH(qint64, files);
    QFETCH(qint64, bytes);
    QFETCH(qint64, totalBytes);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, timeLeft);
    useLanguage(language);
    OperationProgressWindow progress;
    progress.showCountsAt(files, 100, std::uint64_t(bytes), std::uint64_t(totalBytes), elapsedMs);
    QCOMPARE(progress.timeLeftLabel()->text(), timeLeft);
    progress.clearTimeLeft();
    QVERIFY(progress.timeLeftLabel()->text().isEmpty());
}

// The German titles are the longer ones: the window is as wide as its title needs in its frame,
// and its counts are not cut either.
void ProgressAndPreviewTest::germanTitleFits() {
    useLanguage(QStringLiteral("de"));
    m_t->makeiCloudFolder();
    fixture::writeFile(docs() / "doc.txt", "data");
    start();
    bool titleFitted = false;
    QStringList cut; // what did not fit, as it was seen
    Shown shown;
    QTimer look;
    look.setInterval(1);
    connect(&look, &QTimer::timeout, this, [this, &titleFitted, &cut] {
        if (!window()->isVisible())
            return;
        QFont bold = window()->font();
        bold.setBold(true);
        const int needed = QFontMetrics(bold).horizontalAdvance(window()->windowTitle()) + kTitleFrameNeeds;
        if (window()->width() < needed)
            cut << QStringLiteral("title: %1 < %2").arg(window()->width()).arg(needed);
        QLabel* counts = window()->progressCountsLabel();
        if (counts->width() < counts->sizeHint().width())
            cut << QStringLiteral("counts: ") + counts->text();
        titleFitted = true;
    });
    look.start();
    QVERIFY(runRecording(main()->backUpNowBtn(), shown));
    look.stop();
    QVERIFY(titleFitted);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
    QCOMPARE(window()->windowTitle(), QStringLiteral("iCloud-Dokumente werden gesichert"));
    QCOMPARE(shown.counts.last(), QStringLiteral("1 von 1 Datei — 4 Bytes von 4 Bytes"));

    // The restore's title, the longest, on the window shown again for the restore's preview.
    m_t->alerts.enqueue(1001);
    main()->backupsTable()->selectRow(0);
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    titleFitted = false;
    look.start();
    QTest::mouseClick(main()->restoreFromBackupBtn(), Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    look.stop();
    QVERIFY(titleFitted);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
    QCOMPARE(window()->windowTitle(), QStringLiteral("iCloud-Dokumente werden wiederhergestellt"));
    QFont bold = window()->font();
    bold.setBold(true);
    QVERIFY(window()->width() >=
            QFontMetrics(bold).horizontalAdvance(window()->windowTitle()) + kTitleFrameNeeds);
}

void ProgressAndPreviewTest::confirmationSaysWhatTheRestoreWouldDo_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("changed"); // the iCloud folder changed since the backup
    QTest::addColumn<QString>("informative");
    QTest::addColumn<QString>("details");
    QTest::newRow("English")
        << "en" << true
        << "The iCloud documents folder is brought back to the state of the backup of Friday, December 18, "
           "2026 "
           "2:07:09 PM %1:\n2 items will be removed from the iCloud documents folder.\n"
           "2 files (11 bytes) will be copied back, replacements included."
        << "Removed from the iCloud documents folder:\niCloud Drive/stray folder\n"
           "iCloud Drive/stray.txt\n\nCopied back from the backup:\niCloud Drive/changed.txt\n"
           "iCloud Drive/gone.txt";
    QTest::newRow("German")
        << "de" << true
        << "Der iCloud-Dokumentenordner wird auf den Stand der Sicherung vom Freitag, 18. Dezember 2026 "
           "14:07:09 %1 zurückgesetzt:\n2 Objekte werden aus dem iCloud-Dokumentenordner entfernt.\n"
           "2 Dateien (11 Bytes) werden zurückkopiert, Ersetzungen eingeschlossen."
        << "Aus dem iCloud-Dokumentenordner entfernt:\niCloud Drive/stray folder\n"
           "iCloud Drive/stray.txt\n\nAus der Sicherung "
           "zurückkopiert:\niCloud Drive/changed.txt\n"
           "iCloud Drive/gone.txt";
    QTest::newRow("nothing would change") << "en" << false
                                          << "The iCloud documents folder already holds what the backup of "
                                             "Friday, December 18, 2026 2:07:09 PM "
                                             "%1 holds: nothing would change."
                                          << "";
}

// The preview runs while the progress window shows its preparing phase; the confirmation comes
// with its numbers while the iCloud folder is still as it was; declined, nothing changes.
void ProgressAndPreviewTest::confirmationSaysWhatTheRestoreWouldDo() {
    QFETCH(QString, language);
    QFETCH(bool, changed);
    QFETCH(QString, informative);
    QFETCH(QString, details);
    useLanguage(language);
    m_t->makeiCloudFolder();
    fixture::writeFile(docs() / "gone.txt", "will go");
    fixture::writeFile(docs() / "changed.txt", "four");
    fixture::setMtime(docs() / "changed.txt", 1'500'000'000, 0);
    // The restore's preview waits until the window has been seen preparing, however fast it is.
    StageGate preview("scan");
    m_t->env.stageHold = preview.hold();
    start();
    Shown backup;
    QVERIFY(runRecording(main()->backUpNowBtn(), backup));
    if (changed) {
        fs::remove(docs() / "gone.txt");
        fixture::writeFile(docs() / "changed.txt", "four, and more");
        fixture::writeFile(docs() / "stray.txt", "not in the backup");
        fixture::makeDir(docs() / "stray folder");
        fixture::writeFile(docs() / "stray folder" / "inside", "not in the backup");
    }
    const std::vector<QByteArray> before = fixture::findListing(m_t->iCloudFolder());

    bool preparingShown = false;
    QTimer look;
    look.setInterval(0);
    connect(&look, &QTimer::timeout, this, [this, &preparingShown, &preview] {
        if (window()->isVisible() &&
            window()->operationInfoLabel()->text() == L("operationPreparingToCopyItems")) {
            preparingShown = true;
            if (preview.reached())
                preview.release();
        }
    });
    std::vector<QByteArray> atConfirmation;
    bool windowHiddenAtConfirmation = false;
    m_t->alerts.onShow = [&](const AlertSpec&) {
        atConfirmation = fixture::findListing(m_t->iCloudFolder());
        windowHiddenAtConfirmation = !window()->isVisible();
    };
    m_t->alerts.enqueue(1001);
    main()->backupsTable()->selectRow(0);
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    preview.arm();
    look.start();
    QTest::mouseClick(main()->restoreFromBackupBtn(), Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    look.stop();

    QCOMPARE(m_t->alerts.shown.size(), 1);
    const AlertSpec& spec = m_t->alerts.shown.first();
    QCOMPARE(spec.messageText, L("alertRestoreWarningMessage"));
    // The zone's name, as the locale writes it in a long date.
    const QString zone = QLocale().toString(m_t->fixedNow, QStringLiteral("t"));
    QCOMPARE(spec.informativeText, informative.arg(zone));
    QCOMPARE(spec.detailedText, details);
    QVERIFY(preparingShown);
    QVERIFY(preview.reached());
    QVERIFY(windowHiddenAtConfirmation);
    QVERIFY(atConfirmation == before);
    QVERIFY(fixture::findListing(m_t->iCloudFolder()) == before);
    QVERIFY(!main()->isiCloudBeingRestored());
    QVERIFY(!window()->isVisible());
}

// The real message box keeps the paths behind its "Show Details…" button, which shows them.
void ProgressAndPreviewTest::detailsBehindShowDetails() {
    AlertSpec spec;
    spec.messageText = L("alertRestoreWarningMessage");
    spec.informativeText = QStringLiteral("numbers");
    spec.detailedText =
        QStringLiteral("Removed from the iCloud documents folder:\ncom~apple~CloudDocs/stray.txt");
    spec.buttons = {Localizer::yesButtonTitle(), Localizer::noButtonTitle()};
    QString shownDetails;
    bool hiddenAtFirst = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        poll.stop();
        auto* details = box->findChild<QTextEdit*>();
        hiddenAtFirst = details && !details->isVisible();
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::ActionRole)
                QTest::mouseClick(button, Qt::LeftButton);
        if (details && details->isVisible())
            shownDetails = details->toPlainText();
        QTest::keyClick(box, Qt::Key_Escape);
    });
    poll.start(10);
    MessageBoxAlertPresenter presenter;
    QVERIFY(presenter.runModal(spec).button == AlertButton::Second);
    QVERIFY(hiddenAtFirst);
    QCOMPARE(shownDetails, spec.detailedText);
}

// Hidden items that differ from the backup are left as they are, and said so: the confirmation
// counts them and names them under its details, and so does the alert at the end, while what the
// backup never holds (".DS_Store") is not among them.
void ProgressAndPreviewTest::hiddenItemsThatDifferAreNamedBeforeAndAfter() {
    m_t->makeiCloudFolder();
    fixture::writeFile(docs() / "kept.txt", "kept");
    fixture::writeFile(docs() / ".settings", "one");
    fixture::makeDir(docs() / ".cache");
    fixture::writeFile(docs() / ".cache" / "state", "s");
    start();
    Shown backup;
    QVERIFY(runRecording(main()->backUpNowBtn(), backup));
    const std::int64_t settingsTime = fixture::mtimeNs(docs() / ".settings");
    fixture::writeFile(docs() / ".settings", "one, and more");
    fixture::setMtime(docs() / ".settings", settingsTime / 1000000000, settingsTime % 1000000000);
    fixture::writeFile(docs() / ".cache" / "extra", "new here");
    fixture::writeFile(docs() / ".DS_Store", "junk");
    fixture::writeFile(docs() / ".cache" / ".DS_Store", "junk");

    m_t->alerts.shown.clear();
    main()->backupsTable()->selectRow(0);
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    QTest::mouseClick(main()->restoreFromBackupBtn(), Qt::LeftButton);
    QVERIFY(finished.wait(30000));

    QCOMPARE(m_t->alerts.shown.size(), 2);
    const AlertSpec& confirmation = m_t->alerts.shown.at(0);
    QCOMPARE(confirmation.informativeText,
             L("alertRestoreNothingChangesInformativeText").arg(fullDateTimeText(m_t->fixedNow)) +
                 QLatin1Char('\n') + count("alertRestoreHiddenLeft", 2));
    QCOMPARE(confirmation.detailedText,
             L("alertRestoreDetailsHidden") + "\niCloud Drive/.cache/extra\niCloud Drive/.settings");
    const AlertSpec& end = m_t->alerts.shown.at(1);
    QCOMPARE(end.messageText, count("noticeRestoreHiddenLeft", 2));
    QCOMPARE(end.informativeText, L("alertRestoreHiddenLeftInformativeText"));
    // The same names as the confirmation's, for the container too.
    QCOMPARE(end.detailedText, confirmation.detailedText);
    QCOMPARE(fixture::readFile(docs() / ".settings"), std::string("one, and more"));
    QCOMPARE(fixture::readFile(docs() / ".cache" / "extra"), std::string("new here"));
    QCOMPARE(fixture::readFile(docs() / "kept.txt"), std::string("kept"));
}

void ProgressAndPreviewTest::theTrashIsToldBeforeAndAfter_data() {
    QTest::addColumn<bool>("trashTakesThem");
    QTest::addColumn<long long>("answer");
    QTest::newRow("no Trash, canceled") << false << 1001LL;
    QTest::newRow("no Trash, removed for good") << false << 1000LL;
    QTest::newRow("the Trash takes them") << true << 1000LL;
}

// Where the Trash cannot take what a restore would remove or replace (a file stands where the home
// trash goes), the confirmation says how many items and on which volume, its button says they go for
// good, and nothing has changed while it waits; canceled, nothing changes. Where the Trash takes
// them, the end alert says how many went there.
void ProgressAndPreviewTest::theTrashIsToldBeforeAndAfter() {
    QFETCH(bool, trashTakesThem);
    QFETCH(long long, answer);
    m_t->makeiCloudFolder();
    fixture::writeFile(docs() / "changed.txt", "four");
    fixture::setMtime(docs() / "changed.txt", 1'500'000'000, 0);
    const fs::path trash = homeTrashFolder();
    std::error_code ignored;
    fs::remove_all(trash, ignored);
    if (!trashTakesThem)
        fixture::writeFile(trash, "not a folder");
    start();
    Shown backup;
    QVERIFY(runRecording(main()->backUpNowBtn(), backup));
    fixture::writeFile(docs() / "changed.txt", "four, and more");
    fixture::writeFile(docs() / "stray.txt", "not in the backup");
    const std::vector<QByteArray> before = fixture::findListing(m_t->iCloudFolder());
    std::vector<QByteArray> atConfirmation;
    m_t->alerts.onShow = [&](const AlertSpec&) {
        if (atConfirmation.empty())
            atConfirmation = fixture::findListing(m_t->iCloudFolder());
    };
    m_t->alerts.enqueue(answer);
    m_t->alerts.enqueue(1000);
    main()->backupsTable()->selectRow(0);
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    QTest::mouseClick(main()->restoreFromBackupBtn(), Qt::LeftButton);
    QVERIFY(finished.wait(30000));

    QVERIFY(atConfirmation == before);
    const AlertSpec& confirmation = m_t->alerts.shown.first();
    QProcess findmnt;
    findmnt.start("findmnt", {"-n", "-f", "-o", "TARGET", "-T", QFile::decodeName(docs().c_str())});
    QVERIFY(findmnt.waitForFinished(10000) && findmnt.exitCode() == 0);
    const QString volume = QString::fromLocal8Bit(findmnt.readAllStandardOutput()).trimmed();
    const QString told = count("alertRestoreNotTrashable", 2).arg(volume);
    QCOMPARE(confirmation.informativeText.endsWith(QLatin1Char('\n') + told), !trashTakesThem);
    QCOMPARE(confirmation.buttons.first(),
             trashTakesThem ? Localizer::yesButtonTitle() : L("btnTitleRestoreRemovingForGood"));
    const bool restored = answer == 1000;
    QCOMPARE(fixture::readFile(docs() / "changed.txt"), std::string(restored ? "four" : "four, and more"));
    QCOMPARE(fixture::entryExists(docs() / "stray.txt"), !restored);
    if (trashTakesThem) {
        QCOMPARE(m_t->alerts.shown.size(), 2);
        QCOMPARE(m_t->alerts.shown.last().messageText, count("noticeRestoreTrashed", 2));
        QCOMPARE(fixture::readFile(trash / "files" / "stray.txt"), std::string("not in the backup"));
        QCOMPARE(fixture::readFile(trash / "files" / "changed.txt"), std::string("four, and more"));
    } else {
        QCOMPARE(m_t->alerts.shown.size(), 1);
        QCOMPARE(fixture::readFile(trash), std::string("not a folder"));
    }
    fs::remove_all(trash, ignored);
}

QTEST_MAIN(ProgressAndPreviewTest)
#include "ProgressAndPreview_test.moc"
