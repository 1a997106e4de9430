#pragma once

// The one place a page for the POS web application is built with all the rules it follows,
// and where the main window gets the facilities that look after it.

#include <QString>
#include <QUrl>

#include "app/pos/page/dialog_page.h"

class QWebEngineProfile;

namespace varnelo::app {

class ShellApplication;
class ShellWindow;

// The page that shows the POS web application: an ordinary web page with no way into the shell.
// The windows it opens get pages of the same kind.
class RemotePage : public DialogPage {
    Q_OBJECT
public:
    RemotePage(ShellApplication& app, QWebEngineProfile* profile, QObject* parent);

    void load_afresh(const QUrl& url) override;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                  int line, const QString& source) override;

private:
    bool shown_in_main_window() const;
    void watch_links_out();
    void load_saved_server();

    ShellApplication& app_;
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

}  // namespace varnelo::app
