#pragma once
// Which window holds the keyboard on the desktop, as the window manager tells it (X11's
// _NET_ACTIVE_WINDOW). Asked before an alarm window opens, so that it does not take the
// keyboard from another program the user is typing in.
namespace platform {

enum class ActiveWindow {
    Unknown, // not X11, or the window manager does not say
    Nobody,  // no window has the keyboard (or the desktop's background has it)
    Ours,    // a window of this program
    Other,   // a window of another program
};

// Asked of the X server now; Unknown elsewhere.
ActiveWindow DesktopActiveWindow();

} // namespace platform
