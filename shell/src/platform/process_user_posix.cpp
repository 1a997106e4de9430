/*
 * Compares the effective user id with 0, so a set-uid root start counts as well.
 */
#include <unistd.h>

#include "platform/process_user.h"

namespace varnelo::platform {

bool running_as_root() {
    return geteuid() == 0;
}

}  // namespace varnelo::platform
