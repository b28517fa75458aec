// The quit-apps window under a real window manager (openbox on a private Xvfb): it is a transient
// of the main window, so the window manager keeps it above the main window even while the main
// window is active, and when one of the listed applications (a real process) quits, it stays above
// the main window and takes the keyboard while it still waits for the other. The program brings its
// own X server and window manager; without them the test fails, as the machine lacks what it needs
// (scripts/setup.sh installs both).

#include "app/AppDelegate.h"
#include "mainwindow/MainWindowController.h"
#include "platform/ProcRunningApplications.h"
#include "platform/XcbLibrary.h"
#include "quitapps/QuitAppsRequestWindowController.h"
#include "support/Fakes.h"
#include "support/Servers.h"
#include "support/TempTree.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

using namespace stashwell;

namespace fs = std::filesystem;

namespace {

// What kept the program from having an X server with a window manager; empty when it has one.
std::string setupProblem;

// The windows a root property of the window manager lists (_NET_CLIENT_LIST_STACKING: bottom to top).
std::vector<xcb_window_t> rootWindows(const XcbLibrary& x, xcb_connection_t* c, const char* property) {
    const xcb_window_t root = x.setup_roots_iterator(x.get_setup(c)).data->root;
    const auto cookie = x.get_property(c, 0, root, x.atom(c, property), XCB_ATOM_WINDOW, 0, 4096);
    std::vector<xcb_window_t> windows;
    if (xcb_get_property_reply_t* reply = x.get_property_reply(c, cookie, nullptr)) {
        const auto* values = static_cast<const xcb_window_t*>(x.get_property_value(reply));
        windows.assign(values, values + x.get_property_value_length(reply) / 4);
        std::free(reply);
    }
    return windows;
}

// Whether above comes after below in the window manager's stacking order (both must be listed).
bool stackedAbove(const XcbLibrary& x, xcb_connection_t* c, WId above, WId below) {
    const auto stack = rootWindows(x, c, "_NET_CLIENT_LIST_STACKING");
    const auto a = std::find(stack.begin(), stack.end(), static_cast<xcb_window_t>(above));
    const auto b = std::find(stack.begin(), stack.end(), static_cast<xcb_window_t>(below));
    return a != stack.end() && b != stack.end() && a > b;
}

bool isActive(const XcbLibrary& x, xcb_connection_t* c, WId window) {
    const auto active = rootWindows(x, c, "_NET_ACTIVE_WINDOW");
    return !active.empty() && active.front() == static_cast<xcb_window_t>(window);
}

} // namespace

class WindowStackingTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void quitAppsWindowStaysAboveTheMainWindow();

private:
    // A real process of the application whose desktop file is desktopFile, as a launcher starts it.
    bool startApplication(QProcess& process, const fs::path& desktopFile);
    std::unique_ptr<TestEnvironment> m_t;
    std::unique_ptr<AppDelegate> m_delegate;
};

void WindowStackingTest::initTestCase() {
    if (!setupProblem.empty())
        QFAIL(setupProblem.c_str());
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
}

void WindowStackingTest::cleanup() {
    m_delegate.reset();
    m_t.reset();
    TestEnvironment::removeTestData();
}

bool WindowStackingTest::startApplication(QProcess& process, const fs::path& desktopFile) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("GIO_LAUNCHED_DESKTOP_FILE", QString::fromStdString(desktopFile.string()));
    process.setProcessEnvironment(environment);
    process.start("sh", {"-c", "export GIO_LAUNCHED_DESKTOP_FILE_PID=$$; exec sleep 120"});
    return process.waitForStarted();
}

void WindowStackingTest::quitAppsWindowStaysAboveTheMainWindow() {
    m_t = std::make_unique<TestEnvironment>();
    m_t->makeiCloudFolder();
    fixture::makeDir(m_t->iCloudFolder() / "iCloud~org~example~Writer");
    fixture::makeDir(m_t->iCloudFolder() / "iCloud~org~example~Painter");
    const fs::path applications =
        fs::path(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString()) /
        "applications";
    fixture::makeDir(applications);
    fs::copy_file(fs::path(qEnvironmentVariable("STASHWELL_TEST_DATA").toStdString()) / "applications" /
                      "org.example.Writer.desktop",
                  applications / "org.example.Writer.desktop", fs::copy_options::overwrite_existing);
    fixture::writeFile(applications / "org.example.Painter.desktop",
                       "[Desktop Entry]\nType=Application\nName=Example Painter\nExec=sleep 30\n");
    QProcess writer, painter;
    QVERIFY(startApplication(writer, applications / "org.example.Writer.desktop"));
    QVERIFY(startApplication(painter, applications / "org.example.Painter.desktop"));
    const auto endApplications = qScopeGuard([&] {
        for (QProcess* process : {&writer, &painter}) {
            process->kill();
            process->waitForFinished();
        }
    });
    // Only this test's own children count: others on the machine (other tests' fakes among them) do not.
    ProcRunningApplications provider("/proc", ProcRunningApplications::defaultXdgDataDirs(), "en",
                                     ::getpid());
    m_t->env.runningApps = &provider;
    QTRY_COMPARE_WITH_TIMEOUT(provider.runningApplications().size(), std::size_t(2), 5000);

    m_delegate = launchApplication(m_t->env);
    MainWindowController* main = m_delegate->mainWindowController();
    QVERIFY(QTest::qWaitForWindowExposed(main));
    const auto x = XcbLibrary::load();
    QVERIFY(x);
    xcb_connection_t* c = x->connect(nullptr, nullptr);
    QVERIFY(c && !x->connection_has_error(c));
    const auto disconnect = qScopeGuard([&] { x->disconnect(c); });

    QTest::mouseClick(main->backUpNowBtn(), Qt::LeftButton);
    QuitAppsRequestWindowController* quitApps = main->quitAppsController();
    QVERIFY(quitApps && quitApps->isVisible());
    QCOMPARE(quitApps->appsToQuitTable()->rowCount(), 2);
    QVERIFY(QTest::qWaitForWindowExposed(quitApps));
    QTRY_VERIFY_WITH_TIMEOUT(stackedAbove(*x, c, quitApps->winId(), main->winId()), 5000);

    // The user clicks into the main window beside the waiting window: the main window becomes active,
    // and the window that waits stays above it.
    const QPoint beside = main->mapToGlobal(QPoint(4, main->height() - 4));
    QVERIFY(!quitApps->frameGeometry().contains(beside));
    QCOMPARE(QProcess::execute("xdotool", {"mousemove", "--sync", QString::number(beside.x()),
                                           QString::number(beside.y()), "click", "1"}),
             0);
    QTRY_VERIFY_WITH_TIMEOUT(isActive(*x, c, main->winId()), 5000);
    QVERIFY(stackedAbove(*x, c, quitApps->winId(), main->winId()));

    // One of the two applications quits: the window still waits, in front and with the keyboard.
    ::kill(static_cast<pid_t>(writer.processId()), SIGTERM);
    QVERIFY(writer.waitForFinished(5000));
    QTRY_COMPARE_WITH_TIMEOUT(quitApps->appsToQuitTable()->rowCount(), 1, 5000);
    QVERIFY(quitApps->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(isActive(*x, c, quitApps->winId()), 5000);
    QVERIFY(stackedAbove(*x, c, quitApps->winId(), main->winId()));

    QTest::mouseClick(quitApps->cancelBtn(), Qt::LeftButton);
}

int main(int argc, char** argv) {
    const Server display({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
    std::unique_ptr<Server> windowManager;
    if (display.line().empty()) {
        setupProblem = "No X server (Xvfb) could be started";
    } else {
        ::setenv("DISPLAY", (":" + display.line()).c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        windowManager = std::make_unique<Server>(std::vector<std::string>{"openbox", "--sm-disable"}, false);
        // The window manager is ready once it names its check window on the root window.
        const auto x = XcbLibrary::load();
        xcb_connection_t* c = x ? x->connect(nullptr, nullptr) : nullptr;
        bool ready = false;
        for (int i = 0; c && windowManager->started() && i < 200 && !ready; ++i) {
            ready = !rootWindows(*x, c, "_NET_SUPPORTING_WM_CHECK").empty();
            if (!ready)
                ::usleep(50'000);
        }
        if (c)
            x->disconnect(c);
        if (!ready)
            setupProblem = "No window manager (openbox) could be started on the X server";
    }
    QApplication app(argc, argv);
    WindowStackingTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WindowStacking_test.moc"
