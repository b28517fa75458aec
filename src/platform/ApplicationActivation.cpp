/*
 * Brings an application forward by one of two independent routes: an Activate call over D-Bus, or
 * a client message to an X11 root window. The X11 route loads its xcb functions on first use and
 * keeps them in the object, then goes through the screens and stops at the first window whose
 * process id matches. Neither route waits for an answer, so true from the D-Bus route says only
 * that the message was handed on for sending.
 */
#include "platform/ApplicationActivation.h"

#include "platform/DesktopEntry.h"
#include "platform/KeyFile.h"
#include "platform/XcbLibrary.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QVariantMap>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace stashwell {

namespace {

// A well-formed D-Bus name: no element empty or starting with a digit.
bool isValidBusName(std::string_view name) {
    // Rejects empty labels first, so that front() below has a character to read. An id such as
    // org.7zip.App passes this check and is refused by the next one.
    if (!looksReverseDns(name))
        return false;
    const auto labels = splitText(name, '.');
    return std::none_of(labels.begin(), labels.end(),
                        [](std::string_view l) { return l.front() >= '0' && l.front() <= '9'; });
}

// Reads a window property as 32-bit values. An absent property, a failed request and a type or
// format other than the expected one all give an empty list, so callers need to test only for
// that.
std::vector<std::uint32_t> property32(const XcbLibrary& x, xcb_connection_t* c, xcb_window_t window,
                                      xcb_atom_t property, xcb_atom_t type) {
    std::vector<std::uint32_t> values;
    if (property == XCB_ATOM_NONE)
        return values;
    const auto cookie = x.get_property(c, 0, window, property, type, 0, 65536);
    xcb_get_property_reply_t* reply = x.get_property_reply(c, cookie, nullptr);
    if (!reply)
        return values;
    if (reply->type == type && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(x.get_property_value(reply));
        // The length is in bytes: 12 bytes are 3 values.
        const int length = x.get_property_value_length(reply) / 4;
        values.assign(data, data + std::max(length, 0));
    }
    // The reply was allocated by xcb and is the caller's to free. data points into it, so the
    // values had to be copied out before.
    std::free(reply);
    return values;
}

// The top-level windows of a screen, bottom to top: the window manager's lists when it keeps
// them, else the root's children (no window manager, so client windows are the children).
std::vector<std::uint32_t> topLevelWindows(const XcbLibrary& x, xcb_connection_t* c, xcb_window_t root) {
    auto windows = property32(x, c, root, x.atom(c, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW);
    if (windows.empty())
        windows = property32(x, c, root, x.atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    if (!windows.empty())
        return windows;
    xcb_query_tree_reply_t* tree = x.query_tree_reply(c, x.query_tree(c, root), nullptr);
    if (tree) {
        const xcb_window_t* children = x.query_tree_children(tree);
        windows.assign(children, children + x.query_tree_children_length(tree));
        std::free(tree);
    }
    return windows;
}

} // namespace

// The constructor and destructor are defined here because the header only forward-declares
// XcbLibrary, and destroying the unique_ptr needs the complete type.
ApplicationActivation::ApplicationActivation() = default;
ApplicationActivation::~ApplicationActivation() = default;

bool ApplicationActivation::activateOverDBus(const std::string& id, const DesktopEntry& entry) {
    if (entry.value("DBusActivatable") != "true" || !isValidBusName(id))
        return false;
    // The object path of an application is its identifier with "." as "/" and "-" as "_".
    QString path = QLatin1Char('/') + QString::fromStdString(id);
    // With this, org.example.My-App becomes /org/example/My_App; a dash is not allowed in an
    // object path.
    path.replace(QLatin1Char('.'), QLatin1Char('/')).replace(QLatin1Char('-'), QLatin1Char('_'));
    QDBusMessage message = QDBusMessage::createMethodCall(QString::fromStdString(id), path,
                                                          QStringLiteral("org.freedesktop.Application"),
                                                          QStringLiteral("Activate"));
    // Activate takes one argument, a map of platform data, which has to be present even when it is
    // empty.
    message << QVariantMap();
    return QDBusConnection::sessionBus().send(message);
}

void ApplicationActivation::activateOnX11(const std::vector<std::int32_t>& pids) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    if (!m_xcbTried) {
        // Set before the load, so that a library that cannot be loaded is not tried again on each
        // call.
        m_xcbTried = true;
        m_xcb = XcbLibrary::load();
    }
    // The connection belongs to Qt and is only borrowed, so nothing here may close it.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!m_xcb || !c)
        return;
    const XcbLibrary& x = *m_xcb;
    const xcb_atom_t wmPid = x.atom(c, "_NET_WM_PID");
    const xcb_atom_t activeWindow = x.atom(c, "_NET_ACTIVE_WINDOW");
    if (wmPid == XCB_ATOM_NONE || activeWindow == XCB_ATOM_NONE)
        return;
    for (auto screens = x.setup_roots_iterator(x.get_setup(c)); screens.rem; x.screen_next(&screens)) {
        const xcb_window_t root = screens.data->root;
        const auto windows = topLevelWindows(x, c, root);
        // Topmost first, so that the window the user saw last is the one raised.
        for (auto w = windows.rbegin(); w != windows.rend(); ++w) {
            const auto windowPid = property32(x, c, *w, wmPid, XCB_ATOM_CARDINAL);
            if (windowPid.empty() || std::find(pids.begin(), pids.end(),
                                               static_cast<std::int32_t>(windowPid.front())) == pids.end())
                continue;
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = *w;
            event.type = activeWindow;
            event.data.data32[0] = 2; // source: a direct user request, which window managers honour
            event.data.data32[1] = XCB_CURRENT_TIME;
            event.data.data32[2] = XCB_WINDOW_NONE;
            // The message goes to the root window with the substructure masks, which is where a
            // window manager listens; event.window says which window is meant.
            x.send_event(c, 0, root,
                         XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                         reinterpret_cast<const char*>(&event));
            // xcb buffers its requests, and no reply is awaited here that would push this one out.
            x.flush(c);
            return;
        }
    }
}

} // namespace stashwell
