#include "platform/color_scheme.h"

namespace varnelo::platform {

bool engine_prefers_dark_scheme() {
    // Asked once: the engine is told at its start (the shell's own switch where it does not
    // follow the system by itself), and the windows must wear what the pages will show.
    static const bool dark = detail::system_prefers_dark_scheme();
    return dark;
}

}  // namespace varnelo::platform
