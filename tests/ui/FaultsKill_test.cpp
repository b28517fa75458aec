// The program killed (SIGKILL) at random moments of a backup and of a restore, and started again:
// the settings file stays parseable, earlier entries stay as they were, no entry and no dated
// folder is an incomplete backup (a killed copy leaves only its staging folder, which the next start
// removes), the next restore finishes what a killed one began, and the real program
// starts and ends normally afterwards. The delays come from a seeded generator
// (STASHWELL_FAULT_SEED overrides the seed), each measured from the moment the program reported
// the phase it aims at, so that the kills spread over the scan, the copy and the recording.

#include "FaultsDriver.h"
#include "common/Localizer.h"
#include "support/Servers.h"
#include "support/TempTree.h"

#include <QDir>
#include <QTest>
#include <map>
#include <random>
#include <thread>

using namespace stashwell;

using namespace faults;

namespace {

const QStringList kNotInBackups{QStringLiteral(".DS_Store"), QStringLiteral("alias to plan")};

std::uint32_t seed() {
    bool ok = false;
    const std::uint32_t value = qEnvironmentVariable("STASHWELL_FAULT_SEED").toUInt(&ok);
    return ok ? value : 20261218u;
}

struct Phase {
    const char* line;    // the report the delay is measured from
    qint64 lengthMs = 0; // how long the phase lasted in the calibrating run
};

qint64 at(const Run& run, const char* prefix) {
    const auto line = run.line(QString::fromLatin1(prefix));
    return line ? line->ms : -1;
}

// A run that got to its end before its kill tells how long its phases really were this time; the
// next delays aim at those lengths (flushing, for one, gets shorter once the disk has caught up).
void learnPhaseLengths(std::vector<Phase>& phases, const Run& run) {
    for (std::size_t i = 0; i < phases.size(); ++i) {
        const qint64 begin = at(run, phases[i].line);
        const qint64 end = i + 1 < phases.size() ? at(run, phases[i + 1].line) : at(run, "finished");
        if (begin >= 0 && end >= begin)
            phases[i].lengthMs = end - begin;
    }
}

// Alerts a run showed, other than the restore's confirmation (which the driver answers Yes).
QStringList unexpectedAlerts(const Run& run) {
    const QString confirmation =
        Localizer::localizedStringForKey(QStringLiteral("alertRestoreWarningMessage"));
    QStringList alerts;
    for (const QString& line : run.linesStartingWith(QStringLiteral("alert "))) {
        // The end of a restore that moved what it replaced to the Trash says how many went there.
        const qint64 trashed = line.mid(6).section(QLatin1Char(' '), 0, 0).toLongLong();
        const QString trashedText =
            Localizer::localizedStringForCount(QStringLiteral("noticeRestoreTrashed"), trashed);
        if (!line.startsWith(QStringLiteral("alert ") + confirmation) &&
            !(trashed > 0 && line.startsWith(QStringLiteral("alert ") + trashedText + QStringLiteral(" | "))))
            alerts << line;
    }
    return alerts;
}

} // namespace

class FaultsKillTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void backupKilledAtRandomMoments();
    void restoreKilledAtRandomMoments();
    void realProgramStartsNormallyAfterwards();

private:
    void damageiCloudFolder(std::mt19937& rng, int round);
    fs::path icloud() const {
        return fs::path(QDir::homePath().toStdString()) / "Library" / "Mobile Documents";
    }
    fs::path docs() const { return icloud() / "com~apple~CloudDocs"; }
    fs::path m_reference; // the source as a backup must hold it
    std::mt19937 m_rng{seed()};
    std::vector<Phase> m_backupPhases;
};

void FaultsKillTest::initTestCase() {
    QVERIFY2(!driverPath().isEmpty() && QFile::exists(driverPath()),
             "STASHWELL_TEST_DRIVER names no program");
    qInfo("seed %u", seed());
    fixture::buildStandardTree(icloud());
    // Files inside a ".DS_Store" folder are counted by the scan but never copied; without them the
    // driver can tell when the copy has done its last file and flushing and recording begin.
    fs::remove_all(icloud() / "iCloud~com~example~notes" / ".DS_Store");
    for (int folder = 1; folder <= 30; ++folder) {
        const fs::path dir = docs() / ("folder" + std::to_string(folder));
        fixture::makeDir(dir);
        for (int file = 1; file <= 100; ++file)
            fixture::writeRandomFile(dir / ("file" + std::to_string(file) + ".dat"),
                                     (file * 37 + folder * 11) % 2000,
                                     static_cast<std::uint32_t>(folder * 1000 + file));
    }
    m_reference = referenceCopyOf(icloud());
    QVERIFY(!m_reference.empty());

    // One complete backup: the entry every later kill must leave alone, and the length of each phase.
    Run run;
    QVERIFY(run.start({"--backup-now", "--quit-when-done"}));
    QVERIFY2(run.waitForExit(60000) && run.exitCode() == 0, qPrintable(run.transcript()));
    QVERIFY2(run.hasLine("finished 1") && unexpectedAlerts(run).isEmpty(), qPrintable(run.transcript()));
    const qint64 started = at(run, "started"), copy = at(run, "phase copy"), finished = at(run, "finished");
    // A flush too short for the driver to see between two frames (on a fast volume) is taken as the end
    // of the copy, and no kill aims at it.
    const bool recordSeen = run.hasLine("phase record");
    const qint64 record = recordSeen ? at(run, "phase record") : finished;
    QVERIFY2(started >= 0 && copy >= started && record >= copy && finished >= record,
             qPrintable(run.transcript()));
    m_backupPhases = {{"started", copy - started}, {"phase copy", record - copy}};
    if (recordSeen)
        m_backupPhases.push_back({"phase record", finished - record});
    qInfo("phases of a backup: scan %lld ms, copy %lld ms, flush and record %lld ms", copy - started,
          record - copy, finished - record);
    const SettingsState settings = readSettings();
    QCOMPARE(settings.backups.size(), 1);
    const Tool diff = diffTrees(m_reference, settings.backups.first()->backupFolder);
    QVERIFY2(diff.exitCode == 0, qPrintable(diff.output));
}

void FaultsKillTest::backupKilledAtRandomMoments() {
    const fs::path backupRoot = standardBackupRoot();
    std::map<QString, int> killedIn;
    int recordedBeforeKill = 0, endedBeforeKill = 0, orphanFolders = 0, stagingLeft = 0, namedUnrecorded = 0;
    // At least 24 real kills; a run that ends before its kill does not count as one.
    const int wantedKills = 24;
    int kills = 0, round = 0;
    for (; kills < wantedKills && round < 2 * wantedKills; ++round) {
        const SettingsState before = readSettings();
        const Phase& phase = m_backupPhases.at(static_cast<std::size_t>(round) % m_backupPhases.size());
        std::uniform_int_distribution<qint64> delay(0, std::max<qint64>(1, phase.lengthMs));
        const qint64 wait = delay(m_rng);

        Run run;
        QVERIFY(run.start({"--backup-now", "--quit-when-done"}));
        // The driver sees a phase only between two frames of the window: on a fast volume the flush
        // can begin and end between them, and the run ends without naming it.
        const bool reached = run.waitForLine(QString::fromLatin1(phase.line));
        if (reached) {
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            run.signal(SIGKILL);
        }
        const bool ended = run.waitForExit(30000);
        QVERIFY2(reached || ended, qPrintable(run.transcript()));
        if (ended) {
            ++endedBeforeKill; // it was quicker than the delay
            QVERIFY2(run.exitCode() == 0, qPrintable(run.transcript()));
            learnPhaseLengths(m_backupPhases, run);
        } else {
            QCOMPARE(run.exitStatus(), QProcess::CrashExit);
            ++killedIn[run.lastPhase()];
            ++kills;
        }

        const SettingsState after = readSettings();
        QVERIFY(after.exists);
        QCOMPARE(after.status, QSettings::NoError);
        QVERIFY(!after.setAside);
        // At most its own backup and one an earlier run had named but not recorded, listed again
        // at this start.
        QVERIFY2(after.backups.size() >= before.backups.size() &&
                     after.backups.size() <= before.backups.size() + 2,
                 qPrintable(QStringLiteral("%1 entries before, %2 after")
                                .arg(before.backups.size())
                                .arg(after.backups.size())));
        for (qsizetype i = 0; i < before.backups.size(); ++i)
            QVERIFY2(sameEntry(*before.backups.at(i), *after.backups.at(i)), qPrintable(QString::number(i)));
        QStringList recordedNames;
        for (qsizetype i = 0; i < after.backups.size(); ++i) {
            recordedNames << QString::fromStdString(
                fs::path(after.backups.at(i)->backupFolder).filename().string());
            if (i < before.backups.size())
                continue;
            ++recordedBeforeKill;
            const Tool diff = diffTrees(m_reference, after.backups.at(i)->backupFolder);
            QVERIFY2(diff.exitCode == 0, qPrintable(run.transcript() + "\n" + diff.output));
        }
        // A killed backup leaves its staging folder; a dated name is only ever a complete backup.
        for (const QString& name : folderNames(backupRoot)) {
            if (recordedNames.contains(name))
                continue;
            if (name.startsWith('.') && name.endsWith(QLatin1String(".incomplete"))) {
                ++stagingLeft;
                continue;
            }
            ++namedUnrecorded;
            const Tool diff = diffTrees(m_reference, backupRoot / name.toStdString());
            QVERIFY2(diff.exitCode == 0, qPrintable(name + " is not a complete backup:\n" + diff.output));
        }
    }
    // One more start, to the end of its look over the backup root: it removed every staging folder
    // and listed every complete backup again.
    Run last;
    QVERIFY(last.start({"--quit-when-done"}));
    QVERIFY2(last.waitForExit(60000) && last.exitCode() == 0 && last.hasLine("tidied"),
             qPrintable(last.transcript()));
    // Every entry, the earliest included, still holds the whole source.
    const SettingsState final = readSettings();
    QStringList recorded;
    for (const BackupEntryRef& entry : final.backups) {
        const Tool diff = diffTrees(m_reference, entry->backupFolder);
        QVERIFY2(diff.exitCode == 0, qPrintable(diff.output));
        recorded << QString::fromStdString(fs::path(entry->backupFolder).filename().string());
    }
    for (const QString& name : folderNames(backupRoot))
        if (!recorded.contains(name))
            ++orphanFolders;
    QString spread;
    for (const auto& [phase, count] : killedIn)
        spread += QStringLiteral(" %1: %2,").arg(phase).arg(count);
    qInfo("%d kills during a backup (last phase reported:%s) in %d runs; %d runs ended before their kill; "
          "%d backups recorded; %d entries compared with the source; %d staging folders and %d complete "
          "unrecorded backups seen after kills; %d unrecorded folders at the end",
          kills, qPrintable(spread), round, endedBeforeKill, recordedBeforeKill,
          static_cast<int>(final.backups.size()), stagingLeft, namedUnrecorded, orphanFolders);
    QCOMPARE(orphanFolders, 0);
    QVERIFY(kills >= wantedKills);
    QVERIFY(killedIn.size() >= 2); // the kills did not all land in one phase
}

// Removes, changes and adds visible items, and removes a hidden file the backup holds.
void FaultsKillTest::damageiCloudFolder(std::mt19937& rng, int round) {
    std::bernoulli_distribution removeFolder(0.3);
    for (int folder = 1; folder <= 30; ++folder)
        if (removeFolder(rng))
            fs::remove_all(docs() / ("folder" + std::to_string(folder)));
    std::uniform_int_distribution<int> anyFolder(1, 30), anyFile(1, 100);
    for (int i = 0; i < 40; ++i) {
        const fs::path file = docs() / ("folder" + std::to_string(anyFolder(rng))) /
                              ("file" + std::to_string(anyFile(rng)) + ".dat");
        if (fixture::entryExists(file)) {
            fixture::writeFile(file, "changed in round " + std::to_string(round));
            fixture::setMtime(file, 1'800'000'000 + round, 0);
        }
    }
    const fs::path added = docs() / ("added in round " + std::to_string(round));
    fixture::makeDir(added);
    for (int i = 0; i < 20; ++i)
        fixture::writeFile(added / std::to_string(i), "new");
    fs::remove(docs() / ".hidden");
    fs::remove_all(docs() / "Projects");
}

void FaultsKillTest::restoreKilledAtRandomMoments() {
    const SettingsState settings = readSettings();
    QVERIFY(!settings.backups.isEmpty());
    const fs::path backup = settings.backups.first()->backupFolder;
    const QStringList restoreFirst{"--restore-row", "0", "--quit-when-done"};

    // A restore run to its end, for the length of its phases.
    damageiCloudFolder(m_rng, 0);
    Run calibration;
    QVERIFY(calibration.start(restoreFirst));
    QVERIFY2(calibration.waitForExit(60000) && calibration.exitCode() == 0,
             qPrintable(calibration.transcript()));
    QVERIFY2(calibration.hasLine("finished"), qPrintable(calibration.transcript()));
    std::vector<Phase> phases{{"started"}, {"phase copy"}};
    learnPhaseLengths(phases, calibration);
    qInfo("phases of a restore: prune and measure %lld ms, copy %lld ms", phases[0].lengthMs,
          phases[1].lengthMs);

    std::map<QString, int> killedIn;
    int endedBeforeKill = 0;
    QStringList modeFaults;
    const int kills = 12;
    for (int round = 1; round <= kills; ++round) {
        damageiCloudFolder(m_rng, round);
        const Phase& phase = phases.at(static_cast<std::size_t>(round) % phases.size());
        std::uniform_int_distribution<qint64> delay(0, std::max<qint64>(1, phase.lengthMs));
        const qint64 wait = delay(m_rng);
        Run killed;
        QVERIFY(killed.start(restoreFirst));
        QVERIFY2(killed.waitForLine(QString::fromLatin1(phase.line)), qPrintable(killed.transcript()));
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        killed.signal(SIGKILL);
        if (killed.waitForExit(30000)) {
            ++endedBeforeKill;
            learnPhaseLengths(phases, killed);
        } else
            ++killedIn[killed.lastPhase()];
        QVERIFY(!readSettings().setAside);

        // The next restore of the same backup finishes the work.
        Run again;
        QVERIFY(again.start(restoreFirst));
        QVERIFY2(again.waitForExit(60000) && again.exitCode() == 0, qPrintable(again.transcript()));
        QVERIFY2(again.hasLine("finished") && unexpectedAlerts(again).isEmpty(),
                 qPrintable(again.transcript()));
        const Tool diff = diffTrees(backup, icloud(), {QStringLiteral(".DS_Store")});
        QVERIFY2(diff.exitCode == 0, qPrintable(QStringLiteral("round %1, killed in %2:\n%3")
                                                    .arg(round)
                                                    .arg(killed.lastPhase(), diff.output)));
        // diff does not look at permission bits; a folder the killed restore had made must get the
        // backup's bits all the same.
        const QStringList restoredModes = folderModes(icloud()).split('\n'),
                          backupModes = folderModes(backup).split('\n');
        for (const QString& line : restoredModes)
            if (!backupModes.contains(line))
                modeFaults
                    << QStringLiteral("round %1 (killed in %2): %3").arg(round).arg(killed.lastPhase(), line);
        QCOMPARE(fixture::readFile(docs() / ".hidden"), std::string("hide"));
    }
    // The backup read all along is untouched.
    const Tool unchanged = diffTrees(m_reference, backup);
    QVERIFY2(unchanged.exitCode == 0, qPrintable(unchanged.output));
    QString spread;
    for (const auto& [phase, count] : killedIn)
        spread += QStringLiteral(" %1: %2,").arg(phase).arg(count);
    qInfo("%d kills during a restore;%s %d runs ended before their kill; %d restores completed and compared",
          kills - endedBeforeKill, qPrintable(spread), endedBeforeKill, kills);
    QVERIFY2(modeFaults.isEmpty(),
             qPrintable("folders left with other permission bits than the backup's (folder, mode):\n" +
                        modeFaults.join('\n')));
}

void FaultsKillTest::realProgramStartsNormallyAfterwards() {
    QVERIFY2(!binaryPath().isEmpty() && QFile::exists(binaryPath()), "STASHWELL_BINARY names no program");
    const SettingsState before = readSettings();
    QCOMPARE(before.status, QSettings::NoError);

    // On a virtual X server, where its window can be seen from outside; offscreen otherwise.
    const bool haveX = !QStandardPaths::findExecutable("Xvfb").isEmpty() &&
                       !QStandardPaths::findExecutable("xdotool").isEmpty();
    // The server picks a free display itself and names it once it takes clients (-displayfd), so
    // that no other test's server can take the same number meanwhile.
    std::unique_ptr<Server> server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (haveX) {
        server = std::make_unique<Server>(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0",
                                                                   "1280x800x24", "-nolisten", "tcp"});
        QVERIFY2(!server->line().empty(), "Xvfb did not start");
        env.insert("DISPLAY", QStringLiteral(":") + QString::fromStdString(server->line()));
        env.insert("QT_QPA_PLATFORM", "xcb");
    } else {
        qInfo("no Xvfb or xdotool: the window itself is not looked for");
    }
    Run program(binaryPath());
    program.setEnvironment(env);
    QVERIFY(program.start({}));
    if (haveX) {
        QProcess search;
        search.setProcessEnvironment(env);
        bool found = false;
        for (int i = 0; i < 300 && !found && program.running(); ++i) {
            search.start("xdotool", {"search", "--onlyvisible", "--name", "^Stashwell$"});
            search.waitForFinished(5000);
            found = search.exitCode() == 0 && !search.readAllStandardOutput().trimmed().isEmpty();
            if (!found)
                QTest::qSleep(100);
        }
        QVERIFY2(found, "the main window never showed");
    } else {
        QTest::qSleep(1500);
    }
    QVERIFY2(program.running(), qPrintable(program.transcript()));
    program.signal(SIGTERM);
    QVERIFY2(program.waitForExit(20000), qPrintable(program.transcript()));
    QCOMPARE(program.exitCode(), 0);
    server.reset();
    // It read the catalogue the kills left and changed none of it.
    const SettingsState after = readSettings();
    QCOMPARE(after.backups.size(), before.backups.size());
    QVERIFY(!after.setAside);
}

QTEST_GUILESS_MAIN(FaultsKillTest)
#include "FaultsKill_test.moc"
