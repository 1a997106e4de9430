#pragma once

#include <string>

namespace varnelo::app {

// A failure to start: one line on standard error, then the process aborts.
[[noreturn]] void fatal_startup_failure(const std::string& description);

}  // namespace varnelo::app
