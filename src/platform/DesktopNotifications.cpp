#include "platform/DesktopNotifications.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
// A service that is slow to start must not hold up the end of a command for long.
constexpr int kReplyTimeoutMs = 3000;
} // namespace

bool DesktopNotifications::notify(const QString& summary, const QString& body) {
    return notify(QDBusConnection::sessionBus(), summary, body);
}

bool DesktopNotifications::notify(const QDBusConnection& bus, const QString& summary, const QString& body) {
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/freedesktop/Notifications"), kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral(STASHWELL_APP_ID));
    call << QCoreApplication::applicationName() << 0u << QStringLiteral(STASHWELL_APP_ID) << summary << body
         << QStringList() << hints << -1;
    // Not auto-started: where no service runs, nothing is to be shown.
    call.setAutoStartService(false);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kReplyTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}
