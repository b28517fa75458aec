// The tree copy with several workers: the same trees copied with 1, 2 and 8 of them give the same
// destination (bytes, bits, times of files and folders, link targets, names of one file), the same
// report and the same progress totals; a stop request under load leaves no half-written file and
// no file started after it; a deep and wide tree is copied under a low limit of descriptors.

#include "engine/TreeCopy.h"
#include "support/TempTree.h"

#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;
using namespace fixture;

namespace {

// What a copy told: its result, its report's counts and paths (relative to the source), and its
// progress steps.
struct Told {
    bool completed = false;
    std::int64_t notCopied = 0, notRead = 0, leftInPlace = 0, attributesNotKept = 0;
    std::multiset<std::string> failed, unread, left, attributes, stepped;
    std::int64_t steps = 0;
    std::uint64_t bytes = 0;
};

bool operator==(const Told& a, const Told& b) {
    return a.completed == b.completed && a.notCopied == b.notCopied && a.notRead == b.notRead &&
           a.leftInPlace == b.leftInPlace && a.attributesNotKept == b.attributesNotKept &&
           a.failed == b.failed && a.unread == b.unread && a.left == b.left && a.attributes == b.attributes &&
           a.stepped == b.stepped && a.steps == b.steps && a.bytes == b.bytes;
}

// ThreadSanitizer cannot follow the threads that a forked child of a threaded process starts (the
// QtTest watchdog runs here), so the copies made in a child are left to the other builds.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// The lines a child sends its parent, one entry per line (the trees run as nobody have plain names).
std::string toLines(const Told& told) {
    std::string out = "c " + std::to_string(told.completed) + "\nn " + std::to_string(told.notCopied) + " " +
                      std::to_string(told.notRead) + " " + std::to_string(told.leftInPlace) + " " +
                      std::to_string(told.attributesNotKept) + " " + std::to_string(told.steps) + " " +
                      std::to_string(told.bytes) + "\n";
    const auto add = [&out](char kind, const std::multiset<std::string>& paths) {
        for (const std::string& path : paths)
            out += std::string(1, kind) + " " + path + "\n";
    };
    add('f', told.failed);
    add('u', told.unread);
    add('l', told.left);
    add('a', told.attributes);
    add('s', told.stepped);
    return out;
}

Told fromLines(const QByteArray& text) {
    Told told;
    for (const QByteArray& line : text.split('\n')) {
        if (line.size() < 2)
            continue;
        const std::string rest = line.mid(2).toStdString();
        switch (line[0]) {
        case 'c':
            told.completed = rest == "1";
            break;
        case 'n': {
            const QList<QByteArray> n = line.mid(2).split(' ');
            if (n.size() == 6) {
                told.notCopied = n[0].toLongLong(), told.notRead = n[1].toLongLong();
                told.leftInPlace = n[2].toLongLong(), told.attributesNotKept = n[3].toLongLong();
                told.steps = n[4].toLongLong(), told.bytes = n[5].toULongLong();
            }
            break;
        }
        case 'f':
            told.failed.insert(rest);
            break;
        case 'u':
            told.unread.insert(rest);
            break;
        case 'l':
            told.left.insert(rest);
            break;
        case 'a':
            told.attributes.insert(rest);
            break;
        case 's':
            told.stepped.insert(rest);
            break;
        }
    }
    return told;
}

Told copyWith(const fs::path& src, const fs::path& dst, unsigned workers) {
    TreeCopyOptions options;
    options.workers = workers;
    options.pathsKept = SIZE_MAX;
    std::atomic<bool> stop{false};
    TreeCopyReport report;
    Told told;
    // Not atomic: the callback is never called by two workers at once.
    told.completed = copyDirectoryTree(
        src, dst, stop,
        [&](const fs::path& path, std::uint64_t size) {
            ++told.steps;
            told.bytes += size;
            told.stepped.insert(path.lexically_relative(src).string());
        },
        &report, options);
    told.notCopied = report.filesNotCopied;
    told.notRead = report.foldersNotRead;
    told.leftInPlace = report.itemsLeftInPlace;
    told.attributesNotKept = report.attributesNotKept;
    const auto relative = [&](const std::vector<fs::path>& paths, const fs::path& root) {
        std::multiset<std::string> out;
        for (const fs::path& path : paths)
            out.insert(path.lexically_relative(root).string());
        return out;
    };
    told.failed = relative(report.failedSources, src);
    told.unread = relative(report.unreadFolders, src);
    told.left = relative(report.leftInPlace, dst);
    told.attributes = relative(report.attributesNotKeptAt, src);
    return told;
}

// The same copy in a child process that runs as nobody.
Told copyAsNobody(const fs::path& src, const fs::path& dst, unsigned workers) {
    const std::optional<QByteArray> text =
        outputOfChild(true, [&] { return toLines(copyWith(src, dst, workers)); });
    return text ? fromLines(*text) : Told{};
}

// Every entry below root, one line each by relative path: kind, bits, modification time, size and
// bytes (a link's target), and for names of one file the first of its names.
std::vector<std::string> image(const fs::path& root) {
    std::map<std::string, struct stat> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        entries[it->path().lexically_relative(root).string()] = lstatOf(it->path());
    entries["."] = lstatOf(root);
    std::map<ino_t, std::string> firstName;
    std::vector<std::string> lines;
    for (const auto& [path, st] : entries) {
        std::string line = path + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_mtim.tv_sec) +
                           "." + std::to_string(st.st_mtim.tv_nsec);
        if (S_ISREG(st.st_mode)) {
            line += " " + std::to_string(st.st_size) + " " + readFile(root / path);
            const auto [first, added] = firstName.emplace(st.st_ino, path);
            if (!added)
                line += " same file as " + first->second;
        } else if (S_ISLNK(st.st_mode))
            line += " -> " + fs::read_symlink(root / path).string();
        lines.push_back(line);
    }
    return lines;
}

int namesOfOneFile(const fs::path& root) {
    int shared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const struct stat st = lstatOf(entry.path());
        shared += S_ISREG(st.st_mode) && st.st_nlink > 1 ? 1 : 0;
    }
    return shared;
}

// Sets the time of every folder below root and root's own, deepest first, each its own.
void dateFolders(const fs::path& root) {
    std::vector<fs::path> folders{root};
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (fs::is_directory(fs::symlink_status(entry.path())))
            folders.push_back(entry.path());
    std::sort(folders.begin(), folders.end(),
              [](const fs::path& a, const fs::path& b) { return a.string().size() > b.string().size(); });
    for (std::size_t i = 0; i < folders.size(); ++i)
        setMtime(folders[i], 1400000000 + std::int64_t(i) * 7, long(i * 1009 % 1000000000));
}

void deepTree(const fs::path& src) {
    fs::path folder = src;
    for (int level = 0; level < 40; ++level) {
        folder /= "level" + std::to_string(level);
        makeDir(folder);
        writeFile(folder / "a.txt", "a at " + std::to_string(level));
        writeRandomFile(folder / "b.bin", std::size_t(100 + level * 300), std::uint32_t(level + 1));
        makeDir(folder / "side");
        writeFile(folder / "side" / "s", "side " + std::to_string(level));
        setMtime(folder / "a.txt", 1500000000 + level, level);
    }
}

void wideTree(const fs::path& src) {
    makeDir(src / "wide");
    for (int i = 0; i < 1500; ++i)
        writeRandomFile(src / "wide" / ("f" + std::to_string(i)), std::size_t(i % 97) * 41, std::uint32_t(i));
    for (int i = 0; i < 60; ++i) {
        const fs::path sub = src / ("sub" + std::to_string(i));
        makeDir(sub);
        for (int k = 0; k < 5; ++k)
            writeFile(sub / ("g" + std::to_string(k)), std::string(std::size_t(k * 10), char('a' + k)),
                      0600 + k);
    }
}

// Names of one file in different folders (three names each, and one with five), beside links,
// alias files and .DS_Store files.
void linkedTree(const fs::path& src) {
    buildStandardTree(src);
    for (const char* folder : {"one", "two", "two/deeper", "three"})
        makeDir(src / folder);
    for (int i = 0; i < 40; ++i) {
        const fs::path first = src / "one" / ("x" + std::to_string(i));
        writeRandomFile(first, std::size_t(1000 + i * 500), std::uint32_t(i + 7));
        setMtime(first, 1600000000 + i, i);
        fs::create_hard_link(first, src / "two" / ("y" + std::to_string(i)));
        fs::create_hard_link(first, src / "two" / "deeper" / ("z" + std::to_string(i)));
    }
    for (int k = 0; k < 2; ++k)
        fs::create_hard_link(src / "one" / "x0", src / "three" / ("more" + std::to_string(k)));
    makeSymlink("../one/x1", src / "three" / "link-to-x1");
    makeSymlink("nowhere", src / "three" / "dangling");
    makeAliasFile(src / "three" / "an alias");
    writeFile(src / "three" / ".DS_Store", "ds");
}

// Readable only in part for nobody: a closed folder and a closed file, owned by nobody.
void closedTree(const fs::path& src) {
    makeDir(src / "open");
    for (int i = 0; i < 30; ++i)
        writeFile(src / "open" / ("f" + std::to_string(i)), "open " + std::to_string(i));
    makeDir(src / "closed");
    writeFile(src / "closed" / "inside", "never read");
    writeFile(src / "open" / "secret", "secret");
}

struct TreeCase {
    std::function<void(const fs::path&)> build;
    bool asNobody = false;
    int namesOfOneFile = 0;            // in the copy
    std::vector<std::string> excluded; // what the copy leaves out, relative to the source
};

std::vector<std::string> withStandardExcluded(std::vector<std::string> more) {
    std::vector<std::string> all = standardTreeExcluded();
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

const std::map<QString, TreeCase>& treeCases() {
    static const std::map<QString, TreeCase> cases = {
        {"plain", {[](const fs::path& src) { buildStandardTree(src); }, false, 0, standardTreeExcluded()}},
        {"deeper than the folders held open", {deepTree, false, 0, {}}},
        {"wide", {wideTree, false, 0, {}}},
        {"names of one file across folders, links, aliases",
         {linkedTree, false, 40 * 3 + 2, withStandardExcluded({"three/an alias", "three/.DS_Store"})}},
        {"a folder and a file nobody may read", {closedTree, true, 0, {"closed/inside", "open/secret"}}},
    };
    return cases;
}

// A folder nobody may enter and write in, below /tmp (the test's own folder is root's alone).
struct SharedRoot {
    SharedRoot() {
        char pattern[] = "/tmp/stashwell-parallel-XXXXXX";
        if (::mkdtemp(pattern) && ::chmod(pattern, 0777) == 0)
            path = pattern;
    }
    ~SharedRoot() {
        if (!path.empty())
            run("rm", {"-rf", arg(path)});
    }
    fs::path path;
};

} // namespace

class ParallelTreeCopyTest : public QObject {
    Q_OBJECT

private slots:
    void sameCopyWithAnyNumberOfWorkers_data() {
        QTest::addColumn<QString>("row");
        for (const auto& [name, tree] : treeCases())
            QTest::newRow(name.toUtf8().constData()) << name;
    }

    void sameCopyWithAnyNumberOfWorkers() {
        QFETCH(QString, row);
        const TreeCase& tree = treeCases().at(row);
        if (tree.asNobody && (::geteuid() != 0 || !::getpwnam("nobody")))
            QSKIP("needs the superuser, to run the copy as nobody");
        if (tree.asNobody && kThreadSanitizer)
            QSKIP("a copy in a forked child, which ThreadSanitizer cannot follow");
        TempRoot dir;
        SharedRoot shared;
        const fs::path root = tree.asNobody ? shared.path : dir.path();
        QVERIFY(!root.empty());
        const fs::path src = root / "src";
        makeDir(src);
        tree.build(src);
        dateFolders(src);
        if (tree.asNobody) {
            QCOMPARE(run("chown", {"-R", "nobody:nogroup", arg(src)}).exitCode, 0);
            QCOMPARE(::chmod((src / "closed").c_str(), 0), 0);
            QCOMPARE(::chmod((src / "open" / "secret").c_str(), 0), 0);
        }

        std::map<unsigned, Told> told;
        std::map<unsigned, std::vector<std::string>> images;
        for (unsigned workers : {1u, 2u, 8u}) {
            const fs::path dst = root / ("copy-" + std::to_string(workers));
            told[workers] = tree.asNobody ? copyAsNobody(src, dst, workers) : copyWith(src, dst, workers);
            images[workers] = image(dst);
        }
        const Told& one = told[1];
        QVERIFY(one.completed);
        QVERIFY(one.steps > 0);
        QCOMPARE(std::int64_t(one.stepped.size()), one.steps);
        if (tree.asNobody) {
            QCOMPARE(one.failed, (std::multiset<std::string>{"open/secret"}));
            QCOMPARE(one.unread, (std::multiset<std::string>{"closed"}));
        } else {
            QCOMPARE(one.notCopied + one.notRead + one.leftInPlace, std::int64_t(0));
        }
        QCOMPARE(namesOfOneFile(root / "copy-1"), tree.namesOfOneFile);
        for (unsigned workers : {2u, 8u}) {
            QVERIFY2(told[workers] == one, qPrintable(QString("%1 workers told otherwise").arg(workers)));
            QCOMPARE(images[workers].size(), images[1].size());
            for (std::size_t i = 0; i < images[1].size(); ++i)
                QCOMPARE(QString::fromStdString(images[workers][i]), QString::fromStdString(images[1][i]));
        }
        // And the copy is the source's: names, kinds, bits and times, folders included.
        QCOMPARE(findListing(root / "copy-8"), findListing(src, tree.excluded));
    }

    // Under load a stop request from the progress callback ends the copy: each worker finishes the
    // file it has and takes no other, so besides the files reported at most one per worker is
    // there, and every file there is whole.
    void stopUnderLoad() {
        TempRoot dir;
        const fs::path src = dir.path() / "src";
        std::map<std::string, std::string> sources;
        for (int f = 0; f < 20; ++f) {
            const std::string folder = "d" + std::to_string(f);
            makeDir(src / folder);
            for (int i = 0; i < 60; ++i) {
                const std::string path = folder + "/f" + std::to_string(i);
                writeRandomFile(src / path, std::size_t(4096 + (f * 60 + i) * 97 % 200000),
                                std::uint32_t(f * 60 + i));
                sources[path] = readFile(src / path);
            }
        }
        constexpr unsigned kWorkers = 8;
        constexpr int kStopAt = 100;
        TreeCopyOptions options;
        options.workers = kWorkers;
        std::atomic<bool> stop{false};
        std::set<std::string> reported;
        const fs::path dst = dir.path() / "dst";
        const bool completed = copyDirectoryTree(
            src, dst, stop,
            [&](const fs::path& path, std::uint64_t) {
                reported.insert(path.lexically_relative(src).string());
                if (reported.size() == kStopAt)
                    stop = true;
            },
            nullptr, options);

        QVERIFY(!completed);
        QCOMPARE(int(reported.size()), kStopAt); // none reported after the request
        std::set<std::string> present;
        for (const auto& entry : fs::recursive_directory_iterator(dst)) {
            if (!entry.is_regular_file())
                continue;
            const std::string path = entry.path().lexically_relative(dst).string();
            QVERIFY2(sources.count(path), qPrintable(QString::fromStdString(path) + " is no source file"));
            QVERIFY2(readFile(entry.path()) == sources[path],
                     qPrintable(QString::fromStdString(path) + " is not whole"));
            QCOMPARE(mtimeNs(entry.path()), mtimeNs(src / path));
            present.insert(path);
        }
        for (const std::string& path : reported)
            QVERIFY2(present.count(path),
                     qPrintable(QString::fromStdString(path) + " reported but not there"));
        QVERIFY2(
            present.size() <= reported.size() + kWorkers,
            qPrintable(QString("%1 files copied after the request").arg(present.size() - reported.size())));
        QVERIFY(present.size() < sources.size());
    }

    // However deep and wide, the copy holds a bounded number of descriptors: here it runs in a
    // child whose limit is 512 descriptors, through a chain 400 folders deep with files and
    // sub-folders at each level, and 8 workers.
    void fewDescriptorsAtAnyDepth() {
        if (kThreadSanitizer)
            QSKIP("a copy in a forked child, which ThreadSanitizer cannot follow");
        TempRoot dir;
        const fs::path src = dir.path() / "src";
        makeDir(src);
        int files = 0;
        fs::path folder = src;
        for (int level = 0; level < 400; ++level) {
            folder /= "l" + std::to_string(level);
            makeDir(folder);
            for (int i = 0; i < 12; ++i, ++files)
                writeFile(folder / ("f" + std::to_string(i)), std::string(std::size_t(i * 300), 'x'));
            for (int k = 0; k < 3; ++k) {
                makeDir(folder / ("s" + std::to_string(k)));
                writeFile(folder / ("s" + std::to_string(k)) / "in", "in");
                ++files;
            }
        }
        const fs::path dst = dir.path() / "dst";
        const pid_t pid = ::fork();
        if (pid == 0) {
            const struct rlimit low = {512, 512};
            if (::setrlimit(RLIMIT_NOFILE, &low) != 0)
                ::_exit(3);
            TreeCopyOptions options;
            options.workers = 8;
            const Told told = [&] {
                TreeCopyReport report;
                std::atomic<bool> stop{false};
                Told t;
                t.completed = copyDirectoryTree(
                    src, dst, stop, [&](const fs::path&, std::uint64_t) { ++t.steps; }, &report, options);
                t.notCopied = report.filesNotCopied;
                t.notRead = report.foldersNotRead;
                return t;
            }();
            ::_exit(told.completed && told.steps == files && told.notCopied == 0 && told.notRead == 0 ? 0
                                                                                                      : 1);
        }
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(image(dst).size(), image(src).size());
        QCOMPARE(findListing(dst), findListing(src));
    }
};

QTEST_GUILESS_MAIN(ParallelTreeCopyTest)
#include "ParallelTreeCopy_test.moc"
