// The /proc reader behind the running-applications seam: which processes are applications, under
// which identifier, one application per unit, names and icons from desktop files, and the
// look-up by process identifier that the quit-apps window polls. A fake /proc tree covers the
// forms; one test runs a real child process against the real /proc.

#include "platform/ProcRunningApplications.h"
#include "support/TempTree.h"

#include <QApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {

// A /proc of our own making: per process the files the provider reads, owned by the current user.
class FakeProc {
public:
    // The root exists as soon as the object does, so a reader can be pointed at the tree before a
    // process is added.
    explicit FakeProc(fs::path root) : m_root(std::move(root)) { fixture::makeDir(m_root); }
    const fs::path& root() const { return m_root; }

    // Builds a process directory holding stat, cgroup and environ, plus a Flatpak file if its text
    // is not empty. The directory has to exist before the setters run, since they write into it.
    // The parent is always 1 here, so a test that needs another parent calls setStartTime
    // afterwards.
    void addProcess(int pid, const std::string& cgroup, std::uint64_t startTime = 4242,
                    const std::vector<std::string>& environment = {}, const std::string& flatpakInfo = {}) {
        const fs::path dir = processDir(pid);
        fixture::makeDir(dir);
        setStartTime(pid, startTime);
        setCgroup(pid, cgroup);
        std::string environ;
        // Every variable ends in a NUL, as in the kernel's own environ file. Appending the
        // character '\0' matters: the string literal "\0" would append nothing and the variables
        // would run together.
        for (const auto& variable : environment)
            environ += variable + '\0';
        fixture::writeFile(dir / "environ", environ);
        // /proc/PID/root is the process's own view of the file system, so a sandbox's information
        // file appears below it. Empty text means no such file at all, not an empty one.
        if (!flatpakInfo.empty()) {
            fixture::makeDir(dir / "root");
            fixture::writeFile(dir / "root" / ".flatpak-info", flatpakInfo);
        }
    }
    // The command name holds a space and a ")" on purpose: fields count from the last ")".
    void setStartTime(int pid, std::uint64_t startTime, int parent = 1) {
        // After the last ")" the first field is the state, the second the parent and the twentieth
        // the start time, which is field 22 of the whole line. A reader that stopped at the first
        // ")" would take "name)" for the state and be off by one from there on. Calling this again
        // for the same process replaces both parent and start time.
        fixture::writeFile(processDir(pid) / "stat",
                           std::to_string(pid) + " (odd) name) S " + std::to_string(parent) + ' ' +
                               std::to_string(pid) + ' ' + std::to_string(pid) +
                               " 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 " + std::to_string(startTime) +
                               " 123456 100 18446744073709551615\n");
    }
    // Separate from addProcess so that a test can move an existing PID to another unit, as happens
    // when the PID is reused.
    void setCgroup(int pid, const std::string& cgroup) {
        fixture::writeFile(processDir(pid) / "cgroup", cgroup);
    }
    // Takes the whole directory away at once, as when a process has ended and been reaped.
    // Removing a PID that is not there is no error.
    void remove(int pid) { fs::remove_all(processDir(pid)); }
    fs::path processDir(int pid) const { return m_root / std::to_string(pid); }

private:
    fs::path m_root;
};

// Builds the single line of a cgroup v2 file: hierarchy 0, no controllers, then the path.
// v2("app-gnome-gedit-12.scope") ends in "/app.slice/app-gnome-gedit-12.scope". The argument may
// go deeper than the unit, as in "x.scope/worker".
std::string v2(const std::string& unitPath) {
    return "0::/user.slice/user-1000.slice/user@1000.service/app.slice/" + unitPath + "\n";
}

// A path that does end in a unit, but one whose name does not begin with "app-". Tests use it when
// the identifier has to come from elsewhere or not at all.
const std::string kNoUnit = "0::/user.slice/user-1000.slice/session-2.scope\n";

// The body continues the [Desktop Entry] group, so its first lines are keys of that group; it may
// open further groups after them.
std::string desktopEntry(const std::string& body) {
    return "[Desktop Entry]\nType=Application\n" + body;
}

// An unset variable gives an empty path, which initTestCase turns into a failure before a test can
// use it.
fs::path testData() {
    return fs::path(qEnvironmentVariable("STASHWELL_TEST_DATA").toStdString());
}

// A missing identifier becomes an empty string, so a comparison fails with a readable message
// instead of reading an empty optional.
QString identifierOf(const RunningApplication& app) {
    return app.bundleIdentifier.value_or(QString());
}

// Keeps the order of the listing, so comparing the result checks the order as well as the members.
QList<int> pidsOf(const std::vector<RunningApplication>& apps) {
    QList<int> pids;
    for (const auto& app : apps)
        pids << app.processIdentifier;
    return pids;
}

QStringList identifiersOf(const std::vector<RunningApplication>& apps) {
    QStringList ids;
    for (const auto& app : apps)
        ids << identifierOf(app);
    return ids;
}

// Whether this test itself runs inside an application's unit (a terminal started from a desktop),
// whose identifier every child would then inherit.
bool selfRunsInsideAnApplicationUnit() {
    const std::string cgroup = fixture::readFile("/proc/self/cgroup");
    // Goes through the file line by line, because on hybrid systems the unit may stand on another
    // line than the v2 one.
    std::size_t begin = 0;
    while (begin < cgroup.size()) {
        // find answers npos when no newline is left; min turns that into the end of the text. A
        // last line without a newline is therefore still read, and begin then lies past the end
        // and stops the loop.
        const std::size_t end = std::min(cgroup.find('\n', begin), cgroup.size());
        const std::string line = cgroup.substr(begin, end - begin);
        begin = end + 1;
        std::string unit;
        std::size_t start = 0;
        while (start <= line.size()) {
            const std::size_t slash = std::min(line.find('/', start), line.size());
            const std::string component = line.substr(start, slash - start);
            if (component.ends_with(".scope") || component.ends_with(".service"))
                unit = component;
            start = slash + 1;
        }
        if (unit.starts_with("app-"))
            return true;
    }
    return false;
}

} // namespace

// Qt Test runs a slot once per row of its _data slot, with init and cleanup around each row. Every
// row thus starts with an empty process tree and an empty data folder; the icon theme alone is
// shared by the whole run.
class ProcRunningApplicationsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void identifierFromTheUnit_data();
    void identifierFromTheUnit();
    void identifierFromFlatpakOrLaunchedDesktopFile_data();
    void identifierFromFlatpakOrLaunchedDesktopFile();
    void oneApplicationPerUnitInPidOrder();
    void onlyProcessesOfTheUserCount();
    void onlyDescendantsOfTheAncestorCount();
    void displayNameFromTheDesktopFile_data();
    void displayNameFromTheDesktopFile();
    void earlierDataFolderWins();
    void sharedWriterDesktopFile();
    void iconFromTheDesktopFile();
    void lookUpAnswersNothingOnceTheProcessIsGone_data();
    void lookUpAnswersNothingOnceTheProcessIsGone();
    void lookUpFollowsTheUnitWhileAnyOfItsProcessesLives();
    void lookUpOfAPidThatWasNeverListed();
    void realChildProcess();

private:
    // Each call makes a new reader without memory of earlier listings. A test about what the
    // reader remembers has to keep one instance and ask it repeatedly.
    ProcRunningApplications provider(const QString& language = QStringLiteral("de")) const {
        return ProcRunningApplications(m_proc->root(), {m_xdg}, language);
    }
    // The identifier is the file name without ".desktop", so the id passed here is what the reader
    // is expected to report. The content is written as given; desktopEntry supplies the group
    // header.
    void addDesktopFile(const fs::path& dataDir, const std::string& id, const std::string& content) const {
        fixture::makeDir(dataDir / "applications");
        fixture::writeFile(dataDir / "applications" / (id + ".desktop"), content);
    }

    // A direct member rather than one renewed in init: the icon search path set in initTestCase
    // points into this folder until the last test is done.
    QTemporaryDir m_iconThemes;
    // Owns the files of the current row; the paths in m_proc and m_xdg lie inside it and are
    // useless once it is gone.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeProc> m_proc;
    fs::path m_xdg;
};

// Runs once before the first test. A failed check here keeps the tests from running, so they may
// rely on the theme and the test data.
void ProcRunningApplicationsTest::initTestCase() {
    QVERIFY(m_iconThemes.isValid());
    QVERIFY2(!testData().empty(), "STASHWELL_TEST_DATA names the shared test data");
    // A one-icon theme, so that an Icon= name can be seen to reach QIcon::fromTheme.
    const fs::path theme = fs::path(m_iconThemes.path().toStdString()) / "stashtest";
    fixture::makeDir(theme / "48x48" / "apps");
    // The index has to name the image folder and describe it in a group of the same name, or the
    // theme loader would not look for images there. Fixed with Size=48 matches the image written
    // below.
    fixture::writeFile(theme / "index.theme", "[Icon Theme]\nName=stashtest\nDirectories=48x48/apps\n\n"
                                              "[48x48/apps]\nSize=48\nType=Fixed\n");
    QImage image(48, 48, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    QVERIFY(image.save(
        QString::fromStdString((theme / "48x48" / "apps" / "accessories-text-editor.png").string())));
    // Replaces the search paths instead of adding to them, so a theme installed on the machine
    // cannot stand in for this one.
    QIcon::setThemeSearchPaths({m_iconThemes.path()});
    QIcon::setThemeName(QStringLiteral("stashtest"));
}

// The applications folder is made even if no desktop file follows, so tests without one still see
// an existing, empty data folder.
void ProcRunningApplicationsTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    const fs::path base = m_dir->path().toStdString();
    m_proc = std::make_unique<FakeProc>(base / "proc");
    m_xdg = base / "xdg";
    fixture::makeDir(m_xdg / "applications");
}

// Destroying the QTemporaryDir deletes the process tree and the data folder together. FakeProc
// holds just a path and goes first, so it never outlives its files.
void ProcRunningApplicationsTest::cleanup() {
    m_proc.reset();
    m_dir.reset();
}

void ProcRunningApplicationsTest::identifierFromTheUnit_data() {
    QTest::addColumn<QByteArray>("cgroup");
    QTest::addColumn<QStringList>("desktopIds"); // desktop files present on the data path
    QTest::addColumn<QString>("expected");       // empty: the process is no application

    // Taken apart from both ends: without "app-", ".scope" and the random part 1234,
    // "gnome-org.gnome.Terminal" is left, and "gnome" is the launcher.
    QTest::newRow("scope with launcher") << QByteArray(v2("app-gnome-org.gnome.Terminal-1234.scope").c_str())
                                         << QStringList() << "org.gnome.Terminal";
    QTest::newRow("scope without launcher")
        << QByteArray(v2("app-org.kde.konsole-5678.scope").c_str()) << QStringList() << "org.kde.konsole";
    QTest::newRow("scope, flatpak launcher")
        << QByteArray(v2("app-flatpak-org.gnome.Maps-91011.scope").c_str()) << QStringList()
        << "org.gnome.Maps";
    // A service may lack the random part; the row "scope without random part" below shows that a
    // scope may not.
    QTest::newRow("service without launcher or random")
        << QByteArray(v2("app-org.example.Writer.service").c_str()) << QStringList() << "org.example.Writer";
    // In a service the random part follows an "@", so no dash-separated field may be cut off the
    // end here.
    QTest::newRow("service with @random") << QByteArray(v2("app-org.example.Writer@1f2e3d.service").c_str())
                                          << QStringList() << "org.example.Writer";
    // "\x2d" is systemd's escape for a dash and stands in the file as four characters. The name
    // has to be split at real dashes before it is unescaped, or "alarm" and "notify" would look
    // like fields of their own.
    QTest::newRow("service with launcher, @random, \\x2d")
        << QByteArray(v2("app-gnome-org.gnome.Evolution\\x2dalarm\\x2dnotify@a1b2.service").c_str())
        << QStringList() << "org.gnome.Evolution-alarm-notify";
    // Without a dot in the identifier, the escape alone shows that "google" belongs to it and is
    // not a launcher.
    QTest::newRow("\\x2d in a plain identifier, launcher")
        << QByteArray(v2("app-gnome-google\\x2dchrome-4321.scope").c_str()) << QStringList()
        << "google-chrome";
    // The launcher itself contains a dash, and its second part ":1.2" contains a dot. Neither may
    // lead to ":1.2-org.kde.kdeconnect" as the identifier.
    QTest::newRow("dbus launcher with literal dashes")
        << QByteArray(v2("app-dbus-:1.2-org.kde.kdeconnect@7.service").c_str()) << QStringList()
        << "org.kde.kdeconnect";
    // Here even the dash between launcher and identifier is escaped, so everything after "app-" is
    // one field. The bus prefix has to be dropped after unescaping, while the escaped dashes of
    // the Evolution row above stay in the identifier.
    QTest::newRow("dbus launcher escaped")
        << QByteArray(v2("app-dbus\\x2d:1.2\\x2dorg.kde.kdeconnect@7.service").c_str()) << QStringList()
        << "org.kde.kdeconnect";
    // The fields before the random part are "kde", "org.example.Foo" and "Bar". The identifier
    // starts at the reverse-DNS field and runs to the end; taking the last field would give "Bar".
    QTest::newRow("unescaped dash inside a reverse-DNS identifier")
        << QByteArray(v2("app-kde-org.example.Foo-Bar-12.scope").c_str()) << QStringList()
        << "org.example.Foo-Bar";
    // Without a dot or an escape the name is ambiguous: "gnome-gnome-calculator",
    // "gnome-calculator" and "calculator" are all possible. The desktop file that exists decides.
    QTest::newRow("unescaped dash resolved by the desktop file")
        << QByteArray(v2("app-gnome-gnome-calculator-12.scope").c_str()) << QStringList{"gnome-calculator"}
        << "gnome-calculator";
    // Both shorter readings have a desktop file, so the search has to try the longer one first.
    QTest::newRow("longest identifier with a desktop file wins")
        << QByteArray(v2("app-gnome-gnome-calculator-12.scope").c_str())
        << QStringList{"calculator", "gnome-calculator"} << "gnome-calculator";
    QTest::newRow("launcher is not taken for the identifier")
        << QByteArray(v2("app-gnome-org.gnome.Terminal-99.scope").c_str())
        << QStringList{"org.gnome.Terminal"} << "org.gnome.Terminal";
    // Nothing settles the split here, so the field right before the random part is taken.
    QTest::newRow("plain identifier without desktop file: last field")
        << QByteArray(v2("app-gnome-gedit-12.scope").c_str()) << QStringList() << "gedit";
    // Each escape stands for one byte, and the two together are the UTF-8 form of "é". Decoding
    // them one by one as characters would give two wrong letters.
    QTest::newRow("non-ASCII escape") << QByteArray(v2("app-org.example.Caf\\xc3\\xa9-3.scope").c_str())
                                      << QStringList() << QString::fromUtf8("org.example.Café");
    // The process sits in a group below its scope, so the last path component is not the unit and
    // the reader has to look further up.
    QTest::newRow("sub-group inside the unit")
        << QByteArray(v2("app-org.example.Writer-9.scope/worker").c_str()) << QStringList()
        << "org.example.Writer";
    // The v2 line says just "/" here; the unit is found on the line of the named systemd
    // hierarchy.
    QTest::newRow("hybrid hierarchy: named systemd line")
        << QByteArray(("12:name=systemd:/user.slice/user-1000.slice/user@1000.service/app.slice/"
                       "app-org.example.Writer-9.scope\n3:cpu:/\n0::/\n"))
        << QStringList() << "org.example.Writer";
    QTest::newRow("login session scope") << QByteArray(kNoUnit.c_str()) << QStringList() << QString();
    QTest::newRow("user manager init scope")
        << QByteArray("0::/user.slice/user-1000.slice/user@1000.service/init.scope\n") << QStringList()
        << QString();
    // This service lies inside app.slice, so the slice is not enough; the unit's own name has to
    // begin with "app-".
    QTest::newRow("other service of the user")
        << QByteArray(v2("dbus.service").c_str()) << QStringList() << QString();
    // Where a scope should carry its random part there is none, so the name is rejected rather
    // than having part of the identifier cut off.
    QTest::newRow("scope without random part")
        << QByteArray(v2("app-org.example.Writer.scope").c_str()) << QStringList() << QString();
    QTest::newRow("application slice but no unit")
        << QByteArray("0::/user.slice/user-1000.slice/user@1000.service/app.slice\n") << QStringList()
        << QString();
    QTest::newRow("root cgroup") << QByteArray("0::/\n") << QStringList() << QString();
    // A cgroup file without content means no application and must not upset the listing.
    QTest::newRow("empty file") << QByteArray() << QStringList() << QString();
}

void ProcRunningApplicationsTest::identifierFromTheUnit() {
    QFETCH(QByteArray, cgroup);
    QFETCH(QStringList, desktopIds);
    QFETCH(QString, expected);
    // The files are written before the reader is made, so the result does not depend on when it
    // looks at the data folder.
    for (const QString& id : desktopIds)
        addDesktopFile(m_xdg, id.toStdString(), desktopEntry("Name=" + id.toStdString() + "\n"));
    m_proc->addProcess(100, cgroup.toStdString());

    auto apps = provider().runningApplications();
    // An empty expectation means that nothing is listed, not that an entry has an empty
    // identifier. Returning here also keeps front() below from touching an empty list.
    if (expected.isEmpty()) {
        QCOMPARE(identifiersOf(apps), QStringList());
        return;
    }
    QCOMPARE(identifiersOf(apps), QStringList{expected});
    QCOMPARE(apps.front().processIdentifier, 100);
}

// The process under test has PID 100 in every row; the PID variable in the environments has to be
// read against that number.
void ProcRunningApplicationsTest::identifierFromFlatpakOrLaunchedDesktopFile_data() {
    QTest::addColumn<QByteArray>("cgroup");
    QTest::addColumn<QByteArrayList>("environment");
    QTest::addColumn<QByteArray>("flatpakInfo");
    QTest::addColumn<QString>("expected");

    const QByteArray noUnit(kNoUnit.c_str());
    const QByteArray maps =
        "[Application]\nname=org.gnome.Maps\nruntime=runtime/org.gnome.Platform/x86_64/45\n\n"
        "[Instance]\ninstance-id=1234567\n";
    QTest::newRow("flatpak info") << noUnit << QByteArrayList() << maps << "org.gnome.Maps";
    // The file shows that the process is in a sandbox, but without a name there is no identifier
    // to report, so the process is left out.
    QTest::newRow("flatpak info without name")
        << noUnit << QByteArrayList() << QByteArray("[Application]\nruntime=x\n") << QString();
    // Both variables are needed: the file gives the identifier, and the PID equal to 100 shows
    // that this very process was launched from it.
    QTest::newRow("launched desktop file, own PID")
        << noUnit
        << QByteArrayList{"HOME=/home/u",
                          "GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.example.Writer.desktop",
                          "GIO_LAUNCHED_DESKTOP_FILE_PID=100"}
        << QByteArray() << "org.example.Writer";
    // Environments are inherited, so 99 means that another process was launched and this one
    // merely got its variables.
    QTest::newRow("launched desktop file, PID of the parent")
        << noUnit
        << QByteArrayList{"GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.example.Writer.desktop",
                          "GIO_LAUNCHED_DESKTOP_FILE_PID=99"}
        << QByteArray() << QString();
    // The whole value has to be a number. A parser that stops at the first non-digit would read
    // 100 and wrongly accept it.
    QTest::newRow("launched desktop file, PID with a suffix")
        << noUnit
        << QByteArrayList{"GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.example.Writer.desktop",
                          "GIO_LAUNCHED_DESKTOP_FILE_PID=100x"}
        << QByteArray() << QString();
    QTest::newRow("launched desktop file, no PID")
        << noUnit
        << QByteArrayList{"GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.example.Writer.desktop"}
        << QByteArray() << QString();
    // The PID matches, but the path does not end in ".desktop", so there is no identifier to take
    // from it.
    QTest::newRow("launched file that is no desktop file")
        << noUnit
        << QByteArrayList{"GIO_LAUNCHED_DESKTOP_FILE=/usr/bin/writer", "GIO_LAUNCHED_DESKTOP_FILE_PID=100"}
        << QByteArray() << QString();
    // All three sources are present and name different applications, which fixes their order: the
    // unit comes first. The next row removes the unit and shows Flatpak before the launched file.
    QTest::newRow("unit before flatpak and launched file")
        << QByteArray(v2("app-org.example.Writer-5.scope").c_str())
        << QByteArrayList{"GIO_LAUNCHED_DESKTOP_FILE=/x/org.other.App.desktop",
                          "GIO_LAUNCHED_DESKTOP_FILE_PID=100"}
        << maps << "org.example.Writer";
    QTest::newRow("flatpak before launched file")
        << noUnit
        << QByteArrayList{"GIO_LAUNCHED_DESKTOP_FILE=/x/org.other.App.desktop",
                          "GIO_LAUNCHED_DESKTOP_FILE_PID=100"}
        << maps << "org.gnome.Maps";
    QTest::newRow("nothing") << noUnit << QByteArrayList{"PATH=/usr/bin"} << QByteArray() << QString();
}

void ProcRunningApplicationsTest::identifierFromFlatpakOrLaunchedDesktopFile() {
    QFETCH(QByteArray, cgroup);
    QFETCH(QByteArrayList, environment);
    QFETCH(QByteArray, flatpakInfo);
    QFETCH(QString, expected);
    std::vector<std::string> environ;
    for (const QByteArray& variable : environment)
        environ.push_back(variable.toStdString());
    m_proc->addProcess(100, cgroup.toStdString(), 4242, environ, flatpakInfo.toStdString());

    const auto apps = provider().runningApplications();
    QCOMPARE(identifiersOf(apps), expected.isEmpty() ? QStringList() : QStringList{expected});
}

// Three ways of grouping meet here: by unit, by Flatpak instance, and by the launched process
// itself. The smallest PID of a group stands for it.
void ProcRunningApplicationsTest::oneApplicationPerUnitInPidOrder() {
    const std::string writer = v2("app-gnome-org.example.Writer-77.scope");
    // Added out of order on purpose: 120 has to represent the unit although 300 was written first.
    m_proc->addProcess(300, writer);
    m_proc->addProcess(120, writer);
    // The added blank line makes the file's text differ, so grouping by the raw content would list
    // Writer once too often.
    m_proc->addProcess(450, writer + "\n"); // the same unit, written slightly differently
    m_proc->addProcess(200, v2("app-org.example.Writer-78.scope")); // a second instance: its own unit
    m_proc->addProcess(
        150, kNoUnit, 1,
        {"GIO_LAUNCHED_DESKTOP_FILE=/x/org.example.Notes.desktop", "GIO_LAUNCHED_DESKTOP_FILE_PID=150"});
    // A child of 150 inherits its variables but is not the launched process.
    m_proc->addProcess(
        151, kNoUnit, 2,
        {"GIO_LAUNCHED_DESKTOP_FILE=/x/org.example.Notes.desktop", "GIO_LAUNCHED_DESKTOP_FILE_PID=150"});
    // The name is the same in both texts; the instance number alone separates them. 170 and 160
    // share instance 1 and appear as 160, while 180 is an application of its own.
    const std::string mapsA = "[Application]\nname=org.gnome.Maps\n[Instance]\ninstance-id=1\n";
    const std::string mapsB = "[Application]\nname=org.gnome.Maps\n[Instance]\ninstance-id=2\n";
    m_proc->addProcess(170, kNoUnit, 3, {}, mapsA);
    m_proc->addProcess(160, kNoUnit, 3, {}, mapsA);
    m_proc->addProcess(180, kNoUnit, 3, {}, mapsB);
    m_proc->addProcess(110, kNoUnit); // no application

    const auto apps = provider().runningApplications();
    // 120 stands for 120, 300 and 450, and 160 for 160 and 170. 151 is dropped because the
    // variable names 150, and 110 because nothing identifies it.
    QCOMPARE(pidsOf(apps), (QList<int>{120, 150, 160, 180, 200}));
    QCOMPARE(identifiersOf(apps), (QStringList{"org.example.Writer", "org.example.Notes", "org.gnome.Maps",
                                               "org.gnome.Maps", "org.example.Writer"}));
}

void ProcRunningApplicationsTest::onlyProcessesOfTheUserCount() {
    const std::string writer = v2("app-org.example.Writer-1.scope");
    m_proc->addProcess(100, writer);
    m_proc->addProcess(200, v2("app-org.example.Notes-2.scope"));
    // Entries of /proc that are not processes.
    fixture::makeDir(m_proc->root() / "self");
    // The content would make a valid application, so this entry stays out of the list purely
    // because its name is not a number.
    fixture::writeFile(m_proc->root() / "self" / "cgroup", v2("app-org.example.Self-3.scope"));
    fixture::writeFile(m_proc->root() / "meminfo", "MemTotal: 1 kB\n");
    // A name that starts with digits: a lenient conversion would turn it into process 12.
    fixture::makeDir(m_proc->root() / "12ab");
    QCOMPARE(pidsOf(provider().runningApplications()), (QList<int>{100, 200}));

    // The other user must differ from the one running the test, hence the second number in case
    // the test itself runs as 65534.
    const uid_t other = ::getuid() == 65534 ? 65533 : 65534;
    // Changing the directory's owner is enough, as this is what marks a process as another user's;
    // the group -1 leaves the group as it is. Without the privilege the test is skipped here,
    // after its first half has passed.
    if (::chown(m_proc->processDir(200).c_str(), other, static_cast<gid_t>(-1)) != 0)
        QSKIP("Cannot give a fake process to another user here (needs root)");
    QCOMPARE(pidsOf(provider().runningApplications()), QList<int>{100});
}

// A reader given an ancestor sees the applications among its children and their children, and
// none of the others, whatever they are.
void ProcRunningApplicationsTest::onlyDescendantsOfTheAncestorCount() {
    m_proc->addProcess(50, kNoUnit); // the ancestor, itself no application
    // addProcess has just written parent 1, so the calls that set a parent have to come after it,
    // here and below.
    m_proc->setStartTime(50, 4242, 1);
    m_proc->addProcess(100, v2("app-org.example.Writer-1.scope"));
    m_proc->setStartTime(100, 4242, 50);
    m_proc->addProcess(110, kNoUnit); // a shell between
    m_proc->setStartTime(110, 4242, 50);
    m_proc->addProcess(
        120, kNoUnit, 1,
        {"GIO_LAUNCHED_DESKTOP_FILE=/x/org.example.Notes.desktop", "GIO_LAUNCHED_DESKTOP_FILE_PID=120"});
    // The start time repeats the 1 given to addProcess; what changes is the parent. 120 now
    // reaches the ancestor through the shell: 120, 110, 50.
    m_proc->setStartTime(120, 1, 110);
    // Applications of the user that the ancestor did not start.
    m_proc->addProcess(200, v2("app-org.example.Writer-2.scope"));
    m_proc->addProcess(
        210, kNoUnit, 1,
        {"GIO_LAUNCHED_DESKTOP_FILE=/x/org.example.Writer.desktop", "GIO_LAUNCHED_DESKTOP_FILE_PID=210"});
    // A child of an unrelated application: its chain runs 210, 200, 1 and never meets 50.
    m_proc->setStartTime(210, 1, 200);
    // A parent that names itself: the chain ends there.
    m_proc->addProcess(300, v2("app-org.example.Loop-3.scope"));
    // A walk up the parents that did not stop at a repeated PID would never end on this process.
    m_proc->setStartTime(300, 4242, 300);

    // Without an ancestor the parents play no part, so all five applications appear, the
    // self-parented one included.
    QCOMPARE(pidsOf(provider().runningApplications()), (QList<int>{100, 120, 200, 210, 300}));
    ProcRunningApplications own(m_proc->root(), {m_xdg}, QStringLiteral("de"), 50);
    QCOMPARE(pidsOf(own.runningApplications()), (QList<int>{100, 120}));
    // The look-up has to keep to the same limit as the listing: 200 is a running application, yet
    // this reader does not answer for it.
    QVERIFY(!own.runningApplicationWithProcessIdentifier(200));
    QVERIFY(own.runningApplicationWithProcessIdentifier(120));
    // The shell between goes: its child is no longer the ancestor's (it now belongs to init).
    m_proc->remove(110);
    // The kernel gives orphans a new parent; the fake tree has to do it by hand. The same reader
    // is asked again, so parents must be read anew each time and not kept from the first listing.
    m_proc->setStartTime(120, 1, 1);
    QCOMPARE(pidsOf(own.runningApplications()), QList<int>{100});
}

void ProcRunningApplicationsTest::displayNameFromTheDesktopFile_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QByteArray>("entry"); // empty: no desktop file
    QTest::addColumn<QString>("expected");

    // The GenericName line in French is a trap: it must not serve as the French Name.
    const QByteArray names = "Name=Writer\nName[de]=Schreiber\nName[de_CH]=Schriiber\nName[sr@latin]=Pisac\n"
                             "GenericName[fr]=Traitement\n";
    QTest::newRow("language") << "de" << names << "Schreiber";
    // There is no Name[de_DE], so the search goes on with the language alone.
    QTest::newRow("language and country without own name") << "de_DE" << names << "Schreiber";
    QTest::newRow("language and country with own name") << "de_CH" << names << "Schriiber";
    // The encoding is dropped before matching, so "de_CH.UTF-8" is looked up as "de_CH".
    QTest::newRow("country and encoding") << "de_CH.UTF-8" << names << "Schriiber";
    QTest::newRow("BCP 47 form") << "de-CH" << names << "Schriiber";
    // Neither the country form nor a plain "sr" exists; dropping the country but keeping the
    // modifier leads to Name[sr@latin].
    QTest::newRow("modifier") << "sr_RS@latin" << names << "Pisac";
    QTest::newRow("no name in that language") << "fr" << names << "Writer";
    QTest::newRow("C locale") << "C" << names << "Writer";
    // Falling back goes from the specific to the general and never the other way, so the plain
    // Name wins over the Swiss one.
    QTest::newRow("country name does not serve the language alone")
        << "de" << QByteArray("Name=Writer\nName[de_CH]=Schriiber\n") << "Writer";
    QTest::newRow("escapes") << "en" << QByteArray("Name=Tab\\tand\\sspace\n") << "Tab\tand space";
    // The action's group has a Name key too. Reading on without regard to groups would overwrite
    // "Writer" with "New Document".
    QTest::newRow("other group ignored")
        << "en" << QByteArray("Name=Writer\n\n[Desktop Action new]\nName=New Document\n") << "Writer";
    QTest::newRow("no Name key: the identifier") << "de" << QByteArray("Icon=x\n") << "org.example.Writer";
    QTest::newRow("no desktop file: the identifier") << "de" << QByteArray() << "org.example.Writer";
}

void ProcRunningApplicationsTest::displayNameFromTheDesktopFile() {
    QFETCH(QString, language);
    QFETCH(QByteArray, entry);
    QFETCH(QString, expected);
    // An empty entry leaves the file out entirely, which is another case than a file without a
    // Name key; both rows expect the identifier as the name.
    if (!entry.isEmpty())
        addDesktopFile(m_xdg, "org.example.Writer", desktopEntry(entry.toStdString()));
    m_proc->addProcess(100, v2("app-org.example.Writer-1.scope"));

    const auto apps = provider(language).runningApplications();
    QCOMPARE(apps.size(), std::size_t(1));
    QCOMPARE(apps.front().localizedName, expected);
}

void ProcRunningApplicationsTest::earlierDataFolderWins() {
    const fs::path later = fs::path(m_dir->path().toStdString()) / "later";
    addDesktopFile(later, "org.example.Writer", desktopEntry("Name=From the later folder\n"));
    // This identifier exists in the later folder alone, so the search has to go on when the
    // earlier folder has no match.
    addDesktopFile(later, "org.example.Notes", desktopEntry("Name=Notes\n"));
    addDesktopFile(m_xdg, "org.example.Writer", desktopEntry("Name=From the earlier folder\n"));
    m_proc->addProcess(100, v2("app-org.example.Writer-1.scope"));
    m_proc->addProcess(200, v2("app-org.example.Notes-2.scope"));

    ProcRunningApplications apps(m_proc->root(), {m_xdg, later}, "en");
    const auto list = apps.runningApplications();
    QCOMPARE(list.size(), std::size_t(2));
    QCOMPARE(list[0].localizedName, QStringLiteral("From the earlier folder"));
    QCOMPARE(list[1].localizedName, QStringLiteral("Notes"));
}

// Reads the same process twice under two languages against the shared desktop file, so both the
// translation and the icon name come from that file.
void ProcRunningApplicationsTest::sharedWriterDesktopFile() {
    m_proc->addProcess(100, v2("app-org.example.Writer-1.scope"));
    const auto german = ProcRunningApplications(m_proc->root(), {testData()}, "de_DE").runningApplications();
    const auto english = ProcRunningApplications(m_proc->root(), {testData()}, "en_GB").runningApplications();
    QCOMPARE(german.size(), std::size_t(1));
    QCOMPARE(english.size(), std::size_t(1));
    QCOMPARE(german.front().localizedName, QStringLiteral("Beispiel-Schreiber"));
    QCOMPARE(english.front().localizedName, QStringLiteral("Example Writer"));
    // QIcon reports a name for icons made from a theme, so this shows that the Icon= value was
    // used as a theme name. It resolves because initTestCase installed an icon of that name.
    QCOMPARE(english.front().icon.name(), QStringLiteral("accessories-text-editor"));
    QVERIFY(!english.front().icon.isNull());
}

void ProcRunningApplicationsTest::iconFromTheDesktopFile() {
    const fs::path iconFile = fs::path(m_dir->path().toStdString()) / "notes.png";
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    QVERIFY(image.save(QString::fromStdString(iconFile.string())));
    addDesktopFile(m_xdg, "org.example.Themed", desktopEntry("Name=Themed\nIcon=accessories-text-editor\n"));
    // An absolute path instead of a theme name; it has to be loaded as a file.
    addDesktopFile(m_xdg, "org.example.File", desktopEntry("Name=File\nIcon=" + iconFile.string() + "\n"));
    addDesktopFile(m_xdg, "org.example.Missing", desktopEntry("Name=Missing\nIcon=no-such-icon-anywhere\n"));
    m_proc->addProcess(100, v2("app-org.example.Themed-1.scope"));
    m_proc->addProcess(200, v2("app-org.example.File-2.scope"));
    m_proc->addProcess(300, v2("app-org.example.Missing-3.scope"));

    const auto apps = provider().runningApplications();
    QCOMPARE(apps.size(), std::size_t(3));
    QCOMPARE(apps[0].icon.name(), QStringLiteral("accessories-text-editor"));
    QVERIFY(!apps[0].icon.pixmap(48, 48).isNull());
    QVERIFY(!apps[1].icon.isNull());
    // The size asked for is that of the file, so no scaling blurs the color, and a blue pixel
    // proves that this very image was loaded.
    QCOMPARE(apps[1].icon.pixmap(32, 32).toImage().pixelColor(5, 5), QColor(Qt::blue));
    // The check is on the pixmap: a missing icon must not drop the application from the list, but
    // it has nothing to draw.
    QVERIFY(apps[2].icon.pixmap(48, 48).isNull());
}

void ProcRunningApplicationsTest::lookUpAnswersNothingOnceTheProcessIsGone_data() {
    QTest::addColumn<QByteArray>("cgroup");
    QTest::addColumn<QByteArrayList>("environment");
    QTest::addColumn<QString>("change");       // "remove" or "reuse"
    QTest::addColumn<QByteArray>("newCgroup"); // the cgroup of the process that took over the PID

    const QByteArray unit(v2("app-org.example.Writer-1.scope").c_str());
    const QByteArray noUnit(kNoUnit.c_str());
    const QByteArrayList launched{"GIO_LAUNCHED_DESKTOP_FILE=/x/org.example.Writer.desktop",
                                  "GIO_LAUNCHED_DESKTOP_FILE_PID=100"};
    QTest::newRow("unit, process gone") << unit << QByteArrayList() << "remove" << QByteArray();
    QTest::newRow("launched, process gone") << noUnit << launched << "remove" << QByteArray();
    // Unit and environment are the same before and after, and the variable still names 100. The
    // start time, 5000 against 9000, is the one sign that this is another process.
    QTest::newRow("launched, PID reused (new start time)") << noUnit << launched << "reuse" << noUnit;
    QTest::newRow("unit, PID reused outside any application")
        << unit << QByteArrayList() << "reuse"
        << QByteArray("0::/user.slice/user-1000.slice/session-3.scope\n");
    QTest::newRow("unit, PID reused by another application")
        << unit << QByteArrayList() << "reuse" << QByteArray(v2("app-org.example.Notes-2.scope").c_str());
    // The same identifier but another unit: the instance that was listed has ended, so the look-up
    // must not take the new one for it.
    QTest::newRow("unit, PID reused by a new instance")
        << unit << QByteArrayList() << "reuse" << QByteArray(v2("app-org.example.Writer-3.scope").c_str());
}

void ProcRunningApplicationsTest::lookUpAnswersNothingOnceTheProcessIsGone() {
    QFETCH(QByteArray, cgroup);
    QFETCH(QByteArrayList, environment);
    QFETCH(QString, change);
    QFETCH(QByteArray, newCgroup);
    std::vector<std::string> environ;
    for (const QByteArray& variable : environment)
        environ.push_back(variable.toStdString());
    addDesktopFile(m_xdg, "org.example.Writer", desktopEntry("Name=Writer\n"));
    m_proc->addProcess(100, cgroup.toStdString(), 5000, environ);
    // A second application that never changes; it shows that the answer for 100 is about that
    // process and not about the whole tree.
    m_proc->addProcess(200, v2("app-org.example.Other-9.scope"));

    auto apps = provider();
    // Listing first gives the reader something to remember about PID 100; the later look-ups test
    // how it compares that with the present state.
    QCOMPARE(pidsOf(apps.runningApplications()), (QList<int>{100, 200}));
    const auto before = apps.runningApplicationWithProcessIdentifier(100);
    QVERIFY(before.has_value());
    QCOMPARE(before->localizedName, QStringLiteral("Writer"));
    QCOMPARE(before->processIdentifier, 100);

    if (change == QLatin1String("remove")) {
        m_proc->remove(100);
    } else {
        // The environment stays as it was, so a launched process keeps looking launched after the
        // change.
        m_proc->setStartTime(100, 9000);
        m_proc->setCgroup(100, newCgroup.toStdString());
    }
    QVERIFY(!apps.runningApplicationWithProcessIdentifier(100).has_value());
    // The other application is not disturbed.
    QVERIFY(apps.runningApplicationWithProcessIdentifier(200).has_value());
}

void ProcRunningApplicationsTest::lookUpFollowsTheUnitWhileAnyOfItsProcessesLives() {
    const std::string writer = v2("app-org.example.Writer-1.scope");
    addDesktopFile(m_xdg, "org.example.Writer", desktopEntry("Name=Writer\n"));
    m_proc->addProcess(120, writer, 10);
    m_proc->addProcess(300, writer, 20);

    auto apps = provider();
    QCOMPARE(pidsOf(apps.runningApplications()), QList<int>{120});
    m_proc->remove(120);
    // PID 120 is gone, but 300 still lives in the same unit, so the application has not ended yet.
    // A window waiting for it to quit must not stop waiting here.
    const auto stillRunning = apps.runningApplicationWithProcessIdentifier(120);
    QVERIFY(stillRunning.has_value());
    QCOMPARE(stillRunning->localizedName, QStringLiteral("Writer"));
    // The answer carries the PID that was asked for, not that of the surviving process, so the
    // caller can match it to its own entry.
    QCOMPARE(stillRunning->processIdentifier, 120);
    // A fresh listing names the application by the process that is left ...
    QCOMPARE(pidsOf(apps.runningApplications()), QList<int>{300});
    // ... and the PID given out first keeps answering.
    QVERIFY(apps.runningApplicationWithProcessIdentifier(120).has_value());
    QVERIFY(apps.runningApplicationWithProcessIdentifier(300).has_value());

    // The unit is empty now, so both PIDs handed out for it have to stop answering at once.
    m_proc->remove(300);
    QVERIFY(!apps.runningApplicationWithProcessIdentifier(120).has_value());
    QVERIFY(!apps.runningApplicationWithProcessIdentifier(300).has_value());
    QCOMPARE(pidsOf(apps.runningApplications()), QList<int>());
}

void ProcRunningApplicationsTest::lookUpOfAPidThatWasNeverListed() {
    const std::string writer = v2("app-org.example.Writer-1.scope");
    m_proc->addProcess(120, writer, 10);
    m_proc->addProcess(300, writer, 20);
    m_proc->addProcess(400, kNoUnit);

    auto apps = provider();
    // No listing has been made on this reader, so the answer has to come from the process tree and
    // not from memory.
    const auto found = apps.runningApplicationWithProcessIdentifier(120);
    QVERIFY(found.has_value());
    QCOMPARE(identifierOf(*found), QStringLiteral("org.example.Writer"));
    QCOMPARE(found->processIdentifier, 120);
    // 300 is in the unit, but 120 is the process that stands for it. This differs from the test
    // above, where 300 had become the listed PID.
    QVERIFY2(!apps.runningApplicationWithProcessIdentifier(300).has_value(),
             "a helper process is not the app");
    QVERIFY(!apps.runningApplicationWithProcessIdentifier(400).has_value());
    // An unknown and a negative PID are ordinary questions with an empty answer, not errors.
    QVERIFY(!apps.runningApplicationWithProcessIdentifier(999).has_value());
    QVERIFY(!apps.runningApplicationWithProcessIdentifier(-1).has_value());
}

void ProcRunningApplicationsTest::realChildProcess() {
    if (selfRunsInsideAnApplicationUnit())
        QSKIP("This test runs inside an application's systemd unit, so its child would belong to that "
              "application; run it outside a desktop-launched terminal");
    const fs::path xdg = fs::path(m_dir->path().toStdString()) / "real-xdg";
    const fs::path desktopFile = xdg / "applications" / "org.example.Writer.desktop";
    fixture::makeDir(xdg / "applications");
    // A copy in a folder of the test's own, so the reader finds this one desktop file and nothing
    // installed on the machine.
    fixture::writeFile(desktopFile,
                       fixture::readFile(testData() / "applications" / "org.example.Writer.desktop"));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("GIO_LAUNCHED_DESKTOP_FILE"),
                       QString::fromStdString(desktopFile.string()));
    child.setProcessEnvironment(environment);
    // The child's PID is unknown before it starts, so the shell fills it in: $$ is its own PID,
    // and exec keeps that PID while replacing the program. The second variable therefore names the
    // very process being watched.
    child.start(
        QStringLiteral("sh"),
        {QStringLiteral("-c"), QStringLiteral("export GIO_LAUNCHED_DESKTOP_FILE_PID=$$; exec sleep 30")});
    QVERIFY(child.waitForStarted());
    const auto pid = static_cast<std::int32_t>(child.processId());

    // The real tree, with the language "C" so that the untranslated name is expected whatever the
    // locale of the machine.
    ProcRunningApplications apps("/proc", {xdg}, "C");
    const auto listed = [&] {
        const auto all = apps.runningApplications();
        return std::find_if(all.begin(), all.end(),
                            [&](const auto& app) { return app.processIdentifier == pid; }) != all.end();
    };
    // The variable reaches /proc/PID/environ only once sh has replaced itself with sleep.
    QTRY_VERIFY_WITH_TIMEOUT(listed(), 10000);
    // Lists again because the helper above answers just yes or no, and the entry itself is needed
    // for the checks.
    const auto all = apps.runningApplications();
    const auto it =
        std::find_if(all.begin(), all.end(), [&](const auto& app) { return app.processIdentifier == pid; });
    QVERIFY(it != all.end());
    QCOMPARE(it->localizedName, QStringLiteral("Example Writer"));
    QCOMPARE(identifierOf(*it), QStringLiteral("org.example.Writer"));
    QVERIFY(apps.runningApplicationWithProcessIdentifier(pid).has_value());

    child.kill();
    // Waiting also reaps the child. Without it a killed process would stay in /proc as a zombie,
    // and the checks below would depend on timing.
    QVERIFY(child.waitForFinished());
    QVERIFY(!apps.runningApplicationWithProcessIdentifier(pid).has_value());
    QVERIFY(!listed());
}

// Drawing pixmaps needs a GUI application object, which this macro creates before it runs the
// tests.
QTEST_MAIN(ProcRunningApplicationsTest)
#include "ProcRunningApplications_test.moc"
