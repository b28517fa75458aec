/*
 * Turns a folder into a byte record and back, using only stat and QDataStream. makeBookmark writes
 * magic, version, path, device and inode; resolveBookmark reads them in the same order, then
 * compares the recorded numbers with the folder now at that path. Neither keeps state, and both
 * accept a null error pointer.
 */
#include "platform/Sandbox.h"

#include <QDataStream>
#include <QIODevice>
#include <sys/stat.h>

namespace stashwell {

namespace {
constexpr quint32 kBookmarkMagic = 0x53574248; // identifies our bookmark records
constexpr quint16 kBookmarkVersion = 1;
} // namespace

namespace Sandbox {

bool runsInFlatpak() {
    struct stat st;
    return ::stat("/.flatpak-info", &st) == 0;
}

QByteArray makeBookmark(const std::filesystem::path& folder, std::error_code* error) {
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error)
            *error = std::error_code(errno ? errno : ENOTDIR, std::generic_category());
        return {};
    }
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Fixed, and the same in resolveBookmark, so that records written under one Qt release read
    // alike under a later one. For the path /data the record takes 4 + 2 + (4 + 5) + 8 + 8 = 31
    // bytes.
    out.setVersion(QDataStream::Qt_6_4);
    out << kBookmarkMagic << kBookmarkVersion << QByteArray::fromStdString(folder.string())
        << static_cast<quint64>(st.st_dev) << static_cast<quint64>(st.st_ino);
    if (error)
        error->clear();
    return bytes;
}

std::optional<std::filesystem::path> resolveBookmark(const QByteArray& bookmark, std::error_code* error) {
    QDataStream in(bookmark);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    quint16 version = 0;
    QByteArray path;
    quint64 device = 0, inode = 0;
    in >> magic >> version >> path >> device >> inode;
    auto fail = [error](int code) -> std::optional<std::filesystem::path> {
        if (error)
            *error = std::error_code(code, std::generic_category());
        return std::nullopt;
    };
    // The stream keeps its first error, so one check after the chained reads catches a record cut
    // short at any field.
    if (in.status() != QDataStream::Ok || magic != kBookmarkMagic || version != kBookmarkVersion ||
        path.isEmpty())
        return fail(EINVAL);
    struct stat st;
    const std::filesystem::path folder(path.toStdString());
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(ENOENT);
    // A folder deleted and made anew at the same path usually has another inode: ESTALE, where a
    // missing one gives ENOENT.
    if (static_cast<quint64>(st.st_dev) != device || static_cast<quint64>(st.st_ino) != inode)
        return fail(ESTALE);
    if (error)
        error->clear();
    return folder;
}

bool startAccessingSecurityScopedResource(const std::filesystem::path&) {
    return true;
}
void stopAccessingSecurityScopedResource(const std::filesystem::path&) {}

} // namespace Sandbox

} // namespace stashwell
