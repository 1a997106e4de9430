/*
 * Builds the main window's menus from a static table and turns a chosen item into an operator
 * action. Each action carries its table id into handle_menu_event, which compares it as text, so
 * an id changed on one side only leaves an item that does nothing. Settings, exit and fullscreen
 * pass through with_operator_pin; reconnect and reload run directly.
 */
#include "app/operator/app_menu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "app/operator/pin_gate.h"
#include "app/operator/window_actions.h"
#include "app/window/application.h"
#include "app/window/shell_window.h"

namespace varnelo::app {

namespace {

struct MenuEntry {
    const char* id;  // nullptr for a separator
    const char* label;
};

struct MenuDefinition {
    const char* title;
    // Doesn't own its entries: their array lasts as long as kMenus because the braces there
    // initialise it in place.
    std::initializer_list<MenuEntry> entries;
};

// Key names in the labels are text only: the keys themselves are the system-wide hot keys.
const MenuDefinition kMenus[] = {
    {"POS",
     {{"reconnect", "Reconnect to server"},
      {"reload", "Reload page"},
      {nullptr, nullptr},
      {"settings", "Connection settings\u2026  (Ctrl+Shift+C)"},
      {nullptr, nullptr},
      {"quit", "Exit  (Ctrl+Shift+Q)"}}},
    {"View", {{"fullscreen", "Toggle fullscreen  (F11)"}}},
};

}  // namespace

// Needs the main window to exist already; without it no menu is built, and nothing here tries
// again.
void build_app_menu(ShellApplication& app) {
    ShellWindow* main = app.find_window(MAIN_LABEL);
    if (!main) {
        return;
    }
    auto* bar = new QMenuBar(main);
    // Qt would read '&' as a mnemonic marker; none of our texts has one, and none may get one.
    for (const MenuDefinition& menu_def : kMenus) {
        QMenu* menu = bar->addMenu(QString::fromUtf8(menu_def.title));
        for (const MenuEntry& entry : menu_def.entries) {
            if (!entry.id) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromUtf8(entry.label));
            const QString id = QString::fromUtf8(entry.id);
            action->setObjectName(id);
            action->setData(id);
            // The id is captured by value because the loop's copy is gone by the time the item is
            // chosen.
            QObject::connect(action, &QAction::triggered, &app,
                             [&app, id] { handle_menu_event(app, id); });
        }
    }
    main->setMenuBar(bar);
}

void handle_menu_event(ShellApplication& app, const QString& id) {
    if (id == QLatin1String("reconnect")) {
        reconnect_to_server(app);
    } else if (id == QLatin1String("reload")) {
        reload_page(app);
    } else if (id == QLatin1String("settings")) {
        // The action may run after this function has returned, once the PIN is entered, so it
        // captures the application and not the id reference.
        with_operator_pin(app, [&app] { open_settings_window(app); });
    } else if (id == QLatin1String("quit")) {
        with_operator_pin(app, [&app] { exit_app(app); });
    } else if (id == QLatin1String("fullscreen")) {
        with_operator_pin(app, [&app] { toggle_fullscreen(app); });
    }
}

}  // namespace varnelo::app
