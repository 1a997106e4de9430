#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <cstdlib>
#include <optional>
#include <utility>

#include "platform/screen_awake.h"

namespace varnelo::platform {

// The X server's screen saver is suspended for this client. A desktop session runs a screen
// saver of its own (GNOME, KDE, Xfce, xscreensaver's bridge) that does not follow the X
// server's: it is asked over the session bus. Shared with the pending answer, which may arrive
// after the hold was released or its owner went.
struct ScreenAwake::Requests {
    bool x_suspended = false;
    bool desktop_wanted = false;
    bool desktop_asking = false;
    std::optional<uint> desktop_cookie;
};

namespace {

constexpr auto kService = "org.freedesktop.ScreenSaver";
constexpr auto kPath = "/org/freedesktop/ScreenSaver";
constexpr auto kInterface = "org.freedesktop.ScreenSaver";
// A screen saver that does not answer within this time is taken as absent.
constexpr int kAnswerMs = 5000;

// Qt's own connection: the server ties a suspension to the client that asked, so it ends with
// the program however the program ends.
xcb_connection_t* qt_connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

bool suspend_x_screen_saver() {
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
    return true;
}

void uninhibit(ScreenAwake::Requests& requests) {
    if (!requests.desktop_cookie) {
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
    call << *requests.desktop_cookie;
    requests.desktop_cookie.reset();
    // Not waited for: the screen savers also drop a hold when its client leaves the bus.
    QDBusConnection::sessionBus().send(call);
}

// The answer is not waited for: the till must not stall on a desktop service that is slow or
// hung.
bool inhibit(const std::shared_ptr<ScreenAwake::Requests>& requests) {
    requests->desktop_wanted = true;
    if (requests->desktop_asking || requests->desktop_cookie) {
        return true;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("Varnelo") << QStringLiteral("The POS app is on screen");
    // A screen saver that is not running is not started just to be held off.
    call.setAutoStartService(false);
    requests->desktop_asking = true;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kAnswerMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [requests](QDBusPendingCallWatcher* answered) {
                         answered->deleteLater();
                         requests->desktop_asking = false;
                         const QDBusPendingReply<uint> reply = *answered;
                         // No such service: the X server's own screen saver is all there is.
                         if (reply.isError()) {
                             return;
                         }
                         requests->desktop_cookie = reply.value();
                         if (!requests->desktop_wanted) {
                             uninhibit(*requests);
                         }
                     });
    return true;
}

}  // namespace

bool ScreenAwake::hold() {
    if (held_) {
        return true;
    }
    if (!requests_) {
        requests_ = std::make_shared<Requests>();
    }
    requests_->x_suspended = suspend_x_screen_saver();
    const bool asked = inhibit(requests_);
    held_ = requests_->x_suspended || asked;
    return held_;
}

void ScreenAwake::release() {
    held_ = false;
    if (!requests_) {
        return;
    }
    requests_->desktop_wanted = false;
    uninhibit(*requests_);
    // Suspensions are counted per client: each one made is matched by exactly one release.
    if (std::exchange(requests_->x_suspended, false)) {
        if (xcb_connection_t* connection = qt_connection()) {
            xcb_screensaver_suspend(connection, 0);
            xcb_flush(connection);
        }
    }
}

}  // namespace varnelo::platform
