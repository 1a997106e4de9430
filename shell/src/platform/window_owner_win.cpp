#include <windows.h>

#include "platform/window_owner.h"

namespace varnelo::platform {

// An owned window is always above its owner, and is minimized and closed with it.
void set_window_owner(std::uintptr_t window, std::uintptr_t owner) {
    if (window == 0 || owner == 0) {
        return;
    }
    SetWindowLongPtrW(reinterpret_cast<HWND>(window), GWLP_HWNDPARENT,
                      static_cast<LONG_PTR>(owner));
}

}  // namespace varnelo::platform
