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
//   --hold STAGE       hold every operation at that moment (common/StageHold.h: scan, prune,
//                      copy, flush, remove): say "held STAGE", then wait for a line on standard input
//                      (or its end), or for the operation to be stopped
//
// With one of the program's commands (--back-up, --restore, ...) it runs that command as the program
// does, with the hold above. Either way the running applications it sees are only those its parent
// (the test) started: its parent's descendants.
//
// Lines written: "primary", "launched ROWS", "tidied ROWS" (the backup root looked over at start-up),
// "started backup|restore", "phase copy", "phase record" (every file copied; flushing and recording
// follow), "finished ROWS", "alert MESSAGE | INFORMATIVE",
// "waiting for applications", "reopen", "command NAME" (handed over from a terminal), "held STAGE",
// "exit STATUS"; each
// followed by a tab and the milliseconds since the program started.

#include "app/AppDelegate.h"
#include "app/ApplicationSetup.h"
#include "app/CommandLine.h"
#include "app/SingleInstance.h"
#include "app/SystemEnvironment.h"
#include "app/TerminationSignals.h"
#include "common/Localizer.h"
#include "common/Logging.h"
#include "mainwindow/MainWindowController.h"
#include "operations/OperationProgressWindow.h"
#include "platform/AlertPresenter.h"
#include "platform/ProcRunningApplications.h"
#include "quitapps/QuitAppsRequestWindowController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QLabel>
#include <QTimer>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace stashwell;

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
        return AlertAnswer{AlertButton::First, false};
    }

private:
    bool m_real;
};

// Holds the operation at stage until the test writes a line (or closes standard input), or until
// the operation is stopped. It runs on the operation's own thread, never on the main thread.
StageHold holdAt(const std::string& stage) {
    if (stage.empty())
        return {};
    return [stage](const std::string& reached, const std::atomic<bool>& stop) {
        if (reached != stage)
            return;
        say(QStringLiteral("held ") + QString::fromStdString(stage));
        while (!stop) {
            pollfd input{STDIN_FILENO, POLLIN, 0};
            if (::poll(&input, 1, 20) == 0)
                continue;
            char line[256];
            const ssize_t n = ::read(STDIN_FILENO, line, sizeof line);
            if (n <= 0 || std::memchr(line, '\n', static_cast<std::size_t>(n)))
                break;
        }
        say(QStringLiteral("released ") + QString::fromStdString(stage));
    };
}

// The applications a test starts are its own children, as this program is; others on the machine
// (other tests' among them) are not seen.
std::unique_ptr<RunningApplications> testsOwnApplications() {
    return std::make_unique<ProcRunningApplications>("/proc", ProcRunningApplications::defaultXdgDataDirs(),
                                                     QLocale().name(),
                                                     static_cast<std::int32_t>(::getppid()));
}

// The stage of --hold, and the arguments without it and the driver's window options, for the
// program's own command line.
struct HoldOption {
    std::string stage;
    std::vector<char*> rest;
};

HoldOption takeHoldOption(int argc, char* argv[]) {
    HoldOption taken;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hold") == 0 && i + 1 < argc)
            taken.stage = argv[++i];
        else if (std::strcmp(argv[i], "--restore-row") == 0 && i + 1 < argc)
            ++i; // the window's own, as the three below: the program's command line refuses them
        else if (std::strcmp(argv[i], "--backup-now") != 0 && std::strcmp(argv[i], "--quit-when-done") != 0 &&
                 std::strcmp(argv[i], "--real-alerts") != 0)
            taken.rest.push_back(argv[i]);
    }
    taken.rest.push_back(nullptr);
    return taken;
}

struct Options {
    bool backupNow = false;
    int restoreRow = -1;
    bool quitWhenDone = false;
    bool realAlerts = false;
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
        else if (args.at(i) == QLatin1String("--hold"))
            ++i; // taken before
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
        if (m_copy && !m_record && m_main->progress().filesTotal > 0 &&
            m_main->progress().filesDone >= m_main->progress().filesTotal) {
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
    installLogHandler();
    HoldOption hold = takeHoldOption(argc, argv);
    const StageHold stageHold = holdAt(hold.stage);
    {
        std::unique_ptr<RunningApplications> runningApps = testsOwnApplications();
        if (const std::optional<int> status =
                answerCommandLine(static_cast<int>(hold.rest.size()) - 1, hold.rest.data(),
                                  CommandSeams{runningApps.get(), stageHold}))
            return *status;
    }
    QApplication app(argc, argv);
    configureApplication();
    const Options options = parse(QApplication::arguments());

    SingleInstance instance;
    if (!instance.becomePrimary()) {
        // Refused: the alert the program shows, told.
        if (!instance.refusal().isEmpty()) {
            say(QStringLiteral("alert ") + instance.refusal() + QStringLiteral(" | "));
            say(QStringLiteral("exit 1"));
            return 1;
        }
        say(QStringLiteral("exit 0"));
        return 0;
    }
    say(QStringLiteral("primary"));

    SystemEnvironment system;
    Environment environment = system.environment();
    ReportingAlertPresenter alerts(options.realAlerts);
    environment.alerts = &alerts;
    const std::unique_ptr<RunningApplications> runningApps = testsOwnApplications();
    environment.runningApps = runningApps.get();
    environment.stageHold = stageHold;
    AppDelegate delegate(environment);
    QObject::connect(&instance, &SingleInstance::reopenRequested, &delegate, [&delegate] {
        say(QStringLiteral("reopen"));
        delegate.reopen();
    });
    QObject::connect(&instance, &SingleInstance::commandRequested, &delegate,
                     [&delegate](const HandOverMessage& message, const CommandReply& reply) {
                         say(QStringLiteral("command ") +
                             QString::fromLatin1(HandOverMessage::commandName(message.command)));
                         delegate.runHandedOverCommand(message, reply);
                     });
    TerminationSignals signals_;
    QObject::connect(&signals_, &TerminationSignals::terminationRequested, &delegate,
                     [&delegate] { delegate.requestQuitWithoutAsking(); });

    PhaseReporter* phases = nullptr;
    QTimer::singleShot(0, &delegate, [&] {
        delegate.finishLaunching();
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
    return status;
}
