#include "app/pos/remote_page.h"

#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include "app/pos/allowed_origins.h"
#include "app/pos/awake_display.h"
#include "app/pos/certificates.h"
#include "app/pos/downloads.h"
#include "app/pos/exit_guard.h"
#include "app/pos/outage_recovery.h"
#include "app/pos/permissions.h"
#include "app/pos/popup_windows.h"
#include "app/pos/printing.h"
#include "app/pos/request_policy.h"
#include "app/window/application.h"
#include "app/window/shell_window.h"

namespace varnelo::app {

RemotePage::RemotePage(ShellApplication& app, QWebEngineProfile* profile, QObject* parent)
    : ShellPage(profile, parent), app_(app) {
    // Only the POS app may open windows; the launcher pages keep the profile's "no".
    settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    serve_printing(app, this);
    // Every page of the POS app, in the main window or a popup, answers to the same rules.
    attach_permission_policy(this, app);
    attach_certificate_policy(this, app);
}

bool RemotePage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
    return remote_navigation_allowed(url, type, is_main_frame) &&
           admit_by_allowed_origins(*this, app_, url, is_main_frame);
}

QWebEnginePage* RemotePage::createWindow(WebWindowType type) {
    return open_popup(app_, this, type);
}

// The dialogs are counted so that an exit waiting for the page's answer can tell a hung page
// from an operator who is reading its question.
void RemotePage::javaScriptAlert(const QUrl& origin, const QString& message) {
    ++dialogs_on_screen_;
    QWebEnginePage::javaScriptAlert(origin, message);
    --dialogs_on_screen_;
    Q_EMIT dialog_closed(true);
}

bool RemotePage::javaScriptConfirm(const QUrl& origin, const QString& message) {
    ++dialogs_on_screen_;
    const bool accepted = QWebEnginePage::javaScriptConfirm(origin, message);
    --dialogs_on_screen_;
    Q_EMIT dialog_closed(accepted);
    return accepted;
}

bool RemotePage::javaScriptPrompt(const QUrl& origin, const QString& message,
                                  const QString& default_value, QString* result) {
    ++dialogs_on_screen_;
    const bool accepted = QWebEnginePage::javaScriptPrompt(origin, message, default_value, result);
    --dialogs_on_screen_;
    Q_EMIT dialog_closed(accepted);
    return accepted;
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

OutageRecovery* outage_recovery(const ShellWindow& window) {
    return window.findChild<OutageRecovery*>(QString(), Qt::FindDirectChildrenOnly);
}

}  // namespace varnelo::app
