#pragma once

namespace varnelo::platform {

// Whether the program runs with the system administrator's rights (root).
bool running_as_root();

}  // namespace varnelo::platform
