#include "platform/service_manager.h"

namespace varnelo::platform {

// Only the Linux build has a service manager that watches a desktop program (systemd).

void tell_service_ready() {}

void tell_service_status(const QString&) {}

void tell_service_alive() {}

int service_alive_interval_ms() {
    return 0;
}

}  // namespace varnelo::platform
