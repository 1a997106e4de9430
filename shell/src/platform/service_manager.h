#pragma once

#include <QString>

namespace varnelo::platform {

// The service manager that started the program (systemd, through its notification socket),
// told how the program is doing. Nothing happens when none did: a shell started by hand or on
// Windows tells nobody.

// The main window is up.
void tell_service_ready();
// One line an administrator sees in the service's status.
void tell_service_status(const QString& line);
// The main thread is alive; sent at `service_alive_interval_ms`, or the manager restarts the
// program as hung.
void tell_service_alive();
// How often `tell_service_alive` must be called; 0 when nobody watches.
int service_alive_interval_ms();

}  // namespace varnelo::platform
