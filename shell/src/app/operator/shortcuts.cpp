/*
 * Claims the shell's key combinations from the platform service and maps each press to the same
 * PIN-gated actions the menu uses. Combinations refused at registration go to a timer that keeps
 * asking until all are held or the service is gone. Without a service at the start, nothing is
 * registered or retried.
 */
#include "app/operator/shortcuts.h"

#include <QTimer>
#include <vector>

#include "app/operator/pin_gate.h"
#include "app/operator/window_actions.h"
#include "app/window/application.h"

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

// Another program (often a copy of this one that has not quite ended) may hold a combination
// when the shell starts; the till gets it as soon as that program lets go.
constexpr int kRetryIntervalMs = 3000;

void retry_until_registered(ShellApplication& app, std::vector<Shortcut> missing) {
    auto* timer = new QTimer(&app);
    timer->setInterval(kRetryIntervalMs);
    // The list is the lambda's own mutable copy, so it shrinks from tick to tick: if only
    // Ctrl+Shift+C was refused, each tick asks for that one alone, and the first success empties
    // the list and ends the timer.
    QObject::connect(timer, &QTimer::timeout, timer, [&app, timer, missing]() mutable {
        platform::GlobalShortcutService* service = app.shortcuts();
        std::erase_if(missing, [service](const Shortcut& shortcut) {
            return service && service->register_shortcut(shortcut);
        });
        if (missing.empty() || !service) {
            // Deferred deletion, since this lambda belongs to the timer's connection and is still
            // running.
            timer->deleteLater();
        }
    });
    timer->start();
}

}  // namespace

void register_shortcuts(ShellApplication& app) {
    platform::GlobalShortcutService* service = app.shortcuts();
    if (!service) {
        return;
    }
    std::vector<Shortcut> missing;
    for (const Shortcut& shortcut : {kToggleFullscreen, kOpenSettings, kExit}) {
        if (!service->register_shortcut(shortcut)) {
            missing.push_back(shortcut);
        }
    }
    if (!missing.empty()) {
        retry_until_registered(app, std::move(missing));
    }
}

void handle_shortcut(ShellApplication& app, const Shortcut& shortcut,
                     platform::ShortcutState state) {
    // Acting on the release as well would toggle fullscreen twice for one keystroke.
    if (state != platform::ShortcutState::Pressed) {
        return;
    }
    if (shortcut == kExit) {
        with_operator_pin(app, [&app] { exit_app(app); });
    } else if (shortcut == kOpenSettings) {
        with_operator_pin(app, [&app] { open_settings_window(app); });
    } else if (shortcut == kToggleFullscreen) {
        with_operator_pin(app, [&app] { toggle_fullscreen(app); });
    }
}

}  // namespace varnelo::app
