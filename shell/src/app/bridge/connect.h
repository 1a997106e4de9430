#pragma once

#include <string>

#include "core/expected.h"
#include "core/url.h"

namespace varnelo::app {

class ShellApplication;
class ShellWindow;

// Kiosk: unmaximize, decorations off, fullscreen on. Windowed: fullscreen off, decorations on;
// size and maximized state stay as they are.
void apply_window_mode(ShellWindow& window, bool kiosk);

core::Expected<void> navigate_to_server(ShellWindow& window, const core::Url& address,
                                        bool afresh = false);

// Normalises and parses the address, saves it with the kiosk flag, then puts the main window in
// its mode on the server and closes the settings window. Does not probe.
core::Expected<void> connect_to_server(ShellApplication& app, const std::string& url, bool kiosk);

}  // namespace varnelo::app
