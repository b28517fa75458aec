// Stashwell's entry point: one instance per user, the real environment, the delegate, the event loop.

#include "app/AppDelegate.h"
#include "app/ApplicationSetup.h"
#include "app/CommandLine.h"
#include "app/SingleInstance.h"
#include "app/SystemEnvironment.h"
#include "app/TerminationSignals.h"
#include "common/Localizer.h"
#include "common/Logging.h"
#include "platform/AlertPresenter.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>

using namespace stashwell;

int main(int argc, char* argv[]) {
    installLogHandler();
    ignoreRelativeXdgFolders();
    if (const std::optional<int> status = answerCommandLine(argc, argv))
        return *status;
    QApplication app(argc, argv);
    configureApplication();
    // Before the instance listens, so that one that can be reached also ends cleanly on a signal.
    TerminationSignals signals_;

    SingleInstance instance;
    if (!instance.becomePrimary()) {
        if (instance.refusal().isEmpty())
            return 0;
        // Said where it was started from, and on the screen for a start from the desktop's menu.
        std::fputs(qPrintable(instance.refusal() + QLatin1Char('\n')), stderr);
        MessageBoxAlertPresenter().runModal(
            AlertSpec{instance.refusal(), {}, {}, {Localizer::okButtonTitle()}, {}});
        return 1;
    }

    SystemEnvironment environment;
    AppDelegate delegate(environment.environment());
    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate,
                     [&delegate] { delegate.reopen(); });
    QObject::connect(&instance, &SingleInstance::commandRequested, &delegate,
                     [&delegate](const HandOverMessage& message, const CommandReply& reply) {
                         delegate.runHandedOverCommand(message, reply);
                     });
    QObject::connect(&signals_, &TerminationSignals::terminationRequested, &delegate,
                     [&delegate] { delegate.requestQuitWithoutAsking(); });
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.finishLaunching(); });
    return app.exec();
}
