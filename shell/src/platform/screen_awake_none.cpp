#include "platform/screen_awake.h"

namespace varnelo::platform {

// No way to ask this system: the display follows its own settings.
bool ScreenAwake::hold() {
    return false;
}

void ScreenAwake::release() {
    held_ = false;
}

}  // namespace varnelo::platform
