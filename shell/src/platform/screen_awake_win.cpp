#include <windows.h>

#include "platform/screen_awake.h"

namespace varnelo::platform {

// The state belongs to the calling thread: both calls come from the GUI thread.
bool ScreenAwake::hold() {
    if (!held_) {
        held_ = SetThreadExecutionState(ES_CONTINUOUS | ES_DISPLAY_REQUIRED) != 0;
    }
    return held_;
}

void ScreenAwake::release() {
    if (held_) {
        SetThreadExecutionState(ES_CONTINUOUS);
        held_ = false;
    }
}

}  // namespace varnelo::platform
