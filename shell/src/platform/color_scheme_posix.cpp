#include "platform/color_scheme.h"

namespace varnelo::platform::detail {

bool system_prefers_dark_scheme() {
    // The engine of Qt WebEngine on Linux has no link to the desktop's theme (Chromium takes
    // that from GTK, which Qt's build leaves out): unless forced, pages are told light.
    return false;
}

}  // namespace varnelo::platform::detail
