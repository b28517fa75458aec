#pragma once
// Every window controller loads its window's contents the first time it is shown and then brings
// it to the front; this is that one step. And Escape closes a secondary window, as it closes a
// dialog.

#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

namespace stashwell {

// Shows the window in front and active, first bringing it back from the task bar if it is
// minimized: a minimized window is still "visible", so showing it alone would leave it there.
inline void bringWindowToFront(QWidget* window) {
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

template <typename Controller> void loadWindowOnce(Controller* controller, bool& loaded) {
    if (!loaded) {
        loaded = true;
        controller->setUpWindow();
    }
}

template <typename Controller> void showWindowLoadingOnce(Controller* controller, bool& loaded) {
    loadWindowOnce(controller, loaded);
    bringWindowToFront(controller);
}

// A shortcut of the window, so that it acts whichever of its controls has the keyboard; a control
// that takes Escape itself (an open list) still gets it first.
inline void closeOnEscape(QWidget* window) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    QObject::connect(shortcut, &QShortcut::activated, window, &QWidget::close);
}

} // namespace stashwell
