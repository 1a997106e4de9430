#include "app/pos/care/outage_recovery.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <algorithm>
#include <array>
#include <cstdlib>

#include "app/window/application.h"
#include "app/window/probe_runner.h"
#include "app/window/shell_window.h"
#include "core/server_address.h"
#include "core/shell_config.h"
#include "core/url.h"

namespace varnelo::app {

namespace {

// Chromium's network errors (their absolute values) that say the server or the way to it is
// away, not that it answered: timed out, network changed, socket not connected, connection
// closed, reset, refused, aborted, failed, name not resolved, internet disconnected, address
// unreachable, connection timed out, proxy connection failed, name resolution failed, and an
// empty response (a server that accepts and closes while it restarts).
constexpr std::array kAwayErrors{7,   15,  21,  100, 101, 102, 103, 104,
                                 105, 106, 109, 118, 130, 137, 324};

// HTTP statuses of a gateway whose application behind it is not (yet) there.
constexpr std::array kAwayStatuses{502, 503, 504};

bool is_away_status(int status) {
    return std::find(kAwayStatuses.begin(), kAwayStatuses.end(), status) != kAwayStatuses.end();
}

// What the shell's own request for the failed page says: away when no connection could be had
// or kept, or when the gateway failed it again. Anything else (an answer, a
// certificate the request's checks refuse) is the engine's to judge on the page itself.
bool answer_says_away(QNetworkReply* reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        return is_away_status(status.toInt());
    }
    switch (reply->error()) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::UnknownNetworkError:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool is_outage(QWebEngineLoadingInfo::ErrorDomain domain, int code) {
    switch (domain) {
        case QWebEngineLoadingInfo::HttpStatusCodeDomain:
            return is_away_status(code);
        case QWebEngineLoadingInfo::InternalErrorDomain:
        case QWebEngineLoadingInfo::ConnectionErrorDomain:
        case QWebEngineLoadingInfo::HttpErrorDomain:
        case QWebEngineLoadingInfo::DnsErrorDomain:
            return std::find(kAwayErrors.begin(), kAwayErrors.end(), std::abs(code)) !=
                   kAwayErrors.end();
        case QWebEngineLoadingInfo::NoErrorDomain:
        case QWebEngineLoadingInfo::CertificateErrorDomain:
        case QWebEngineLoadingInfo::FtpErrorDomain:
            return false;
    }
    return false;
}

OutageRecovery::OutageRecovery(ShellApplication& app, ShellWindow& window)
    : QObject(&window), app_(app), window_(window) {
    commit_limit_.setSingleShot(true);
    commit_limit_.setInterval(kCommitLimitMs);
    connect(&commit_limit_, &QTimer::timeout, this, &OutageRecovery::on_commit_limit);
    probe_pause_.setSingleShot(true);
    connect(&probe_pause_, &QTimer::timeout, this, &OutageRecovery::probe);
}

void OutageRecovery::watch(QWebEnginePage* page) {
    watched_.removeAll(nullptr);
    if (watched_.contains(page)) {
        return;
    }
    watched_.append(page);
    connect(page, &QWebEnginePage::loadingChanged, this,
            [this, page = QPointer<QWebEnginePage>(page)](const QWebEngineLoadingInfo& info) {
                if (page) {
                    on_loading_changed(page, info);
                }
            });
}

bool OutageRecovery::waiting() const {
    return waiting_page_ && window_.current_page() == waiting_page_;
}

std::optional<std::string> OutageRecovery::pos_origin() const {
    // As saved now: the saved address is what the operator last connected to.
    const core::ShellConfig config = app_.settings()->config;
    if (config.server_url.empty()) {
        return std::nullopt;
    }
    const std::optional<core::Url> saved =
        core::parse_url(core::normalize_server_url(config.server_url));
    if (!saved || saved->origin() == "null") {
        return std::nullopt;
    }
    return saved->origin();
}

bool OutageRecovery::is_pos_load(const QUrl& url) const {
    const std::optional<std::string> origin = pos_origin();
    const std::optional<core::Url> loaded =
        core::parse_url(url.toString(QUrl::FullyEncoded).toStdString());
    return origin && loaded && loaded->origin() == *origin;
}

OutageRecovery::HistoryMark OutageRecovery::history_mark(QWebEnginePage* page) {
    // A committed navigation adds a history entry or, for a reload, stamps the current one
    // anew; a load still waiting for its response has changed neither.
    HistoryMark mark;
    QWebEngineHistory* history = page->history();
    mark.count = history->count();
    mark.index = history->currentItemIndex();
    if (mark.index >= 0 && mark.index < mark.count) {
        const QWebEngineHistoryItem item = history->itemAt(mark.index);
        mark.url = item.url();
        mark.visited = item.lastVisited();
    }
    return mark;
}

void OutageRecovery::on_loading_changed(QWebEnginePage* page, const QWebEngineLoadingInfo& info) {
    if (window_.current_page() != page) {
        return;
    }
    switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            if (is_pos_load(info.url())) {
                loading_page_ = page;
                loading_url_ = info.url();
                loading_mark_ = history_mark(page);
                commit_limit_.start();
            } else {
                commit_limit_.stop();
            }
            return;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            commit_limit_.stop();
            if (is_pos_load(info.url())) {
                loaded_since_requested_ = true;
            }
            return;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            commit_limit_.stop();
            return;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            commit_limit_.stop();
            // Measured on Qt 6.4: one failure per load, carrying the engine's error page when
            // the server sent no body of its own (refused, empty response, a bare 503).
            if (is_outage(info.errorDomain(), info.errorCode()) && is_pos_load(info.url())) {
                begin_waiting(info.url(), info.errorDomain() ==
                                              QWebEngineLoadingInfo::HttpStatusCodeDomain);
            }
            return;
    }
}

void OutageRecovery::on_commit_limit() {
    QWebEnginePage* page = loading_page_;
    if (!page || window_.current_page() != page) {
        return;
    }
    // Committed in time, and only slow to finish (a picture that never arrives): not an outage.
    if (history_mark(page) != loading_mark_) {
        return;
    }
    begin_waiting(loading_url_, false);
}

void OutageRecovery::begin_waiting(const QUrl& failed_url, bool answer_failed) {
    commit_limit_.stop();
    loading_page_.clear();
    failed_url_ = failed_url;
    const core::ShellConfig config = app_.settings()->config;
    // The saved address as saved is what the splash shows; the failed page's own origin stands
    // in should the file have lost it in the meantime.
    std::string shown = config.server_url;
    if (shown.empty()) {
        shown = failed_url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                    .toString()
                    .toStdString();
    }
    probe_address_ = shown;
    waiting_page_ = window_.show_waiting_launcher(QString::fromStdString(shown));
    // The splash reloaded (POS → Reload) keeps waiting; the launcher loaded for anything else
    // ends the wait.
    connect(waiting_page_, &QWebEnginePage::loadingChanged, this,
            [this, page = waiting_page_](const QWebEngineLoadingInfo& info) {
                if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus && page &&
                    page == waiting_page_ && !info.url().fragment().startsWith("wait=")) {
                    waiting_page_.clear();
                }
            });
    Q_EMIT outage_began(failed_url);
    continuing_ = since_requested_again_.isValid() && !loaded_since_requested_ &&
                  since_requested_again_.elapsed() <= kContinuingOutageMs;
    answer_failed_ = answer_failed || continuing_;
    if (page_answer_) {
        page_answer_->disconnect(this);
        if (!page_answer_->isFinished()) {
            page_answer_->abort();
        }
        page_answer_->deleteLater();
    }
    outage_clock_.start();
    // The first probe waits too, so that a gateway that answers TCP at once but keeps failing
    // the page is asked at most once per interval.
    pause_before_probe();
}

void OutageRecovery::pause_before_probe() {
    if (continuing_) {
        probe_pause_.start(kContinuingProbeIntervalMs);
    } else if (outage_clock_.elapsed() < kQuickProbePeriodMs) {
        probe_pause_.start(kQuickProbeIntervalMs);
    } else {
        probe_pause_.start(kProbeIntervalMs);
    }
}

void OutageRecovery::probe() {
    if (!waiting() || probing_) {
        return;
    }
    probing_ = true;
    // On a thread that exit does not wait for: a silent address must not hold up the end.
    run_probe_detached(probe_address_, [self = QPointer<OutageRecovery>(this)](
                                           const core::Expected<bool>& outcome) {
        if (self) {
            self->on_probe_answer(outcome.ok() && outcome.value());
        }
    });
}

void OutageRecovery::on_probe_answer(bool reachable) {
    probing_ = false;
    if (!waiting()) {
        return;
    }
    if (!reachable) {
        pause_before_probe();
        return;
    }
    if (answer_failed_) {
        ask_for_page();
    } else {
        request_page_again();
    }
}

void OutageRecovery::ask_for_page() {
    if (!network_) {
        network_ = new QNetworkAccessManager(this);
        // As the probe: straight to the server.
        network_->setProxy(QNetworkProxy::NoProxy);
    }
    QNetworkRequest request(failed_url_);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(kAnswerLimitMs);
    QNetworkReply* reply = network_->get(request);
    page_answer_ = reply;
    connect(reply, &QNetworkReply::finished, this, [this, reply] { on_page_answer(reply); });
}

void OutageRecovery::on_page_answer(QNetworkReply* reply) {
    const bool away = answer_says_away(reply);
    reply->deleteLater();
    if (!waiting()) {
        return;
    }
    if (away) {
        pause_before_probe();
    } else {
        request_page_again();
    }
}

void OutageRecovery::request_page_again() {
    waiting_page_.clear();
    // In the mode the window has now: the operator may have toggled fullscreen meanwhile.
    if (window_.navigate(failed_url_).ok()) {
        since_requested_again_.start();
        loaded_since_requested_ = false;
        Q_EMIT page_requested_again(failed_url_);
    }
}

OutageRecovery* outage_recovery(const ShellWindow& window) {
    return window.findChild<OutageRecovery*>(QString(), Qt::FindDirectChildrenOnly);
}

}  // namespace varnelo::app
