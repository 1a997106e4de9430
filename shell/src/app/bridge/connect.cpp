#include "app/bridge/connect.h"

#include <QUrl>

#include "app/bridge/engine_address.h"
#include "app/window/application.h"
#include "app/window/page_lockdown.h"
#include "app/window/shell_window.h"
#include "core/server_address.h"
#include "core/shell_config.h"

namespace varnelo::app {

void apply_window_mode(ShellWindow& window, bool kiosk) {
    set_kiosk_lockdown(*window.view(), kiosk);
    if (kiosk) {
        window.unmaximize();
        window.set_decorated(false);
        window.set_fullscreen(true);
    } else {
        window.set_fullscreen(false);
        window.set_decorated(true);
    }
}

core::Expected<void> navigate_to_server(ShellWindow& window, const core::Url& address,
                                        bool afresh) {
    const std::optional<QUrl> url = engine_address(address);
    if (!url) {
        return core::Error{"cannot navigate to " + address.href()};
    }
    const core::Expected<void> navigated = window.navigate(*url, afresh);
    if (navigated.ok() && window.current_page()) {
        start_history_at_server(*window.current_page());
    }
    return navigated;
}

namespace {

// A file the shell may not write (an administrator's lock, or a file a management tool put there
// in a layout of its own) may name this server and mode already, as it does when the launcher
// connects at start: the choice is saved, and the till comes up on it. Only a change is refused.
bool file_holds_choice(const core::ShellConfig& file, const core::ShellConfig& choice) {
    return !file.server_url.empty() && file.kiosk == choice.kiosk &&
           core::normalize_server_url(file.server_url) == choice.server_url;
}

}  // namespace

core::Expected<void> connect_to_server(ShellApplication& app, const std::string& url, bool kiosk) {
    const std::string normalized = core::normalize_server_url(url);
    const std::optional<core::Url> parsed = core::parse_url(normalized);
    // An address the engine cannot go to is refused before anything is saved.
    if (!parsed || !engine_address(*parsed)) {
        return core::Error{"Invalid address"};
    }
    const core::ShellConfig choice{normalized, kiosk};
    const core::Expected<void> saved = core::save_config(app.config_location(), choice);
    if (!saved.ok() && !file_holds_choice(core::load_config(app.config_location()), choice)) {
        return saved;
    }
    if (ShellWindow* main = app.find_window(MAIN_LABEL)) {
        apply_window_mode(*main, kiosk);
        const core::Expected<void> navigated = navigate_to_server(*main, *parsed);
        if (!navigated.ok()) {
            return navigated;
        }
        main->take_focus();
    }
    if (ShellWindow* settings = app.find_window(SETTINGS_LABEL)) {
        settings->close();
    }
    return {};
}

}  // namespace varnelo::app
