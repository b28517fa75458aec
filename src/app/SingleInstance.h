#pragma once
// One running Stashwell per user: the first process holds a lock and listens on a local socket in
// the user's runtime folder; a second launch hands it "reopen" and exits, so two processes never
// write one catalogue. The lock, not the socket, decides who is first: it is taken atomically, even
// by launches that start at the same moment, and it goes with its process however that ends.

#include <QObject>
#include <QString>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;
    // True when this process is now the one instance; false when another one runs and was told to reopen.
    bool becomePrimary();
    static QString serverName();

signals:
    void reopenRequested();

private:
    static bool handOverReopen(const QString& name);
    void listen(const QString& name);

    QLocalServer* m_server = nullptr;
    int m_lockFd = -1;
};
