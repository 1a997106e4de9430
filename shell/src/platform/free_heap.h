#pragma once

namespace varnelo::platform {

// Hands the memory this process's allocator holds free back to the system. The C library
// keeps what a program frees for its next allocation; after a day of page loads and reloads the
// engine's browser side has freed megabytes it will not ask for again, and they would otherwise
// stay counted against the till. True when anything was returned.
bool return_free_heap();

}  // namespace varnelo::platform
