#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>

#include "platform/screen_awake.h"

namespace varnelo::platform {

namespace {

// Qt's own connection: the server ties a suspension to the client that asked, so it ends with
// the program however the program ends.
xcb_connection_t* qt_connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

}  // namespace

bool ScreenAwake::hold() {
    if (held_) {
        return true;
    }
    xcb_connection_t* connection = qt_connection();
    if (!connection) {
        return false;
    }
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(connection, &xcb_screensaver_id);
    if (!extension || !extension->present) {
        return false;
    }
    // Suspending the screen saver also holds off DPMS standby on X.Org servers.
    const xcb_void_cookie_t cookie = xcb_screensaver_suspend_checked(connection, 1);
    if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
        std::free(error);
        return false;
    }
    held_ = true;
    return true;
}

void ScreenAwake::release() {
    if (!held_) {
        return;
    }
    held_ = false;
    // Suspensions are counted per client: each hold is matched by exactly one release.
    if (xcb_connection_t* connection = qt_connection()) {
        xcb_screensaver_suspend(connection, 0);
        xcb_flush(connection);
    }
}

}  // namespace varnelo::platform
