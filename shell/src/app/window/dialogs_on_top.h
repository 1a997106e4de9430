#pragma once

class QApplication;
class QWidget;

namespace varnelo::app {

// Every dialog the shell shows — the print dialog, a page's alert, confirm and prompt, the
// leave-page question, the file picker — comes up above all of the shell's windows and takes
// the focus. Popups stay above the kiosk window, so without this a customer display hides the
// question the till is waiting on, and the main window takes no more clicks.
void keep_dialogs_on_top(QApplication& app);

// Keeps `window` (a popup of the till) above `owner` (the till's window) in the window
// manager's stacking, also when the owner is fullscreen and the cashier taps it.
void keep_above(QWidget& window, QWidget& owner);

}  // namespace varnelo::app
