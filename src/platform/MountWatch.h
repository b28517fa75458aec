#pragma once
// Tells when a volume is mounted or unmounted anywhere: the kernel marks /proc/self/mountinfo
// (POLLPRI, POLLERR) each time the table changes, which a socket notifier of the exception kind
// sees on the thread of the watch. Nothing is read until someone asks.

#include <QObject>

class QSocketNotifier;

namespace stashwell {

class MountWatch : public QObject {
    Q_OBJECT
public:
    explicit MountWatch(QObject* parent = nullptr);
    ~MountWatch() override;
    // False where the mount table cannot be opened: no change is then ever told.
    bool isWatching() const { return m_fd >= 0; }

signals:
    void mountsChanged();

private:
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace stashwell
