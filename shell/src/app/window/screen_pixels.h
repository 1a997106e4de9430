#pragma once

// Qt's logical coordinates and the physical pixels the geometry file keeps, screen by screen.

#include <QPoint>
#include <QSize>
#include <vector>

#include "core/window_geometry.h"

class QScreen;
class QWidget;

namespace varnelo::app {

// How one screen maps Qt's logical coordinates to physical pixels. A point converts relative to
// the screen's origin; Qt keeps each screen's origin in device pixels, so both origins are the
// same for a real QScreen, but the arithmetic does not rely on it.
struct ScreenScale {
    QPoint logical_origin;
    QPoint physical_origin;
    qreal ratio = 1.0;
};

QPoint logical_to_physical(QPoint logical, const ScreenScale& screen);
QPoint physical_to_logical(QPoint physical, const ScreenScale& screen);
QSize logical_to_physical(QSize logical, qreal ratio);
QSize physical_to_logical(QSize physical, qreal ratio);

ScreenScale screen_scale(const QScreen& screen);
// The identity scale when there is no screen.
ScreenScale scale_of(const QScreen* screen);

// Every connected screen, in physical pixels.
std::vector<core::MonitorRect> monitors_from_screens();

// The screen holding a point, in logical or physical coordinates; when none does, the widget's
// own screen, then the primary one.
QScreen* screen_at_logical(QPoint point, const QWidget& widget);
QScreen* screen_at_physical(QPoint point, const QWidget& widget);

}  // namespace varnelo::app
