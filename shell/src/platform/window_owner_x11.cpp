/*
 * Writes the owner's id into the window's WM_TRANSIENT_FOR property over Qt's own X connection.
 * Without an X11 connection, or when either id is 0, it changes nothing.
 */
#include <xcb/xcb.h>

#include <QGuiApplication>

#include "platform/window_owner.h"

namespace varnelo::platform {

void set_window_owner(std::uintptr_t window, std::uintptr_t owner) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || window == 0 || owner == 0) {
        return;
    }
    const auto owner_id = static_cast<xcb_window_t>(owner);
    xcb_connection_t* connection = x11->connection();
    // Replace mode drops an earlier owner.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window),
                        XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &owner_id);
    // The request waits in xcb's buffer until it is flushed.
    xcb_flush(connection);
}

}  // namespace varnelo::platform
