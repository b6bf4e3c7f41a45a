/*
 * Asks the X server which window is active and sorts the answer into nobody, this program or
 * another one. A property of the root window gives the window's id, which is compared with the
 * program's own top-level windows and then, through its type, with the desktop background. Each
 * atom or property lookup waits for the server's reply. Whatever fails before an id is known ends
 * as Unknown.
 */
#include "platform/activewindow.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    // The 1 means only if it exists: a name nobody has interned gives XCB_ATOM_NONE and creates
    // nothing.
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return atom;
}

// The first 32-bit values of a property; false when the window has no such property.
bool Property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
              uint32_t* values, int wanted, int* got) {
    *got = 0;
    if (property == XCB_ATOM_NONE) return false;
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, property, type, 0, uint32_t(wanted)), nullptr);
    if (!r) return false;
    // A missing property comes back with type None. One of another type than asked for keeps its
    // real type but carries no value, so the result can be true with `got` at 0; callers must look
    // at both.
    const bool present = r->type != XCB_ATOM_NONE && r->format == 32;
    if (present) {
        *got = std::min(wanted, xcb_get_property_value_length(r) / 4);
        std::memcpy(values, xcb_get_property_value(r), size_t(*got) * 4);
    }
    std::free(r);
    return present;
}

} // namespace

ActiveWindow DesktopActiveWindow() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return ActiveWindow::Unknown;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c || xcb_connection_has_error(c)) return ActiveWindow::Unknown;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return ActiveWindow::Unknown;

    uint32_t active = 0;
    int n = 0;
    if (!Property(c, screen->root, Atom(c, "_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, &active, 1,
                  &n) ||
        n != 1)
        return ActiveWindow::Unknown;
    if (active == XCB_WINDOW_NONE) return ActiveWindow::Nobody;
    // winId() would create a native window for a QWindow that has none, so handle() is tested
    // first.
    for (const QWindow* w : QGuiApplication::topLevelWindows())
        if (w->handle() && w->winId() == active) return ActiveWindow::Ours;
    // The desktop's own background window (a file manager's icons) holds nothing typed.
    uint32_t types[8];
    if (Property(c, active, Atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, types, 8, &n)) {
        const xcb_atom_t desktop = Atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
        for (int i = 0; i < n; ++i)
            if (desktop != XCB_ATOM_NONE && types[i] == desktop) return ActiveWindow::Nobody;
    }
    return ActiveWindow::Other;
}

} // namespace platform
