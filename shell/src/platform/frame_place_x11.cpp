#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/frame_place.h"

namespace varnelo::platform {

namespace {

constexpr xcb_window_t NO_WINDOW = XCB_WINDOW_NONE;
constexpr xcb_atom_t NO_ATOM = XCB_ATOM_NONE;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : NO_ATOM;
}

struct Atoms {
    xcb_atom_t supported;
    xcb_atom_t frame_extents;
    xcb_atom_t move_resize;
};

// Asked once: the window's place is read on every move.
const Atoms& atoms(xcb_connection_t* c) {
    static const Atoms known{intern(c, "_NET_SUPPORTED"), intern(c, "_NET_FRAME_EXTENTS"),
                             intern(c, "_NET_MOVERESIZE_WINDOW")};
    return known;
}

xcb_window_t root_of(xcb_connection_t* c, xcb_window_t window) {
    const Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    return geometry ? geometry->root : NO_WINDOW;
}

xcb_window_t first_root(xcb_connection_t* c) {
    const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    return screens.rem > 0 ? screens.data->root : NO_WINDOW;
}

// A list of 32-bit values of `window`'s `property`, empty when it is not set.
template <typename Value>
std::vector<Value> property_values(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                   xcb_atom_t type) {
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, type, 0, 1024), nullptr));
    if (!reply || reply->type != type || reply->format != 32) {
        return {};
    }
    const auto* values = static_cast<const Value*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return std::vector<Value>(values, values + count);
}

// Left, right, top, bottom; empty while the window manager has not reported them.
std::vector<std::uint32_t> frame_extents(xcb_connection_t* c, xcb_window_t window) {
    std::vector<std::uint32_t> extents =
        property_values<std::uint32_t>(c, window, atoms(c).frame_extents, XCB_ATOM_CARDINAL);
    if (extents.size() != 4) {
        extents.clear();
    }
    return extents;
}

// The top-left of the frame around `window` from its place on screen and the extents the window
// manager reported; nullopt while it has not reported them yet.
std::optional<FramePoint> reported_frame_position(std::uintptr_t window) {
    xcb_connection_t* c = connection();
    const auto id = static_cast<xcb_window_t>(window);
    if (!c || id == NO_WINDOW) {
        return std::nullopt;
    }
    const std::vector<std::uint32_t> extents = frame_extents(c, id);
    const xcb_window_t root = root_of(c, id);
    if (extents.empty() || root == NO_WINDOW) {
        return std::nullopt;
    }
    const Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, id, root, 0, 0), nullptr));
    if (!origin) {
        return std::nullopt;
    }
    return FramePoint{origin->dst_x - static_cast<int>(extents[0]),
                      origin->dst_y - static_cast<int>(extents[2])};
}

}  // namespace

bool frame_reported_late() {
    xcb_connection_t* c = connection();
    const xcb_window_t root = c ? first_root(c) : NO_WINDOW;
    if (root == NO_WINDOW) {
        return false;
    }
    const Atoms& a = atoms(c);
    bool reports = false;
    bool moves = false;
    for (const xcb_atom_t supported :
         property_values<xcb_atom_t>(c, root, a.supported, XCB_ATOM_ATOM)) {
        reports = reports || supported == a.frame_extents;
        moves = moves || supported == a.move_resize;
    }
    return reports && moves;
}

FrameCheck bring_frame_to(std::uintptr_t window, FramePoint position) {
    const std::optional<FramePoint> now = reported_frame_position(window);
    if (!now) {
        return FrameCheck::not_reported;
    }
    if (*now == position) {
        return FrameCheck::in_place;
    }
    xcb_connection_t* c = connection();
    const auto id = static_cast<xcb_window_t>(window);
    const xcb_window_t root = root_of(c, id);
    const std::vector<std::uint32_t> extents = frame_extents(c, id);
    if (root == NO_WINDOW || extents.empty()) {
        return FrameCheck::not_reported;
    }
    // The request names where the client area goes (static gravity), worked out from the
    // reported frame. A frame-corner request (north-west gravity) would do the same, but
    // openbox drops one whose numbers equal the client area's place, which is exactly the
    // place of a window that was put there by mistake.
    constexpr std::uint32_t STATIC = 10;
    constexpr std::uint32_t X_GIVEN = 1u << 8;
    constexpr std::uint32_t Y_GIVEN = 1u << 9;
    constexpr std::uint32_t FROM_APPLICATION = 1u << 12;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = atoms(c).move_resize;
    message.data.data32[0] = STATIC | X_GIVEN | Y_GIVEN | FROM_APPLICATION;
    message.data.data32[1] = static_cast<std::uint32_t>(position.x + static_cast<int>(extents[0]));
    message.data.data32[2] = static_cast<std::uint32_t>(position.y + static_cast<int>(extents[2]));
    xcb_send_event(c, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    return FrameCheck::moving;
}

}  // namespace varnelo::platform
