#pragma once
// Every window controller loads its window's contents the first time it is shown and then brings
// it to the front; this is that one step.

#include <QWidget>

// Shows the window in front and active, first bringing it back from the task bar if it is
// minimized: a minimized window is still "visible", so showing it alone would leave it there.
inline void bringWindowToFront(QWidget* window) {
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

template <typename Controller> void showWindowLoadingOnce(Controller* controller, bool& loaded) {
    if (!loaded) {
        loaded = true;
        controller->windowDidLoad();
    }
    bringWindowToFront(controller);
}
