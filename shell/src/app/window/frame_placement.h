#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace varnelo::app {

// Puts a window that is about to be shown with its frame's top-left at `frame` (logical
// pixels). Where the window manager reports the frame only after the window is shown (X11),
// Qt may place the client area there instead; the frame is then moved where it was meant to be
// once the report is in, and left alone from then on.
void place_frame_at(QWidget& window, QPoint frame);

// The inner size and frame place that keep a window's frame (`margins` around its inner size)
// inside `area`: the size brought down to the room the frame leaves, never below `minimum`,
// and the place moved in. The top-left wins over the bottom-right when a window's minimum size
// is larger than the area: the title bar stays reachable.
struct FrameFit {
    QSize inner;
    QPoint place;
};
FrameFit fit_frame(const QRect& area, QSize inner, QSize minimum, const QMargins& margins,
                   QPoint place);

}  // namespace varnelo::app
