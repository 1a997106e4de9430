#pragma once

#include <QRgb>

class QWindow;

namespace varnelo::platform {

// Gives the native window a background colour of its own: what the system shows where the
// toolkit has not painted yet (the first frame after mapping, the area a maximize uncovers).
// Without it X11 shows black there. Does nothing where the system paints no such background.
void set_native_background(QWindow& window, QRgb colour);

}  // namespace varnelo::platform
