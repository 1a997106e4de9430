#pragma once

#include <atomic>

namespace varnelo::app {

class ShellApplication;

inline constexpr const char* SETTINGS_TITLE = "POS Connection Settings";

// Whether the main window was maximized when the fullscreen toggle last entered fullscreen.
extern std::atomic<bool> was_maximized;

void open_settings_window(ShellApplication& app);
void toggle_fullscreen(ShellApplication& app);
void reload_page(ShellApplication& app);
void reconnect_to_server(ShellApplication& app);
void exit_app(ShellApplication& app);

}  // namespace varnelo::app
