#include "platform/frame_place.h"

namespace varnelo::platform {

// Windows reports the frame with the window: Qt's own placement already goes by it.
bool frame_reported_late() {
    return false;
}

FrameCheck bring_frame_to(std::uintptr_t, FramePoint) {
    return FrameCheck::not_reported;
}

}  // namespace varnelo::platform
