#include "app/pos/remote_page.h"

#include <QCoreApplication>
#include <QDialog>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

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
    return remote_navigation_allowed(url, type, is_main_frame);
}

QWebEnginePage* RemotePage::createWindow(WebWindowType type) {
    return open_popup(app_, this, type);
}

namespace {

// Qt 6.4 hands the page's leave-page question to javaScriptConfirm, with its own text in place
// of the page's: that text is the only way to tell it from a confirm() of the page. A page
// that asks confirm() with the very same words can only hold the exit as its beforeunload
// could.
bool is_leave_question(const QString& message) {
    return message == QCoreApplication::translate("QWebEnginePage",
                                                  "Are you sure you want to leave this page? "
                                                  "Changes that you made may not be saved.");
}

}  // namespace

void RemotePage::set_exit_waiting(bool waiting) {
    exit_waiting_ = waiting;
    if (waiting) {
        close_page_dialogs();
    }
}

void RemotePage::close_page_dialogs() {
    // Qt's dialogs for the page are children of its view; the leave-page question never shares
    // the screen with another dialog of the page, whose script waits on the one that is open.
    QWebEngineView* view = QWebEngineView::forPage(this);
    if (!view || leave_question_on_screen_) {
        return;
    }
    for (QDialog* dialog : view->findChildren<QDialog*>()) {
        if (dialog->isVisible()) {
            dialog->reject();
        }
    }
}

void RemotePage::javaScriptAlert(const QUrl& origin, const QString& message) {
    if (!exit_waiting_) {
        QWebEnginePage::javaScriptAlert(origin, message);
    }
}

bool RemotePage::javaScriptConfirm(const QUrl& origin, const QString& message) {
    if (!is_leave_question(message)) {
        return !exit_waiting_ && QWebEnginePage::javaScriptConfirm(origin, message);
    }
    leave_question_on_screen_ = true;
    const bool leave = QWebEnginePage::javaScriptConfirm(origin, message);
    leave_question_on_screen_ = false;
    Q_EMIT leave_question_closed(leave);
    return leave;
}

bool RemotePage::javaScriptPrompt(const QUrl& origin, const QString& message,
                                  const QString& default_value, QString* result) {
    return !exit_waiting_ &&
           QWebEnginePage::javaScriptPrompt(origin, message, default_value, result);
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
    auto* guard = new ExitGuard(window);
    window.add_facility(guard, guard);
}

OutageRecovery* outage_recovery(const ShellWindow& window) {
    return window.findChild<OutageRecovery*>(QString(), Qt::FindDirectChildrenOnly);
}

}  // namespace varnelo::app
