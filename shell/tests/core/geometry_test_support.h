#pragma once

// Helpers shared by the tests of the geometry rules and of the application's geometry facility.

#include <QMetaType>
#include <QString>

#include <cstdint>

#include "core/window_geometry.h"

Q_DECLARE_METATYPE(varnelo::core::WindowGeometry)

namespace varnelo::test {

// An entry with the window flags at their defaults (visible, decorated, not full screen).
inline core::WindowGeometry geometry(std::uint32_t width, std::uint32_t height, std::int32_t x,
                                     std::int32_t y, std::int32_t prev_x = 0,
                                     std::int32_t prev_y = 0, bool maximized = false) {
    core::WindowGeometry g;
    g.width = width;
    g.height = height;
    g.x = x;
    g.y = y;
    g.prev_x = prev_x;
    g.prev_y = prev_y;
    g.maximized = maximized;
    return g;
}

// Size, place, earlier place and the maximized flag: what window tracking decides. One text, so
// that a failed comparison shows every field.
inline QString describe_placement(const core::WindowGeometry& g) {
    return QStringLiteral("%1x%2 at %3,%4 prev %5,%6 max=%7")
        .arg(g.width)
        .arg(g.height)
        .arg(g.x)
        .arg(g.y)
        .arg(g.prev_x)
        .arg(g.prev_y)
        .arg(g.maximized);
}

// The whole entry, with the flags that only the window's owner sets.
inline QString describe(const core::WindowGeometry& g) {
    return describe_placement(g) + QStringLiteral(" vis=%1 dec=%2 full=%3")
                                       .arg(g.visible)
                                       .arg(g.decorated)
                                       .arg(g.fullscreen);
}

}  // namespace varnelo::test
