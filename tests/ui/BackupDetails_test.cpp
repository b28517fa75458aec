// Two backups made in the same minute are told apart by the time to the second in the table and in
// the Window menu, and by the tooltip of each row and of each information window's Window-menu
// entry, which adds the backup folder, in English and in German; the short date-time text shows the
// seconds in the locale's own form, with or without a 12-hour clock.

#include "app/AppDelegate.h"
#include "app/MainMenu.h"
#include "common/Formatting.h"
#include "common/Localizer.h"
#include "inspector/InspectorWindowController.h"
#include "mainwindow/MainWindowController.h"
#include "support/Fakes.h"
#include "support/TempTree.h"
#include "support/ToolTips.h"
#include "support/WindowTest.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QToolTip>

using namespace stashwell;

namespace fs = std::filesystem;

class BackupDetailsTest : public WindowTest {
    Q_OBJECT
private slots:
    void cleanup();
    void shortDatesShowTheSeconds_data();
    void shortDatesShowTheSeconds();
    void backupsOfOneMinuteAreToldApart_data();
    void backupsOfOneMinuteAreToldApart();
};

void BackupDetailsTest::cleanup() {
    QToolTip::hideText();
    WindowTest::cleanup();
    QLocale::setDefault(QLocale::system());
    Localizer::resetTableLocations();
}

void BackupDetailsTest::shortDatesShowTheSeconds_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("text");
    // The locale's short date, then its time to the second as its long time format has it, without
    // the zone (which some locales put first, or in brackets).
    QTest::newRow("en_US, 12-hour") << QLocale(QStringLiteral("en_US")) << "1/2/27 4:39:07 PM";
    QTest::newRow("en_GB") << QLocale(QStringLiteral("en_GB")) << "02/01/2027 16:39:07";
    QTest::newRow("de_DE") << QLocale(QStringLiteral("de_DE")) << "02.01.27 16:39:07";
    QTest::newRow("ko_KR, 12-hour, marker first")
        << QLocale(QStringLiteral("ko_KR")) << "27. 1. 2. 오후 4시 39분 7초";
    QTest::newRow("zh_CN, zone first") << QLocale(QStringLiteral("zh_CN")) << "2027/1/2 16:39:07";
    QTest::newRow("fa_IR, zone in brackets") << QLocale(QStringLiteral("fa_IR")) << "۲۰۲۷/۱/۲ ۱۶:۳۹:۰۷";
}

void BackupDetailsTest::shortDatesShowTheSeconds() {
    QFETCH(QLocale, locale);
    QFETCH(QString, text);
    const QDateTime date(QDate(2027, 1, 2), QTime(16, 39, 7));
    QCOMPARE(shortDateTimeText(date, locale), text);
    QVERIFY(shortDateTimeText(date.addSecs(1), locale) != text);
    // The default is the user's locale.
    QLocale::setDefault(locale);
    QCOMPARE(shortDateTimeText(date), text);
}

void BackupDetailsTest::backupsOfOneMinuteAreToldApart_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QStringList>("times"); // the two backups' times as the tooltip shows them
    QTest::addColumn<QStringList>("cells"); // as the table shows them
    QTest::addColumn<QString>("dateText");  // the day as the tooltip shows it
    QTest::addColumn<QString>("folderLabel");
    QTest::newRow("English") << "en" << QLocale(QLocale::English, QLocale::UnitedStates)
                             << QStringList{"2:07:09 PM", "2:07:14 PM"}
                             << QStringList{"12/18/26 2:07:09 PM", "12/18/26 2:07:14 PM"}
                             << "Friday, December 18, 2026"
                             << "Folder: ";
    QTest::newRow("German") << "de" << QLocale(QLocale::German, QLocale::Germany)
                            << QStringList{"14:07:09", "14:07:14"}
                            << QStringList{"18.12.26 14:07:09", "18.12.26 14:07:14"}
                            << "Freitag, 18. Dezember 2026"
                            << "Ordner: ";
}

void BackupDetailsTest::backupsOfOneMinuteAreToldApart() {
    QFETCH(QString, language);
    QFETCH(QLocale, locale);
    QFETCH(QStringList, times);
    QFETCH(QStringList, cells);
    QFETCH(QString, dateText);
    QFETCH(QString, folderLabel);
    Localizer::setTableLocations(QStringLiteral(":/i18n/stashwell_%1.qm").arg(language),
                                 QStringLiteral(":/i18n/stashwell_en.qm"));
    QLocale::setDefault(locale);

    // Local times, so that the wall-clock time shown does not depend on the machine's zone.
    const QList<QDateTime> dates{QDateTime(QDate(2026, 12, 18), QTime(14, 7, 9)),
                                 QDateTime(QDate(2026, 12, 18), QTime(14, 7, 14))};
    const QList<fs::path> folders{m_t->env.backupRoot / "2026.12.18-14.07.09",
                                  m_t->env.backupRoot / "2026.12.18-14.07.14"};
    QList<BackupEntryRef> entries;
    for (int i = 0; i < 2; ++i) {
        fixture::makeDir(folders.at(i) / "com~apple~CloudDocs");
        fixture::writeFile(folders.at(i) / "com~apple~CloudDocs" / "doc.txt", "backup");
        entries.append(
            std::make_shared<const BackupEntry>(BackupEntry{dates.at(i), folders.at(i).string(), 6}));
    }
    m_t->prefs->setBackups(entries);
    m_t->reopenPrefs();
    m_delegate = launchApplication(m_t->env);
    QVERIFY(QTest::qWaitForWindowExposed(main()));

    CustomTableView* table = main()->backupsTable();
    QAbstractItemModel* model = table->model();
    QCOMPARE(model->rowCount(), 2);
    // The cells tell them apart by their seconds.
    QCOMPARE((QStringList{model->index(0, 0).data().toString(), model->index(1, 0).data().toString()}),
             cells);

    QStringList rowTips;
    for (int row = 0; row < 2; ++row) {
        const QString path = QString::fromStdString(folders.at(row).string());
        for (int column = 0; column < model->columnCount(); ++column) {
            const QPoint inCell = table->visualRect(model->index(row, column)).center();
            const QString tip = shownToolTip(table->viewport(), inCell);
            QVERIFY2(tip.contains(times.at(row)), qPrintable(tip));
            QVERIFY2(tip.contains(dateText), qPrintable(tip));
            QVERIFY2(tip.endsWith(QLatin1Char('\n') + folderLabel + path), qPrintable(tip));
            if (column == 0)
                rowTips << tip;
            else
                QCOMPARE(tip, rowTips.last());
        }
    }
    QVERIFY(rowTips.at(0) != rowTips.at(1));

    // Each information window's entry in the Window menu carries its backup's tooltip.
    for (int row = 0; row < 2; ++row) {
        table->selectRow(row);
        m_delegate->showBackupInfo();
    }
    MainMenu* menu = m_delegate->mainMenu();
    QMenu* windowMenu = menu->windowMenu();
    windowMenu->popup(QPoint(20, 20));
    QVERIFY(QTest::qWaitForWindowExposed(windowMenu));
    QCOMPARE(menu->windowItems().size(), 3);
    for (int row = 0; row < 2; ++row)
        QCOMPARE(menu->windowItems().at(row + 1)->text(), L("menuItemTitleBackup").arg(cells.at(row)));
    for (int row = 0; row < 2; ++row) {
        QAction* item = menu->windowItems().at(row + 1);
        QCOMPARE(shownToolTip(windowMenu, windowMenu->actionGeometry(item).center()), rowTips.at(row));
    }
    windowMenu->close();
}

QTEST_MAIN(BackupDetailsTest)
#include "BackupDetails_test.moc"
