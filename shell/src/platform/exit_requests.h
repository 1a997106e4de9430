#pragma once

#include <functional>
#include <memory>

namespace varnelo::platform {

// Turns the system's requests to end the program into one call of a handler on the main thread,
// through its event loop: SIGTERM, SIGINT and SIGHUP on POSIX systems (logout, shutdown,
// `systemctl stop`, Ctrl+C in a terminal), the end of the user's session on Windows. The program
// can then end the way an operator's exit does, with its files and web storage written.
//
// Create it on the main thread once the application object and the web engine exist: the
// engine's start-up may put the default signal handling back. Destroying it restores the
// handling that was there before.
class ExitRequestWatcher {
public:
    using Handler = std::function<void()>;

    virtual ~ExitRequestWatcher() = default;
    ExitRequestWatcher(const ExitRequestWatcher&) = delete;
    ExitRequestWatcher& operator=(const ExitRequestWatcher&) = delete;

    // Never null. When the system's mechanism cannot be set up, requests keep their default
    // effect (the process ends at once) and the handler is never called.
    static std::unique_ptr<ExitRequestWatcher> create(Handler handler);

protected:
    ExitRequestWatcher() = default;
};

}  // namespace varnelo::platform
