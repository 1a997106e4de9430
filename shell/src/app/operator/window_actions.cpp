#include "app/operator/window_actions.h"

#include "app/bridge/connect.h"
#include "app/window/application.h"
#include "app/window/dialogs_on_top.h"
#include "app/window/shell_window.h"
#include "core/shell_config.h"
#include "core/url.h"

namespace varnelo::app {

std::atomic<bool> was_maximized{false};

void open_settings_window(ShellApplication& app) {
    if (ShellWindow* existing = app.find_window(SETTINGS_LABEL)) {
        // Not recreated, moved or reloaded: whatever the operator typed stays.
        existing->take_focus();
        return;
    }
    WindowDefinition definition;
    definition.label = SETTINGS_LABEL;
    definition.title = SETTINGS_TITLE;
    definition.inner_size = QSize(540, 600);
    definition.resizable = false;
    definition.always_on_top = true;
    ShellWindow* settings = app.create_window(definition);
    // Above the till's window in the window manager's stacking, as the till's popups are: a
    // tap on the fullscreen till otherwise lifts it over the settings, which no taskbar finds.
    if (ShellWindow* main = app.find_window(MAIN_LABEL); settings && main) {
        keep_above(*settings, *main);
    }
}

void toggle_fullscreen(ShellApplication& app) {
    ShellWindow* main = app.find_window(MAIN_LABEL);
    if (!main) {
        return;
    }
    if (main->is_fullscreen()) {
        main->set_fullscreen(false);
        main->set_decorated(true);
        if (was_maximized.load(std::memory_order_relaxed)) {
            main->maximize();
        }
        return;
    }
    const bool maximized = main->is_maximized();
    was_maximized.store(maximized, std::memory_order_relaxed);
    if (maximized) {
        main->unmaximize();
    }
    main->set_decorated(false);
    main->set_fullscreen(true);
}

void reload_page(ShellApplication& app) {
    if (ShellWindow* main = app.find_window(MAIN_LABEL)) {
        main->evaluate_script(QStringLiteral("window.location.reload()"));
    }
}

void reconnect_to_server(ShellApplication& app) {
    const core::ShellConfig config = app.settings()->config;
    if (config.server_url.empty()) {
        open_settings_window(app);
        return;
    }
    ShellWindow* main = app.find_window(MAIN_LABEL);
    // Parsed exactly as stored: a saved text that is not an absolute address does nothing.
    const std::optional<core::Url> address = core::parse_url(config.server_url);
    if (!main || !address) {
        return;
    }
    apply_window_mode(*main, config.kiosk);
    // A shop that updated its POS app expects a reconnect to bring the new one, also where
    // the server sends no cache headers and the engine would keep the old scripts.
    (void)navigate_to_server(*main, *address, true);
    main->take_focus();
}

void exit_app(ShellApplication& app) {
    // The POS page may guard a sale in progress: it is asked first, as when its window closes.
    // The settings window plays no part: the program ends with or without it.
    if (ShellWindow* main = app.find_window(MAIN_LABEL)) {
        main->ask_page_to_leave([&app] { app.request_exit(0); });
        return;
    }
    app.request_exit(0);
}

}  // namespace varnelo::app
