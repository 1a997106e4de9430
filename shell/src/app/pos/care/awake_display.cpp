#include "app/pos/care/awake_display.h"

#include "app/pos/rules/terminal.h"
#include "app/window/shell_window.h"

namespace varnelo::app {

AwakeDisplay::AwakeDisplay(ShellApplication& app, ShellWindow& window)
    : app_(app), window_(window) {
    connect(&window, &ShellWindow::shown_page_changed, this, &AwakeDisplay::follow_page);
    follow_page();
}

void AwakeDisplay::follow_page() {
    // The settings are read at each change of page, like every other key of the file, so an
    // administrator's change applies from the next time the POS page comes up.
    const bool wanted = window_.current_page() && !window_.shows_launcher() &&
                        terminal_settings(app_).keep_screen_on;
    if (wanted) {
        awake_.hold();
    } else {
        awake_.release();
    }
}

}  // namespace varnelo::app
