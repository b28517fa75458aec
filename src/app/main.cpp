// Stashwell's entry point: one instance per user, the real environment, the delegate, the event loop.

#include "app/AppDelegate.h"
#include "app/Environment.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <syslog.h>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Stashwell"));
    QApplication::setApplicationName(QStringLiteral(STASHWELL_BUNDLE_NAME));
    QApplication::setApplicationDisplayName(QStringLiteral(STASHWELL_BUNDLE_NAME));
    QApplication::setApplicationVersion(QStringLiteral(STASHWELL_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("stashwell"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/stashwell.svg")));
    // Closing the main window leaves the application running; a second launch brings it back.
    QApplication::setQuitOnLastWindowClosed(false);
    ::openlog("stashwell", LOG_PID, LOG_USER);

    SingleInstance instance;
    if (!instance.becomePrimary())
        return 0;

    SystemEnvironment environment;
    AppDelegate delegate(environment.environment());
    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate,
                     [&delegate] { delegate.applicationShouldHandleReopen(); });
    TerminationSignals signals_;
    QObject::connect(&signals_, &TerminationSignals::terminationRequested, &delegate,
                     [&delegate] { delegate.requestQuitWithoutAsking(); });
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    const int status = app.exec();
    ::closelog();
    return status;
}
