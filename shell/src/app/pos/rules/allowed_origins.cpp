#include "app/pos/rules/allowed_origins.h"

#include <QPointer>
#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/pos/rules/terminal.h"
#include "app/window/application.h"
#include "app/window/notice.h"
#include "app/window/shell_window.h"
#include "core/allowed_origins.h"

namespace varnelo::app {

namespace {

// Long addresses are cut: the notice is one line over the till's content.
constexpr qsizetype MAX_SHOWN_ADDRESS = 120;

QString shown_address(const QUrl& url) {
    // Queries and user names may carry a session's secrets; the operator needs only where.
    QString text = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment)
                       .toDisplayString();
    if (text.size() > MAX_SHOWN_ADDRESS) {
        text = text.left(MAX_SHOWN_ADDRESS - 1) + QChar(0x2026);
    }
    return text;
}

void tell_refusal(QWebEnginePage& page, ShellApplication& app, const QUrl& url) {
    // A popup that is not on screen yet has no window to say it in; the main window does.
    QWidget* window = nullptr;
    if (QWebEngineView* view = QWebEngineView::forPage(&page)) {
        window = view->window();
    }
    if (!window || !window->isVisible()) {
        window = app.find_window(MAIN_LABEL);
    }
    if (window) {
        show_notice(window, QObject::tr("Not allowed on this till: %1").arg(shown_address(url)),
                    NoticeKind::error);
    }
}

}  // namespace

bool admit_by_allowed_origins(QWebEnginePage& page, ShellApplication& app, const QUrl& url,
                              bool is_main_frame) {
    // Only documents of the web have an origin to check; the other rules of the page decide
    // about everything else.
    const QString scheme = url.scheme();
    if (!is_main_frame || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return true;
    }
    const core::TerminalSettings settings = terminal_settings(app);
    if (!settings.allowed_origins) {
        return true;
    }
    std::vector<core::OriginPattern> allowed = *settings.allowed_origins;
    const QUrl pos = pos_server_origin(app);
    if (!pos.isEmpty()) {
        if (auto own = core::parse_origin_pattern(pos.toString(QUrl::FullyEncoded).toStdString());
            own.pattern) {
            allowed.push_back(std::move(*own.pattern));
        }
    }
    if (core::origin_allowed(allowed, url.toString(QUrl::FullyEncoded).toStdString())) {
        return true;
    }
    tell_refusal(page, app, url);
    // A popup opened straight onto a refused address would stay an empty window, and its
    // name would keep catching the page's later window.open calls: it goes, the way a popup
    // goes that closes itself. The engine offers no close of its own to a page that never had
    // a document, so the shell says it for the page.
    const bool never_had_a_document =
        page.history()->count() == 0 &&
        (page.url().isEmpty() || page.url().scheme() == QLatin1String("about"));
    const ShellWindow* main = app.find_window(MAIN_LABEL);
    if (never_had_a_document && !(main && main->current_page() == &page)) {
        QTimer::singleShot(0, &page, [page = QPointer<QWebEnginePage>(&page)] {
            if (page) {
                Q_EMIT page->windowCloseRequested();
            }
        });
    }
    return false;
}

}  // namespace varnelo::app
