#include "app/shortcuts.h"

#include "app/application.h"
#include "app/window_actions.h"

namespace varnelo::app {

namespace {

using platform::Key;
using platform::Modifier;
using platform::Shortcut;

constexpr unsigned kCtrlShift =
    static_cast<unsigned>(Modifier::Ctrl) | static_cast<unsigned>(Modifier::Shift);

const Shortcut kToggleFullscreen{0, Key::F11};
const Shortcut kOpenSettings{kCtrlShift, Key::C};
const Shortcut kExit{kCtrlShift, Key::Q};

}  // namespace

void register_shortcuts(ShellApplication& app) {
    platform::GlobalShortcutService* service = app.shortcuts();
    if (!service) {
        return;
    }
    for (const Shortcut& shortcut : {kToggleFullscreen, kOpenSettings, kExit}) {
        (void)service->register_shortcut(shortcut);
    }
}

void handle_shortcut(ShellApplication& app, const Shortcut& shortcut,
                     platform::ShortcutState state) {
    if (state != platform::ShortcutState::Pressed) {
        return;
    }
    if (shortcut == kExit) {
        exit_app(app);
    } else if (shortcut == kOpenSettings) {
        open_settings_window(app);
    } else if (shortcut == kToggleFullscreen) {
        toggle_fullscreen(app);
    }
}

}  // namespace varnelo::app
