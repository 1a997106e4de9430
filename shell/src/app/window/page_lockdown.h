#pragma once

#include <QObject>
#include <QPoint>
#include <QStringList>
#include <QWebEnginePage>

class QWebEngineView;

namespace varnelo::app {

// Base of every page the shell shows. It keeps the page's console to itself, offers only the
// context-menu entries that do something in this shell, and, while its view is locked down for
// kiosk use, neither goes back or forward on request nor lets the file picker change files.
class ShellPage : public QWebEnginePage {
    Q_OBJECT
public:
    ShellPage(QWebEngineProfile* profile, QObject* parent);

    void triggerAction(WebAction action, bool checked = false) override;
    // Loads `url` with nothing taken from the HTTP cache: what the server serves now. Pages
    // that cannot tell load as usual.
    virtual void load_afresh(const QUrl& url) { load(url); }

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& old_files,
                            const QStringList& accepted_mime_types) override;
};

// Takes away a web view's ways off the page: files dropped on it, Ctrl+wheel and pinch zoom,
// and the context-menu entries that do nothing here. Also follows the view's child widgets the
// engine replaces when the page or its render process changes.
void lock_down_view(QWebEngineView& view);

// Kiosk lock-down on top: no context menu, no history by mouse buttons or actions, a
// read-only file picker. Follows the window mode as `apply_window_mode` sets it.
void set_kiosk_lockdown(QWebEngineView& view, bool on);
bool kiosk_lockdown(const QWebEngineView* view);
// The view takes its kiosk lock-down from `leader`'s, now and whenever that changes (a popup
// follows the till's window).
void follow_kiosk_lockdown(QWebEngineView& view, QWebEngineView& leader);
// The object name of the kiosk's read-only file picker, by which the operator's question knows
// it for a page's.
inline constexpr char FILE_PICKER_NAME[] = "varnelo-file-picker";

}  // namespace varnelo::app
