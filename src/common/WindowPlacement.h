#pragma once
// Where the application's windows open and how large. A secondary window (progress, quit-apps,
// information, Preferences) opens over the window of ours the user works in, or over the window it
// belongs to when none of ours is active; the main window opens where it was left. Every window
// opens wholly within the usable area of its screen and no larger than that area, whatever size or
// place was laid out or saved (a frame saved on a larger screen, or at another scale, comes back
// shrunk and moved to fit), and at least as wide as its title needs, as far as the screen allows.

class QWidget;
class QSize;

namespace stashwell {

enum class WindowPlacement {
    Centred,  // centred over the reference window
    Cascaded, // a little below and right of the reference window's corner, so that several show
};

// What a title bar needs beside its title's text: the icon, the buttons and their spacing.
inline constexpr int kTitleFrameNeeds = 160;

// Makes owner (when there is one) the window's transient parent, so that the window manager keeps it
// above its owner without making it modal, and moves it as placement says. Call it before the window
// is shown; the window must be of a dialog type for the window system to hear of the owner.
void placeSecondaryWindow(QWidget* window, QWidget* owner, WindowPlacement placement);

// Shrinks the window, and its minimum size, to what the usable area of its screen holds with the
// window's frame, and moves it wholly into that area where it lies partly or wholly outside; or
// centres it there.
void fitWindowToScreen(QWidget* window, bool centre = false);

// Grows a shown window to the height its wrapped texts need at its width, after a text changed, as
// far as its screen allows, keeping it there.
void growToContents(QWidget* window);

// The largest size the window's contents can have on its screen: the usable area less the frame.
QSize largestWindowSize(const QWidget* window);

// The width the window's title needs in a title bar: its text as the window system shows it (with
// the application's name), in bold as title bars commonly set it, and kTitleFrameNeeds.
int titleWidthNeeded(const QWidget* window);

} // namespace stashwell
