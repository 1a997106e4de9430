#pragma once

#include <cstdint>
#include <optional>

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

// The top-left of the frame around `window` (a native id, QWindow::winId()) in device pixels,
// from the window's place on screen and the extents the window manager reported; nullopt while
// it has not reported them yet.
std::optional<FramePoint> reported_frame_position(std::uintptr_t window);

enum class FrameCheck { in_place, moving, not_reported };

// Compares the reported frame of `window` with `target` and, when they differ, asks the window
// manager to put the frame's top-left there, whatever gravity the toolkit gave the window.
FrameCheck bring_frame_to(std::uintptr_t window, FramePoint target);

}  // namespace varnelo::platform
