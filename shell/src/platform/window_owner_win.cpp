#include <windows.h>

#include <QWindow>

#include "platform/window_owner.h"

namespace varnelo::platform {

// An owned window is always above its owner, and is minimized and closed with it.
void set_window_owner(QWindow& window, const QWindow& owner) {
    if (window.winId() == 0 || owner.winId() == 0) {
        return;
    }
    SetWindowLongPtrW(reinterpret_cast<HWND>(window.winId()), GWLP_HWNDPARENT,
                      static_cast<LONG_PTR>(owner.winId()));
}

}  // namespace varnelo::platform
