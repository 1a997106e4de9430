#pragma once

// Windows the POS app opens (window.open, target=_blank, links to other origins): each gets a
// top-level shell window of its own, decorated and above the kiosk window, holding a remote
// page with no bridge. A popup opened with a name keeps its size and place (and screen) under
// that name from one run to the next.

#include <QString>
#include <QStringList>
#include <QWebEnginePage>
#include <functional>

namespace varnelo::app {

class ShellApplication;
class ShellPage;

// At most this many popups are open at once; a page that keeps opening windows gets no more.
inline constexpr int MAX_OPEN_POPUPS = 8;
// At most this many popup names have a saved geometry, so a page inventing names cannot grow
// the geometry file without limit; a new name then takes the place of the least recently used.
inline constexpr int MAX_REMEMBERED_POPUPS = 16;
// Longer names are not remembered (they would only bloat the geometry file).
inline constexpr int MAX_POPUP_NAME_LENGTH = 64;

inline constexpr const char* POPUP_LABEL_PREFIX = "popup:";

// The label a popup with this window name is remembered under, or empty when the name is not
// one to remember (empty, too long, or with control characters).
QString popup_label_for_name(const QString& name);

// Whether a popup labelled `label` may have its geometry kept, given the labels already kept.
bool may_remember_popup(const QString& label, const QStringList& remembered_labels);

// The kept popup label to give up for a new one: of those no open window carries, one not used
// in this run (the oldest we know of), else the one used longest ago (`uses`, oldest first).
// Empty when there is none to give up.
QString popup_label_to_evict(const QStringList& remembered_labels, const QStringList& uses,
                             const QStringList& open_labels);

// Makes the page of a new window, of the same kind as its opener's, parented to `parent`.
using PopupPageMaker = std::function<ShellPage*(QObject* parent)>;

// The page for a new window requested by `opener`, made by `make_page` and owned by a popup
// window that appears once the page's window name is known; null when no more popups may open.
QWebEnginePage* open_popup(ShellApplication& app, QWebEnginePage* opener,
                           QWebEnginePage::WebWindowType type, const PopupPageMaker& make_page);

}  // namespace varnelo::app
