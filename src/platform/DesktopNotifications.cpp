/*
 * Sends a notice to the desktop's notification service with a blocking Notify call; the other
 * overloads of notify all end in the last one. When actions are offered, a listener stays behind
 * that recognises its notice by id in the service's signals and runs the callback of the picked
 * action. The listener is a child of the receiver, so it is deleted with it, or earlier, after the
 * first signal about its notice.
 */
#include "platform/DesktopNotifications.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace stashwell {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// A service that is slow to start must not hold up the end of a command for long.
constexpr int kReplyTimeoutMs = 3000;

// An error or a timeout counts as no support, and the notice is then sent without buttons. As this
// call comes before Notify, a notice with actions can wait twice, up to 6 seconds in all.
bool supportsActions(const QDBusConnection& bus) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetCapabilities"));
    call.setAutoStartService(false);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kReplyTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().first().toStringList().contains(QStringLiteral("actions"));
}
} // namespace

// Waits for the service's word about one notice: the action picked, or that it was closed.
class NotificationActionListener : public QObject {
    Q_OBJECT
public:
    NotificationActionListener(QDBusConnection bus, uint id, QList<NotificationAction> actions,
                               QObject* parent)
        : QObject(parent), m_bus(std::move(bus)), m_id(id), m_actions(std::move(actions)) {
        m_bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                      SLOT(actionInvoked(uint, QString)));
        m_bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                      SLOT(notificationClosed(uint, uint)));
    }
    // A disconnect takes effect only with the same service, path, interface, signal and slot as
    // the connect, so these lines must change together with the constructor.
    ~NotificationActionListener() override {
        m_bus.disconnect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                         SLOT(actionInvoked(uint, QString)));
        m_bus.disconnect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                         SLOT(notificationClosed(uint, uint)));
    }

private slots:
    void actionInvoked(uint id, const QString& key) {
        // The signal may be about another notice, since the connection is made for the service as
        // a whole and not for one id.
        if (id != m_id)
            return;
        // Deletion waits for the event loop, so m_actions can still be used below. It is requested
        // even when no key matches, as the pick ends the wait either way.
        deleteLater();
        for (const NotificationAction& action : m_actions)
            if (action.key == key && action.invoked)
                action.invoked();
    }
    // The reason for the closing is ignored. This may arrive after a pick has already scheduled
    // the deletion; a second deleteLater does no harm.
    void notificationClosed(uint id, uint) {
        if (id == m_id)
            deleteLater();
    }

private:
    QDBusConnection m_bus;
    uint m_id;
    QList<NotificationAction> m_actions;
};

bool DesktopNotifications::notify(const QString& summary, const QString& body) {
    return notify(QDBusConnection::sessionBus(), summary, body);
}

bool DesktopNotifications::notify(const QDBusConnection& bus, const QString& summary, const QString& body) {
    return notify(bus, summary, body, {}, nullptr);
}

bool DesktopNotifications::notify(const QString& summary, const QString& body,
                                  const QList<NotificationAction>& actions, QObject* receiver) {
    return notify(QDBusConnection::sessionBus(), summary, body, actions, receiver);
}

bool DesktopNotifications::notify(const QDBusConnection& bus, const QString& summary, const QString& body,
                                  const QList<NotificationAction>& actions, QObject* receiver) {
    if (!bus.isConnected())
        return false;
    // A service without actions would show the buttons' keys as text, or nothing that answers.
    const bool withActions = !actions.isEmpty() && receiver && supportsActions(bus);
    // The service expects one flat list with keys and titles in turn: two actions make four
    // strings. It stays empty when actions are not supported.
    QStringList actionList;
    if (withActions)
        for (const NotificationAction& action : actions)
            actionList << action.key << action.title;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral(STASHWELL_APP_ID));
    // The order and types of the arguments must match the signature of Notify, hence the unsigned
    // 0, which means that no earlier notice is replaced. The -1 leaves the time on screen to the
    // service.
    call << QCoreApplication::applicationName() << 0u << QStringLiteral(STASHWELL_APP_ID) << summary << body
         << actionList << hints << -1;
    // Not auto-started: where no service runs, nothing is to be shown.
    call.setAutoStartService(false);
    const QDBusMessage reply = bus.call(call, QDBus::Block, kReplyTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return false;
    // The reply holds the id that the service gave this notice. Without it no signal could be
    // matched, so no listener is made when the reply is empty.
    if (withActions && !reply.arguments().isEmpty())
        new NotificationActionListener(bus, reply.arguments().first().toUInt(), actions, receiver);
    return true;
}

} // namespace stashwell

#include "DesktopNotifications.moc"
