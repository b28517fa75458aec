#pragma once
// Where a secondary window of the application (progress, quit-apps, information) opens: over the
// window of ours the user works in, or over the window it belongs to when none of ours is active,
// and always wholly within the usable area of that screen.

class QWidget;

enum class WindowPlacement {
    Centred,  // centred over the reference window
    Cascaded, // a little below and right of the reference window's corner, so that several show
};

// Makes owner (when there is one) the window's transient parent, so that the window manager keeps it
// above its owner without making it modal, and moves it as placement says. Call it before the window
// is shown; the window must be of a dialog type for the window system to hear of the owner.
void placeSecondaryWindow(QWidget* window, QWidget* owner, WindowPlacement placement);
