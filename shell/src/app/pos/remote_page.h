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

    // A dialog of the page (alert, confirm, prompt, the leave-page question) is on screen.
    bool dialog_on_screen() const { return dialogs_on_screen_ > 0; }

    void load_afresh(const QUrl& url) override;

Q_SIGNALS:
    void dialog_closed(bool accepted);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl& origin, const QString& message) override;
    bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
    bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& default_value,
                          QString* result) override;

private:
    bool shown_in_main_window() const;
    void watch_links_out();

    ShellApplication& app_;
    int dialogs_on_screen_ = 0;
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
