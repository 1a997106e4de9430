#pragma once

#include <QWebEnginePage>

class QUrl;

namespace varnelo::app {

class ShellApplication;

// Answers every permission request of `page` at once, so no promise of the POS app waits for
// ever: the saved POS Server's origin gets what terminal.json grants, everything else is
// denied. Also sets the page's clipboard access by the origin it shows, honours its fullscreen
// requests, and shows granted notifications as notices in the window. For every page that
// shows remote content (never the launcher, which asks for nothing).
void attach_permission_policy(QWebEnginePage* page, ShellApplication& app);

// `page` let a navigation of one of its frames go ahead: a frame of another origin closes the
// page's clipboard until a document of it holds none.
void clipboard_navigation_accepted(QWebEnginePage* page, const QUrl& url,
                                   QWebEnginePage::NavigationType type, bool is_main_frame);

}  // namespace varnelo::app
