#pragma once

// terminal.json's keep_screen_on: the display stays on while the main window shows the POS app.

#include <QObject>

#include "platform/screen_awake.h"

namespace varnelo::app {

class ShellApplication;
class ShellWindow;

// A facility of the main window. It holds the display awake whenever the window shows a POS
// page and the settings ask for it, and lets go when the launcher comes back (setup, an outage)
// and when the window goes.
class AwakeDisplay : public QObject {
    Q_OBJECT
public:
    AwakeDisplay(ShellApplication& app, ShellWindow& window);

private:
    void follow_page();

    ShellApplication& app_;
    ShellWindow& window_;
    platform::ScreenAwake awake_;
};

}  // namespace varnelo::app
