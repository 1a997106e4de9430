#include "platform/free_heap.h"

// Any C library header defines __GLIBC__ where glibc is the library; <cstdlib> is one.
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace varnelo::platform {

bool return_free_heap() {
#if defined(__GLIBC__)
    // Every arena, not only the top of the main heap: the engine's threads each allocate from
    // their own, and freed pages in the middle of an arena are given back too.
    return malloc_trim(0) != 0;
#else
    return false;
#endif
}

void bound_kept_heap() {
#if defined(__GLIBC__)
    // Setting either fixes both: blocks from 1 MiB get mappings of their own, and a heap's end
    // is given back once 2 MiB lie free there.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 2 * 1024 * 1024);
#endif
}

}  // namespace varnelo::platform
