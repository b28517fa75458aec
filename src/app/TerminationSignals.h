#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into a call on the main thread, so that a termination request
// stops a running operation cleanly instead of leaving a half-written backup behind.

#include <QObject>

class QSocketNotifier;

namespace stashwell {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested();

private:
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace stashwell
