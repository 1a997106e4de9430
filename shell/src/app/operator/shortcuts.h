#pragma once

#include "platform/global_shortcuts.h"

namespace varnelo::app {

class ShellApplication;

// F11, Ctrl+Shift+C and Ctrl+Shift+Q, in that order; a registration that fails is dropped.
void register_shortcuts(ShellApplication& app);
void handle_shortcut(ShellApplication& app, const platform::Shortcut& shortcut,
                     platform::ShortcutState state);

}  // namespace varnelo::app
