#include "common/WindowPlacement.h"

#include <QApplication>
#include <QFontMetrics>
#include <QMargins>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace stashwell {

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

// The usable area of the screen under the window, and of its own or the first screen when it lies
// off every screen (a frame saved on a screen that is gone).
QRect availableArea(const QWidget* window) {
    const QScreen* screen = QGuiApplication::screenAt(window->frameGeometry().center());
    if (!screen)
        screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

bool isFramed(const QWidget* window) {
    const Qt::WindowType type = window->windowType();
    return (type == Qt::Window || type == Qt::Dialog) && !(window->windowFlags() & Qt::FramelessWindowHint);
}

struct Frame {
    QMargins margins;
    bool known = false; // else estimated
};

// What the window manager puts around a window: as the window system tells it for this window or
// for another of ours that it framed, else a title bar of about two lines of the title's font and a
// thin border, which is more than most take.
Frame frameOf(const QWidget* window) {
    if (!isFramed(window))
        return {QMargins(), true};
    QWidgetList windows = QApplication::topLevelWidgets();
    windows.prepend(const_cast<QWidget*>(window));
    for (const QWidget* other : windows) {
        if ((other != window && !other->isVisible()) || !isFramed(other) || !other->windowHandle())
            continue;
        const QMargins margins = other->windowHandle()->frameMargins();
        if (!margins.isNull())
            return {margins, true};
    }
    QFont bold = window->font();
    bold.setBold(true);
    return {QMargins(4, 2 * QFontMetrics(bold).height(), 4, 4), false};
}

// Moves rect within area: the far edges first, so that a rect larger than the area keeps its top-left
// corner, and with it the title bar, within reach.
void keepInside(QRect& rect, const QRect& area) {
    if (rect.right() > area.right())
        rect.moveRight(area.right());
    if (rect.bottom() > area.bottom())
        rect.moveBottom(area.bottom());
    if (rect.left() < area.left())
        rect.moveLeft(area.left());
    if (rect.top() < area.top())
        rect.moveTop(area.top());
}

// No larger than most, the minimum size too; at least as wide as the title needs, within most. A
// window sized by its layout takes the height its wrapped texts need at the width it gets.
void fitSize(QWidget* window, const QSize& most, bool sizedByLayout) {
    const QSize minimum = window->minimumSize();
    if (minimum.width() > most.width() || minimum.height() > most.height())
        window->setMinimumSize(minimum.boundedTo(most));
    QSize size = window->size();
    size.setWidth(std::min(std::max(size.width(), titleWidthNeeded(window)), most.width()));
    if (sizedByLayout && window->hasHeightForWidth())
        size.setHeight(std::max(window->heightForWidth(size.width()), window->minimumHeight()));
    window->resize(size.boundedTo(most).boundedTo(window->maximumSize()));
}

// Where the frame had to be estimated (the window manager frames a window only once it is shown),
// the window is fitted again with its real frame as soon as that is known, to the size it wanted.
class RefitOnceFramed : public QObject {
public:
    RefitOnceFramed(QWidget* window, const QSize& wanted)
        : QObject(window), m_window(window), m_wanted(wanted) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Move && type != QEvent::Resize && type != QEvent::WindowActivate)
            return false;
        if (!m_window->isVisible() || !m_window->windowHandle() ||
            m_window->windowHandle()->frameMargins().isNull())
            return false;
        m_window->removeEventFilter(this);
        deleteLater();
        const QRect area = availableArea(m_window);
        if (!area.isValid())
            return false;
        const QRect room = area.marginsRemoved(m_window->windowHandle()->frameMargins());
        QRect contents(m_window->geometry().topLeft(),
                       m_wanted.boundedTo(room.size()).expandedTo(m_window->minimumSize()));
        keepInside(contents, room);
        if (contents != m_window->geometry())
            m_window->setGeometry(contents);
        return false;
    }

private:
    QWidget* m_window;
    QSize m_wanted;
};

} // namespace

QSize largestWindowSize(const QWidget* window) {
    const QRect area = availableArea(window);
    if (!area.isValid())
        return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    return area.marginsRemoved(frameOf(window).margins).size();
}

int titleWidthNeeded(const QWidget* window) {
    // The window system adds the application's name, as Qt's platform windows do.
    QString title = window->windowTitle();
    const QString name = QGuiApplication::applicationDisplayName();
    if (!name.isEmpty() && !title.endsWith(name))
        title += (title.isEmpty() ? QString() : QStringLiteral(" \u2014 ")) + name;
    QFont bold = window->font();
    bold.setBold(true);
    return QFontMetrics(bold).horizontalAdvance(title) + kTitleFrameNeeds;
}

void placeSecondaryWindow(QWidget* window, QWidget* owner, WindowPlacement placement) {
    // The transient parent is the owner's native window; both must exist for the relation to be set.
    if (owner) {
        if (window->windowHandle() == nullptr)
            window->winId();
        if (owner->windowHandle() == nullptr)
            owner->winId();
        window->windowHandle()->setTransientParent(owner->windowHandle());
    }

    // The size it is shown at: its layout's, unless it was given one.
    const bool sizedByLayout = !window->testAttribute(Qt::WA_Resized);
    if (sizedByLayout)
        window->adjustSize();
    const QWidget* reference = referenceWindow(window, owner);
    const QRect area = availableArea(reference);
    window->winId(); // some window systems tell the frame of a window that is not yet shown
    const Frame frame = frameOf(window);
    const QMargins margins = frame.margins;
    const QRect room = area.isValid() ? area.marginsRemoved(margins) : QRect();
    const QSize wanted = window->size();
    if (room.isValid())
        fitSize(window, room.size(), sizedByLayout);
    if (!frame.known)
        new RefitOnceFramed(window, wanted.expandedTo(window->size()));

    // Placed by its frame, then kept within the screen by its contents' room.
    QRect contents(window->geometry().topLeft(), window->size());
    if (reference != window) {
        const QRect over = reference->frameGeometry();
        QRect framed(QPoint(), contents.size().grownBy(margins));
        if (placement == WindowPlacement::Centred)
            framed.moveCenter(over.center());
        else
            framed.moveTopLeft(over.topLeft() + QPoint(40, 40));
        contents = framed.marginsRemoved(margins);
    }
    if (room.isValid())
        keepInside(contents, room);
    window->setGeometry(contents);
}

void fitWindowToScreen(QWidget* window, bool centre) {
    const QRect area = availableArea(window);
    if (!area.isValid())
        return;
    window->winId(); // some window systems tell the frame of a window that is not yet shown
    const Frame frame = frameOf(window);
    const QRect room = area.marginsRemoved(frame.margins);
    if (!frame.known && !window->isVisible())
        new RefitOnceFramed(window, window->size());
    fitSize(window, room.size(), false);
    QRect contents(window->geometry().topLeft(), window->size());
    if (centre)
        contents.moveCenter(room.center());
    keepInside(contents, room);
    window->setGeometry(contents);
}

void growToContents(QWidget* window) {
    if (!window->isVisible() || !window->hasHeightForWidth())
        return;
    const int needed = window->heightForWidth(window->width());
    if (needed > window->height()) {
        window->resize(window->width(), needed);
        fitWindowToScreen(window);
    }
}

} // namespace stashwell
