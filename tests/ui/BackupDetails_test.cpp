// Two backups made in the same minute show the same short date in the table and in the Window
// menu; the tooltip of each row, and of each information window's Window-menu entry, tells them
// apart by the time to the second and the backup folder, in English and in German.

#include "app/AppDelegate.h"
#include "app/Formatting.h"
#include "app/Localizer.h"
#include "app/MainMenu.h"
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

namespace fs = std::filesystem;

class BackupDetailsTest : public WindowTest {
    Q_OBJECT
private slots:
    void cleanup();
    void backupsOfOneMinuteAreToldApart_data();
    void backupsOfOneMinuteAreToldApart();
};

void BackupDetailsTest::cleanup() {
    QToolTip::hideText();
    WindowTest::cleanup();
    QLocale::setDefault(QLocale::system());
    Localizer::resetTableLocations();
}

void BackupDetailsTest::backupsOfOneMinuteAreToldApart_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QStringList>("times"); // the two backups' times as the tooltip shows them
    QTest::addColumn<QString>("dateText");  // the day as the tooltip shows it
    QTest::addColumn<QString>("folderLabel");
    QTest::newRow("English") << "en" << QLocale(QLocale::English, QLocale::UnitedStates)
                             << QStringList{"2:07:09 PM", "2:07:14 PM"} << "Friday, December 18, 2026"
                             << "Folder: ";
    QTest::newRow("German") << "de" << QLocale(QLocale::German, QLocale::Germany)
                            << QStringList{"14:07:09", "14:07:14"} << "Freitag, 18. Dezember 2026"
                            << "Ordner: ";
}

void BackupDetailsTest::backupsOfOneMinuteAreToldApart() {
    QFETCH(QString, language);
    QFETCH(QLocale, locale);
    QFETCH(QStringList, times);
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
    // The cells cannot tell them apart: both show the same short date.
    QCOMPARE(model->index(0, 0).data().toString(), model->index(1, 0).data().toString());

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
    QCOMPARE(menu->windowItems().at(1)->text(), menu->windowItems().at(2)->text());
    for (int row = 0; row < 2; ++row) {
        QAction* item = menu->windowItems().at(row + 1);
        QCOMPARE(shownToolTip(windowMenu, windowMenu->actionGeometry(item).center()), rowTips.at(row));
    }
    windowMenu->close();
}

QTEST_MAIN(BackupDetailsTest)
#include "BackupDetails_test.moc"
