// Bringing another application to the front: the org.freedesktop.Application call for a
// DBusActivatable application, and _NET_ACTIVE_WINDOW on X11 for a window of the application's
// processes. The program brings its own session bus (dbus-daemon) and X server (Xvfb), so that
// what arrives can be seen; a test skips when its server cannot be started here.

#include "platform/ProcRunningApplications.h"
#include "platform/XcbLibrary.h"
#include "support/Servers.h"
#include "support/TempTree.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {

// Stands in for a running application on the session bus and records the calls that reach it.
class ApplicationObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    // One entry per call received, written as object path, interface.member and argument
    // signature, for example "/org/example/Writer org.freedesktop.Application.Activate a{sv}".
    QStringList calls;
public slots:
    // Exported over D-Bus because publish() registers all slots. The entry is built from
    // message(), which QDBusContext provides only while a call arriving from the bus is being
    // handled, so calling this slot directly would not work.
    void Activate(const QVariantMap& platformData) {
        calls << message().path() + QLatin1Char(' ') + message().interface() + QLatin1Char('.') +
                     message().member() + QLatin1Char(' ') + message().signature();
        Q_UNUSED(platformData);
    }
};

// Fills in just the identifier, the name and the pid; the identifier doubles as the localized
// name.
RunningApplication app(const QString& id, std::int32_t pid) {
    RunningApplication a;
    a.bundleIdentifier = id;
    a.localizedName = id;
    a.processIdentifier = pid;
    return a;
}

} // namespace

// initTestCase() lays out a desktop-file tree and a fake process tree once, and both activation
// paths are then driven through provider() against those trees. The D-Bus tests look at what a
// published ApplicationObject recorded, and the X11 test looks at the events that reach its own
// window-manager connection.
class ProcRunningApplicationsActivationTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void dbusActivation_data();
    void dbusActivation();
    void noDBusCallWithoutDBusActivatable();
    void x11Activation_data();
    void x11Activation();

private:
    // Depends on the paths set by initTestCase(). Each call builds a new provider, so no provider
    // state is carried from one test row to the next.
    ProcRunningApplications provider() const { return ProcRunningApplications(m_proc, {m_xdg}, "C"); }
    // Publishes a recorder under the application's bus name and object path.
    bool publish(ApplicationObject& object, const QString& id, const QString& path) {
        // The object is registered only if the bus name was obtained; false means that one of the
        // two steps failed. The recorder stays owned by the caller.
        auto bus = QDBusConnection::sessionBus();
        return bus.registerService(id) && bus.registerObject(path, &object, QDBusConnection::ExportAllSlots);
    }
    void unpublish(const QString& id, const QString& path) {
        auto bus = QDBusConnection::sessionBus();
        bus.unregisterObject(path);
        bus.unregisterService(id);
    }

    // Holds both trees below and removes them when the test object is destroyed.
    QTemporaryDir m_dir;
    fs::path m_xdg;
    fs::path m_proc;
};

void ProcRunningApplicationsActivationTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    const fs::path base = m_dir.path().toStdString();
    m_xdg = base / "xdg";
    fixture::makeDir(m_xdg / "applications");
    // The extra text follows directly after the Name line, so a key in it belongs to the Desktop
    // Entry group unless the text opens another group first.
    const auto desktop = [&](const std::string& id, const std::string& extra) {
        fixture::writeFile(m_xdg / "applications" / (id + ".desktop"),
                           "[Desktop Entry]\nType=Application\nName=" + id + "\n" + extra);
    };
    desktop("org.example.Writer", "DBusActivatable=true\n");
    desktop("org.example.Dash-App", "DBusActivatable=true\n");
    desktop("org.example.Plain", "");
    desktop("org.example.False", "DBusActivatable=false\n");
    // Here the key sits in an action's group and not in Desktop Entry, so it must not make the
    // application count as D-Bus activatable.
    desktop("org.example.Other", "[Desktop Action x]\nDBusActivatable=true\n");

    // One application of two processes in its unit, and a process of no application.
    m_proc = base / "proc";
    // Writes the stat and cgroup files of one process. Every process gets parent 1, so 120 and 300
    // are tied together by the unit at the end of their cgroup path and not by parentage.
    const auto process = [&](int pid, const std::string& unit) {
        const fs::path dir = m_proc / std::to_string(pid);
        fixture::makeDir(dir);
        fixture::writeFile(dir / "stat",
                           std::to_string(pid) + " (p) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 777 0 0\n");
        fixture::writeFile(dir / "cgroup",
                           "0::/user.slice/user-1000.slice/user@1000.service/app.slice/" + unit);
    };
    process(120, "app-org.example.Plain-1.scope");
    process(300, "app-org.example.Plain-1.scope");
    process(999, "dbus.service");
}

void ProcRunningApplicationsActivationTest::dbusActivation_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("path");
    QTest::newRow("dots") << "org.example.Writer"
                          << "/org/example/Writer";
    // A dash is allowed in a bus name but not in an object path, so it becomes an underscore in
    // the path while the name keeps it.
    QTest::newRow("dash") << "org.example.Dash-App"
                          << "/org/example/Dash_App";
}

void ProcRunningApplicationsActivationTest::dbusActivation() {
    QFETCH(QString, id);
    QFETCH(QString, path);
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("No session bus (dbus-daemon) could be started here");
    ApplicationObject object;
    QVERIFY(publish(object, id, path));

    auto apps = provider();
    apps.activateApplication(app(id, 120));
    // The slot runs only when the event loop dispatches the incoming call, so the comparison is
    // retried while events are processed. The signature part also checks that the argument went
    // out as a{sv}.
    QTRY_COMPARE(object.calls, QStringList{path + " org.freedesktop.Application.Activate a{sv}"});
    unpublish(id, path);
}

void ProcRunningApplicationsActivationTest::noDBusCallWithoutDBusActivatable() {
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("No session bus (dbus-daemon) could be started here");
    ApplicationObject plain, falseOne, other, writer;
    QVERIFY(publish(plain, "org.example.Plain", "/org/example/Plain"));
    QVERIFY(publish(falseOne, "org.example.False", "/org/example/False"));
    QVERIFY(publish(other, "org.example.Other", "/org/example/Other"));
    QVERIFY(publish(writer, "org.example.Writer", "/org/example/Writer"));

    auto apps = provider();
    apps.activateApplication(app("org.example.Plain", 120));
    apps.activateApplication(app("org.example.False", 120));
    apps.activateApplication(app("org.example.Other", 120));
    RunningApplication noIdentifier = app("org.example.Writer", 120);
    // The name and pid remain, so only the missing identifier separates this request from the
    // Writer one that follows.
    noIdentifier.bundleIdentifier.reset();
    apps.activateApplication(noIdentifier);
    // Calls arrive in the order they were sent, so once this one is in, none of the others came.
    apps.activateApplication(app("org.example.Writer", 120));
    QTRY_COMPARE(writer.calls.size(), 1);
    QCOMPARE(plain.calls, QStringList());
    QCOMPARE(falseOne.calls, QStringList());
    QCOMPARE(other.calls, QStringList());

    unpublish("org.example.Plain", "/org/example/Plain");
    unpublish("org.example.False", "/org/example/False");
    unpublish("org.example.Other", "/org/example/Other");
    unpublish("org.example.Writer", "/org/example/Writer");
}

void ProcRunningApplicationsActivationTest::x11Activation_data() {
    QTest::addColumn<QString>("lists");        // which window-manager list the root carries
    QTest::addColumn<QList<int>>("pids");      // _NET_WM_PID of the windows, in creation order
    QTest::addColumn<QList<int>>("listOrder"); // the list, as indices into the windows
    QTest::addColumn<int>("expected");         // index of the window asked for, -1 for none

    // X puts a new window on top of its siblings, so 300, created last, is the topmost one of the
    // application: index 2.
    QTest::newRow("no window manager: topmost child of the root")
        << "" << QList<int>{120, 999, 300} << QList<int>() << 2;
    // The list reads 300, 999, 120 from bottom to top, so 120 at index 0 is expected. Going by the
    // root's children would give index 2, which shows that the list takes precedence.
    QTest::newRow("stacking list, topmost last")
        << "_NET_CLIENT_LIST_STACKING" << QList<int>{120, 999, 300} << QList<int>{2, 1, 0} << 0;
    // The list reads 300, 120, 999. The last entry belongs to another process and is passed over,
    // which leaves 120 at index 0.
    QTest::newRow("client list, newest last")
        << "_NET_CLIENT_LIST" << QList<int>{120, 999, 300} << QList<int>{2, 0, 1} << 0;
    // The request names pid 120, which has no window here; 300 shares its unit, so the window at
    // index 1 is expected.
    QTest::newRow("a window of another process of the unit")
        << "" << QList<int>{999, 300, 999} << QList<int>() << 1;
    // 999 runs in another unit, and 998 has no entry in the process tree at all.
    QTest::newRow("no window of the application") << "" << QList<int>{999, 998} << QList<int>() << -1;
}

void ProcRunningApplicationsActivationTest::x11Activation() {
    QFETCH(QString, lists);
    QFETCH(QList<int>, pids);
    QFETCH(QList<int>, listOrder);
    QFETCH(int, expected);
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("No X server (Xvfb) could be started here");
    const auto x = XcbLibrary::load();
    QVERIFY(x);
    auto* native = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    QVERIFY(native && native->connection());

    // Our own connection plays the window manager: it owns the windows and receives the requests.
    xcb_connection_t* wm = x->connect(nullptr, nullptr);
    QVERIFY(wm && !x->connection_has_error(wm));
    // Runs on every way out, including a failed check or a skip. Closing the connection makes the
    // server destroy the windows created on it and release the root's event mask, so the next row
    // starts without them.
    const auto disconnect = qScopeGuard([&] { x->disconnect(wm); });
    const xcb_screen_t* screen = x->setup_roots_iterator(x->get_setup(wm)).data;
    // X grants this mask on a window to one client at a time, so a running window manager makes
    // the request fail. It must be selected before the activation, since events are not delivered
    // to a client that asks for them later.
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    if (xcb_generic_error_t* error = x->request_check(
            wm, x->change_window_attributes_checked(wm, screen->root, XCB_CW_EVENT_MASK, &mask))) {
        std::free(error);
        QSKIP("Another window manager runs on this X server");
    }
    const xcb_atom_t wmPid = x->atom(wm, "_NET_WM_PID");
    const xcb_atom_t activeWindow = x->atom(wm, "_NET_ACTIVE_WINDOW");
    std::vector<xcb_window_t> windows;
    for (const int pid : pids) {
        const xcb_window_t window = x->generate_id(wm);
        // The windows are created but never mapped, so they have to be found without being
        // visible.
        x->create_window(wm, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 10, 10, 0,
                         XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const auto value = static_cast<std::uint32_t>(pid);
        x->change_property(wm, XCB_PROP_MODE_REPLACE, window, wmPid, XCB_ATOM_CARDINAL, 32, 1, &value);
        windows.push_back(window);
    }
    std::vector<xcb_window_t> listed;
    for (const int index : listOrder)
        listed.push_back(windows[static_cast<std::size_t>(index)]);
    const xcb_atom_t listAtoms[] = {x->atom(wm, "_NET_CLIENT_LIST_STACKING"),
                                    x->atom(wm, "_NET_CLIENT_LIST")};
    // Properties on the root outlive the connection that set them, so both lists are rewritten for
    // every row. The one not under test gets zero entries, which clears what an earlier row left
    // there; an empty name in the row clears both.
    for (const xcb_atom_t atom : listAtoms) {
        const bool thisOne = !lists.isEmpty() && atom == x->atom(wm, lists.toLatin1().constData());
        x->change_property(wm, XCB_PROP_MODE_REPLACE, screen->root, atom, XCB_ATOM_WINDOW, 32,
                           thisOne ? static_cast<std::uint32_t>(listed.size()) : 0, listed.data());
    }
    // A reply means the server has carried out everything asked before it.
    x->atom(wm, "STASHWELL_SYNC");

    auto apps = provider();
    apps.activateApplication(app("org.example.Plain", 120));
    // The same on the application's connection: whatever it sent has reached our queue after this.
    x->atom(native->connection(), "STASHWELL_SYNC");
    // The reply comes after any events the server had already sent to this connection, so the
    // non-blocking poll below finds them all queued.
    x->atom(wm, "STASHWELL_SYNC");

    QList<xcb_window_t> asked;
    while (xcb_generic_event_t* event = x->poll_for_event(wm)) {
        // The server sets the top bit on events that a client sent with SendEvent. A client
        // message, type 33 or 0x21, then arrives as 0xa1, and the mask brings it back to 0x21.
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            if (message->type == activeWindow) {
                asked << message->window;
                QCOMPARE(message->format, std::uint8_t(32));
                // In the window-manager hints standard, the first data word is the source of the
                // request, and 2 stands for a pager or other direct user action, as opposed to 1
                // for a normal application.
                QCOMPARE(message->data.data32[0], 2u);
            }
        }
        std::free(event);
    }
    // The whole list is compared, so a second request fails the row just as a wrong window does.
    if (expected < 0)
        QCOMPARE(asked, QList<xcb_window_t>());
    else
        QCOMPARE(asked, QList<xcb_window_t>{windows[static_cast<std::size_t>(expected)]});
}

int main(int argc, char** argv) {
    // Both servers start and the environment is set before QGuiApplication is constructed, because
    // Qt picks its platform plugin and display at that point. Locals are destroyed in reverse
    // order, so the application object goes before the two server objects.
    QTemporaryDir busDir; // made before any application object, on the isolated TMPDIR
    const Server bus({"dbus-daemon", "--session", "--nofork", "--print-address=1",
                      "--address=unix:dir=" + busDir.path().toStdString()});
    // The printed line is the address the daemon chose. With an empty line the variable stays as
    // it was.
    if (!bus.line().empty())
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.line().c_str(), 1);
    // With -displayfd the server picks a free display number itself and writes it to descriptor 1;
    // a line of "99" becomes DISPLAY ":99".
    const Server display({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "320x240x24"});
    if (!display.line().empty()) {
        ::setenv("DISPLAY", (":" + display.line()).c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    QGuiApplication app(argc, argv);
    ProcRunningApplicationsActivationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ProcRunningApplicationsActivation_test.moc"
