#pragma once

// terminal.json's allowed_origins as the POS windows follow it: their documents come from the
// POS Server's origin and the listed ones, nowhere else.

#include <QUrl>

class QWebEnginePage;

namespace varnelo::app {

class ShellApplication;

// Whether the main frame of `page`, a POS page in the main window or a popup, may go to `url`.
// Frames and subresources are not limited. A refusal is told to the operator with a notice
// naming the address; the page stays where it was, and a popup that never got a document of
// its own closes.
bool admit_by_allowed_origins(QWebEnginePage& page, ShellApplication& app, const QUrl& url,
                              bool is_main_frame);

}  // namespace varnelo::app
