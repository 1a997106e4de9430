#include "app/window/frame_placement.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "platform/frame_place.h"

namespace varnelo::app {

namespace {

// Looked at this often while the window is being shown and placed...
constexpr int LOOK_MS = 300;
// ...this many times at most, and moved this many times at most.
constexpr int LOOKS = 30;
constexpr int MOVES = 3;

void look(QPointer<QWidget> window, platform::FramePoint target, int looks, int moves) {
    if (!window || looks <= 0 || moves <= 0) {
        return;
    }
    const QWindow* handle = window->windowHandle();
    if (handle && handle->isExposed() && !window->isFullScreen() && !window->isMaximized()) {
        switch (platform::bring_frame_to(handle->winId(), target)) {
            case platform::FrameCheck::in_place:
                return;
            case platform::FrameCheck::moving:
                --moves;
                break;
            case platform::FrameCheck::not_reported:
                break;
        }
    }
    QTimer::singleShot(LOOK_MS, window, [window, target, looks, moves] {
        look(window, target, looks - 1, moves);
    });
}

}  // namespace

void place_frame_at(QWidget& window, QPoint frame) {
    window.move(frame);
    if (!platform::frame_reported_late()) {
        return;
    }
    const qreal ratio = window.devicePixelRatioF();
    const platform::FramePoint target{static_cast<int>(std::lround(frame.x() * ratio)),
                                      static_cast<int>(std::lround(frame.y() * ratio))};
    QTimer::singleShot(LOOK_MS, &window, [window = QPointer<QWidget>(&window), target] {
        look(window, target, LOOKS, MOVES);
    });
}

FrameFit fit_frame(const QRect& area, QSize inner, QSize minimum, const QMargins& margins,
                   QPoint place) {
    const QSize fitted = inner.boundedTo(area.size().shrunkBy(margins)).expandedTo(minimum);
    const QSize outer = fitted.grownBy(margins);
    place.setX(
        std::max(area.left(), std::min(place.x(), area.left() + area.width() - outer.width())));
    place.setY(
        std::max(area.top(), std::min(place.y(), area.top() + area.height() - outer.height())));
    return {fitted, place};
}

}  // namespace varnelo::app
