#include "platform/service_manager.h"

namespace varnelo::platform {

// No service manager here watches a desktop program.

void tell_service_ready() {}

void tell_service_status(const QString&) {}

void tell_service_alive() {}

int service_alive_interval_ms() {
    return 0;
}

}  // namespace varnelo::platform
