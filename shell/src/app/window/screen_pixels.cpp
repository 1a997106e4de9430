/*
 * Converts points and sizes between Qt's logical coordinates and physical pixels, and finds the
 * screen a point lies on. A point is taken relative to its screen's origin, scaled by that
 * screen's ratio and put back on the origin of the other system, so the right screen has to be
 * found first. The lookups and the monitor list read the connected screens afresh on each call and
 * keep no state.
 */
#include "app/window/screen_pixels.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>
#include <limits>

namespace varnelo::app {

namespace {

// Halves round away from zero. The limits are checked before the cast because converting a double
// outside the range of int is undefined.
int rounded(double value) {
    const double r = std::round(value);
    if (r <= std::numeric_limits<int>::min()) {
        return std::numeric_limits<int>::min();
    }
    if (r >= std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(r);
}

std::uint32_t non_negative(int value) {
    return value < 0 ? 0u : static_cast<std::uint32_t>(value);
}

}  // namespace

QPoint logical_to_physical(QPoint logical, const ScreenScale& screen) {
    const QPoint offset = logical - screen.logical_origin;
    // With both origins at (1920, 0) and a ratio of 1.5, logical (2020, 10) has offset (100, 10)
    // and becomes (2070, 15).
    return QPoint(rounded(offset.x() * screen.ratio) + screen.physical_origin.x(),
                  rounded(offset.y() * screen.ratio) + screen.physical_origin.y());
}

QPoint physical_to_logical(QPoint physical, const ScreenScale& screen) {
    const QPoint offset = physical - screen.physical_origin;
    const qreal ratio = screen.ratio > 0 ? screen.ratio : 1.0;
    return QPoint(rounded(offset.x() / ratio) + screen.logical_origin.x(),
                  rounded(offset.y() / ratio) + screen.logical_origin.y());
}

QSize logical_to_physical(QSize logical, qreal ratio) {
    return QSize(rounded(logical.width() * ratio), rounded(logical.height() * ratio));
}

// A round trip can shift a value by a pixel: at 1.5, physical 100 gives logical 67, which gives
// 101 again.
QSize physical_to_logical(QSize physical, qreal ratio) {
    if (ratio <= 0) {
        ratio = 1.0;
    }
    return QSize(rounded(physical.width() / ratio), rounded(physical.height() / ratio));
}

ScreenScale screen_scale(const QScreen& screen) {
    const QPoint origin = screen.geometry().topLeft();
    return ScreenScale{origin, origin, screen.devicePixelRatio()};
}

std::vector<core::MonitorRect> monitors_from_screens() {
    std::vector<core::MonitorRect> monitors;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const ScreenScale scale = screen_scale(*screen);
        // Only the size is scaled; the origin is already in device pixels.
        const QSize size = logical_to_physical(screen->geometry().size(), scale.ratio);
        monitors.push_back(core::MonitorRect{scale.physical_origin.x(), scale.physical_origin.y(),
                                             non_negative(size.width()),
                                             non_negative(size.height())});
    }
    return monitors;
}

QScreen* screen_at_logical(QPoint point, const QWidget& widget) {
    if (QScreen* screen = QGuiApplication::screenAt(point)) {
        return screen;
    }
    if (QScreen* screen = widget.screen()) {
        return screen;
    }
    // Null when no screen is connected; scale_of accepts that.
    return QGuiApplication::primaryScreen();
}

QScreen* screen_at_physical(QPoint point, const QWidget& widget) {
    for (QScreen* screen : QGuiApplication::screens()) {
        const ScreenScale scale = screen_scale(*screen);
        const QRect physical(scale.physical_origin,
                             logical_to_physical(screen->geometry().size(), scale.ratio));
        // The right and bottom edges are exclusive, so screens side by side do not both claim a
        // point.
        if (physical.contains(point)) {
            return screen;
        }
    }
    return widget.screen() ? widget.screen() : QGuiApplication::primaryScreen();
}

ScreenScale scale_of(const QScreen* screen) {
    return screen ? screen_scale(*screen) : ScreenScale{};
}

}  // namespace varnelo::app
