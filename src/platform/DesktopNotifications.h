#pragma once
// Messages to the user outside the application's windows: the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Where no service answers, nothing is shown
// and nothing waits for long.

#include <QString>

class QDBusConnection;

namespace DesktopNotifications {
// Shows summary and body under the application's name and icon; false when no service took it.
bool notify(const QString& summary, const QString& body);
// The same on the given bus (tests use a bus of their own).
bool notify(const QDBusConnection& bus, const QString& summary, const QString& body);
} // namespace DesktopNotifications
