#pragma once
// One running Stashwell per settings file: the first process holds a lock beside the settings file
// and listens on a local socket; a second launch hands it "reopen" and exits, so two processes never
// write one catalogue, whatever their environments say of the runtime folder. The lock, not the
// socket, decides who is first: it is taken atomically, even by launches that start at the same
// moment, and it goes with its process however that ends. The lock file names the socket, so that a
// launch finds the instance of its settings wherever that one listens.
//
// No other user takes part: the socket lies in a folder that is the user's alone ($XDG_RUNTIME_DIR
// when it is that, else a folder of the user's own in the temporary folder), the lock file is the
// user's, and a connection whose other end runs as another user is dropped, on either side. Where
// that cannot be had, the process does not go on and says why (refusal()).
//
// A command run from a terminal (stashwell --back-up, ...) holds the same lock while it runs, so a
// window started meanwhile waits for it to end; with the application running, the command is handed
// to it instead and waits for the outcome, which comes back as an exit code.

#include "app/HandOverMessage.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace stashwell {

// How the instance answers a command handed to it: stillRunning() every few seconds while the
// command is being carried out, then done(exitCode) once.
struct CommandReply {
    std::function<void()> stillRunning;
    std::function<void(int)> done;
};

// What a hand-over came to.
struct HandOverAnswer {
    std::optional<int> status; // the exit code; nothing when no instance answered
    QString problem;           // when set, the hand-over failed for that reason (status is then 1)
};

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;
    // True when this process is now the one instance; false when another one runs and was told to
    // reopen, or when refusal() says why this one may not run. A command that holds the lock is
    // waited for.
    bool becomePrimary();
    // For a command: true when this process now holds the lock and answers others that it is busy;
    // false when another process holds it (handOverCommand then reaches it), or when refusal() says
    // why this one may not run.
    bool becomePrimaryForCommand();
    // Why this process may not take part (a folder or file of the channel is not the user's own), as
    // the user is told it; empty when nothing is wrong.
    const QString& refusal() const { return m_refusal; }

    // The socket the instance of this process's settings listens on in this environment; empty when
    // there is no private folder for it.
    static QString serverName();
    // The lock beside the settings file.
    static QString lockFileName();
    // Hands command to the instance that holds the lock and waits for its exit code for as long as it
    // says it is still running; it is given up after silenceMs without a word from it.
    static HandOverAnswer handOverCommand(const HandOverMessage& message, int silenceMs = kHandOverSilenceMs);

    // How long a command waits without a word from the instance before it gives up, and how often
    // the instance says that a command is still running.
    static constexpr int kHandOverSilenceMs = 60'000;
    static constexpr int kStillRunningIntervalMs = 5'000;
    // The longest line a connection may send: a command names at most a folder, percent-encoded.
    static constexpr qint64 kMaxLineBytes = 64 * 1024;

signals:
    void reopenRequested();
    // A command handed over, to be answered through reply; one that is not understood is answered
    // here (1).
    void commandRequested(const HandOverMessage& message, const CommandReply& reply);

private:
    enum class HandOver { NoAnswer, Reopened, Busy, Refused };
    static HandOver handOverReopen(QString* problem);
    bool takeLock(bool wait);
    bool listen();
    void answer(QLocalSocket* socket);

    QLocalServer* m_server = nullptr;
    int m_lockFd = -1;
    bool m_holdsLock = false;
    bool m_busy = false; // a command holds the lock: others are told so
    QString m_refusal;
};

} // namespace stashwell
