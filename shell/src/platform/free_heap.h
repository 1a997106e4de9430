#pragma once

namespace varnelo::platform {

// Hands the memory this process's allocator holds free back to the system. The C library
// keeps what a program frees for its next allocation; after a day of page loads and reloads the
// engine's browser side has freed megabytes it will not ask for again, and they would otherwise
// stay counted against the till. True when anything was returned.
bool return_free_heap();

// Called once at start, before the engine's threads run: the allocator keeps at most a couple of
// megabytes free at the end of each thread's heap, however large a block was freed before. By
// default glibc raises that limit to twice each large block freed (8 MiB after one 4 MiB
// buffer), and `return_free_heap` cannot give back the end of a thread's heap.
void bound_kept_heap();

}  // namespace varnelo::platform
