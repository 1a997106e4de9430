// The POS page's recovery after an outage of its server, inside the shell's own engine: what the
// engine reports for each way a load fails, the waiting splash on a fresh launcher page, the
// menu and a Connect during the wait, and the page loaded again when the server is back.

#include <QApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QtTest>

#include "app/assembly.h"
#include "app/bridge/connect.h"
#include "app/operator/window_actions.h"
#include "app/pos/care/outage_recovery.h"
#include "app/pos/remote_page.h"
#include "app/window/application.h"
#include "app/window/builtin_scheme.h"
#include "app/window/shell_window.h"
#include "app_fixture.h"
#include "shell_harness.h"
#include "test_http_server.h"

using namespace varnelo;
using test::evaluate_async;

namespace {

QString ok_value(const QString& json_value) {
    return "{\"ok\":true,\"value\":" + json_value + "}";
}

quint16 free_port() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Answers every connection with one fixed response, or resets it without a word.
class FixedServer : public QObject {
public:
    explicit FixedServer(QByteArray response) : response_(std::move(response)) {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                if (response_.isEmpty()) {
                    // Closing with the request unread makes the system reset the connection.
                    connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                        socket->abort();
                        socket->deleteLater();
                    });
                    continue;
                }
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    ++requests_;
                    socket->write(response_);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    bool start() { return server_.listen(QHostAddress::LocalHost); }
    QString url() const { return QString("http://127.0.0.1:%1/").arg(server_.serverPort()); }
    void set_response(QByteArray response) { response_ = std::move(response); }
    // Requests answered; a connection that sends nothing (a probe) is not one.
    int requests() const { return requests_; }

private:
    QTcpServer server_;
    QByteArray response_;
    int requests_ = 0;
};

QByteArray response(int status, const QByteArray& body) {
    return "HTTP/1.1 " + QByteArray::number(status) +
           " X\r\nContent-Type: text/html\r\nCache-Control: no-store\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

class OutageRecoveryTest : public QObject {
    Q_OBJECT

private:
    app::ShellApplication* shell_ = nullptr;

    app::ShellWindow* main_window() const { return shell_->find_window(app::MAIN_LABEL); }
    app::OutageRecovery* recovery() const {
        return main_window() ? app::outage_recovery(*main_window()) : nullptr;
    }
    void save_server(const QString& url) {
        test::write_config_file("{\"server_url\": \"" + url.toUtf8() + "\", \"kiosk\": false}");
    }
    // Connects the main window to `url` as the launcher would, and waits for the POS page.
    void show_pos_page(const QString& url) {
        save_server(url);
        QVERIFY(app::connect_to_server(*shell_, url.toStdString(), false).ok());
        QVERIFY(test::wait_for_url(main_window()->current_page(), url));
        QVERIFY(!main_window()->shows_launcher());
    }
    QString dom(const QString& expression) {
        app::ShellWindow* main = main_window();
        return main ? evaluate_async(main->current_page(), expression) : QString();
    }

private Q_SLOTS:
    void initTestCase() {
        shell_ = new app::ShellApplication(*qApp, app::shell_parts());
        QVERIFY(shell_->build().ok());
        shell_->start();
        QVERIFY(main_window());
    }

    void cleanupTestCase() { delete shell_; }

    void what_the_engine_reports_data() {
        QTest::addColumn<QByteArray>("answer");  // empty: reset; "refused": nobody listens
        QTest::addColumn<bool>("outage");
        QTest::newRow("refused") << QByteArray("refused") << true;
        QTest::newRow("reset") << QByteArray() << true;
        QTest::newRow("502 with a body") << response(502, "<p>bad gateway") << true;
        QTest::newRow("503 without a body") << response(503, "") << true;
        QTest::newRow("504 with a body") << response(504, "<p>gateway timeout") << true;
        QTest::newRow("404 with a body") << response(404, "<p>not here") << false;
        QTest::newRow("500 with a body") << response(500, "<p>broken") << false;
    }

    // The engine's own report of each failure, classified as the recovery classifies it.
    void what_the_engine_reports() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, outage);
        std::unique_ptr<FixedServer> server;
        QString url = QString("http://127.0.0.1:%1/").arg(free_port());
        if (answer != "refused") {
            server = std::make_unique<FixedServer>(answer);
            QVERIFY(server->start());
            url = server->url();
        }
        QWebEnginePage page(shell_->profile());
        QList<QWebEngineLoadingInfo> failures;
        connect(&page, &QWebEnginePage::loadingChanged, this,
                [&](const QWebEngineLoadingInfo& info) {
                    if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus) {
                        failures.append(info);
                    }
                });
        page.load(QUrl(url));
        QTRY_VERIFY_WITH_TIMEOUT(!failures.isEmpty(), 30000);
        const QWebEngineLoadingInfo& info = failures.first();
        qInfo("%s: domain %d, code %d (%s)", QTest::currentDataTag(), int(info.errorDomain()),
              info.errorCode(), qPrintable(info.errorString()));
        QCOMPARE(app::is_outage(info.errorDomain(), info.errorCode()), outage);
    }

    void server_away_then_back_data() {
        QTest::addColumn<bool>("settings_during_wait");
        QTest::newRow("untouched") << false;
        QTest::newRow("settings window opened and closed meanwhile") << true;
    }

    void server_away_then_back() {
        QFETCH(bool, settings_during_wait);
        auto server = std::make_unique<test::TestHttpServer>();
        QVERIFY(server->start());
        const quint16 port = server->port();
        server->set_page("/", "<!doctype html><title>POS</title><p>till");
        show_pos_page(server->url("/"));
        QPointer<QWebEnginePage> failed_page = main_window()->current_page();
        QSignalSpy began(recovery(), &app::OutageRecovery::outage_began);

        server.reset();
        main_window()->current_page()->triggerAction(QWebEnginePage::Reload);
        QTRY_VERIFY_WITH_TIMEOUT(recovery()->waiting(), 30000);
        QCOMPARE(began.size(), 1);
        QCOMPARE(began.at(0).at(0).toUrl().toString(), QString("http://127.0.0.1:%1/").arg(port));
        // The launcher's splash on a page of its own; the failed page is gone with its renderer.
        QVERIFY(main_window()->shows_launcher());
        QTRY_VERIFY(failed_page.isNull());
        QVERIFY(test::wait_for_url(main_window()->current_page(), "varnelo://localhost/"));
        QTRY_COMPARE(
            dom("[!document.getElementById('connecting').classList.contains('hidden'),"
                " !document.getElementById('setup').classList.contains('hidden'),"
                " document.getElementById('connecting-msg').textContent,"
                " document.getElementById('waiting-address').textContent]"),
            ok_value(QString("[true,false,\"Waiting for the POS Server to start\",\"http://"
                             "127.0.0.1:%1\"]")
                         .arg(port)));

        if (settings_during_wait) {
            app::open_settings_window(*shell_);
            QTRY_VERIFY(shell_->find_window(app::SETTINGS_LABEL));
            shell_->find_window(app::SETTINGS_LABEL)->close();
            QTRY_VERIFY(!shell_->find_window(app::SETTINGS_LABEL));
            // The Reload action starts the splash over, still waiting.
            app::reload_page(*shell_);
        }
        QVERIFY(recovery()->waiting());

        test::TestHttpServer back;
        QVERIFY(back.start(port));
        back.set_page("/", "<!doctype html><title>POS</title><p>till again");
        QSignalSpy again(recovery(), &app::OutageRecovery::page_requested_again);
        QTRY_VERIFY_WITH_TIMEOUT(back.count("/") == 1, 30000);
        QCOMPARE(again.size(), 1);
        QVERIFY(test::wait_for_url(main_window()->current_page(), back.url("/")));
        QVERIFY(!main_window()->shows_launcher());
        QVERIFY(!recovery()->waiting());
        // The POS page that came back is as bridge-less as any.
        QCOMPARE(dom("[typeof window.varnelo, typeof window.qt]"),
                 ok_value("[\"undefined\",\"undefined\"]"));
    }

    // A gateway that keeps answering 502 keeps the splash up: the shell asks it for the page
    // with a request of its own, and builds the page (and its render process) again only once
    // the answer is not the gateway's failure.
    void gateway_that_keeps_failing_is_asked_before_the_page_is_loaded() {
        FixedServer gateway(response(502, "<p>bad gateway"));
        QVERIFY(gateway.start());
        save_server(gateway.url());
        QSignalSpy began(recovery(), &app::OutageRecovery::outage_began);
        QSignalSpy again(recovery(), &app::OutageRecovery::page_requested_again);
        QVERIFY(main_window()->navigate(QUrl(gateway.url())).ok());
        QTRY_VERIFY_WITH_TIMEOUT(recovery()->waiting(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(gateway.requests() >= 5, 30000);
        QCOMPARE(began.size(), 1);
        QCOMPARE(again.size(), 0);
        QVERIFY(recovery()->waiting());

        gateway.set_response(response(200, "<!doctype html><title>POS</title><p>till"));
        QTRY_VERIFY_WITH_TIMEOUT(!main_window()->shows_launcher(), 30000);
        QVERIFY(test::wait_for_url(main_window()->current_page(), gateway.url()));
        QTRY_COMPARE_WITH_TIMEOUT(dom("document.title"), ok_value("\"POS\""), 30000);
        QCOMPARE(began.size(), 1);
        QCOMPARE(again.size(), 1);
    }

    void failures_shown_as_they_are_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("404 of the POS origin") << "404";
        QTest::newRow("refused on another origin") << "other";
    }

    void failures_shown_as_they_are() {
        QFETCH(QString, what);
        test::TestHttpServer server;
        QVERIFY(server.start());
        server.set_page("/", "<!doctype html><title>POS</title><p>till");
        show_pos_page(server.url("/"));
        const QUrl target = what == "404" ? QUrl(server.url("/missing"))
                                          : QUrl(QString("http://127.0.0.1:%1/").arg(free_port()));
        QSignalSpy finished(main_window()->current_page(), &QWebEnginePage::loadFinished);
        QVERIFY(main_window()->navigate(target).ok());
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 30000);
        // Several probe intervals, at the slowest pace: no splash, no second request.
        QTest::qWait(3 * app::OutageRecovery::kContinuingProbeIntervalMs);
        QVERIFY(!recovery()->waiting());
        QVERIFY(!main_window()->shows_launcher());
        QCOMPARE(server.count("/missing"), what == "404" ? 1 : 0);
    }

    // A page that has arrived but whose last bytes never come (a picture, a stalled script) has
    // committed: slow, not away. Taking it for an outage would reload it every 30 s for ever.
    void committed_page_that_never_finishes_is_left_alone() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QList<QTcpSocket*> held;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                held.append(socket);
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (socket->readAll().startsWith("GET / ")) {
                        socket->write(
                            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                            "Cache-Control: no-store\r\nContent-Length: 100000\r\n\r\n"
                            "<!doctype html><title>POS</title><p>till, still loading");
                    }
                });
            }
        });
        const QString url = QString("http://127.0.0.1:%1/").arg(server.serverPort());
        save_server(url);
        QVERIFY(app::connect_to_server(*shell_, url.toStdString(), false).ok());
        QSignalSpy began(recovery(), &app::OutageRecovery::outage_began);
        QTRY_COMPARE_WITH_TIMEOUT(main_window()->current_page()->title(), QString("POS"), 30000);
        QTest::qWait(app::OutageRecovery::kCommitLimitMs + 3000);
        QCOMPARE(began.size(), 0);
        QVERIFY(!main_window()->shows_launcher());
        qDeleteAll(held);
    }

    void connect_during_the_wait_ends_it() {
        auto server = std::make_unique<test::TestHttpServer>();
        QVERIFY(server->start());
        const quint16 port = server->port();
        server->set_page("/", "<!doctype html><title>POS</title>");
        show_pos_page(server->url("/"));
        server.reset();
        main_window()->current_page()->triggerAction(QWebEnginePage::Reload);
        QTRY_VERIFY_WITH_TIMEOUT(recovery()->waiting(), 30000);

        // The operator picks another server from the settings window.
        test::TestHttpServer other;
        QVERIFY(other.start());
        other.set_page("/", "<!doctype html><title>Other POS</title>");
        show_pos_page(other.url("/"));
        QVERIFY(!recovery()->waiting());

        // The old server coming back changes nothing: the wait is over.
        test::TestHttpServer old;
        QVERIFY(old.start(port));
        QTest::qWait(3 * app::OutageRecovery::kProbeIntervalMs);
        QCOMPARE(old.count("/"), 0);
        QCOMPARE(main_window()->current_page()->url().toString(), other.url("/"));
    }
};

int main(int argc, char** argv) {
    return test::run_in_process_tests<OutageRecoveryTest>(argc, argv, false);
}

#include "test_outage_recovery.moc"
