#include "app/assembly.h"

#include <memory>

#include "app/bridge/connect.h"
#include "app/bridge/page_bridge.h"
#include "app/operator/app_menu.h"
#include "app/operator/pin_gate.h"
#include "app/operator/shortcuts.h"
#include "app/pos/care/service_report.h"
#include "app/pos/receipts/receipt_copy.h"
#include "app/pos/remote_page.h"
#include "app/pos/rules/terminal.h"
#include "app/window/application.h"
#include "app/window/shell_window.h"
#include "core/server_address.h"
#include "core/shell_config.h"

namespace varnelo::app {

namespace {

// A kiosk till with an operator PIN is locked from its first moment, not only once its POS
// page is there: while the launcher waits for a server that is away (a cable out), the
// settings, the fullscreen toggle and Exit would otherwise be free, and with them the saved
// server and its allowed origins.
void lock_kiosk_launcher(ShellApplication& app) {
    const core::ShellConfig config = app.settings()->config;
    ShellWindow* main = app.find_window(MAIN_LABEL);
    if (main && config.kiosk && !config.server_url.empty() && terminal_settings(app).operator_pin) {
        apply_window_mode(*main, true);
    }
}

// The till's own launcher connects to the saved server by itself; a connect that changes the
// server or the kiosk mode there (the setup form shown while the server is away) is the
// operator's, like the settings window: in kiosk mode with a PIN, it asks for the PIN. The
// settings window asked for it when it was opened.
void gate_connect(ShellApplication& app, const QString& label, const QString& url, bool kiosk,
                  std::function<void()> go, std::function<void()> refused) {
    const core::ShellConfig saved = app.settings()->config;
    const bool changes = kiosk != saved.kiosk || core::normalize_server_url(url.toStdString()) !=
                                                     core::normalize_server_url(saved.server_url);
    if (label != MAIN_LABEL || !changes) {
        go();
        return;
    }
    with_operator_pin(app, std::move(go), std::move(refused));
}

}  // namespace

ShellParts shell_parts() {
    auto bridges = std::make_shared<LauncherBridges>();
    bridges->set_connect_gate(gate_connect);
    ShellParts parts;
    parts.prepare = [bridges](ShellApplication&) { return bridges->load(); };
    parts.equip_launcher = [bridges](ShellApplication& app, LauncherPage& page,
                                     const QString& label) { bridges->equip(app, page, label); };
    parts.profile_ready = serve_pos_profile;
    parts.server_page = create_pos_page;
    parts.window_created = equip_pos_window;
    parts.shortcut = handle_shortcut;
    parts.started = [](ShellApplication& app) {
        set_operator_pin_source(
            app, [](ShellApplication& a) { return terminal_settings(a).operator_pin; });
        guard_main_window_close(app);
        lock_kiosk_launcher(app);
        build_app_menu(app);
        register_shortcuts(app);
        report_to_service_manager(app);
    };
    parts.ending = [](ShellApplication&) { end_receipt_layouts(); };
    parts.built = [](ShellApplication& app) {
        // Read once now so that a broken terminal.json is reported at start, not at the first
        // request that needs it.
        terminal_settings(app);
    };
    return parts;
}

}  // namespace varnelo::app
