// A test tool, not part of the application: the real program (the same environment, single
// instance, termination signals and delegate as src/app/main.cpp) that carries out the commands a
// user would give, named on its command line, and reports on standard output what it sees, one
// line per fact, so that tests can interrupt, kill and restart it at known moments.
//
//   --backup-now       the Back Up Now command once launched
//   --restore-row N    select row N of the backup table and the Restore command once launched
//   --quit-when-done   the Quit command once the operation has ended (with no operation: once the
//                      backup root was looked over at start-up)
//   --real-alerts      show real message boxes instead of answering every alert with its first button
//   --hold-removal     hold every removal of a backup folder where it begins until it is told to stop
//                      (by a quit), so that a quit during a long removal can be caught
//
// Lines written: "primary", "launched ROWS", "tidied ROWS" (the backup root looked over at start-up),
// "started backup|restore", "phase copy", "phase record" (every file copied; flushing and recording
// follow), "finished ROWS", "alert MESSAGE | INFORMATIVE",
// "waiting for applications", "reopen", "command NAME" (handed over from a terminal), "removal held",
// "exit STATUS"; each
// followed by a tab and the milliseconds since the program started.

#include "app/AppDelegate.h"
#include "app/ApplicationSetup.h"
#include "app/Environment.h"
#include "app/Localizer.h"
#include "app/SingleInstance.h"
#include "app/TerminationSignals.h"
#include "mainwindow/MainWindowController.h"
#include "operations/OperationProgressWindow.h"
#include "platform/AlertPresenter.h"
#include "quitapps/QuitAppsRequestWindowController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QLabel>
#include <QTimer>
#include <atomic>
#include <syslog.h>
#include <unistd.h>

namespace {

QElapsedTimer& startClock() {
    static QElapsedTimer timer;
    return timer;
}

// One line on standard output, written at once so that a process killed right after still has it out.
void say(const QString& line) {
    QByteArray bytes = line.toUtf8();
    bytes.replace('\n', "\\n");
    bytes.append('\t').append(QByteArray::number(startClock().elapsed())).append('\n');
    [[maybe_unused]] const ssize_t n =
        ::write(STDOUT_FILENO, bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Tells every alert on standard output; answers it with its first button, or shows the real box.
class ReportingAlertPresenter : public MessageBoxAlertPresenter {
public:
    explicit ReportingAlertPresenter(bool real) : m_real(real) {}
    AlertAnswer runModal(const AlertSpec& spec) override {
        say(QStringLiteral("alert ") + spec.messageText + QStringLiteral(" | ") + spec.informativeText);
        if (m_real)
            return MessageBoxAlertPresenter::runModal(spec);
        return AlertAnswer{1000, false};
    }

private:
    bool m_real;
};

struct Options {
    bool backupNow = false;
    int restoreRow = -1;
    bool quitWhenDone = false;
    bool realAlerts = false;
    bool holdRemoval = false;
};

Options parse(const QStringList& args) {
    Options options;
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--backup-now"))
            options.backupNow = true;
        else if (args.at(i) == QLatin1String("--restore-row") && i + 1 < args.size())
            options.restoreRow = args.at(++i).toInt();
        else if (args.at(i) == QLatin1String("--quit-when-done"))
            options.quitWhenDone = true;
        else if (args.at(i) == QLatin1String("--real-alerts"))
            options.realAlerts = true;
        else if (args.at(i) == QLatin1String("--hold-removal"))
            options.holdRemoval = true;
    }
    return options;
}

// Watches the main window for the phases of the running operation and reports each once.
class PhaseReporter : public QObject {
public:
    PhaseReporter(MainWindowController* main, QObject* parent) : QObject(parent), m_main(main) {
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(1);
    }
    void operationStarted() {
        m_copy = false;
        m_record = false;
    }

private:
    void poll() {
        if (!m_main->isOperationRunning())
            return;
        const QString text = m_main->operationProgressWindow()->operationInfoLabel()->text();
        const bool copying =
            text == Localizer::localizedStringForKey(QStringLiteral("operationCopyingDataFromiCloud")) ||
            text == Localizer::localizedStringForKey(QStringLiteral("operationRestoringDataToiCloud"));
        if (copying && !m_copy) {
            m_copy = true;
            say(QStringLiteral("phase copy"));
        }
        if (m_copy && !m_record && m_main->totalCountOfItemsToCopy() > 0 &&
            m_main->currentCountOfCopiedItems() >= m_main->totalCountOfItemsToCopy()) {
            m_record = true;
            say(QStringLiteral("phase record"));
        }
    }

    MainWindowController* m_main;
    QTimer m_timer;
    bool m_copy = false;
    bool m_record = false;
};

} // namespace

int main(int argc, char* argv[]) {
    startClock().start();
    QApplication app(argc, argv);
    configureApplication();
    const Options options = parse(QApplication::arguments());

    SingleInstance instance;
    if (!instance.becomePrimary()) {
        say(QStringLiteral("exit 0"));
        return 0;
    }
    say(QStringLiteral("primary"));

    SystemEnvironment system;
    Environment environment = system.environment();
    ReportingAlertPresenter alerts(options.realAlerts);
    environment.alerts = &alerts;
    if (options.holdRemoval)
        environment.removalHook = [](const std::atomic<bool>& stopping) {
            if (stopping)
                return;
            say(QStringLiteral("removal held"));
            for (int waited = 0; waited < 120000 && !stopping; waited += 10)
                ::usleep(10000);
        };
    AppDelegate delegate(environment);
    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate, [&delegate] {
        say(QStringLiteral("reopen"));
        delegate.applicationShouldHandleReopen();
    });
    QObject::connect(&instance, &SingleInstance::commandRequested, &delegate,
                     [&delegate](const QString& command, const std::function<void(int)>& reply) {
                         say(QStringLiteral("command ") + command);
                         delegate.runHandedOverCommand(command, reply);
                     });
    TerminationSignals signals_;
    QObject::connect(&signals_, &TerminationSignals::terminationRequested, &delegate,
                     [&delegate] { delegate.requestQuitWithoutAsking(); });

    PhaseReporter* phases = nullptr;
    QTimer::singleShot(0, &delegate, [&] {
        delegate.applicationDidFinishLaunching();
        MainWindowController* main = delegate.mainWindowController();
        say(QStringLiteral("launched %1").arg(main->backups().size()));
        phases = new PhaseReporter(main, &delegate);
        QObject::connect(main, &MainWindowController::backupRootTidied, &delegate,
                         [&delegate, main, options] {
                             say(QStringLiteral("tidied %1").arg(main->backups().size()));
                             if (options.quitWhenDone && !options.backupNow && options.restoreRow < 0)
                                 delegate.requestQuit();
                         });
        QObject::connect(main, &MainWindowController::operationFinished, &delegate,
                         [&delegate, main, options] {
                             say(QStringLiteral("finished %1").arg(main->backups().size()));
                             if (options.quitWhenDone)
                                 delegate.requestQuit();
                         });
        const auto waitingForApplications = [main] {
            return main->quitAppsController() && main->quitAppsController()->isWaiting();
        };
        if (options.backupNow) {
            say(QStringLiteral("started backup"));
            phases->operationStarted();
            delegate.createBackup();
        } else if (options.restoreRow >= 0) {
            say(QStringLiteral("started restore"));
            phases->operationStarted();
            main->backupsTable()->selectRow(options.restoreRow);
            delegate.restoreBackup();
        } else {
            return;
        }
        if (waitingForApplications())
            say(QStringLiteral("waiting for applications"));
        else if (!main->isOperationRunning() && options.quitWhenDone)
            delegate.requestQuit(); // refused at once (an alert said why)
    });
    const int status = app.exec();
    say(QStringLiteral("exit %1").arg(status));
    ::closelog();
    return status;
}
