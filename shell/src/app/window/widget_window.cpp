#include "app/window/widget_window.h"

#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdint>

#include "app/window/screen_pixels.h"

namespace varnelo::app {

namespace {

std::uint32_t non_negative(int value) {
    return value < 0 ? 0u : static_cast<std::uint32_t>(value);
}

int widget_extent(std::uint32_t value) {
    return static_cast<int>(std::min<std::uint32_t>(value, QWIDGETSIZE_MAX));
}

// QWidget caches its frame margins until its next move or resize, while the window manager may
// change them afterwards (a maximized frame has no border); the native window asks afresh.
QRect frame_geometry(const QWidget& widget) {
    if (const QWindow* handle = widget.windowHandle()) {
        return handle->frameGeometry();
    }
    return widget.frameGeometry();
}

}  // namespace

WidgetWindow::WidgetWindow(QWidget* widget, std::string label)
    : widget_(widget), label_(std::move(label)) {}

std::optional<core::PhysicalSize> WidgetWindow::inner_size() const {
    if (!widget_) {
        return std::nullopt;
    }
    const QSize size = logical_to_physical(widget_->size(), ratio());
    return core::PhysicalSize{non_negative(size.width()), non_negative(size.height())};
}

std::optional<core::PhysicalPoint> WidgetWindow::outer_position() const {
    if (!widget_) {
        return std::nullopt;
    }
    const QPoint logical = frame_geometry(*widget_).topLeft();
    const QPoint physical =
        logical_to_physical(logical, scale_of(screen_at_logical(logical, *widget_)));
    return core::PhysicalPoint{physical.x(), physical.y()};
}

std::optional<bool> WidgetWindow::is_maximized() const {
    if (!widget_) {
        return std::nullopt;
    }
    // Qt keeps the maximized bit under a full-screen window so that leaving full screen
    // can go back to it; what the window covers then is the screen, not the maximized area.
    const Qt::WindowStates state = widget_->windowState();
    return state.testFlag(Qt::WindowMaximized) && !state.testFlag(Qt::WindowFullScreen);
}

std::optional<bool> WidgetWindow::is_minimized() const {
    if (!widget_) {
        return std::nullopt;
    }
    return widget_->windowState().testFlag(Qt::WindowMinimized);
}

bool WidgetWindow::set_outer_position(core::PhysicalPoint position) {
    if (!widget_) {
        return false;
    }
    leave_maximized();
    const QPoint physical(position.x, position.y);
    widget_->move(physical_to_logical(physical, scale_of(screen_at_physical(physical, *widget_))));
    return true;
}

bool WidgetWindow::set_inner_size(core::PhysicalSize size) {
    if (!widget_) {
        return false;
    }
    leave_maximized();
    widget_->resize(
        physical_to_logical(QSize(widget_extent(size.width), widget_extent(size.height)), ratio()));
    return true;
}

bool WidgetWindow::maximize() {
    if (!widget_) {
        return false;
    }
    // On a hidden window the state takes effect when it is shown; visibility is not ours.
    widget_->setWindowState(widget_->windowState() | Qt::WindowMaximized);
    return true;
}

void WidgetWindow::leave_maximized() {
    if (widget_->windowState().testFlag(Qt::WindowMaximized)) {
        widget_->setWindowState(widget_->windowState() & ~Qt::WindowMaximized);
    }
}

qreal WidgetWindow::ratio() const {
    const QScreen* screen = screen_at_logical(frame_geometry(*widget_).center(), *widget_);
    return screen ? screen->devicePixelRatio() : widget_->devicePixelRatioF();
}

}  // namespace varnelo::app
