// Stashwell's entry point: one instance per user, the real environment, the delegate, the event loop.

#include "app/AppDelegate.h"
#include "app/ApplicationSetup.h"
#include "app/CommandLine.h"
#include "app/Environment.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"

#include <QApplication>
#include <QTimer>
#include <syslog.h>

int main(int argc, char* argv[]) {
    ignoreRelativeXdgFolders();
    if (const std::optional<int> status = answerCommandLine(argc, argv))
        return *status;
    QApplication app(argc, argv);
    configureApplication();
    // Before the instance listens, so that one that can be reached also ends cleanly on a signal.
    TerminationSignals signals_;

    SingleInstance instance;
    if (!instance.becomePrimary())
        return 0;

    SystemEnvironment environment;
    AppDelegate delegate(environment.environment());
    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate,
                     [&delegate] { delegate.applicationShouldHandleReopen(); });
    QObject::connect(&instance, &SingleInstance::commandRequested, &delegate,
                     [&delegate](const QString& command, const std::function<void(int)>& reply) {
                         delegate.runHandedOverCommand(command, reply);
                     });
    QObject::connect(&signals_, &TerminationSignals::terminationRequested, &delegate,
                     [&delegate] { delegate.requestQuitWithoutAsking(); });
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    const int status = app.exec();
    ::closelog();
    return status;
}
