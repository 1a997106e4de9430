#pragma once

#include <QString>

namespace varnelo::app {

class ShellApplication;

// The "POS" and "View" menus of the main window. Routing is by item id only.
void build_app_menu(ShellApplication& app);
void handle_menu_event(ShellApplication& app, const QString& id);

}  // namespace varnelo::app
