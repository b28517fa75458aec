/*
 * Looks every 10 ms for a visible modal message box, because the box's own event loop still fires
 * timers while its caller is blocked.
 */
#include "support/MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>

namespace stashwell {

ReturnOnMessageBox::ReturnOnMessageBox() {
    connect(&m_poll, &QTimer::timeout, this, [this] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped first, so that one object answers one box.
        m_poll.stop();
        seenText = box->text();
        QTest::keyClick(box, Qt::Key_Return);
    });
    m_poll.start(10);
}

} // namespace stashwell
