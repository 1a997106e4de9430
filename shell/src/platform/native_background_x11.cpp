#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWindow>

#include "platform/native_background.h"

namespace varnelo::platform {

void set_native_background(QWindow& window, QRgb colour) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || window.winId() == 0) {
        return;
    }
    // Qt's windows use a TrueColor visual, where a pixel value is the colour's bits.
    const std::uint32_t pixel = colour & 0xFFFFFF;
    xcb_connection_t* connection = x11->connection();
    xcb_change_window_attributes(connection, static_cast<xcb_window_t>(window.winId()),
                                 XCB_CW_BACK_PIXEL, &pixel);
    xcb_flush(connection);
}

}  // namespace varnelo::platform
