#include <systemd/sd-daemon.h>
#include <algorithm>
#include <cstdint>

#include "platform/service_manager.h"

namespace varnelo::platform {

// sd_notify reads the manager's own variables (NOTIFY_SOCKET, WATCHDOG_USEC); without them it
// does nothing.

void tell_service_ready() {
    sd_notify(0, "READY=1");
}

void tell_service_status(const QString& line) {
    QString plain = line;
    plain.replace(QLatin1Char('\n'), QLatin1Char(' '));
    sd_notify(0, ("STATUS=" + plain.toUtf8()).constData());
}

void tell_service_alive() {
    sd_notify(0, "WATCHDOG=1");
}

int service_alive_interval_ms() {
    uint64_t usec = 0;
    if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) {
        return 0;
    }
    // Twice per period, as the manager's documentation asks.
    return static_cast<int>(std::max<uint64_t>(usec / 2000, 1));
}

}  // namespace varnelo::platform
