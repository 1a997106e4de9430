#pragma once

#include <QPoint>

class QWidget;

namespace varnelo::app {

// Puts a window that is about to be shown with its frame's top-left at `frame` (logical
// pixels). Where the window manager reports the frame only after the window is shown (X11),
// Qt may place the client area there instead; the frame is then moved where it was meant to be
// once the report is in, and left alone from then on.
void place_frame_at(QWidget& window, QPoint frame);

}  // namespace varnelo::app
