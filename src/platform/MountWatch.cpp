#include "platform/MountWatch.h"

#include <QSocketNotifier>
#include <fcntl.h>
#include <unistd.h>

namespace stashwell {

MountWatch::MountWatch(QObject* parent) : QObject(parent) {
    m_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return;
    // The kernel's mark is cleared by the poll that reports it, so nothing needs to be read.
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Exception, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &MountWatch::mountsChanged);
}

MountWatch::~MountWatch() {
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace stashwell
