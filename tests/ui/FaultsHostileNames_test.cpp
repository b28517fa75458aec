// Hostile names in the iCloud documents folder, backed up and restored through the real main
// window: line breaks, backslashes, dot names, names of 255 bytes, bytes that are not UTF-8, a
// path deeper than PATH_MAX. Each item must come out under its own name, byte for byte, with its
// content, permission bits, link target and modification time; none may land under another name.
// The trees are compared by a walk of their own (openat, names as bytes), so that the result does
// not rest on the engine's code nor on tools that stop at PATH_MAX.

#include "app/AppDelegate.h"
#include "common/Localizer.h"
#include "engine/RemoveTree.h"
#include "mainwindow/MainWindowController.h"
#include "support/Fakes.h"
#include "support/TempTree.h"
#include "support/WindowTest.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {

// Every item below a folder: relative path (bytes) -> type, mode, size, mtime, link target or content.
using Listing = std::map<std::string, std::string>;

std::string describe(int dirFd, const char* name, const struct stat& st) {
    std::string d = std::to_string(st.st_mode & S_IFMT) + " " + std::to_string(st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) {
        char target[8192];
        const ssize_t n = ::readlinkat(dirFd, name, target, sizeof target);
        return d + " -> " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    d += " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) {
        d += " " + std::to_string(st.st_size) + ":";
        const int fd = ::openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        char buffer[65536];
        ssize_t n;
        while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
            d.append(buffer, static_cast<std::size_t>(n));
        if (fd >= 0)
            ::close(fd);
    }
    return d;
}

void walk(int dirFd, const std::string& prefix, Listing& out) {
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    for (const std::string& name : names) {
        struct stat st;
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        out[path] = describe(::dirfd(dir), name.c_str(), st);
        if (S_ISDIR(st.st_mode)) {
            const int child =
                ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                walk(child, path, out);
        }
    }
    ::closedir(dir);
}

Listing listing(const fs::path& root) {
    Listing out;
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        walk(fd, {}, out);
    return out;
}

// A readable account of how two listings differ: names (escaped) missing, extra or changed.
QString differences(const Listing& expected, const Listing& actual) {
    const auto shown = [](const std::string& bytes) {
        return QString::fromLatin1(QByteArray::fromStdString(bytes).toPercentEncoding("/~ .-_+"));
    };
    QStringList lines;
    for (const auto& [path, what] : expected) {
        const auto found = actual.find(path);
        if (found == actual.end())
            lines << "missing: " + shown(path);
        else if (found->second != what)
            lines << "changed: " + shown(path) + " (" + shown(what.substr(0, 60)) + " / " +
                         shown(found->second.substr(0, 60)) + ")";
    }
    for (const auto& [path, what] : actual)
        if (!expected.count(path))
            lines << "extra: " + shown(path);
    return lines.join('\n');
}

std::string repeated(const std::string& unit, std::size_t bytes) {
    std::string s;
    while (s.size() + unit.size() <= bytes)
        s += unit;
    return s;
}

} // namespace

class FaultsHostileNamesTest : public WindowTest {
    Q_OBJECT
private slots:
    void hostileNamesRoundTrip();

private:
    bool operationAndWait(QPushButton* button);
};

bool FaultsHostileNamesTest::operationAndWait(QPushButton* button) {
    QSignalSpy finished(main(), &MainWindowController::operationFinished);
    QTest::mouseClick(button, Qt::LeftButton);
    return finished.count() > 0 || finished.wait(60000);
}

void FaultsHostileNamesTest::hostileNamesRoundTrip() {
    const std::vector<std::string> names{
        "line\nbreak",
        "carriage\rreturn",
        "tab\there",
        "back\\slash",
        "\\",
        "...",
        ".. ",
        "..x",
        "x..",
        " leading space",
        "trailing space ",
        "-rf",
        "*",
        "?[a]",
        "$HOME",
        "'quote\"",
        "%s%n%2F",
        "caf\xc3\xa9",  // é composed ...
        "cafe\xcc\x81", // ... and decomposed: two files, not one
        "\xef\xbf\xbd", // the replacement character itself
        fixture::nonUtf8Name(),
        "\xff\xfe",
        "bad \xc3\x28 sequence",
        "surrogate \xed\xa0\x80",
        "overlong \xc0\xaf",
        repeated("n", 255),
        repeated("\xc3\xa9", 254) + "x", // 255 bytes of two-byte characters and one more
        repeated("\xff", 255),
    };
    m_t->makeiCloudFolder();
    const fs::path icloud = m_t->iCloudFolder();
    const fs::path docs = icloud / "com~apple~CloudDocs";
    // Each name as a file and as a folder holding a file, in iCloud Drive; some as containers.
    std::uint32_t seed = 1;
    for (const std::string& name : names) {
        fixture::writeRandomFile(docs / name, 17 + seed % 300, seed);
        ++seed;
        const fs::path folder = docs / (name.size() < 250 ? name + " dir" : name.substr(0, 250) + " dir");
        fixture::makeDir(folder);
        fixture::writeFile(folder / name, "inside " + std::to_string(seed), 0640);
        fixture::setMtime(folder / name, 1'500'000'000 + seed, 123456789);
    }
    for (const std::string& container : {std::string("iCloud~com~example~\xff\xfe"),
                                         std::string("iCloud~line\nbreak"), std::string("iCloud~..")}) {
        fixture::makeDir(icloud / container);
        fixture::writeFile(icloud / container / "doc", container);
    }
    fixture::makeSymlink(std::string("target\nwith \xff bytes"), docs / "link with odd target");
    fixture::makeSymlink("../" + fixture::nonUtf8Name(), docs / ("link to " + fixture::nonUtf8Name()));
    // Deeper than PATH_MAX: 20 folders of 250 bytes.
    const std::vector<std::string> chain = fixture::makeDeepChain(docs, 20, 250, "at the bottom");
    const Listing source = listing(icloud);
    QVERIFY(source.size() > 2 * names.size() + 20);

    m_delegate = launchApplication(m_t->env);
    QVERIFY(QTest::qWaitForWindowExposed(main()));
    QVERIFY(operationAndWait(main()->backUpNowBtn()));
    QCOMPARE(main()->backups().size(), 1);
    if (!m_t->alerts.shown.isEmpty())
        QFAIL(qPrintable(m_t->alerts.shown.first().messageText + "\n" +
                         m_t->alerts.shown.first().informativeText));
    const fs::path backup = main()->backups().first()->backupFolder;
    const Listing backedUp = listing(backup);
    QVERIFY2(backedUp == source, qPrintable(differences(source, backedUp)));
    QCOMPARE(fixture::readFileAlong(backup / "com~apple~CloudDocs", chain, "bottom.txt"),
             std::string("at the bottom"));

    // Everything gone from the iCloud folder, hidden names included (a restore leaves those alone
    // when they are there), one file changed, one left as it was: the restore brings back the backup.
    for (const auto& entry : fs::directory_iterator(docs))
        if (entry.path().filename() != names.front())
            QVERIFY(removeTree(entry.path())); // fs::remove_all stops at PATH_MAX
    fixture::writeFile(docs / names.front(), "changed after the backup");
    for (const char* container : {"iCloud~com~example~\xff\xfe", "iCloud~line\nbreak"})
        QVERIFY(removeTree(icloud / container));
    m_t->alerts.shown.clear();
    m_t->alerts.enqueue(1000); // the confirmation
    main()->backupsTable()->selectRow(0);
    QVERIFY(operationAndWait(main()->restoreFromBackupBtn()));
    // The confirmation, and the end: the changed file went to the Trash.
    QCOMPARE(m_t->alerts.shown.size(), 2);
    QCOMPARE(m_t->alerts.shown.last().messageText,
             Localizer::localizedStringForCount("noticeRestoreTrashed", 1));
    // iCloud Drive's own folder was kept, and a kept folder's time follows what happens inside it.
    Listing restored = listing(icloud);
    Listing expected = backedUp;
    for (Listing* l : {&restored, &expected})
        (*l)["com~apple~CloudDocs"].resize(expected["com~apple~CloudDocs"].find(' ', 6));
    QVERIFY2(restored == expected, qPrintable(differences(expected, restored)));
    QVERIFY(listing(backup) == backedUp);
    qInfo("%d items compared by name, bytes and attributes, backed up and restored",
          static_cast<int>(source.size()));
}

QTEST_MAIN(FaultsHostileNamesTest)
#include "FaultsHostileNames_test.moc"
