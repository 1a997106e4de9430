#include "platform/process_user.h"

namespace varnelo::platform {

// The engine's sandbox works for an administrator's account on Windows.
bool running_as_root() {
    return false;
}

}  // namespace varnelo::platform
