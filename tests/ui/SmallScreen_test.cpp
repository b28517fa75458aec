// A netbook's screen: the offscreen platform's one screen is 1024×600 device pixels (its
// configuration file, tests/data/screen-1024x600.json), and the test runs at QT_SCALE_FACTOR 1.5
// and 2 (683×400 and 512×300 logical pixels). Every window opens wholly on that screen and no
// larger than it, with a minimum size that fits it, also from a frame saved on a larger screen; its
// layout gets the room its controls need, and its title and texts fit, in English and in German.

#include "common/Localizer.h"
#include "common/WindowPlacement.h"
#include "inspector/InspectorWindowController.h"
#include "operations/OperationProgressWindow.h"
#include "preferences/PreferencesWindowController.h"
#include "quitapps/QuitAppsRequestWindowController.h"
#include "support/Catalogue.h"
#include "support/TempTree.h"
#include "support/WindowTest.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using namespace stashwell;

namespace {
QString describe(const QRect& r) {
    return QStringLiteral("(%1, %2) %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QRect screenArea() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// What does not fit in window, one line each: its frame off the screen or larger than it, its
// minimum size larger than the screen takes, less room than its layout needs, a title cut in its
// title bar, or a label or button narrower or lower than its text.
QStringList whatDoesNotFit(const QWidget* window) {
    QStringList faults;
    const QRect area = screenArea();
    const QRect frame = window->frameGeometry();
    const QMargins margins = window->windowHandle()->frameMargins();
    if (!area.contains(frame))
        faults << QStringLiteral("frame %1 off %2").arg(describe(frame), describe(area));
    const QSize minimum = window->minimumSize().grownBy(margins);
    if (minimum.width() > area.width() || minimum.height() > area.height())
        faults << QStringLiteral("minimum %1x%2").arg(minimum.width()).arg(minimum.height());
    const QSize needed = window->minimumSizeHint();
    if (window->width() < needed.width() || window->height() < needed.height())
        faults << QStringLiteral("%1x%2 for a layout of %3x%4")
                      .arg(window->width())
                      .arg(window->height())
                      .arg(needed.width())
                      .arg(needed.height());
    // The title as the window system shows it, in bold, beside the title bar's buttons.
    QFont bold = window->font();
    bold.setBold(true);
    const int title =
        QFontMetrics(bold).horizontalAdvance(window->windowTitle() + QStringLiteral(" \u2014 ") +
                                             QGuiApplication::applicationDisplayName()) +
        kTitleFrameNeeds;
    if (window->width() < std::min(title, area.width() - margins.left() - margins.right()))
        faults << QStringLiteral("title \"%1\" in %2").arg(window->windowTitle()).arg(window->width());
    for (const QWidget* child : window->findChildren<QWidget*>()) {
        if (!child->isVisible() ||
            !(qobject_cast<const QLabel*>(child) || qobject_cast<const QAbstractButton*>(child)))
            continue;
        const auto* label = qobject_cast<const QLabel*>(child);
        const QString text = label ? label->text() : static_cast<const QAbstractButton*>(child)->text();
        if (label && label->wordWrap()) {
            if (child->height() < child->heightForWidth(child->width()))
                faults << QStringLiteral("wrapped \"%1\": %2 < %3")
                              .arg(text)
                              .arg(child->height())
                              .arg(child->heightForWidth(child->width()));
        } else if (child->width() < child->sizeHint().width() ||
                   child->height() < child->sizeHint().height()) {
            faults << QStringLiteral("\"%1\": %2x%3 < %4x%5")
                          .arg(text)
                          .arg(child->width())
                          .arg(child->height())
                          .arg(child->sizeHint().width())
                          .arg(child->sizeHint().height());
        }
    }
    return faults;
}
} // namespace

class SmallScreenTest : public WindowTest {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void mainWindowFitsOnFirstStart_data();
    void mainWindowFitsOnFirstStart();
    void frameSavedOnALargerScreenComesBackOnThisOne();
    void secondaryWindowsFit_data();
    void secondaryWindowsFit();

private:
    void useLanguage(const QString& language);
};

void SmallScreenTest::initTestCase() {
    QScreen* screen = QGuiApplication::primaryScreen();
    QCOMPARE(QGuiApplication::screens().size(), 1);
    // The device's pixels, whatever the scale (the logical size is rounded).
    const QSizeF device = QSizeF(screen->geometry().size()) * screen->devicePixelRatio();
    QVERIFY2(qAbs(device.width() - 1024) < 2 && qAbs(device.height() - 600) < 2,
             qPrintable(QStringLiteral("%1x%2").arg(device.width()).arg(device.height())));
    QVERIFY2(screen->devicePixelRatio() >= 1.5, qPrintable(QString::number(screen->devicePixelRatio())));
}

void SmallScreenTest::cleanup() {
    WindowTest::cleanup();
    QLocale::setDefault(QLocale::system());
    Localizer::resetTableLocations();
}

void SmallScreenTest::useLanguage(const QString& language) {
    Localizer::setTableLocations(QStringLiteral(":/i18n/stashwell_%1.qm").arg(language),
                                 QStringLiteral(":/i18n/stashwell_en.qm"));
    QLocale::setDefault(QLocale(language));
}

void SmallScreenTest::mainWindowFitsOnFirstStart_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "en";
    QTest::newRow("German") << "de";
}

// Its laid-out size and minimum are larger than the screen at scale 2; it opens within it, centred.
void SmallScreenTest::mainWindowFitsOnFirstStart() {
    QFETCH(QString, language);
    useLanguage(language);
    m_t->makeiCloudFolder();
    fixture::writeCatalogue(*m_t, 2);
    start();
    // As soon as the window system has delivered the window's geometry to its controls.
    QTRY_VERIFY2(whatDoesNotFit(main()).isEmpty(),
                 qPrintable(whatDoesNotFit(main()).join(QLatin1Char('\n'))));
    const QPoint offset = main()->frameGeometry().center() - screenArea().center();
    QVERIFY2(offset.manhattanLength() <= 4, qPrintable(describe(main()->frameGeometry())));
}

// A frame saved larger than this screen and partly above and left of it, as a larger screen or a
// smaller scale leaves it: the next start brings the whole window onto this screen.
void SmallScreenTest::frameSavedOnALargerScreenComesBackOnThisOne() {
    m_t->makeiCloudFolder();
    start();
    main()->setGeometry(-55, -180, 1120, 1000);
    QCOMPARE(main()->geometry(), QRect(-55, -180, 1120, 1000));
    main()->close();
    m_delegate.reset();
    m_t->reopenPrefs();
    start();
    // As soon as the window system has delivered the window's geometry to its controls.
    QTRY_VERIFY2(whatDoesNotFit(main()).isEmpty(),
                 qPrintable(whatDoesNotFit(main()).join(QLatin1Char('\n'))));
    // As large as the screen takes, from its corner.
    QCOMPARE(main()->frameGeometry().topLeft(), screenArea().topLeft());
}

void SmallScreenTest::secondaryWindowsFit_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("window");
    for (const char* language : {"en", "de"})
        for (const char* window :
             {"progress", "quit-apps for a backup", "quit-apps for a restore", "information", "Preferences"})
            QTest::addRow("%s, %s", language, window)
                << QString::fromLatin1(language) << QString::fromLatin1(window);
}

void SmallScreenTest::secondaryWindowsFit() {
    QFETCH(QString, language);
    QFETCH(QString, window);
    useLanguage(language);
    m_t->makeiCloudFolder();
    fixture::writeFile(docs() / "doc.txt", "text");
    fixture::writeCatalogue(*m_t, 1);
    if (window.startsWith(QLatin1String("quit-apps"))) {
        fixture::makeDir(m_t->iCloudFolder() / "iCloud~org~example~Writer");
        m_t->runningApps.apps = {RunningApplication{"org.example.Writer", "Writer", 101, QIcon()}};
    }
    // The progress window is measured while it shows: when the backup asks for the free space.
    QStringList progressFaults;
    bool progressSeen = false;
    m_t->env.freeSpace = [&](const std::filesystem::path&, std::error_code* error) {
        error->clear();
        QWidget* progress = main()->operationProgressWindow();
        progressSeen = progress->isVisible();
        progressFaults = whatDoesNotFit(progress);
        return std::int64_t(1) << 40;
    };
    start();
    main()->backupsTable()->selectRow(0);

    QWidget* shown = nullptr;
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    if (window == QLatin1String("progress")) {
        QTest::mouseClick(main()->backUpNowBtn(), Qt::LeftButton);
        QVERIFY(finished.count() > 0 || finished.wait(30000));
        QVERIFY(progressSeen);
        QVERIFY2(progressFaults.isEmpty(), qPrintable(progressFaults.join(QLatin1Char('\n'))));
        return;
    }
    if (window.startsWith(QLatin1String("quit-apps"))) {
        QTest::keyClick(main(), window.endsWith(QLatin1String("restore")) ? Qt::Key_R : Qt::Key_B,
                        Qt::ControlModifier);
        shown = main()->quitAppsController();
    } else if (window == QLatin1String("information")) {
        QTest::keyClick(main(), Qt::Key_I, Qt::ControlModifier);
        auto* inspector = m_delegate->inspectorControllers().value(0);
        // With all its texts: what the backup adds on the disk comes once measured.
        QVERIFY(inspector);
        QTRY_VERIFY(!inspector->addedOnDiskLabel()->text().isEmpty());
        shown = inspector;
    } else {
        QTest::keyClick(main(), Qt::Key_Comma, Qt::ControlModifier);
        shown = m_delegate->preferencesController();
    }
    QVERIFY(shown);
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    QTRY_VERIFY2(whatDoesNotFit(shown).isEmpty(), qPrintable(whatDoesNotFit(shown).join(QLatin1Char('\n'))));
    if (auto* quitApps = qobject_cast<QuitAppsRequestWindowController*>(shown))
        QTest::mouseClick(quitApps->cancelBtn(), Qt::LeftButton);
}

QTEST_MAIN(SmallScreenTest)
#include "SmallScreen_test.moc"
