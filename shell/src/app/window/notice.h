#pragma once

#include <QString>

class QWidget;

namespace varnelo::app {

enum class NoticeKind { info, error };

// A short message for the operator laid over a window's content for a few seconds. It never
// takes the focus or blocks input: a till must keep selling while it is shown. A newer notice
// replaces the one on screen.
void show_notice(QWidget* window, const QString& text, NoticeKind kind = NoticeKind::info);

// The text on screen in `window`, or empty; for tests and for not repeating the same notice.
QString current_notice(const QWidget* window);

// A notice that stays until it is taken away (empty `text`), for a fault that lasts: a printer
// out of paper must not be missed by a cashier who looked away. Small, at the top of the
// window, beside the short notices rather than in their place, and taps go through it.
void show_lasting_notice(QWidget* window, const QString& text);
QString lasting_notice(const QWidget* window);

}  // namespace varnelo::app
