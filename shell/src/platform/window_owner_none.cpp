#include "platform/window_owner.h"

namespace varnelo::platform {

// Left to the system elsewhere.
void set_window_owner(std::uintptr_t, std::uintptr_t) {}

}  // namespace varnelo::platform
