#include "app/WindowPlacement.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {

// The window the user works in: the active window of ours, or the owner when there is none (right
// after a modal dialog closes, no window is active until the window manager activates one again);
// without either, the window itself, which then is only kept on its screen.
const QWidget* referenceWindow(const QWidget* window, const QWidget* owner) {
    const QWidget* active = QApplication::activeWindow();
    if (active && active != window && active->isVisible())
        return active;
    return owner ? owner : window;
}

// The usable area of the screen under the reference window, and of the first screen when it lies
// off every screen.
QRect availableArea(const QWidget* reference) {
    const QScreen* screen = QGuiApplication::screenAt(reference->frameGeometry().center());
    if (!screen)
        screen = reference->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

void placeSecondaryWindow(QWidget* window, QWidget* owner, WindowPlacement placement) {
    // The transient parent is the owner's native window; both must exist for the relation to be set.
    if (owner) {
        if (window->windowHandle() == nullptr)
            window->winId();
        if (owner->windowHandle() == nullptr)
            owner->winId();
        window->windowHandle()->setTransientParent(owner->windowHandle());
    }

    const QWidget* reference = referenceWindow(window, owner);
    const QRect over = reference->frameGeometry();
    QRect frame(QPoint(), window->frameGeometry().size());
    if (reference == window)
        frame.moveTopLeft(over.topLeft());
    else if (placement == WindowPlacement::Centred)
        frame.moveCenter(over.center());
    else
        frame.moveTopLeft(over.topLeft() + QPoint(40, 40));

    // Within the screen: the far edges first, so that a window larger than the screen keeps its
    // title bar and its top-left corner reachable.
    const QRect area = availableArea(reference);
    if (area.isValid()) {
        if (frame.right() > area.right())
            frame.moveRight(area.right());
        if (frame.bottom() > area.bottom())
            frame.moveBottom(area.bottom());
        if (frame.left() < area.left())
            frame.moveLeft(area.left());
        if (frame.top() < area.top())
            frame.moveTop(area.top());
    }
    window->move(frame.topLeft());
}
