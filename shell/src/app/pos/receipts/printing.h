#pragma once

// window.print() for the POS app. A bare web page drops the request (and still fires
// afterprint, so the app believes it printed); here the document that called print() — the
// page, one of its frames, or a popup it opened — is laid out by the engine at its own @page
// size and margins and sent to the terminal's printer, silently or through the system's print
// dialog as terminal.json says. When it cannot be printed, the operator is told in the window.

#include <QString>
#include <functional>

class QWebEnginePage;

namespace varnelo::app {

class ShellApplication;

// Answers every window.print() of `page` and of its frames from now on.
void serve_printing(ShellApplication& app, QWebEnginePage* page);

// A document of `page` copied itself for printing (its console said so).
void receipt_copy_made(QWebEnginePage* page);

// Whether `page` has a print job waiting or being prepared.
bool printing_pending(QWebEnginePage* page);

// Runs `then` once `page` has no print job left to prepare (at once when it has none), so that
// a popup that prints itself and closes is not torn down under its own receipt.
void after_printing(QWebEnginePage* page, std::function<void()> then);

// Starts the till's allowance of jobs a minute afresh, for tests that print many in a row.
void reset_print_allowance();

}  // namespace varnelo::app
