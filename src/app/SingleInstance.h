#pragma once
// One running Stashwell per user: the first process holds a lock and listens on a local socket in
// the user's runtime folder; a second launch hands it "reopen" and exits, so two processes never
// write one catalogue. The lock, not the socket, decides who is first: it is taken atomically, even
// by launches that start at the same moment, and it goes with its process however that ends.
//
// A command run from a terminal (stashwell --back-up, ...) holds the same lock while it runs, so a
// window started meanwhile waits for it to end; with the application running, the command is handed
// to it instead and waits for the outcome, which comes back as an exit code.

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;
    // True when this process is now the one instance; false when another one runs and was told to
    // reopen. A command that holds the lock is waited for.
    bool becomePrimary();
    // For a command: true when this process now holds the lock and answers others that it is busy;
    // false when another process holds it (handOverCommand then reaches it).
    bool becomePrimaryForCommand();
    static QString serverName();
    // Hands command to the running instance and waits for its exit code; nothing when none answered.
    static std::optional<int> handOverCommand(const QString& command);

signals:
    void reopenRequested();
    // A command handed over; reply(exitCode) answers the process that waits for it.
    void commandRequested(const QString& command, const std::function<void(int)>& reply);

private:
    enum class HandOver { NoAnswer, Reopened, Busy };
    static HandOver handOverReopen(const QString& name);
    bool takeLock(const QString& name, bool wait);
    void listen(const QString& name);

    QLocalServer* m_server = nullptr;
    int m_lockFd = -1;
    bool m_busy = false; // a command holds the lock: others are told so
};
