#include "engine/TrashCan.h"

#include "engine/FolderFd.h"
#include "engine/RemoveTree.h"
#include "engine/SystemCalls.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>

namespace stashwell {

namespace {

constexpr mode_t kPrivate = 0700;
constexpr const char* kInfoSuffix = ".trashinfo";

// What a folder of the trash is, or would be once made.
enum class Step { Open, Makeable, Unusable };

// The folder name inside parentFd as a part of the trash: a real folder (never a link), owned by uid
// when mustOwn and then closed to others; made with mode 700 when missing and make holds. Without
// make nothing is made: a missing folder is Makeable when parentFd can be written. parentFd < 0: the
// parent is itself still to be made, so this one is too.
Step trashFolder(int parentFd, const char* name, bool make, bool mustOwn, uid_t uid, FolderFd& out) {
    if (parentFd < 0)
        return Step::Makeable;
    struct stat st;
    if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return Step::Unusable;
        if (!make)
            return ::faccessat(parentFd, ".", W_OK | X_OK, AT_EACCESS) == 0 ? Step::Makeable : Step::Unusable;
        if (::mkdirat(parentFd, name, kPrivate) != 0 && errno != EEXIST)
            return Step::Unusable;
        if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return Step::Unusable;
    }
    if (!S_ISDIR(st.st_mode) || (mustOwn && (st.st_uid != uid || (st.st_mode & (S_IWGRP | S_IWOTH)))))
        return Step::Unusable;
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Step::Unusable;
    FolderFd folder(fd);
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev ||
        ::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return Step::Unusable; // swapped meanwhile, or not ours to write
    out = std::move(folder);
    return Step::Open;
}

// The files/ and info/ folders of a trash folder that is open (or still to be made).
Step trashParts(const FolderFd& trash, Step trashStep, bool make, uid_t uid, FolderFd& files,
                FolderFd& info) {
    if (trashStep == Step::Unusable)
        return Step::Unusable;
    const int fd = trashStep == Step::Open ? trash.get() : -1;
    const Step filesStep = trashFolder(fd, "files", make, false, uid, files);
    const Step infoStep = trashFolder(fd, "info", make, false, uid, info);
    if (filesStep == Step::Unusable || infoStep == Step::Unusable)
        return Step::Unusable;
    return filesStep == Step::Open && infoStep == Step::Open ? Step::Open : Step::Makeable;
}

// A volume takes an item into its trash only with room for its info file.
bool hasRoom(int fd) {
    struct statvfs vfs;
    return ::fstatvfs(fd, &vfs) != 0 || ((vfs.f_flag & ST_RDONLY) == 0 && vfs.f_bavail > 0);
}

// Where the open folder is, by the kernel's name for it: no link on the way, whatever the path was.
std::filesystem::path realPathOf(int fd) {
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer || buffer[0] != '/')
        return {};
    return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(length)));
}

// The top folder of the volume device that holds the real path: the highest folder on its way up
// that is still on that volume.
std::filesystem::path topOf(std::filesystem::path path, dev_t device) {
    while (path.has_relative_path()) {
        const std::filesystem::path parent = path.parent_path();
        struct stat st;
        if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device)
            break;
        path = parent;
    }
    return path;
}

// The nearest folder on the way up from path that exists, with its status.
std::filesystem::path nearestExisting(std::filesystem::path path, struct stat& st) {
    while (::stat(path.c_str(), &st) != 0 && path.has_relative_path())
        path = path.parent_path();
    return path;
}

// The Path of an info file: its bytes as a URL path writes them, "/" and the unreserved kept.
std::string percentEncoded(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(path.size());
    for (const unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           std::strchr("/-_.~!*'()", c) != nullptr;
        if (plain && c != '\0') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0xF];
        }
    }
    return encoded;
}

// The local time as the info file writes it.
std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    struct tm local;
    char text[32];
    if (::localtime_r(&now, &local) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0)
        return {};
    return text;
}

// The n-th name tried in the trash for name: the name itself, then "stem.N.ext", cut so that its info
// file's name stays within NAME_MAX (at a UTF-8 character's start).
std::string candidateName(const std::string& name, int n) {
    std::string stem = name;
    std::string ext;
    const std::size_t dot = name.rfind('.');
    if (n > 1 && dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    const std::string number = n > 1 ? "." + std::to_string(n) : std::string();
    const std::size_t room = NAME_MAX - std::strlen(kInfoSuffix) - number.size();
    if (stem.size() + ext.size() > room) {
        if (ext.size() > room / 2)
            ext.clear();
        std::size_t cut = room - ext.size();
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut;
        stem.resize(cut);
    }
    return stem + number + ext;
}

} // namespace

// The trash of one volume, open: its files/ and info/ folders, and the top folder its info files'
// paths are relative to (empty for the home trash, whose paths are absolute).
struct TrashCan::Bin {
    FolderFd files;
    FolderFd info;
    std::filesystem::path relativeTo;
};

TrashCan::TrashCan(std::filesystem::path homeTrash, uid_t uid)
    : m_homeTrash(std::move(homeTrash)), m_uid(uid) {}

TrashCan::~TrashCan() = default;

std::shared_ptr<TrashCan::Bin> TrashCan::binFor(int dirFd, dev_t device, int& error) {
    const std::lock_guard<std::mutex> lock(m_binsMutex);
    if (const auto found = m_bins.find(device); found != m_bins.end())
        return found->second;
    if (const auto failed = m_failed.find(device); failed != m_failed.end()) {
        error = failed->second;
        return nullptr;
    }
    auto bin = std::make_shared<Bin>();
    FolderFd trash;
    Step step = Step::Unusable;
    struct stat home;
    nearestExisting(m_homeTrash, home);
    if (home.st_dev == device) {
        std::error_code ignored;
        std::filesystem::create_directories(m_homeTrash.parent_path(), ignored);
        const int parentFd = ::open(m_homeTrash.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parentFd >= 0) {
            const FolderFd parent(parentFd);
            step = trashFolder(parentFd, m_homeTrash.filename().c_str(), true, false, m_uid, trash);
        }
    } else {
        const std::filesystem::path top = topOf(realPathOf(dirFd), device);
        const int topFd = top.empty() ? -1 : ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (topFd >= 0) {
            const FolderFd topFolder(topFd);
            bin->relativeTo = top;
            // $top/.Trash/$UID only where .Trash is a sticky folder of its own, not a link.
            struct stat shared;
            FolderFd sharedTrash;
            const std::string uidName = std::to_string(m_uid);
            if (::fstatat(topFd, ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(shared.st_mode) &&
                (shared.st_mode & S_ISVTX)) {
                const int sharedFd =
                    ::openat(topFd, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sharedFd >= 0) {
                    sharedTrash = FolderFd(sharedFd);
                    step = trashFolder(sharedFd, uidName.c_str(), true, true, m_uid, trash);
                }
            }
            if (step != Step::Open)
                step = trashFolder(topFd, (".Trash-" + uidName).c_str(), true, true, m_uid, trash);
        }
    }
    if (step == Step::Open)
        step = trashParts(trash, step, true, m_uid, bin->files, bin->info);
    struct stat filesStat;
    if (step != Step::Open || ::fstat(bin->files.get(), &filesStat) != 0 || filesStat.st_dev != device) {
        error = step == Step::Open ? EXDEV : EACCES;
        m_failed.emplace(device, error);
        return nullptr;
    }
    m_bins.emplace(device, bin);
    return bin;
}

int TrashCan::put(int dirFd, const char* name) {
    struct stat folder;
    if (::fstat(dirFd, &folder) != 0)
        return errno;
    int error = 0;
    const std::shared_ptr<Bin> bin = binFor(dirFd, folder.st_dev, error);
    if (!bin)
        return error != 0 ? error : EACCES;
    if (!hasRoom(bin->info.get()))
        return ENOSPC;
    const std::filesystem::path where = realPathOf(dirFd);
    if (where.empty())
        return ENOTSUP; // where it was could not be told
    const std::filesystem::path original = where / name;
    const std::string path =
        bin->relativeTo.empty() ? original.native() : original.lexically_relative(bin->relativeTo).native();
    const std::string text =
        "[Trash Info]\nPath=" + percentEncoded(path) + "\nDeletionDate=" + deletionDate() + "\n";
    for (int n = 1; n < 10000; ++n) {
        const std::string candidate = candidateName(name, n);
        const std::string infoName = candidate + kInfoSuffix;
        // The info file first, made only where none is: it claims the name for this item.
        const int infoFd = ::openat(bin->info.get(), infoName.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (infoFd < 0) {
            if (errno == EEXIST)
                continue;
            return errno == ENOENT ? EIO : errno; // the trash, not the item, went missing
        }
        error = writeAll(infoFd, text.data(), text.size());
        if (::close(infoFd) != 0 && error == 0)
            error = errno;
        if (error == 0) {
            error = renameNoReplace(dirFd, name, bin->files.get(), candidate.c_str());
            if (error == 0) {
                m_taken.fetch_add(1, std::memory_order_relaxed);
                return 0;
            }
        }
        ::unlinkat(bin->info.get(), infoName.c_str(), 0);
        // EEXIST: files/ holds an item of that name without its info file; the next name then.
        if (error != EEXIST)
            return error;
    }
    return EEXIST;
}

TrashPlace TrashCan::placeFor(const std::filesystem::path& folder) const {
    TrashPlace place;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return place;
    const FolderFd opened(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return place;
    place.top = topOf(realPathOf(fd), st.st_dev);
    struct stat home;
    const std::filesystem::path homeBase = nearestExisting(m_homeTrash, home);
    FolderFd trash;
    FolderFd files;
    FolderFd info;
    Step step = Step::Unusable;
    if (home.st_dev == st.st_dev) {
        place.folder = m_homeTrash;
        const int baseFd = ::open(homeBase.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (baseFd >= 0) {
            const FolderFd base(baseFd);
            if (homeBase == m_homeTrash) {
                trash = FolderFd(::dup(baseFd));
                step = trash.valid() ? Step::Open : Step::Unusable;
            } else {
                step =
                    ::faccessat(baseFd, ".", W_OK | X_OK, AT_EACCESS) == 0 ? Step::Makeable : Step::Unusable;
            }
        }
    } else {
        const int topFd = ::open(place.top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (topFd < 0)
            return place;
        const FolderFd top(topFd);
        const std::string uidName = std::to_string(m_uid);
        struct stat shared;
        if (::fstatat(topFd, ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(shared.st_mode) &&
            (shared.st_mode & S_ISVTX)) {
            const int sharedFd = ::openat(topFd, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sharedFd >= 0) {
                const FolderFd sharedTrash(sharedFd);
                step = trashFolder(sharedFd, uidName.c_str(), false, true, m_uid, trash);
                place.folder = place.top / ".Trash" / uidName;
            }
        }
        if (step == Step::Unusable) {
            place.folder = place.top / (".Trash-" + uidName);
            step = trashFolder(topFd, (".Trash-" + uidName).c_str(), false, true, m_uid, trash);
        }
    }
    step = trashParts(trash, step, false, m_uid, files, info);
    place.usable = step != Step::Unusable && hasRoom(fd);
    return place;
}

int Disposal::discard(int dirFd, const char* name) const {
    if (trash) {
        const int error = trash->put(dirFd, name);
        if (error == 0 || error == ENOENT)
            return 0; // gone, also when something else took it first
        if (!forGoodWhereNoTrash)
            return error;
    }
    return removeTreeAt(dirFd, name) ? 0 : (errno != 0 ? errno : EIO);
}

int Disposal::clearForReplacement(int dirFd, const char* name) const {
    if (!trash)
        return 0;
    const int error = trash->put(dirFd, name);
    return error == 0 || error == ENOENT || forGoodWhereNoTrash ? 0 : error;
}

} // namespace stashwell
