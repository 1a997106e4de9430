#pragma once

// The one place a page for the POS web application is built with all the rules it follows,
// and where the main window gets the facilities that look after it.

#include <QString>
#include <QUrl>

#include "app/window/page_lockdown.h"

class QWebEngineProfile;

namespace varnelo::app {

class OutageRecovery;
class ShellApplication;
class ShellWindow;

// The page that shows the POS web application: an ordinary web page with no way into the shell.
// The windows it opens get pages of the same kind.
class RemotePage : public ShellPage {
    Q_OBJECT
public:
    RemotePage(ShellApplication& app, QWebEngineProfile* profile, QObject* parent);

    // The page's leave-page question (its beforeunload) is on screen.
    bool leave_question_on_screen() const { return leave_question_on_screen_; }
    // While an exit waits for the page, only its leave-page question is shown: an alert,
    // confirm or prompt on screen is closed and later ones are answered "cancel" at once, so
    // that none of them can hold or steer the exit.
    void set_exit_waiting(bool waiting);

    void load_afresh(const QUrl& url) override;

Q_SIGNALS:
    // The operator answered the leave-page question: leave (true) or stay.
    void leave_question_closed(bool leave);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;
    void javaScriptAlert(const QUrl& origin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
    bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& default_value,
                          QString* result) override;

private:
    bool shown_in_main_window() const;
    void watch_links_out();
    void load_saved_server();
    void close_page_dialogs();

    ShellApplication& app_;
    bool leave_question_on_screen_ = false;
    bool exit_waiting_ = false;
    class FreshLoad* fresh_load_ = nullptr;
    QString links_out_origin_;  // the POS origin the link rule of this page holds to, if any
};

// What POS pages need of the whole web profile: the request rule and downloads.
void serve_pos_profile(ShellApplication& app, QWebEngineProfile& profile);

// A new POS page for `window`, owned by it; in the main window followed by its outage recovery.
ShellPage* create_pos_page(ShellApplication& app, ShellWindow& window);

// The main window's recovery after an outage of the server and its leave-page question before
// a close or an exit. Other windows get none.
void equip_pos_window(ShellApplication& app, ShellWindow& window);

// The main window's outage recovery; null for any other window.
OutageRecovery* outage_recovery(const ShellWindow& window);

}  // namespace varnelo::app
