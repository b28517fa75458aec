#pragma once
// Messages to the user outside the application's windows: the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Where no service answers, nothing is shown
// and nothing waits for long. Where the service offers actions, a notice can carry buttons whose
// callbacks run on the main thread when the user picks one.

#include <QList>
#include <QString>
#include <functional>

class QDBusConnection;
class QObject;

namespace stashwell {

struct NotificationAction {
    QString key;   // what the service hands back when it is picked
    QString title; // the button's text
    std::function<void()> invoked;
};

namespace DesktopNotifications {
// Shows summary and body under the application's name and icon; false when no service took it.
bool notify(const QString& summary, const QString& body);
// The same on the given bus (tests use a bus of their own).
bool notify(const QDBusConnection& bus, const QString& summary, const QString& body);
// With actions, offered only where the service supports them; their callbacks run while receiver
// lives, until the notice is closed or one of them is picked.
bool notify(const QDBusConnection& bus, const QString& summary, const QString& body,
            const QList<NotificationAction>& actions, QObject* receiver);
// The session bus's.
bool notify(const QString& summary, const QString& body, const QList<NotificationAction>& actions,
            QObject* receiver);
} // namespace DesktopNotifications

} // namespace stashwell
