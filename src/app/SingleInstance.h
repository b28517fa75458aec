#pragma once
// One running Stashwell per user: the first process listens on a local socket in the user's runtime
// folder; a second launch hands it "reopen" and exits, so two processes never write one catalogue.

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
    QLocalServer* m_server = nullptr;
};
