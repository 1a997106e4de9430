#pragma once

// terminal.json's operator_pin: in kiosk mode the settings window, the fullscreen toggle and
// Exit (by menu, hot key or closing the window) are for whoever knows the PIN. Reload and
// Reconnect stay free; a windowed till asks nothing; SIGTERM and the session's end are never
// held up.

#include <QString>
#include <functional>
#include <optional>

#include "core/operator_pin.h"

namespace varnelo::app {

class ShellApplication;

// Where the PIN's hash comes from: read afresh at each question, so an administrator's change
// applies at once. No value: nothing is asked.
using PinSource = std::function<std::optional<core::PinHash>(ShellApplication&)>;
void set_operator_pin_source(ShellApplication& app, PinSource source);

// Runs `action` at once, or once the operator has entered the PIN when the till is in kiosk
// mode and a PIN is set. A wrong PIN says so and takes the next try after a second; five wrong
// in a row lock the question for a minute. `refused`, if given, runs when the question goes
// without the PIN (cancelled, or replaced by a newer request).
void with_operator_pin(ShellApplication& app, std::function<void()> action,
                       std::function<void()> refused = {});

// Closing the main window in kiosk mode (Alt+F4, the window manager) asks for the PIN too and
// then exits as POS → Exit does.
void guard_main_window_close(ShellApplication& app);

// Whether `pin` is the one `hash` was made from. Slow on purpose; compares in constant time.
bool pin_matches(const QString& pin, const core::PinHash& hash);

}  // namespace varnelo::app
