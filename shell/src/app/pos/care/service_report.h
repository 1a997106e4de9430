#pragma once

namespace varnelo::app {

class ShellApplication;

// Tells the service manager that started the shell (the systemd user unit) that it is ready
// once the main window is up, keeps telling it that the main thread is alive, so that a hung
// shell is restarted like a crashed one, and keeps one status line of what the till shows and
// since when, for `systemctl --user status varnelo`. Without a service manager nothing is sent.
void report_to_service_manager(ShellApplication& app);

}  // namespace varnelo::app
