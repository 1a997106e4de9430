#pragma once

#include <cstdint>

namespace varnelo::platform {

struct FramePoint {
    int x = 0;
    int y = 0;
    friend bool operator==(const FramePoint&, const FramePoint&) = default;
};

// Whether a window's frame becomes known only some time after the window is shown: true on
// X11 under a window manager that reports frame extents. Toolkits guess the frame until then,
// and a guess kept after the report places a restored window by its client area instead of
// its frame. Elsewhere the frame is known at once and the toolkit's own placement is right.
bool frame_reported_late();

enum class FrameCheck { in_place, moving, not_reported };

// Compares the frame around `window` (a native id, QWindow::winId()), as the window manager
// reported it, with `target` (device pixels) and, when they differ, asks the window manager to
// put the frame's top-left there, whatever gravity the toolkit gave the window.
FrameCheck bring_frame_to(std::uintptr_t window, FramePoint target);

}  // namespace varnelo::platform
