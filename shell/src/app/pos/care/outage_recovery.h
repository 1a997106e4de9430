#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEngineLoadingInfo>
#include <optional>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;
class QWebEnginePage;

namespace varnelo::app {

class ShellApplication;
class ShellWindow;

// Whether a failed main-frame load means that the server is away for now (refused, reset,
// unreachable, name not resolved, timed out, a gateway answering 502, 503 or 504), as opposed to
// an answer that is shown as it is (404, a certificate error, a load that was stopped).
bool is_outage(QWebEngineLoadingInfo::ErrorDomain domain, int code);

// Brings the POS page of the main window back by itself when its server goes away: a main-frame
// load of the saved server's origin that fails for a network reason, answers 502/503/504, or has
// not committed after `kCommitLimitMs`, puts the window on the launcher's waiting splash (a
// fresh launcher page: the POS origin never shares a page with the bridge). The saved address
// is then probed every `kProbeIntervalMs` off the main thread, for as long as it takes, and the
// failed address is loaded again on a fresh page once it answers. When it was the answer that
// failed (a gateway's 502/503/504, or a page that failed again right after it was brought
// back), a server that accepts is first asked for the failed address by a request of the
// shell's own, and the page is loaded only once that answer is not a gateway's failure: a
// page load costs the till far more than a request. A Connect or Reconnect in the meantime
// replaces the splash and so ends the wait.
class OutageRecovery : public QObject {
    Q_OBJECT
public:
    static constexpr int kCommitLimitMs = 30'000;
    // A till is of no use while its server is away, so the server is asked often: a TCP
    // handshake (or, for a failing gateway, one request) every half second costs the server
    // next to nothing, and the POS page is back within a second of the server answering. Right
    // after a POS page was lost it is asked more often still, so that a quick restart of the
    // server costs the cashier well under a second. A page that fails again soon after it was
    // brought back, before it ever loaded, although the server's answer looked right is a
    // continuing outage: each try then loads the page, so it is tried once a second only.
    static constexpr int kProbeIntervalMs = 500;
    static constexpr int kQuickProbeIntervalMs = 250;
    static constexpr int kQuickProbePeriodMs = 10'000;
    static constexpr int kContinuingProbeIntervalMs = 1'000;
    static constexpr int kContinuingOutageMs = 30'000;
    // As long as the engine waits for a page to commit.
    static constexpr int kAnswerLimitMs = kCommitLimitMs;

    OutageRecovery(ShellApplication& app, ShellWindow& window);

    // Follows the main-frame loads of a page that the window shows POS pages on; a page that is
    // followed already is left as it is.
    void watch(QWebEnginePage* page);
    // The window shows the waiting splash of an outage.
    bool waiting() const;

Q_SIGNALS:
    // For tests and measurements: the splash is up, and the failed page is requested again.
    void outage_began(const QUrl& failed_url);
    void page_requested_again(const QUrl& url);

private:
    struct HistoryMark {
        int count = 0;
        int index = -1;
        QUrl url;
        QDateTime visited;
        friend bool operator==(const HistoryMark&, const HistoryMark&) = default;
    };

    static HistoryMark history_mark(QWebEnginePage* page);
    std::optional<std::string> pos_origin() const;
    bool is_pos_load(const QUrl& url) const;
    void on_loading_changed(QWebEnginePage* page, const QWebEngineLoadingInfo& info);
    void on_commit_limit();
    void begin_waiting(const QUrl& failed_url, bool answer_failed);
    void probe();
    void on_probe_answer(bool reachable);
    void ask_for_page();
    void on_page_answer(QNetworkReply* reply);
    void request_page_again();
    void pause_before_probe();

    ShellApplication& app_;
    ShellWindow& window_;
    QList<QPointer<QWebEnginePage>> watched_;
    // The load under way on the POS page, until it commits, fails or stops.
    QPointer<QWebEnginePage> loading_page_;
    QUrl loading_url_;
    HistoryMark loading_mark_;
    QTimer commit_limit_;
    // The outage: the page that shows the splash, what to load again, and what to probe.
    QPointer<QWebEnginePage> waiting_page_;
    QUrl failed_url_;
    std::string probe_address_;
    QTimer probe_pause_;
    bool probing_ = false;
    // Whether the server's answer failed the page, so that a server that accepts is asked for
    // the page before it is loaded.
    bool answer_failed_ = false;
    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> page_answer_;
    QElapsedTimer outage_clock_;
    QElapsedTimer since_requested_again_;
    bool continuing_ = false;
    bool loaded_since_requested_ = false;
};

// The main window's outage recovery; null for any other window.
OutageRecovery* outage_recovery(const ShellWindow& window);

}  // namespace varnelo::app
