#pragma once

#include <cstdint>

namespace varnelo::platform {

// Keeps `window` stacked above `owner` for as long as both live, also while `owner` is
// fullscreen and has the focus: an X11 window manager lifts a focused fullscreen window above
// every window that merely asks to stay on top, but never above its own transients. On X11
// this is WM_TRANSIENT_FOR, which Qt removes from a normal window each time it shows it, so
// call this after every show; on Windows, the owner window. Does nothing elsewhere. Both are
// native window ids (QWindow::winId()).
void set_window_owner(std::uintptr_t window, std::uintptr_t owner);

}  // namespace varnelo::platform
