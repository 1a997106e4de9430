#include "app/pos/remote_page.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "app/pos/care/awake_display.h"
#include "app/pos/care/exit_guard.h"
#include "app/pos/care/hang_watch.h"
#include "app/pos/care/outage_recovery.h"
#include "app/pos/popups/popup_windows.h"
#include "app/pos/receipts/printing.h"
#include "app/pos/receipts/receipt_copy.h"
#include "app/pos/rules/allowed_origins.h"
#include "app/pos/rules/certificates.h"
#include "app/pos/rules/downloads.h"
#include "app/pos/rules/permissions.h"
#include "app/pos/rules/request_policy.h"
#include "app/pos/rules/terminal.h"
#include "app/window/application.h"
#include "app/window/shell_window.h"
#include "core/shell_config.h"

namespace varnelo::app {

// While a page loads afresh, every request of it asks the HTTP cache to check with the server
// first ("Cache-Control: no-cache"), which Chromium's cache honours like a hard reload; cookies
// and the page's storage are untouched.
class FreshLoad : public QWebEngineUrlRequestInterceptor {
public:
    explicit FreshLoad(QWebEnginePage* page) : QWebEngineUrlRequestInterceptor(page) {
        // Until the fresh load ends; a load it replaced may report its end first.
        connect(page, &QWebEnginePage::loadingChanged, this,
                [this](const QWebEngineLoadingInfo& info) {
                    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
                        started_ = active_;
                    } else if (started_) {
                        active_ = started_ = false;
                    }
                });
    }
    void start() {
        active_ = true;
        started_ = false;
    }
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (active_) {
            info.setHttpHeader("Cache-Control", "no-cache");
        }
    }

private:
    bool active_ = false;
    bool started_ = false;
};

RemotePage::RemotePage(ShellApplication& app, QWebEngineProfile* profile, QObject* parent)
    : DialogPage(profile, parent), app_(app) {
    // Only the POS app may open windows; the launcher pages keep the profile's "no".
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    serve_printing(app, this);
    // Every page of the POS app, in the main window or a popup, answers to the same rules.
    attach_permission_policy(this, app);
    attach_certificate_policy(this, app);
    new HangWatch(this);
    // A POS page that sends its own top level to about:blank (the engine lets it: the blank
    // document stays of the page's origin) would leave the till white, with no way back in
    // kiosk mode. The saved server is loaded again, as the operator's Reconnect would.
    connect(this, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
        if (url.scheme() == QLatin1String("about") && shown_in_main_window()) {
            QTimer::singleShot(0, this, [this] { load_saved_server(); });
        }
    });
}

void RemotePage::load_saved_server() {
    if (url().scheme() != QLatin1String("about") || !shown_in_main_window()) {
        return;
    }
    const QUrl saved(QString::fromStdString(app_.settings()->config.server_url), QUrl::StrictMode);
    if (saved.isValid() &&
        (saved.scheme() == QLatin1String("http") || saved.scheme() == QLatin1String("https"))) {
        load_afresh(saved);
    }
}

void RemotePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level,
                                          const QString& message, int line, const QString& source) {
    if (announces_receipt(message)) {
        receipt_copy_made(this);
    }
    ShellPage::javaScriptConsoleMessage(level, message, line, source);
}

void RemotePage::load_afresh(const QUrl& url) {
    if (!fresh_load_) {
        fresh_load_ = new FreshLoad(this);
        setUrlRequestInterceptor(fresh_load_);
    }
    fresh_load_->start();
    load(url);
}

bool RemotePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    if (!remote_navigation_allowed(url, type, is_main_frame) ||
        !admit_by_allowed_origins(*this, app_, url, is_main_frame)) {
        return false;
    }
    if (is_main_frame) {
        // The document about to come gets the link rule of the window it will be shown in.
        watch_links_out();
    }
    clipboard_navigation_accepted(this, url, type, is_main_frame);
    return true;
}

// A link out of the POS app (a supplier's site, a help page) must not take the till's window
// with it: in kiosk mode there would be no way back but the menu. Clicked in the main window,
// it opens in a window of its own. The engine reports a script's navigation as a link click
// too, so the click itself is watched, in the shell's own script world, where the page cannot
// reach the rule: only the operator's own click on a link counts. Redirects, form posts and
// script navigations (a payment page that comes back) stay in place.
void RemotePage::watch_links_out() {
    const QUrl pos = shown_in_main_window() ? pos_server_origin(app_) : QUrl();
    const QString origin =
        pos.isEmpty() ? QString() : pos.toString(QUrl::RemovePath | QUrl::StripTrailingSlash);
    if (origin == links_out_origin_) {
        return;
    }
    links_out_origin_ = origin;
    const QList<QWebEngineScript> old = scripts().find(QStringLiteral("varnelo-links-out"));
    for (const QWebEngineScript& script : old) {
        scripts().remove(script);
    }
    if (origin.isEmpty()) {
        return;
    }
    QWebEngineScript script;
    script.setName(QStringLiteral("varnelo-links-out"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(false);
    const QString origin_json =
        QString::fromUtf8(QJsonDocument(QJsonArray{origin}).toJson(QJsonDocument::Compact));
    script.setSourceCode(QStringLiteral(R"JS((() => {
  const pos = %1[0];
  addEventListener('click', (e) => {
    if (!e.isTrusted || e.defaultPrevented || e.button !== 0 ||
        e.ctrlKey || e.shiftKey || e.altKey || e.metaKey) { return; }
    const link = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!link || link.hasAttribute('download') ||
        !['', '_self', '_top', '_parent'].includes(link.target)) { return; }
    let url;
    try { url = new URL(link.href, document.baseURI); } catch (err) { return; }
    if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.origin === pos) { return; }
    e.preventDefault();
    window.open(url.href, '_blank', 'noopener');
  });
})())JS")
                             .arg(origin_json));
    scripts().insert(script);
}

bool RemotePage::shown_in_main_window() const {
    const QWebEngineView* view = QWebEngineView::forPage(this);
    return view && view->window() == app_.find_window(MAIN_LABEL);
}

QWebEnginePage* RemotePage::createWindow(WebWindowType type) {
    // The windows it opens get pages of the same kind.
    return open_popup(app_, this, type, [this](QObject* parent) -> ShellPage* {
        return new RemotePage(app_, app_.profile(), parent);
    });
}

void serve_pos_profile(ShellApplication& app, QWebEngineProfile& profile) {
    profile.setUrlRequestInterceptor(new RequestPolicy(&profile));
    serve_downloads(app);
}

ShellPage* create_pos_page(ShellApplication& app, ShellWindow& window) {
    auto* page = new RemotePage(app, app.profile(), &window);
    if (OutageRecovery* recovery = outage_recovery(window)) {
        recovery->watch(page);
    }
    return page;
}

void equip_pos_window(ShellApplication& app, ShellWindow& window) {
    if (window.label() != QLatin1String(MAIN_LABEL)) {
        return;
    }
    window.add_facility(new OutageRecovery(app, window));
    window.add_facility(new AwakeDisplay(app, window));
    auto* guard = new ExitGuard(window);
    window.add_facility(guard, guard);
}

}  // namespace varnelo::app
