/*
 * Hands requests to the desktop: addresses through QDesktopServices, and file selection through a
 * D-Bus call to the file manager that falls back to opening the parent folder. The answer to that
 * call arrives later through the event loop, so selectFile reports nothing back to its caller.
 */
#include "platform/Workspace.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFile>

namespace stashwell {

namespace {
QString toQString(const std::filesystem::path& p) {
    return QFile::decodeName(QByteArray::fromStdString(p.string()));
}
} // namespace

void DesktopWorkspace::selectFile(const std::filesystem::path& path) {
    const QUrl parentUrl = QUrl::fromLocalFile(toQString(path.parent_path()));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The interface takes URIs, so a space in the path goes out as %20.
    call << QStringList{QUrl::fromLocalFile(toQString(path)).toString(QUrl::FullyEncoded)} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(parentUrl);
        return;
    }
    // The watcher has no parent, so its own handler deletes it, with deleteLater because it is
    // still emitting finished. parentUrl is captured by value, as selectFile has returned by then.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [parentUrl](QDBusPendingCallWatcher* w) {
        // Without a file manager that speaks the interface, opening the parent folder is the next best thing.
        if (w->isError())
            QDesktopServices::openUrl(parentUrl);
        w->deleteLater();
    });
}

bool DesktopWorkspace::openURL(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

} // namespace stashwell
