#include "common/StartupLog.h"

#include <QEvent>
#include <QMetaObject>
#include <QWidget>
#include <ctime>

namespace stashwell {

namespace {

// Sees the window's first paint event and logs once the event loop turns again, after the whole paint
// pass has been flushed.
class FirstPaintLogger : public QObject {
public:
    explicit FirstPaintLogger(QWidget* window) : QObject(window) { window->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched == parent()) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this,
                [this] {
                    logStartupMoment("window painted");
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

} // namespace

void logStartupMoment(const char* moment) {
    if (!lcStartup().isInfoEnabled())
        return;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    qCInfo(lcStartup, "%s at %lld.%09ld", moment, static_cast<long long>(now.tv_sec), now.tv_nsec);
}

void logFirstPaint(QWidget* window) {
    if (lcStartup().isInfoEnabled())
        new FirstPaintLogger(window);
}

} // namespace stashwell
