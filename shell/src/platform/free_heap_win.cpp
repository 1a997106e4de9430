#include "platform/free_heap.h"

#include <malloc.h>

namespace varnelo::platform {

bool return_free_heap() {
    return _heapmin() == 0;
}

void bound_kept_heap() {}

}  // namespace varnelo::platform
