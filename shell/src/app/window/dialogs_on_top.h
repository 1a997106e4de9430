#pragma once

class QApplication;
class QDialog;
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

// The shell's own question to the operator (the PIN) is what the keyboard goes to while it is
// up: modal for every window of the shell, raised again and given the focus back whenever
// another window (a page's popup, which may pose as the question) shows up or takes the focus.
void hold_operator_question(QDialog& question);
// Whether such a question is up: a page's window must not take the focus meanwhile.
bool operator_question_open();
// Whether the operator's own controls are in use: the PIN question, or the settings window.
// A page's alert, confirm or prompt then goes unshown (answered "cancel"): modal for the whole
// shell, it would take the keyboard from them, and a prompt laid over the question would take
// the PIN itself.
bool operator_controls_open();

}  // namespace varnelo::app
