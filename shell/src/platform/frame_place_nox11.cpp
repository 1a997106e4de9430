#include "platform/frame_place.h"

namespace varnelo::platform {

// Windows reports the frame with the window: Qt's own placement already goes by it.
bool frame_reported_late() {
    return false;
}

std::optional<FramePoint> reported_frame_position(std::uintptr_t) {
    return std::nullopt;
}

FrameCheck bring_frame_to(std::uintptr_t, FramePoint) {
    return FrameCheck::not_reported;
}

}  // namespace varnelo::platform
